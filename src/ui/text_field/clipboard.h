#pragma once

#include "text_field/text_field.h"

namespace quorvel::text_field {

// The application clipboard: text, images (handed on as PNG) and lists of local files.
class SystemClipboard final : public Clipboard {
 public:
  ClipboardContents read() const override;
  void write_text(std::string_view text) override;
};

}  // namespace quorvel::text_field

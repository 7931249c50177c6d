#pragma once

#include <cstddef>
#include <string_view>

#include "markdown/inline.h"

namespace quorvel::markdown::preview {

// The start of a Markdown text as one line of styled plain text for cards and list rows: blocks
// and white space become single spaces, emphasis, strikethrough and code stay as styles, and
// the text is cut after `limit` characters with "…".
struct PreviewText : Inline {
  PreviewText(std::string_view markdown, std::size_t limit);
};

}  // namespace quorvel::markdown::preview

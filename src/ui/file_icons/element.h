#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>

class QWidget;

namespace quorvel::icons {
class IconView;
}

namespace quorvel::file_icons {

// The embedded document served at a file-type asset path ("icons/material/rust.svg"), or
// nothing. Any thread.
std::optional<QByteArray> svg(std::string_view path);

// A 16 by 16 picture of the file-type icon `name`, in the document's own colours. Main thread.
icons::IconView* element(std::string_view name, QWidget* parent = nullptr);

}  // namespace quorvel::file_icons

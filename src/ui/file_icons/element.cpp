/*
 * Loads embedded file-type SVGs by path and wraps them in 16 px views.
 */
#include "ui/file_icons/element.h"

#include <string>

#include "file_icons/file_icons.h"
#include "ui/icons/icon_view.h"
#include "ui/icons/icons.h"

namespace quorvel::file_icons {

std::optional<QByteArray> svg(std::string_view path) {
  if (!name_of_path(path))
    return std::nullopt;
  return icons::Icons::load(path);
}

icons::IconView* element(std::string_view name, QWidget* parent) {
  std::string path = "icons/material/" + std::string(name) + ".svg";
  // A path that svg() turns down still gives a view, built from an empty document.
  return new icons::IconView(svg(path).value_or(QByteArray()), QSize(16, 16), parent);
}

}  // namespace quorvel::file_icons

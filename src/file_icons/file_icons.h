#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The coloured file-type icons shown beside file and folder names. Names are those of the
// embedded documents, served at "icons/material/<name>.svg".
namespace quorvel::file_icons {

// The icon for a file name (the last path component): the exact-name table first, then the
// extension table tried at every dot from the left ("app.test.ts" finds "test.ts" before "ts"),
// else "file". Case-insensitive.
std::string_view file(std::string_view name);

// The icon for a folder name, its open variant when `open` is set; "folder" or "folder-open"
// when the name has none of its own.
std::string_view folder(std::string_view name, bool open);

// Every embedded file-type icon name, sorted.
std::span<const std::string_view> names();
bool is_known(std::string_view icon);

// The icon name served at an asset path: "icons/material/" + a known name + ".svg".
std::optional<std::string_view> name_of_path(std::string_view path);

}  // namespace quorvel::file_icons

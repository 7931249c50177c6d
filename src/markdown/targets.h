#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::markdown {

// The normalised form of a web or mail link (http and https with a host, mailto with an
// address); none for every other text, relative references and other schemes included. Pure.
std::optional<std::string> link_target(std::string_view text);

// The file URL of an absolute path (also written as a file URL or from "~/"), its line and
// column suffixes dropped; none unless its last component has an extension. Reads the home
// folder; any thread.
std::optional<std::string> file_target(std::string_view text);
// The same with the home folder given (none: no home folder).
std::optional<std::string> file_target(std::string_view text,
                                       const std::optional<std::filesystem::path>& home);

// The local path of a file URL; none for other URLs and for one with a host other than
// "localhost".
std::optional<std::filesystem::path> file_path(std::string_view url);

// What a click on a link target does. A web or mail link goes to the system's opener; a file
// target only to the chat's own `open` and never to the system, which would start programs and
// desktop files.
struct OpenUrl {
  std::string url;
};
struct OpenFile {
  std::filesystem::path path;
};
using LinkAction = std::variant<std::monostate, OpenUrl, OpenFile>;
LinkAction link_action(std::string_view target, bool can_open_files);

}  // namespace quorvel::markdown

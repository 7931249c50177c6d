#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::terminal {

// A terminal tab's automatic title: the terminal's own title; else the last folder name of its
// working-directory report (a file URL) or of `cwd`, "~" for the home folder; else "Terminal".
// Any thread.
std::string auto_title(std::string_view title, std::string_view pwd,
                       const std::filesystem::path& cwd,
                       const std::optional<std::filesystem::path>& home);

}  // namespace quorvel::terminal

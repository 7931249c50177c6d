#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::environment {

// The merged login-shell search path, set once and fixed for the life of the process: absolute
// folders joined by ":", without duplicates, in priority order. A read before `init` computes it
// without the login shell. Any thread.
std::string PATH();

// Asks the login shell for its PATH (3 s limit), merges it and stores the result unless PATH is
// already set. Never fails. Main thread, before the UI starts; blocks for up to the limit.
void init();

// The shell `init` asks: SHELL when it is an absolute path to a regular file, else "/bin/zsh".
std::filesystem::path login_shell();

// Runs `shell -ilc ...` and gives the PATH it reports behind the marker, or nothing when the shell
// cannot be started, is slower than `limit`, fails or prints no marker. Blocks the caller.
std::optional<std::string> login_path(const std::filesystem::path& shell,
                                      std::chrono::milliseconds limit);

// Takes the value behind the last marker up to the next line feed; nothing when there is no
// marker, no line feed behind it, or the value is empty.
std::optional<std::string> parse_marked(std::string_view output);

// Merges the login PATH, the process's PATH and the fixed fallbacks.
std::string merge(const std::optional<std::string>& login,
                  const std::optional<std::string>& process,
                  const std::optional<std::filesystem::path>& home);

// Finds a program on `search_path`: a name with a "/" is taken as it stands when it is absolute;
// a bare name is looked up in the absolute entries of the search path only (never the working
// folder), and only a regular file with the execute bit counts. Fails with `not_found`, or with
// "Could not find NAME" when `not_found` is empty. Any thread.
Result<std::filesystem::path> find_program(std::string_view name, std::string_view search_path,
                                           std::string_view not_found = {});

// `find_program` on the merged PATH.
Result<std::filesystem::path> find_program(std::string_view name);

// Test seam: replaces PATH, so a test can put its fake programs first.
void replace_for_testing(std::string value);

}  // namespace quorvel::environment

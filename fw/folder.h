#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::fw {

inline constexpr std::string_view kVersion = "0.1.21";

// A session name is a file name of the runtime folder: letters, digits, ".", "_" and "-", at
// most 64 of them, not starting with ".".
Result<> check_session(std::string_view session);

// The owner-only folder that holds each session's socket, lock and log: "fw" in
// XDG_RUNTIME_DIR, else in the state folder. Created when missing; refused when it is not a
// folder of this user that no one else may enter.
Result<std::filesystem::path> runtime_folder();

struct SessionFiles {
  std::filesystem::path socket, lock, log;
};
Result<SessionFiles> session_files(std::string_view session);

// This executable's own path.
Result<std::filesystem::path> own_executable();

}  // namespace quorvel::fw

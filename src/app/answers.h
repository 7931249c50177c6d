#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::app {

// The answer of a folder prompt ("Open project", the workspace dialog's folder).
struct FolderAnswer {
  enum class Kind : std::uint8_t { None, Folders, Error, Cancelled };
  Kind kind = Kind::None;
  std::vector<std::filesystem::path> folders;
  std::string text;  // the error or the cancellation
};

}  // namespace quorvel::app

#include "workspace/folder.h"

#include "base/folders.h"

namespace quorvel::workspace {

Result<std::filesystem::path> folder() {
  auto path = folders::quorvel_data();
  if (!path)
    return fail(path.error().context("Could not find the Quorvel data folder"));
  return path;
}

}  // namespace quorvel::workspace

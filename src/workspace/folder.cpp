/*
 * Passes on the data folder's path, or one fixed message when the lookup fails.
 */
#include "workspace/folder.h"

#include "base/folders.h"

namespace quorvel::workspace {

Result<std::filesystem::path> folder() {
  auto path = folders::quorvel_data();
  if (!path)
    return fail("Could not locate workspace settings");
  return path;
}

}  // namespace quorvel::workspace

/*
 * Writes and deletes the workspace files on the real disk, through a stateless object behind the
 * `Files` interface.
 */
#include "workspace/files.h"

#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "base/atomic_file.h"

namespace quorvel::workspace {

namespace {

class Disk final : public Files {
 public:
  Result<> replace(const std::filesystem::path& target, std::string_view bytes) override {
    // The data folder holds chat histories: folders 0700, files 0600.
    if (auto made = create_private_folder(target.parent_path()); !made)
      return made;
    return atomic_write(target, bytes);
  }

  Result<> remove(const std::filesystem::path& file) override {
    // A file already gone counts as deleted: the writer repeats its deletions after a failed
    // cycle, and those that worked before must not fail now.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail(Error::from_errno(errno, fmt::format("Could not delete {}", file.string())));
    return {};
  }
};

}  // namespace

std::shared_ptr<Files> disk_files() {
  return std::make_shared<Disk>();
}

}  // namespace quorvel::workspace

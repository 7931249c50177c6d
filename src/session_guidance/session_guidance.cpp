#include "session_guidance/session_guidance.h"

#include "base/atomic_file.h"

namespace quorvel::session_guidance {

Result<> write(const std::filesystem::path& file, std::string_view text) {
  if (!file.has_parent_path())
    return fail("Session file has no directory");
  // Cheap to lose, rewritten on the next save: no flush before the rename.
  auto written = write_if_changed(file, text, AtomicWriteOptions{.mode = 0600, .flush = false});
  if (!written)
    return fail(std::move(written.error()).context("Could not save Quorvel session guidance"));
  return {};
}

}  // namespace quorvel::session_guidance

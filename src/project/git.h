#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "project/project.h"

namespace quorvel::project {

// The sentence of a Git that could not be run at all.
inline constexpr std::string_view kGitNotStarted = "Git could not be started";

// Runs `git` from this process's own PATH in `folder` with the fixed prefix and `arguments`, and
// gives its standard output as text, cut at 512 KiB with a note line (the child is then killed).
// Blocks. Any thread.
Result<std::string> git(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments);

// The branch, the tracked changes with their line counts and the untracked files of the project
// folder; the error state when any step fails. Blocks. Any thread.
GitState git_state(const std::filesystem::path& project);

// The unified diff of one change; an untracked file shows as wholly added. Blocks. Any thread.
Result<std::string> file_diff(const std::filesystem::path& project, const Change& change);

}  // namespace quorvel::project

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "limits/seal.h"

// What the sandbox is on this system: its tool, how a program is put under it, and the proof
// that it holds. One file per system.
namespace quorvel::limits::platform {

extern const char* const kSandboxTool;
// What a reader says when no seal holds here.
extern const std::string_view kNoSeal;

// Run by /bin/sh under the sandbox with the open folder, the shut folder and
// `proof_arguments()` as $1, $2, ...: exits with 0 only when writing in the open folder works,
// writing in the shut one fails and the secret store is out of reach.
extern const std::string_view kProofScript;
std::vector<std::string> proof_arguments();

Command sealed(const std::filesystem::path& tool, const std::filesystem::path& open,
               const std::filesystem::path& program);

}  // namespace quorvel::limits::platform

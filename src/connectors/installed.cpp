/*
 * Maps an agent to its program's name and looks that name up on the search path, giving a path or
 * none.
 */
#include "connectors/installed.h"

#include <system_error>

#include "environment/environment.h"

namespace quorvel::connectors {

std::string_view program(agent::Provider provider) {
  switch (provider) {
    case agent::Provider::Codex:
      return "codex";
    case agent::Provider::Cursor:
      return "grok";
    case agent::Provider::Claude:
      return "claude";
    case agent::Provider::Antigravity:
      return "agy";
  }
  return {};
}

std::optional<std::filesystem::path> installed(agent::Provider provider) {
  auto found = environment::find_program(program(provider));
  std::error_code error;
  // A directory or a dangling link fails this check; the error overload keeps a file system
  // failure from throwing.
  if (!found || !std::filesystem::is_regular_file(*found, error))
    return std::nullopt;
  return *found;
}

}  // namespace quorvel::connectors

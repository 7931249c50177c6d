#include <cstdlib>

#include "limits/platform.h"

// bubblewrap: the whole system read-only, a private /dev (null, zero, tty), the open folder
// writable, the session bus (where a secret store listens) out of reach, the network kept.
namespace quorvel::limits::platform {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

const char* const kSandboxTool = "/usr/bin/bwrap";
const std::string_view kNoSeal =
    "Can’t read it safely here: the sandbox (bubblewrap) wouldn’t hold.";

const std::string_view kProofScript =
    "/usr/bin/touch \"$1/proof\" && ! /usr/bin/touch \"$2/proof\" 2>/dev/null && "
    "! [ -e \"$3\" ] && [ -z \"$DBUS_SESSION_BUS_ADDRESS\" ]";

// Where the session bus listens: the path of its address, else the usual socket of the user's
// runtime folder. A bus the sandbox cannot hide fails the proof.
std::vector<std::string> proof_arguments() {
  const std::string address = variable("DBUS_SESSION_BUS_ADDRESS");
  constexpr std::string_view kPath = "unix:path=";
  if (const auto at = address.find(kPath); at != std::string::npos) {
    const std::size_t start = at + kPath.size();
    return {address.substr(start, address.find_first_of(",;", start) - start)};
  }
  const std::string runtime = variable("XDG_RUNTIME_DIR");
  return {runtime.empty() ? std::string() : runtime + "/bus"};
}

Command sealed(const std::filesystem::path& tool, const std::filesystem::path& open,
               const std::filesystem::path& program) {
  Command command{.program = tool};
  command.arg("--ro-bind").arg("/").arg("/").arg("--dev").arg("/dev").arg("--proc").arg("/proc");
  command.arg("--bind").arg(open.string()).arg(open.string());
  if (const std::string runtime = variable("XDG_RUNTIME_DIR"); !runtime.empty())
    command.arg("--tmpfs").arg(runtime);
  command.arg("--unsetenv").arg("DBUS_SESSION_BUS_ADDRESS").arg("--die-with-parent");
  command.arg("--").arg(program.string());
  return command;
}

}  // namespace quorvel::limits::platform

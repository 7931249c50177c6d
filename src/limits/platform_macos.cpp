#include "limits/platform.h"

// sandbox-exec with a fixed profile: no file writes but under OPEN (and data writes to the null,
// zero and terminal devices), no preference writes, no Keychain tool or service.
namespace quorvel::limits::platform {

namespace {

constexpr std::string_view kProfile =
    "(version 1)\n"
    "(allow default)\n"
    "(deny file-write*)\n"
    "(deny user-preference-write)\n"
    "(deny process-exec (literal \"/usr/bin/security\"))\n"
    "(deny mach-lookup (global-name \"com.apple.SecurityServer\") (global-name "
    "\"com.apple.securityd.xpc\"))\n"
    "(allow file-write* (subpath (param \"OPEN\")))\n"
    "(allow file-write-data (literal \"/dev/null\") (literal \"/dev/zero\") (literal "
    "\"/dev/tty\"))";

}  // namespace

const char* const kSandboxTool = "/usr/bin/sandbox-exec";
const std::string_view kNoSeal = "Can’t read it safely here: the macOS sandbox wouldn’t hold.";

const std::string_view kProofScript =
    "/usr/bin/touch \"$1/proof\" && ! /usr/bin/touch \"$2/proof\" 2>/dev/null && "
    "! /usr/bin/security list-keychains >/dev/null 2>&1";

std::vector<std::string> proof_arguments() {
  return {};
}

Command sealed(const std::filesystem::path& tool, const std::filesystem::path& open,
               const std::filesystem::path& program) {
  Command command{.program = tool};
  command.arg("-p").arg(std::string(kProfile)).arg("-DOPEN=" + open.string()).arg("--");
  command.arg(program.string());
  return command;
}

}  // namespace quorvel::limits::platform

// fw: this application's own copy of the session runtime.
//   fw --version                 prints the version
//   fw connect --session NAME    serves one client on the standard streams
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon.h"
#include "folder.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fw --version | fw connect --session NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel::fw;
  if (argc < 2)
    return usage();
  const std::string_view command = argv[1];
  if (command == "--version") {
    std::printf("fw %s\n", std::string(kVersion).c_str());
    return 0;
  }
  std::string session;
  if (const char* from_env = std::getenv("FW_SESSION"); from_env != nullptr)
    session = from_env;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--session" && i + 1 < argc) {
      session = argv[++i];
    } else if (arg.starts_with("--session=")) {
      session = std::string(arg.substr(10));
    } else {
      return usage();
    }
  }
  if (session.empty())
    session = "default";
  if (command == "connect")
    return run_connect(session);
  if (command == "daemon")
    return run_daemon(session);
  return usage();
}

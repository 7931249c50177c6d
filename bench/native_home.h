#pragma once

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "agent/client.h"
#include "agent/native/serve.h"
#include "core/install.h"
#include "environment/environment.h"

// What the probes of the in-terminal driver share: a home in which this build's runtime and the
// fake agents stand in for the real ones.
namespace quorvel::bench {

// CPU time of the whole process (every thread, user and system) in seconds.
inline double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A temporary home with a project folder, the fake agent installed as codex, claude and grok
// with `scenario`, and the runtime session "bench"; the runtime is stopped and the folder removed
// at the end. `build` is the build folder.
class NativeHome final {
 public:
  NativeHome(const std::filesystem::path& build, std::string_view scenario) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/native-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "project");
    fs::create_directories(root_ / "bin");
    for (const char* name : {"codex", "claude", "grok"})
      fs::create_symlink(build / "tests/fixtures/fake_agent", root_ / "bin" / name);
    std::ofstream(root_ / "scenario.json") << scenario;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("QUORVEL_FAKE_AGENTS", root_.c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    core::install::replace_for_testing(build / "bin" / "fw");
    environment::replace_for_testing((root_ / "bin").string() + ":/usr/bin:/bin");
    config_ = core::Config::defaults();
    config_.session = "bench";
  }
  ~NativeHome() {
    using namespace std::chrono_literals;
    pid_t daemon = 0;
    std::ifstream(root_ / "run/fw/bench.lock") >> daemon;
    if (daemon > 0)
      ::kill(daemon, SIGTERM);
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove_all(root_);
  }
  NativeHome(const NativeHome&) = delete;
  NativeHome& operator=(const NativeHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const core::Config& config() const { return config_; }

  // A whole in-terminal connection of `provider` for `session`, as a chat starts one.
  agent::Started connect(agent::Provider provider, agent::SavedSession session) const {
    return agent::Client::start(
        [this, provider,
         session](agent::Connection& connection) -> boost::asio::awaitable<Result<>> {
          agent::native::Inputs inputs;
          inputs.provider = provider;
          inputs.session = session;
          inputs.launch.home = root_;
          inputs.places.home = root_;
          co_return co_await agent::native::serve(config_, inputs, connection);
        },
        {});
  }

 private:
  std::filesystem::path root_;
  core::Config config_;
};

}  // namespace quorvel::bench

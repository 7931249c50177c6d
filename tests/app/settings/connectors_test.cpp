/*
 * Runs connector sign-ins and checks on background jobs against fake agent programs, and checks
 * what happens when the owner of a job goes away first. A test describes a program's answers in a
 * JSON file, starts a job through Connectors, and reads the program's log to see which call was
 * made. Results come back through the main thread's event loop, so the tests have to pump it
 * themselves.
 */
#include "app/settings/connectors.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "agent/fake_agents.h"
#include "app/fake_shell.h"
#include "base/threads.h"

namespace quorvel::app::settings::connectors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::Provider;

class ConnectorJobs : public ::testing::Test {
 protected:
  void state(std::string_view program, std::string_view json) const {
    testing::write_file(fakes.folder() / ".fake-mcp" / (std::string(program) + ".json"), json);
  }
  // Gives the newest logged call, or an empty string while the program has no log yet, so it can
  // be polled from the start.
  std::string last_call(std::string_view program) const {
    std::ifstream in(fakes.folder() / ".fake-mcp" / (std::string(program) + ".log"));
    std::string line, last;
    while (std::getline(in, line))
      last = line;
    return last;
  }
  // Runs the main thread's events until `done` holds or `most` has passed.
  template <typename Done>
  bool until(Done done, std::chrono::milliseconds most = 5s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  testing::FakeAgents fakes;
  testing::FakeShell shell;
  const Connector docs{"docs", "https://docs.example/mcp"};
};

TEST_F(ConnectorJobs, QuitEndsASignInWithoutWaitingForIt) {
  state("codex", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp",
                      "auth": "needed", "login": "wait"}]})");
  shell.settings.connectors = {docs};
  Connectors section(shell);
  section.connect_connector(0, Provider::Codex);
  // The sign-in has to be running before the drain starts, or there would be nothing to end.
  ASSERT_TRUE(until([&] { return last_call("codex") == R"(["mcp","login","docs"])"; }));

  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 500ms);
}

TEST_F(ConnectorJobs, AResultWhoseSectionWentIsDropped) {
  state("claude", R"({"delay_ms": 300})");
  shell.settings.connectors = {docs};
  {
    Connectors section(shell);
    section.check_connector(docs, Provider::Claude);
    EXPECT_TRUE(section.page().probes.at({"docs", Provider::Claude}).checking);
  }
  // Counted after the section is gone, so notifications from starting the check do not matter.
  const int before = shell.notifies;
  // The job ends (its section set its flag going) and what it posts finds nobody.
  EXPECT_EQ(threads().drain(2s), 0u);
  // Must follow the drain: a finished job's post is in the queue by then.
  QCoreApplication::processEvents();
  EXPECT_EQ(shell.notifies, before);
}

}  // namespace
}  // namespace quorvel::app::settings::connectors

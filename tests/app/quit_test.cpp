// Quitting while work runs on other threads: a command run with its watcher, a code-index build
// and a terminal still attaching. After the quit and the window's end no thread of the process
// is left, and no program it started.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "agent/fake_agents.h"
#include "app/chat/column.h"
#include "app/chat/command_runs.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "core/install.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The fake Mivok that writes `log`, and the sleep it started.
std::vector<pid_t> mivok_processes(const fs::path& log) {
  const std::string entry = "FAKE_MIVOK_LOG=" + log.string();
  std::vector<pid_t> out = processes_with(entry, "mivok");
  // The command line of `sleep 61`.
  for (const pid_t pid : processes_with(entry, std::string("sleep") + '\0' + "61"))
    out.push_back(pid);
  return out;
}

class Quit : public TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(fw_program());
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    agents.scenario(R"({"codex": {"rules": []}})");
    // Mivok on the search path, building for a minute.
    fs::create_symlink(fs::path(QUORVEL_FIXTURES) / "mivok", agents.folder() / "bin" / "mivok");
    mivok_log = temp.home() / "mivok.log";
    write_file(temp.home() / "reply", "");
    ::setenv("FAKE_MIVOK_LOG", mivok_log.c_str(), 1);
    ::setenv("FAKE_MIVOK_REPLY", (temp.home() / "reply").c_str(), 1);
    ::setenv("FAKE_MIVOK_SLEEP", "61", 1);
    project = temp.home() / "project";
    ASSERT_EQ(std::system(fmt::format("git init -q '{}'", project.string()).c_str()), 0);
    threads_before = own_threads();
  }
  void TearDown() override {
    window.reset();
    wait_for_clients();
    stop_daemon(temp.home() / "run", "quorvel");
    core::install::replace_for_testing(std::nullopt);
    for (const char* name : {"FAKE_MIVOK_LOG", "FAKE_MIVOK_REPLY", "FAKE_MIVOK_SLEEP"})
      ::unsetenv(name);
  }

  static bool until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }
  const app::chat::Chat& chat() { return *view->hub().chat(id); }
  // The threads started since the test began. Qt's background pool is waited for first, as the
  // application's end does; a thread that has ended may take a moment to leave the list.
  std::size_t threads_left() {
    QThreadPool::globalInstance()->waitForDone();
    std::vector<pid_t> left;
    for (int i = 0; i < 200; ++i) {
      left = own_threads();
      std::erase_if(left, [&](pid_t thread) {
        return std::find(threads_before.begin(), threads_before.end(), thread) !=
               threads_before.end();
      });
      if (left.empty())
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return left.size();
  }

  FakeAgents agents;
  fs::path project, mivok_log;
  std::vector<pid_t> threads_before;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
  std::uint64_t id = 0;
};

TEST_F(Quit, EndsEveryThreadAndProgramThatWorkStartedAndLeavesNoneBehind) {
  window = std::make_unique<QMainWindow>();
  window->resize(1120, 900);
  view = new app::Quorvel(window.get(), {.headless_agents = true, .first_run = false});
  window->setCentralWidget(view);
  window->show();
  view->workspaces().set_project(view->workspaces().workspace().id, project);
  view->workspaces().layout().add(layout::ViewKind::Agent);
  id = view->active_tab()->id;
  view->hub().sync_agents();
  ASSERT_TRUE(until([&] { return chat().connected(); }));

  // Preparing the session started the index build: Mivok runs.
  ASSERT_TRUE(until([&] { return mivok_processes(mivok_log).size() == 2; }));
  // A command that runs for a minute, followed by its watcher.
  view->hub().columns().run_command(id, "sleep 60");
  ASSERT_TRUE(until([&] {
    const auto& runs = view->hub().command_runs().runs();
    auto run = runs.find(id);
    return run != runs.end() && run->second.watcher.has_value();
  }));
  // A terminal tab whose connection has only just started.
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  view->terminals().sync_terminals();
  ASSERT_FALSE(children().empty());

  // The quit ends them while the window still stands; its end leaves nothing either.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QApplication::exec();
  EXPECT_EQ(threads_left(), 0u) << "after the quit";
  EXPECT_TRUE(mivok_processes(mivok_log).empty());
  window.reset();
  view = nullptr;
  EXPECT_EQ(threads_left(), 0u) << "after the window";
  EXPECT_TRUE(children().empty()) << children().size() << " programs left";
}

}  // namespace
}  // namespace quorvel::testing

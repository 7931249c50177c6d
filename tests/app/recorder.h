#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>

#include "app/chat/hub.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/stand_ins.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "core/install.h"
#include "support/temp_home.h"

namespace quorvel::testing {

// What the recording stand-ins of one test saw and how they answer.
struct Recording {
  CallLog calls;
  bool record_persist = true;
};

// The shell's saves and focus, recorded and then run.
class RecordedShell final : public ForwardingShell {
 public:
  RecordedShell(app::Shell& real, app::Quorvel& root, Recording& log)
      : ForwardingShell(real, root), log_(log) {}
  bool persist_workspace() override {
    if (log_.record_persist)
      log_.calls.push_back("persist_workspace");
    return real_.persist_workspace();
  }
  void save_preferences() override {
    log_.calls.push_back("save_preferences");
    real_.save_preferences();
  }
  void focus_active() override {
    log_.calls.push_back("focus_active");
    real_.focus_active();
  }

 private:
  Recording& log_;
};

// The environment of a root view whose shell goes to the recording stand-in above, writing to
// `log`.
inline app::Quorvel::Environment recorded(app::Quorvel::Environment environment, Recording& log) {
  // The first-run guide would hold back every other command.
  environment.first_run = false;
  environment.shell = [&log](app::Shell& real, app::Quorvel& root) {
    return std::make_unique<RecordedShell>(real, root, log);
  };
  return environment;
}

// A main window holding a recorded root view on a fake clock, in a temporary HOME.
class RootView : public TempHomeTest {
 protected:
  void SetUp() override {
    // Terminal tabs get terminals whose runtime never starts.
    core::install::replace_for_testing(temp.home() / "no-fw");
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    view = new app::Quorvel(window.get(), recorded({timers, [this] { return now; }}, log));
    // The chats of these tests never connect: what they check is the window around them.
    view->hub().run_headless();
    window->setCentralWidget(view);
    window->show();
    settle();
    log.calls.clear();
  }
  void TearDown() override {
    window.reset();
    core::install::replace_for_testing(std::nullopt);
  }

  // Lets queued renders run.
  void settle() {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }

  // A workspace worth showing: it has a project folder.
  void make_present() {
    view->workspaces().set_project(view->workspaces().workspace().id, temp.home() / "project");
  }
  // A workspace joins the stored ones, as a launch would load it.
  void store(workspace::WorkspaceState stored) {
    const app::workspaces::Workspaces& w = view->workspaces();
    std::vector<workspace::WorkspaceState> inactive = w.inactive_workspaces();
    inactive.push_back(std::move(stored));
    view->workspaces().restore(w.workspace(), w.layout(), std::move(inactive), w.project());
  }

  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::int64_t now = 1'700'000'000;
  Recording log;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

}  // namespace quorvel::testing

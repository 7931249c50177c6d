#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>

#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "core/install.h"
#include "support/temp_home.h"

namespace quorvel::testing {

// The root view with the entry points of other subsystems recorded instead of run.
class Recorder final : public app::Quorvel {
 public:
  Recorder(QWidget* window, Environment environment) : Quorvel(window, std::move(environment)) {}

  std::vector<std::string> calls;
  bool refuse_close = false;
  std::optional<app::chat::Decision> waiting;
  // What the workspace switch swaps in, as the workspace sidebar would.
  bool swap_on_select = true;
  bool record_persist = true;

  void sync_terminals() override { calls.push_back("sync_terminals"); }
  void sync_agents() override { calls.push_back("sync_agents"); }
  void sync_settings() override { calls.push_back("sync_settings"); }
  bool persist_workspace() override {
    if (record_persist)
      calls.push_back("persist_workspace");
    return Quorvel::persist_workspace();
  }
  void save_preferences() override {
    calls.push_back("save_preferences");
    Quorvel::save_preferences();
  }
  void focus_active() override {
    calls.push_back("focus_active");
    Quorvel::focus_active();
  }
  void open_workspace_editor() override {
    calls.push_back("open_workspace_editor");
    workspace_editor.emplace();
  }
  void onboarding_action(app::onboarding::Action, std::uint8_t) override {
    calls.push_back("onboarding_action");
  }
  void setup_fennow() override { calls.push_back("setup_fennow"); }
  void save_profile() override { calls.push_back("save_profile"); }
  void close_profile() override {
    calls.push_back("close_profile");
    profile_editor.reset();
  }
  void choose_avatar() override { calls.push_back("choose_avatar"); }
  bool close_agent(std::uint64_t, std::uint64_t) override {
    calls.push_back("close_agent");
    return !refuse_close;
  }
  void close_workspace_tab(std::uint64_t tab) override {
    calls.push_back("close_workspace_tab");
    for (layout::Pane* pane : layout.root.panes())
      for (const layout::Tab& t : pane->tabs)
        if (t.id == tab) {
          layout.close(pane->id, tab);
          return;
        }
  }
  std::optional<app::chat::Decision> decision(std::uint64_t) const override { return waiting; }
  void open_tab(std::uint64_t tab) override { calls.push_back("open_tab " + std::to_string(tab)); }
  void select_workspace(std::uint64_t id) override {
    calls.push_back("select_workspace " + std::to_string(id));
    if (!swap_on_select || id == workspace.id)
      return;
    for (auto& stored : inactive_workspaces)
      if (stored.info.id == id) {
        workspace::WorkspaceState active{workspace, layout, project};
        workspace = stored.info;
        layout = stored.layout;
        project = stored.project;
        stored = std::move(active);
        return;
      }
  }
  void refresh_project() override { calls.push_back("refresh_project"); }
  void open_search(std::optional<std::uint64_t> chat) override {
    calls.push_back("open_search");
    search.emplace();
    search->mode = chat;
  }
  void reveal_agent_input(std::uint64_t chat) override {
    calls.push_back("reveal_agent_input " + std::to_string(chat));
  }
  void remember_documents() override { calls.push_back("remember_documents"); }
  void connect_chat(std::uint64_t chat) override {
    calls.push_back("connect_chat " + std::to_string(chat));
  }
};

// A main window holding a recorded root view on a fake clock, in a temporary HOME.
class RootView : public TempHomeTest {
 protected:
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    view = new Recorder(window.get(), {timers, [this] { return now; }});
    window->setCentralWidget(view);
    window->show();
    settle();
    view->calls.clear();
  }
  void TearDown() override {
    window.reset();
    core::install::replace_for_testing(std::nullopt);
  }

  // A terminal view whose runtime never starts.
  terminal::TerminalView* offline_terminal() {
    core::install::replace_for_testing(temp.home() / "no-fw");
    return *terminal::TerminalView::create(core::Config::defaults(), std::nullopt, temp.home(),
                                           theme::Theme::Dracula, view);
  }

  // Lets queued renders run.
  void settle() {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }

  // A workspace worth showing: it has a project folder.
  void make_present() { view->project = temp.home() / "project"; }

  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::int64_t now = 1'700'000'000;
  std::unique_ptr<QMainWindow> window;
  Recorder* view = nullptr;
};

}  // namespace quorvel::testing

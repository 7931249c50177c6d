#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QMainWindow>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/answered_dialogs.h"
#include "app/chat/hub.h"
#include "app/chat/scenario.h"
#include "app/chat/wait_for.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "support/temp_home.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

class ChatHub : public TempHomeTest {
 protected:
  void SetUp() override {
    agents.scenario(kScenario);
    project = temp.home() / "project";
    fs::create_directories(project);
    open();
    view->workspaces().set_project(view->workspaces().workspace().id, project);
  }
  void TearDown() override { window.reset(); }

  // A window as the application makes it at start, on the test's clocks.
  void open() {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    app::Quorvel::Environment made = environment;
    made.timers = timers;
    made.now = [this] { return now; };
    made.headless_agents = true;
    made.first_run = false;
    made.dialogs = answers.dialogs();
    view = new app::Quorvel(window.get(), std::move(made));
    view->hub().set_clock([timers = timers] { return timers->now(); });
    view->hub().set_sound_player(
        [this](bool completed) { sounds.push_back(completed ? "completed" : "needs you"); });
    window->setCentralWidget(view);
    window->show();
  }

  // A new agent tab in front, made live and connected.
  std::uint64_t open_agent_tab() {
    view->workspaces().layout().add(layout::ViewKind::Agent);
    const std::uint64_t id = view->active_tab()->id;
    view->hub().sync_agents();
    return id;
  }
  const app::chat::Chat& chat(std::uint64_t id) { return view->hub().chats().at(id); }
  // The chat's requests as the fake app-server read them, its own start-up left out.
  std::vector<std::string> chat_requests() {
    std::vector<std::string> out;
    for (const auto& line : agents.received("codex")) {
      const auto message = json::Dynamic::parse(line);
      const std::string method = message.value("method", "");
      if (method != "initialize" && method != "initialized")
        out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> sounds;
  FakeAgents agents;
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::int64_t now = 1'700'000'000;
  fs::path project;
  // What a test hands the window beyond its clocks, set before `open`.
  app::Quorvel::Environment environment;
  // The window's prompts: queued answers, else the real dialogs.
  AnsweredDialogs answers;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

}  // namespace quorvel::testing

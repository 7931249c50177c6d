#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>

#include "app/answered_dialogs.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/stand_ins.h"
#include "support/temp_home.h"

namespace quorvel::testing {

// The chat statuses and decisions that the chat sessions would report, set by the test, and
// the chat calls it records.
struct Staged {
  std::map<std::uint64_t, app::chat::AgentStatus> statuses;
  std::map<std::uint64_t, app::chat::Decision> decisions;
  CallLog calls;
};

// The chat sessions as the test stages them; everything of the workspaces runs for real.
class StagedSessions final : public ForwardingSessions {
 public:
  StagedSessions(app::chat::Sessions& real, app::Quorvel& root, Staged& staged)
      : ForwardingSessions(real, root), staged_(staged) {}

  app::chat::AgentStatus agent_status(std::uint64_t chat) const override {
    const auto found = staged_.statuses.find(chat);
    return found != staged_.statuses.end() ? found->second : real_.agent_status(chat);
  }
  std::optional<app::chat::Decision> decision(std::uint64_t chat) const override {
    const auto found = staged_.decisions.find(chat);
    if (found == staged_.decisions.end() || agent_status(chat) != app::chat::AgentStatus::NeedsYou)
      return std::nullopt;
    return found->second;
  }
  void close_agent_session(std::uint64_t chat) override {
    staged_.calls.push_back("close_agent_session " + std::to_string(chat));
  }
  void open_workspace_page(std::uint64_t workspace, app::PageKind) override {
    staged_.calls.push_back("open_workspace_page " + std::to_string(workspace));
  }

 private:
  Staged& staged_;
};

// What the data folder holds before the view starts.
struct Prepared {
  workspace::WorkspaceInfo info;
  layout::Layout layout = layout::Layout::initial();
  std::optional<std::filesystem::path> project;
  std::vector<workspace::WorkspaceState> stored;
  std::map<std::uint64_t, agent::SavedChat> chats;
  std::map<std::uint64_t, std::string> terminals;
};

// A main window over a data folder the test wrote, on a fake clock.
class WorkspaceView : public TempHomeTest {
 protected:
  void TearDown() override { window.reset(); }

  std::filesystem::path data() const { return temp.quorvel_data(); }
  void write_settings(std::string_view json);
  void write_workspace(const Prepared& prepared);
  app::Quorvel& open(int width = 1120, int height = 760);
  void settle();
  // Waits for the writer to put the workspace on disk and reads it back.
  workspace::Workspace saved();

  template <typename T = QWidget>
  T* find(const QString& id) const {
    auto* found = view->findChild<T*>(id);
    EXPECT_NE(found, nullptr) << id.toStdString();
    return found;
  }
  QWidget* find_id(const char* name, std::uint64_t number) const;
  // Whether an element exists and is shown.
  bool shown(const QString& id) const {
    auto* found = view->findChild<QWidget*>(id);
    return found && found->isVisibleTo(view);
  }
  void click(QWidget* widget, Qt::KeyboardModifiers modifiers = {});
  void key(QWidget* widget, Qt::Key key, const QString& text = {},
           Qt::KeyboardModifiers modifiers = {});

  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::int64_t now = 1'700'000'000;
  Staged log;
  // The window's prompts: queued answers, else the real dialogs.
  AnsweredDialogs answers;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

// Tab, pane, chat builders.
layout::Tab agent_tab(std::uint64_t id);
layout::Tab terminal_tab(std::uint64_t id);
agent::SavedChat chat_record(agent::Provider provider, std::string name);

}  // namespace quorvel::testing

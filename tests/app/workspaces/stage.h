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
#include "support/temp_home.h"

namespace quorvel::testing {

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

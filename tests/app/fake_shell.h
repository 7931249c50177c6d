#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/answered_dialogs.h"
#include "app/fake_timers.h"
#include "app/shell.h"
#include "preferences/preferences.h"
#include "theme/palette.h"

namespace quorvel::testing {

// The window around a subsystem built without the root view: it counts what the subsystem asked
// for, keeps the settings record and the notice, runs on fake timers and answers its dialogs.
class FakeShell final : public app::Shell {
 public:
  void notify() override { ++notifies; }
  void focus_active() override { ++focus_requests; }
  bool persist_workspace() override {
    ++persists;
    return persist_result;
  }
  void save_draft_later() override { ++draft_saves; }
  void save_preferences() override { ++preference_saves; }
  void set_notice(std::string text) override { notices.push_back(std::move(text)); }
  std::int64_t now() const override { return seconds; }
  app::Timers& timers() const override { return *fake_timers; }
  const preferences::Preferences& preferences() const override { return settings; }
  preferences::Preferences& edit_preferences() override { return settings; }
  theme::Palette palette() const override { return theme::palette(theme::Theme::Dark); }
  QWidget* window() const override { return widget.get(); }
  const app::Dialogs& dialogs() const override { return dialog_set; }

  int notifies = 0;
  int focus_requests = 0;
  int persists = 0;
  bool persist_result = true;
  int draft_saves = 0;
  int preference_saves = 0;
  std::vector<std::string> notices;
  std::int64_t seconds = 1'700'000'000;
  std::shared_ptr<FakeTimers> fake_timers = std::make_shared<FakeTimers>();
  preferences::Preferences settings;
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  AnsweredDialogs answers;
  app::Dialogs dialog_set = answers.dialogs();
};

}  // namespace quorvel::testing

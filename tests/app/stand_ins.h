#pragma once

#include <string>
#include <vector>

#include "app/quorvel.h"
#include "app/shell.h"
#include "app/workspaces/workspaces.h"

// Stand-ins for the root view's subsystems that pass every call on to the real ones; a test's
// fake overrides the few calls it records or answers.
namespace quorvel::testing {

// The calls the fakes of one test saw, across subsystems, in order.
using CallLog = std::vector<std::string>;

class ForwardingShell : public app::Shell {
 public:
  ForwardingShell(app::Shell& real, app::Quorvel& root) : real_(real), root_(root) {}

  void notify() override { real_.notify(); }
  void focus_active() override { real_.focus_active(); }
  bool persist_workspace() override { return real_.persist_workspace(); }
  void save_draft_later() override { real_.save_draft_later(); }
  void save_preferences() override { real_.save_preferences(); }
  void set_notice(std::string text) override { real_.set_notice(std::move(text)); }
  std::int64_t now() const override { return real_.now(); }
  app::Timers& timers() const override { return real_.timers(); }
  const preferences::Preferences& preferences() const override { return real_.preferences(); }
  preferences::Preferences& edit_preferences() override { return real_.edit_preferences(); }
  theme::Palette palette() const override { return real_.palette(); }
  QWidget* window() const override { return real_.window(); }
  const app::Dialogs& dialogs() const override { return real_.dialogs(); }

 protected:
  app::Shell& real_;
  app::Quorvel& root_;
};

}  // namespace quorvel::testing

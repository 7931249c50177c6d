#pragma once

#include <cstdint>

#include <QPointer>
#include <QWidget>

#include "app/settings/action.h"

namespace quorvel::app {
class Shell;
struct Command;
}  // namespace quorvel::app

// The settings tab's state as far as the shell reads it; the settings pages bring the rest.
namespace quorvel::app::settings {

class Neighbours;

struct State {
  bool theme_menu_open = false;
};

// The settings tab: its pages' state and the selected page. Main thread only.
class Settings final {
 public:
  Settings(Shell& shell, Neighbours& neighbours);

  void open_settings_page();
  void settings_action(settings::Action action);
  void sync_settings();
  void hand_off_update();
  void watch_updates();
  // Runs a command of the settings' own; false when it stopped early.
  bool run_command(const Command& command);
  void select_page(Page page) { page_ = page; }
  void close_theme_menu() { state_.theme_menu_open = false; }

  const State& state() const { return state_; }
  // The selected settings page.
  Page page() const { return page_; }

 private:
  Shell& shell_;
  Neighbours& neighbours_;
  State state_;
  Page page_ = Page::Appearance;
};

}  // namespace quorvel::app::settings

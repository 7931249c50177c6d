#pragma once

#include <cstdint>

#include <QPointer>
#include <QWidget>

#include "app/settings/action.h"
#include "app/settings/pages.h"

namespace quorvel::app {
class Quorvel;
}

// The settings tab's state as far as the shell reads it; the settings pages bring the rest.
namespace quorvel::app::settings {

struct State {
  bool theme_menu_open = false;
};

// The settings tab: its pages' state and the selected page. Its operations are reached through
// `Quorvel::settings_pages()`, so that a test's stand-in sees every call. Main thread only.
class Settings final : public Pages {
 public:
  explicit Settings(Quorvel& root);

  State& state() { return state_; }
  const State& state() const { return state_; }
  // The selected settings page.
  Page& page() { return page_; }
  const Page& page() const { return page_; }

 private:
  void open_settings_page() override;
  void settings_action(settings::Action action) override;
  void sync_settings() override;
  void hand_off_update() override;
  void watch_updates() override;

  Quorvel& root_;
  State state_;
  Page page_ = Page::Appearance;
};

}  // namespace quorvel::app::settings

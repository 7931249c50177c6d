#pragma once

#include <QPointer>
#include <QWidget>

// The settings tab's state as far as the shell reads it; the settings pages bring the rest.
namespace quorvel::app::settings {

struct State {
  bool theme_menu_open = false;
};

}  // namespace quorvel::app::settings

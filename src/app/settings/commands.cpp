/*
 * Carries out the commands that belong to settings and returns true for those, false for any
 * other, so the caller can tell whether the command was handled.
 */
#include <algorithm>

#include "app/appearance.h"
#include "app/command.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "preferences/preferences.h"

namespace quorvel::app {

bool settings::Settings::run_command(const Command& command) {
  using K = Command::Kind;
  switch (command.kind()) {
    case K::ShowSettings:
      open_settings_page();
      return true;
    case K::RunSettingsAction:
      settings_action(std::get<Command::RunSettingsAction>(command.value).action);
      return true;
    case K::SetFontSize:
      // Sizes outside 11 to 20 are pulled to the nearer end: 9 becomes 11 and 24 becomes 20.
      shell_.edit_preferences().font_size =
          std::clamp<std::uint8_t>(std::get<Command::SetFontSize>(command.value).size, 11, 20);
      return true;
    case K::SetReadingWidth:
      shell_.edit_preferences().reading_width =
          std::get<Command::SetReadingWidth>(command.value).width;
      return true;
    case K::SetTheme: {
      const theme::Theme theme = std::get<Command::SetTheme>(command.value).theme;
      shell_.edit_preferences().theme = theme;
      close_theme_menu();
      // The window itself knows only light and dark, so each theme is reduced to one of them.
      set_window_appearance(theme::is_light(theme) ? Appearance::Light : Appearance::Dark);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quorvel::app

/*
 * Maps a section to the function that builds its body, handing on the context and the parent
 * unchanged; the result can be null, so a caller must test it before use.
 */
#include "app/settings/sections.h"

namespace quorvel::app::settings {

SectionBody* make_section_body(Section section, const PageContext& context, QWidget* parent) {
  switch (section) {
    case Section::Appearance:
      return appearance_settings(context, parent);
    case Section::Profile:
      return profile_settings(context, parent);
    case Section::Notifications:
      return notification_settings(context, parent);
    case Section::KeyboardShortcuts:
      return shortcut_settings(context, parent);
    case Section::MachineHealth:
      return health_settings(context, parent);
    case Section::Agents:
      return agent_settings(context, parent);
    case Section::ConnectAgents:
      return connect_settings(context, parent);
    case Section::Usage:
      return usage_settings(context, parent);
    // Named one by one instead of under a default, so that the compiler can warn when a new
    // section is left out.
    case Section::Connectors:
    case Section::Updates:
    case Section::About:
      break;
  }
  return nullptr;
}

}  // namespace quorvel::app::settings

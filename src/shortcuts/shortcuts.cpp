/*
 * Holds the application's key map and turns its entries into text. name gives each action its
 * registration name, bindings pairs each action with one keystroke, and display turns such a
 * keystroke into a readable label using the platform's name for the main modifier.
 */
#include "shortcuts/shortcuts.h"

#include <cctype>

namespace quorvel::shortcuts {

// The switch has no default, so compilers can warn when a new action lacks a name. A value outside
// the enum gives an empty view.
std::string_view name(Action action) {
  switch (action) {
    case Action::CloseTab:
      return "quorvel::CloseTab";
    case Action::NewAgent:
      return "quorvel::NewAgent";
    case Action::ShowFiles:
      return "quorvel::ShowFiles";
    case Action::SplitDown:
      return "quorvel::SplitDown";
    case Action::FindInChat:
      return "quorvel::FindInChat";
    case Action::ShowSearch:
      return "quorvel::ShowSearch";
    case Action::SplitRight:
      return "quorvel::SplitRight";
    case Action::ToggleDock:
      return "quorvel::ToggleDock";
    case Action::NewTerminal:
      return "quorvel::NewTerminal";
    case Action::OpenProject:
      return "quorvel::OpenProject";
    case Action::ShowChanges:
      return "quorvel::ShowChanges";
    case Action::ShowSettings:
      return "quorvel::ShowSettings";
    case Action::ToggleSidebar:
      return "quorvel::ToggleSidebar";
    case Action::Quit:
      return "quorvel::Quit";
  }
  return {};
}

// Built once on first use and alive until exit, so callers may keep the reference. The array size
// must match the rows: spare slots would be filled with an empty keystroke and the first action.
const std::array<Binding, 14>& bindings() {
  static const std::array<Binding, 14> table{{
      {"secondary-,", Action::ShowSettings},
      {"secondary-f", Action::FindInChat},
      {"secondary-k", Action::ShowSearch},
      {"secondary-o", Action::OpenProject},
      {"secondary-n", Action::NewAgent},
      {"secondary-t", Action::NewTerminal},
      {"secondary-w", Action::CloseTab},
      {"secondary-\\", Action::SplitRight},
      {"secondary-shift-\\", Action::SplitDown},
      {"secondary-b", Action::ToggleSidebar},
      {"secondary-j", Action::ToggleDock},
      {"secondary-shift-f", Action::ShowFiles},
      {"secondary-shift-g", Action::ShowChanges},
      {"secondary-q", Action::Quit},
  }};
  return table;
}

std::string_view primary_modifier() {
#ifdef __APPLE__
  return "⌘";
#else
  return "Ctrl";
#endif
}

std::string display(std::string_view keystroke) {
  const std::string_view primary = primary_modifier();
  std::string replaced;
  for (std::size_t at = 0; at < keystroke.size();) {
    if (keystroke.substr(at).starts_with("secondary")) {
      replaced += primary;
      // Nine is the length of "secondary".
      at += 9;
    } else {
      replaced += keystroke[at++];
    }
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto dash = replaced.find('-', start);
    // For the last piece dash is npos, and substr cuts the huge count at the end of the text.
    std::string piece = replaced.substr(start, dash - start);
    for (auto& c : piece)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // start is zero only for the first piece, which needs no separator.
    if (start != 0)
      out += " + ";
    out += piece;
    if (dash == std::string::npos)
      break;
    start = dash + 1;
  }
  return out;
}

}  // namespace quorvel::shortcuts

#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvel::shortcuts {

// The fourteen named actions. All but `Quit` become commands of the root view.
enum class Action : unsigned char {
  CloseTab,
  NewAgent,
  ShowFiles,
  SplitDown,
  FindInChat,
  ShowSearch,
  SplitRight,
  ToggleDock,
  NewTerminal,
  OpenProject,
  ShowChanges,
  ShowSettings,
  ToggleSidebar,
  Quit,
};

// The name the action registers under, for example "quorvel::CloseTab".
std::string_view name(Action action);

struct Binding {
  // Keystroke text: modifiers ("secondary", "shift") and the key joined by "-".
  std::string_view keystroke;
  Action action;
};

// The global key map, in its fixed order. "secondary" is Command on macOS and Ctrl elsewhere.
const std::array<Binding, 14>& bindings();

// The name of the "secondary" modifier: "⌘" on macOS, "Ctrl" elsewhere.
std::string_view primary_modifier();

// The text the shortcut list shows for a keystroke: "secondary-shift-g" reads "⌘ + SHIFT + G" on
// macOS and "CTRL + SHIFT + G" elsewhere.
std::string display(std::string_view keystroke);

}  // namespace quorvel::shortcuts

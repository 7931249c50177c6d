#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal_engine/engine.h"

// What a key press in a focused terminal does. Any thread.
namespace quorvel::terminal {

// The modifier keys as the window system names them. On macOS the window system's Control is
// Command (⌘) and its Meta is the Control key.
struct Modifiers {
  bool control = false, alt = false, shift = false, meta = false;
};

enum class Os : std::uint8_t { Mac, Other };

#ifdef __APPLE__
inline constexpr Os kOs = Os::Mac;
#else
inline constexpr Os kOs = Os::Other;
#endif

// The keystroke the terminal sees. On macOS ⌘ is the platform modifier. Elsewhere Control
// without Shift stays Control, so shells keep their control keys, and Control with Shift plays
// the platform modifier's part (copy, paste, the application's shortcuts).
terminal_engine::Keystroke keystroke(std::string key, std::string text, Modifiers modifiers,
                                     Os os = kOs);

enum class KeyAction : std::uint8_t {
  Copy,
  Paste,
  // Left to the application's key bindings.
  PassOn,
  // Typed text, sent as committed text.
  Commit,
  // Encoded for the program.
  Encode,
};

// With the platform modifier only "c" and "v" are the terminal's; without it, a key that types
// printable text (or names one character or "space") is committed text, and every other key is
// encoded. A key that types nothing is encoded, never taken for text.
KeyAction key_action(const terminal_engine::Keystroke& keystroke);

// Shift+PageUp and Shift+PageDown page through the view's own scrollback: +1 up, -1 down, 0 for
// every other key.
int scroll_page(const terminal_engine::Keystroke& keystroke);

// Whether a text holds no control characters (none below 32, none in 127–159).
bool printable(std::string_view text);

}  // namespace quorvel::terminal

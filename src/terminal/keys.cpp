/*
 * Folds the window system's modifiers into the engine's keystroke by platform, then sorts that
 * keystroke into clipboard, application shortcut, typed text or bytes to encode.
 */
#include "terminal/keys.h"

#include "base/utf8.h"

namespace quorvel::terminal {

terminal_engine::Keystroke keystroke(std::string key, std::string text, Modifiers modifiers,
                                     Os os) {
  terminal_engine::Keystroke out;
  out.key = std::move(key);
  // Empty text leaves the field unset, so key_action() encodes the key.
  if (!text.empty())
    out.text = std::move(text);
  out.alt = modifiers.alt;
  out.shift = modifiers.shift;
  if (os == Os::Mac) {
    out.platform = modifiers.control;
    out.control = modifiers.meta;
  } else {
    // Held Control sets exactly one of these two: with key "c", Control alone ends as Encode,
    // while Control+Shift ends as Copy. Meta is dropped here.
    out.platform = modifiers.control && modifiers.shift;
    out.control = modifiers.control && !modifiers.shift;
  }
  return out;
}

int scroll_page(const terminal_engine::Keystroke& k) {
  if (!k.shift || k.control || k.alt || k.platform)
    return 0;
  return k.key == "pageup" ? 1 : k.key == "pagedown" ? -1 : 0;
}

bool printable(std::string_view text) {
  // next() moves `at` forward; empty text passes, so key_action() tests for emptiness itself.
  for (std::size_t at = 0; at < text.size();)
    if (utf8::is_control(utf8::next(text, at)))
      return false;
  return true;
}

KeyAction key_action(const terminal_engine::Keystroke& k) {
  if (k.platform) {
    if (k.key == "c")
      return KeyAction::Copy;
    if (k.key == "v")
      return KeyAction::Paste;
    return KeyAction::PassOn;
  }
  if (!k.control && !k.alt && k.text && !k.text->empty() &&
      (printable(*k.text) || utf8::length(k.key) == 1 || k.key == "space"))
    return KeyAction::Commit;
  return KeyAction::Encode;
}

}  // namespace quorvel::terminal

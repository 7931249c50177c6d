#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "meeting/capture.h"

namespace quorvel::app::chat {

// The one dictation of the window: the chat whose composer takes the words, the capture process
// while it runs, and the status its composer notice shows. Main thread only.
struct Dictation {
  std::optional<std::string> message;
  // Which reading the posted drains belong to; a drain of an earlier dictation does nothing.
  std::uint64_t task = 0;
  std::uint64_t chat = 0;
  std::optional<quorvel::meeting::Dictate> capture;
  // Words are taken; the dictate button shows "Stop dictation".
  bool listening = false;
};

}  // namespace quorvel::app::chat

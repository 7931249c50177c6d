#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "agent_records/saved_chat.h"
#include "base/error.h"

namespace quorvel::handoff {

// How message texts are read, from the orchestration layer: the display text of an agent message
// (protocol blocks as notices, progress lines removed) and whether a user message is the
// injected skill context. `Texts::progress_only()` removes progress lines and knows no skill
// context, for callers that have neither.
struct Texts {
  std::function<std::string(std::string_view)> chat_text;
  std::function<bool(std::string_view)> is_skill_context;

  static Texts progress_only();
};

inline constexpr std::size_t kMessageCharacters = 4000;
inline constexpr std::size_t kNoteBytes = 40000;

// Whether a chat item counts as a message of the conversation (hidden from history otherwise).
bool visible(agent::Provider provider, const agent::Item& item, const Texts& texts);

// The item as one Markdown message of a note ("### User\n\n...\n"), or nothing.
std::optional<std::string> message(agent::Provider provider, const agent::Item& item,
                                   const Texts& texts);

// Records a move of the chat from its current provider to `to` at `at` (seconds since the Unix
// epoch); `items` are the current provider's items. Call before the chat switches.
void record(agent::SavedChat& chat, std::span<const agent::Item> items, agent::Provider to,
            std::int64_t at, const Texts& texts);

struct Note {
  std::string file_name;  // "handoff-<number of switches>.md"
  std::string text;
  bool operator==(const Note&) const = default;
};

// The note for the chat's current provider: what it has not seen. `items` are the current
// provider's items; the other providers' come from the chat's saved conversations.
std::optional<Note> note(const agent::SavedChat& chat, std::span<const agent::Item> items,
                         const Texts& texts);

// Writes the note into `folder` (created owner-only when missing), owner-only and atomically.
// Gives the file's path. Any thread.
Result<std::filesystem::path> write(const std::filesystem::path& folder, const Note& note);

}  // namespace quorvel::handoff

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "agent_records/saved_chat.h"
#include "chat/record.h"
#include "preferences/preferences.h"

// What ends or pauses a chat's work, as far as it does not draw. Main thread.
namespace quorvel::chat {

// Shuts the chat's client down (its signal kept for the next one), gives it a fresh connection
// of the next generation and drops everything the old one was doing.
void end_session(Record& chat);

// Whether a live chat may be marked done or archived now: not busy, and not still connecting
// unless its agent has exited.
bool can_end(const Record& chat);

// The automatic-archive age in seconds; none when it is off.
std::optional<std::int64_t> archive_age(preferences::ArchiveAfter after);

// Nothing of the chat is under way: no unconfirmed message and, when live, no turn, request or
// running background task.
bool quiet(const agent::SavedChat& saved, const Record* live);

// The chats the automatic archive takes at `now` (seconds), in id order. `live` holds the live
// chats, `saved` the retired ones; a chat never marked done finished when `completed_at` says.
std::vector<std::uint64_t> archivable(
    const std::map<std::uint64_t, const Record*>& live,
    const std::map<std::uint64_t, agent::SavedChat>& saved, std::int64_t now, std::int64_t age,
    const std::function<std::optional<std::int64_t>(std::uint64_t)>& completed_at = {});

// Path component by path component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quorvel::chat

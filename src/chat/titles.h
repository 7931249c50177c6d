#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/item.h"

// The automatic title of a chat and its link to the meeting whose notes it works on.
namespace quorvel::chat {

// A meeting the application knows: its folder and, when its start time is known, its default
// folder name ("%Y-%m-%d %H.%M Meeting" in the offset it was recorded in).
struct KnownMeeting {
  std::filesystem::path folder;
  std::optional<std::string> default_name;
};

// The notes file named by one of the prompts the meeting views write into a chat.
std::optional<std::filesystem::path> meeting_prompt_path(std::string_view text);

// The meeting folder a chat's source text links it to, if any.
std::optional<std::filesystem::path> meeting_link(
    std::string_view text, std::span<const KnownMeeting> meetings,
    const std::optional<std::filesystem::path>& meetings_folder);

// The title taken from the first user message that gives one; empty when none does.
std::string first_message_title(std::span<const agent::Item> items);

// The text of the first user message, if any.
std::optional<std::string> first_user_text(std::span<const agent::Item> items);

}  // namespace quorvel::chat

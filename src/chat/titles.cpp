/*
 * Derives a chat's title and its meeting from the text of its messages. meeting_link relies on
 * meeting_prompt_path to get a file path out of a known prompt, then matches the file's folder
 * against the known meetings, first by path and then by default name. The other two functions scan
 * the items for user messages.
 */
#include "chat/titles.h"

#include <algorithm>

#include "chat/lifecycle.h"
#include "layout/layout.h"

namespace quorvel::chat {

namespace fs = std::filesystem;

std::optional<fs::path> meeting_prompt_path(std::string_view text) {
  struct Prompt {
    std::string_view head;
    std::string_view tail;
  };
  for (const Prompt& prompt :
       {Prompt{"Plan the action items from a meeting. Read ",
               " if it exists; otherwise find them in my notes"},
        Prompt{"Read ", ": my notes from a meeting, followed by its transcript"}}) {
    if (!text.starts_with(prompt.head))
      continue;
    // The path is what stands between the head and the first occurrence of the tail: "Read
    // /m/notes.md: my notes from a meeting, followed by its transcript" gives "/m/notes.md".
    const std::string_view rest = text.substr(prompt.head.size());
    if (const auto at = rest.find(prompt.tail); at != std::string_view::npos)
      return fs::path(std::string(rest.substr(0, at)));
  }
  return std::nullopt;
}

std::optional<fs::path> meeting_link(std::string_view text, std::span<const KnownMeeting> meetings,
                                     const std::optional<fs::path>& meetings_folder) {
  const auto file = meeting_prompt_path(text);
  if (!file || (file->filename() != "notes.md" && file->filename() != "enhanced.md"))
    return std::nullopt;
  const fs::path folder = file->parent_path();
  for (const KnownMeeting& meeting : meetings) {
    if (same_folder(meeting.folder, folder))
      return meeting.folder;
  }
  if (!meetings_folder)
    return std::nullopt;
  // No known meeting has this folder. If it lay directly in the meetings folder or in "Archived",
  // its name can still identify a meeting whose folder is now called something else.
  const fs::path parent = folder.parent_path();
  if (!same_folder(parent, *meetings_folder) && !same_folder(parent, *meetings_folder / "Archived"))
    return std::nullopt;
  const std::string name = folder.filename().string();
  std::optional<fs::path> found;
  for (const KnownMeeting& meeting : meetings) {
    // A meeting without a default name compares unequal to any name and is passed over.
    if (meeting.default_name != name)
      continue;
    // Two meetings of the same minute cannot be told apart by name.
    if (found)
      return std::nullopt;
    found = meeting.folder;
  }
  return found;
}

std::string first_message_title(std::span<const agent::Item> items) {
  for (const agent::Item& item : items) {
    if (item.kind != "userMessage")
      continue;
    if (std::string title = layout::automatic_title(item.text); !title.empty())
      return title;
  }
  return {};
}

// Unlike first_message_title, this stops at the first user message even when its text is empty.
std::optional<std::string> first_user_text(std::span<const agent::Item> items) {
  const auto found = std::find_if(items.begin(), items.end(), [](const agent::Item& item) {
    return item.kind == "userMessage";
  });
  if (found == items.end())
    return std::nullopt;
  return found->text;
}

}  // namespace quorvel::chat

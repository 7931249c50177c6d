#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent {

// One entry of a chat transcript. `kind` is the protocol item's type unchanged; times are
// milliseconds since the Unix epoch.
struct Item {
  std::string id;
  std::string kind;
  std::string text;
  std::string status;
  std::string description;
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> completed_at;
  std::vector<std::filesystem::path> images;

  // The transcript item for a protocol item; none for a value that is not an item understood
  // here (the caller ignores it).
  static std::optional<Item> from_remote(const json::Dynamic& item);
  // Status prefix and local time for the line under the item, such as "Asked · 7 Mar · 3:05 PM".
  // English month names and upper-case AM/PM whatever the locale.
  std::optional<std::string> time_label() const;
  // One line naming a command run.
  std::string command_label() const;
  // A background command that is still running.
  bool background_running() const;

  bool operator==(const Item&) const = default;
};

// The position after the item with `id`; none when there is no id or no such item.
std::optional<std::size_t> after_item(std::span<const Item> items,
                                      const std::optional<std::string>& id);

// The text reduced to one line of at most 100 characters, white space runs made single spaces,
// with "…" when cut.
std::string short_description(std::string_view text);

// Replaces the item with the same id, keeping the old description, images and times where the
// new item has none; otherwise appends it.
void upsert(std::vector<Item>& items, Item item);
// What `upsert` does to the item it finds: the new one, keeping what only the old one knew.
void merge(Item& old, Item item);

// Marks the last agent answer of the turn (after the last user message) as finished at `time`,
// or at its own timestamp when no time is given.
void complete_turn(std::vector<Item>& items, std::optional<std::int64_t> time);
// The agent message `complete_turn` completes: the last one, unless a user message comes later.
std::optional<std::size_t> turn_answer(std::span<const Item> items);

// A time read from an agent: whole milliseconds, or an RFC 3339 string.
std::optional<std::int64_t> timestamp(const json::Dynamic& value);

// An RFC 3339 date and time with offset, as milliseconds since the Unix epoch (UTC), digits
// below the millisecond dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

Result<> read(json::Value value, Item& out);
void write(json::Writer& out, const Item& item);

}  // namespace quorvel::agent

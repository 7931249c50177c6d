#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chat/chats.h"
#include "chat/status.h"
#include "icons/icon.h"
#include "layout/layout.h"
#include "markdown/preview.h"

// What the Board and the Archive page show of the active workspace's chats: the cards' entries,
// their lanes, the search test, the retire rule, the archive's order and the page's sizes.
// Plain reads of the chats; the page's widgets and the hub's page operations use them. Main
// thread only.
namespace quorvel::chat::board {

enum class Lane : std::uint8_t { NeedsYou = 0, Working = 1, Ready = 2, Done = 3 };
inline constexpr std::size_t kLaneCount = 4;
inline constexpr std::size_t kPreviewLimit = 240;

inline constexpr std::array<std::string_view, kLaneCount> kLaneNames = {"Needs you", "Working",
                                                                        "Ready", "Done"};
inline constexpr std::array<std::string_view, kLaneCount> kEmptyTexts = {
    "Nothing needs you", "No agents working", "No chats ready", "Nothing done yet"};
inline constexpr std::array<icons::Icon, kLaneCount> kEmptyIcons = {
    icons::Icon::bell, icons::Icon::activity, icons::Icon::chat, icons::Icon::checks};
// The Board form's placeholder for a card without a message, by lane.
inline constexpr std::array<std::string_view, kLaneCount> kPlaceholders = {
    "Waiting for your reply", "Working on it…", "Ready to talk", "No messages"};

// The preview of a chat without a message; a copy costs no parse.
const markdown::preview::PreviewText& no_preview();

// One card's data, built fresh on every use.
struct Entry {
  std::optional<std::uint64_t> worker_of;
  std::optional<std::int64_t> updated;  // milliseconds
  std::string title;
  std::string model;
  markdown::preview::PreviewText preview = no_preview();
  std::uint64_t id = 0;
  std::uint64_t workspace = 0;
  std::uint64_t pane = 0;
  std::size_t tab = 0;
  AgentStatus status = AgentStatus::Ready;
  // Title, model and preview text joined by spaces and lower-cased, when `entries` kept it.
  std::shared_ptr<const std::string> search_text;

  // An empty query matches; else title, model and preview text, lower-cased, contain it.
  bool matches(std::string_view query) const;
};

// What `entries` keeps of the active workspace's chats from one call to the next, so that a
// search keystroke neither parses every chat's last message again nor lower-cases its text:
// each chat's preview, made again when the message text it came from changed, and its search
// text, made again when the title, model or preview changed. Main thread only.
class EntryCache final {
 public:
  const markdown::preview::PreviewText& preview(std::uint64_t chat, std::string_view message);
  std::shared_ptr<const std::string> search_text(std::uint64_t chat, const Entry& entry);
  // Forgets the chats that were not asked about since the last sweep.
  void sweep();

 private:
  struct Kept {
    std::string message;
    markdown::preview::PreviewText preview = no_preview();
    // What the search text was made from.
    std::string title;
    std::string model;
    std::string preview_text;
    std::shared_ptr<const std::string> search_text;
    bool seen = false;
  };
  Kept& kept(std::uint64_t chat);
  std::unordered_map<std::uint64_t, Kept> kept_;
};

// The query as the page keeps it: trimmed and lower-cased.
std::string normalize_query(std::string_view text);

// The agent tabs of `layout` (the workspace `workspace`) whose chat's archived flag equals
// `archived` (a tab without a record counts as not archived), in pane and tab order. With a
// cache the previews and search texts come from it, and it forgets the chats that left the
// workspace.
std::vector<Entry> entries(const layout::Layout& layout, std::uint64_t workspace, bool archived,
                           const Chats& chats, EntryCache* cache = nullptr);
Lane board_lane(const Entry& entry, const Chats& chats);
// The Board's search: the entry matches, or it is a coordinator with a task title that does.
bool board_matches(const Entry& entry, std::string_view query, const Chats& chats);
bool can_retire_from_board(const Entry& entry, const Chats& chats);
// The Board's entries by lane, each lane in entry order.
std::array<std::vector<Entry>, kLaneCount> board_lanes(const layout::Layout& layout,
                                                       std::uint64_t workspace,
                                                       std::string_view query, const Chats& chats,
                                                       EntryCache* cache = nullptr);

// Newest first, entries without a time last, ties by higher chat id first.
void sort_archived(std::vector<Entry>& entries);
// Positions of the entries that match the query.
std::vector<std::size_t> shown(const std::vector<Entry>& entries, std::string_view query);

// Text sizes from the chat font size: clamped to 11..20, then less `minus`, at least 11.
int text_size(int font_size, int minus);
// Lane widths for the window width (sidebars already taken off), empty lanes weigh 1.0.
std::array<int, kLaneCount> lane_widths(double width, const std::array<bool, kLaneCount>& filled);

struct ArchiveGrid {
  std::size_t columns = 1;
  double cell_width = 0;
  std::size_t rows = 0;
  double row_height = 0;
};
ArchiveGrid archive_grid(double width, std::size_t shown, bool any_worker, int font_size);

}  // namespace quorvel::chat::board

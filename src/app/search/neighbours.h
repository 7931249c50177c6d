#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "messages/messages.h"

namespace quorvel::layout {
struct Layout;
struct Tab;
}  // namespace quorvel::layout

namespace quorvel::app::search {

// A workspace as the search lists it. The layout is the workspaces' own, valid until they change.
struct Place {
  std::uint64_t id = 0;
  std::string label;
  std::optional<std::filesystem::path> project;
  bool closed = false;
  const layout::Layout* layout = nullptr;
};

// A chat as the search reads it: its record and its current transcript.
struct ChatRecord {
  const agent::SavedChat* saved = nullptr;
  std::span<const agent::Item> items;
};

// What the search asks of the rest of the window: the workspaces and their chats. The root
// implements it by forwarding to the subsystems that own these; a test hands in a small fake. Main
// thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The workspace on screen first, then the stored ones in their order.
  virtual std::vector<Place> places() const = 0;
  // The chat of an agent tab: the live one, else the saved one; none when there is neither.
  virtual std::optional<ChatRecord> chat_record(std::uint64_t chat) const = 0;
  // The chat's name as the sidebar shows it.
  virtual std::string chat_title(const layout::Tab& tab) const = 0;
};

}  // namespace quorvel::app::search

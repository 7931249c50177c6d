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
#include "theme/palette.h"
#include "ui/glass/glass.h"

namespace quorvel::layout {
struct Layout;
struct Tab;
}  // namespace quorvel::layout

namespace quorvel::app {
struct Command;
}

namespace quorvel::app::search {

// A workspace as the search lists it. The layout is the workspaces' own, valid until they change.
struct Place {
  std::uint64_t id = 0;
  std::string label;
  std::optional<std::filesystem::path> project;
  bool closed = false;
  // Worth showing as a real workspace: a project, a name, or a tab other than settings.
  bool present = false;
  const layout::Layout* layout = nullptr;
};

// A chat as the search reads it: its record and its current transcript.
struct ChatRecord {
  const agent::SavedChat* saved = nullptr;
  std::span<const agent::Item> items;
};

// What the search asks of the rest of the window: the workspaces and their chats, what the window
// shows in front, and its commands. The root
// implements it by forwarding to the subsystems that own these; a test hands in a small fake. Main
// thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The workspace on screen first, then the stored ones in their order.
  virtual std::vector<Place> places() const = 0;
  // The chat of an agent tab: the live one, else the saved one; none when there is neither.
  virtual std::optional<ChatRecord> chat_record(std::uint64_t chat) const = 0;
  // The chat's name as the sidebar shows it, and whether it is archived.
  virtual std::string chat_title(const layout::Tab& tab) const = 0;
  virtual bool archived(std::uint64_t chat) const = 0;

  // What covers the panes: a workspace page (board or archive), a document, the meeting notes.
  virtual bool page_open() const = 0;
  virtual bool document_shown() const = 0;
  virtual bool meeting_notes_shown() const = 0;
  // Meeting notes are switched on and the system supports them.
  virtual bool meeting_notes_available() const = 0;
  // The focused chat is, or works for, a coordinator that is not archived.
  virtual bool has_active_orchestrator() const = 0;

  // Runs a command of the window.
  virtual void execute(const Command& command) = 0;
  // The glass the dialog sits on.
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;
};

}  // namespace quorvel::app::search

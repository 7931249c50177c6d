#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"

namespace quorvel::app {
class Host;
}

namespace quorvel::app::meeting {

// A workspace the saved meeting can be planned in, as the plan menu lists it.
struct PlanCandidate {
  std::uint64_t id = 0;
  std::string label;
  bool operator==(const PlanCandidate&) const = default;
};

// What the meeting notes ask of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The window's commands, tooltips and text size, for the page's controls.
  virtual Host& host() = 0;
  // The glass the page is drawn on, over the wallpaper when it shows.
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;

  // The active workspace is the Meetings workspace, where the meeting page is drawn.
  virtual bool meetings_workspace_active() const = 0;
  // A Meetings workspace exists, active or stored.
  virtual bool meetings_workspace_exists() const = 0;
  // Makes the Meetings workspace active, creating it when there is none, with the meetings folder
  // as its project.
  virtual void go_to_meetings_workspace(const std::filesystem::path& meetings_folder) = 0;
  // Points an existing Meetings workspace's project at the meetings folder.
  virtual void point_meetings_workspace_at(const std::filesystem::path& meetings_folder) = 0;
  // The stored workspace the sidebar lists first, leaving out closed ones and the Meetings
  // workspace: the smallest order (its id where the order is 0), the earlier stored on a tie.
  virtual std::optional<std::uint64_t> first_listed_workspace() const = 0;
  virtual void switch_workspace(std::uint64_t workspace) = 0;
  // The capture executable, `quorvel-meeting` beside the running one.
  virtual std::optional<std::filesystem::path> capture_helper() const = 0;
  // The application's data folder, where the draft notes live.
  virtual Result<std::filesystem::path> data_folder() const = 0;

  // The focused pane shows the settings page; closes it.
  virtual bool settings_showing() const = 0;
  virtual void close_settings() = 0;
  // The open workspace page (board or archive): closes it, or opens the active workspace's board.
  virtual void close_workspace_page() = 0;
  virtual void open_meetings_board() = 0;
  virtual bool workspace_page_open() const = 0;

  // The meeting's notes document: saved to its file, and the documents loaded again.
  virtual void save_notes_document() = 0;
  virtual void load_documents() = 0;
  // Leaves a shown document for the panes and remembers the open documents.
  virtual void put_documents_away() = 0;
  virtual void open_path(const std::filesystem::path& path) = 0;

  // Chats whose titles follow the meeting names take them again.
  virtual void sync_chat_titles() = 0;
  // Chats and sidebar rows of a meeting that moved follow it.
  virtual void move_meeting_links(const std::filesystem::path& from,
                                  const std::filesystem::path& to) = 0;
  // The provider of the chat in the active tab, when that is an agent tab.
  virtual std::optional<agent::Provider> active_chat_provider() const = 0;
  // Opens a new chat for the meeting in `folder`, linked to it, with `prompt` in its composer:
  // an orchestrating one in `workspace` for a plan, else a plain one in the active workspace.
  virtual void open_meeting_chat(agent::Provider provider, std::optional<std::uint64_t> workspace,
                                 const std::filesystem::path& folder,
                                 const std::string& prompt) = 0;
  // The workspaces the plan menu offers, in its order.
  virtual std::vector<PlanCandidate> plan_candidates() const = 0;
};

}  // namespace quorvel::app::meeting

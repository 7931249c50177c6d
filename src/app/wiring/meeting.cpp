/*
 * Connects the meetings to the rest of the window: workspaces, documents, chats and settings. At
 * its centre is the workspace flagged for meetings, which may be the current one, lie in the
 * stored list or not exist yet; each method that uses it first finds out which. Changes to the
 * current workspace go through the workbench as well, so that its documents and project view
 * follow. The object holds only a reference to the root view, which must outlive it.
 */
#include <algorithm>

#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/meeting/menus.h"
#include "app/meeting/neighbours.h"
#include "app/quorvel.h"
#include "app/settings/section.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "base/paths.h"
#include "meeting/capture.h"
#include "ui/background/backdrop.h"
#include "workspace/folder.h"
#include "workspace_list/actions.h"

namespace quorvel::app {

namespace {

namespace fs = std::filesystem;

class MeetingWiring final : public meeting::Neighbours {
 public:
  explicit MeetingWiring(Quorvel& root) : root_(root) {}

  Host& host() override { return root_.host(); }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces::of(palette, root_.preferences().background.enabled, root_.backdrop());
  }

  bool meetings_workspace_active() const override {
    return root_.workspaces().workspace().meetings;
  }
  // The stored list does not include the current workspace, so both places have to be asked.
  bool meetings_workspace_exists() const override {
    return meetings_workspace_active() || stored_meetings_workspace().has_value();
  }

  // Brings the meetings workspace to the front in one of three ways: it is already there, it is
  // reopened from the stored list, or it is created. In each case it is then pointed at the given
  // folder.
  void go_to_meetings_workspace(const fs::path& meetings_folder) override {
    auto& workspaces = root_.workspaces();
    if (!workspaces.workspace().meetings) {
      if (const auto stored = stored_meetings_workspace()) {
        workspaces.reopen_workspace(*stored);
      } else {
        // The new id is worked out from the current and the stored workspaces together, before the
        // current one is replaced.
        const std::uint64_t id = workspace_list::new_workspace_id(workspaces.workspace(),
                                                                  workspaces.inactive_workspaces());
        // Taken before anything changes, because it asks about the workspace that is about to be
        // left. One that is not present is dropped rather than stored.
        const bool kept =
            workspaces.workspace().is_present(workspaces.layout(), workspaces.project());
        // Documents are saved while their own workspace is still current; after the restore below,
        // another one has taken its place.
        root_.workbench().save_documents();
        // A copy, extended and then handed over whole, so the live list stays unchanged until
        // restore replaces it.
        auto inactive = workspaces.inactive_workspaces();
        if (kept)
          inactive.push_back(workspaces.workspace_state());
        workspace::WorkspaceInfo info;
        info.id = id;
        info.name = "Meetings";
        info.meetings = true;
        // The new workspace starts with an emptied layout and no project; the folder follows in
        // point_active_at.
        workspaces.restore(std::move(info), workspaces.layout().empty_after(), std::move(inactive),
                           std::nullopt);
        root_.workbench().reset_inspector();
      }
    }
    point_active_at(meetings_folder);
  }

  // A stored workspace only has its project changed, with no refresh, since the workbench does not
  // show it. Without a meetings workspace nothing happens, and none is created.
  void point_meetings_workspace_at(const fs::path& meetings_folder) override {
    if (meetings_workspace_active())
      point_active_at(meetings_folder);
    else if (const auto stored = stored_meetings_workspace())
      root_.workspaces().set_project(*stored, meetings_folder);
  }

  // Finds the stored workspace with the smallest sort key, skipping closed ones and the meetings
  // workspace. The current workspace is not considered, and nullopt means that nothing qualified.
  std::optional<std::uint64_t> first_listed_workspace() const override {
    std::optional<std::uint64_t> first;
    std::uint64_t first_key = 0;
    for (const auto& stored : root_.workspaces().inactive_workspaces()) {
      const workspace::WorkspaceInfo& info = stored.info;
      if (info.closed || info.meetings)
        continue;
      // An order of 0 means that none was set, so the id stands in. With id 7 and order 0 against
      // id 9 and order 3, the keys are 7 and 3, and workspace 9 wins. On equal keys the earlier
      // entry stays.
      const std::uint64_t key = info.order != 0 ? info.order : info.id;
      if (!first || key < first_key) {
        first = info.id;
        first_key = key;
      }
    }
    return first;
  }
  void switch_workspace(std::uint64_t workspace) override {
    root_.workspaces().switch_workspace(workspace);
  }

  // The window's one capture executable, which dictation starts too.
  std::optional<fs::path> capture_helper() const override { return root_.hub().capture_helper(); }
  Result<fs::path> data_folder() const override { return workspace::folder(); }

  bool settings_showing() const override {
    return settings::settings_showing(root_.workspaces().layout());
  }
  void close_settings() override { root_.execute(Command::CloseSettingsTab{}); }
  void close_workspace_page() override { root_.hub().close_workspace_page(); }
  void open_meetings_board() override {
    // Opens the board of whichever workspace is current, so the meetings workspace has to be in
    // front before this is called.
    root_.hub().open_workspace_page(root_.workspaces().workspace().id, PageKind::Board);
  }
  bool workspace_page_open() const override { return root_.hub().workspace_page().has_value(); }

  void save_notes_document() override {
    root_.workbench().save_document(workbench::kNotesDocument);
  }
  void load_documents() override { root_.workbench().load_documents(); }
  void put_documents_away() override {
    root_.workbench().show_document(std::nullopt);
    root_.workbench().remember_documents();
  }
  void open_path(const fs::path& path) override { root_.workbench().open_path(path); }

  void sync_chat_titles() override {
    // The ids are collected first, so that sync_agent_title never runs while the chat map is being
    // iterated.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, chat] : root_.hub().chats())
      ids.push_back(id);
    for (const std::uint64_t id : ids)
      root_.hub().sync_agent_title(id);
  }
  void move_meeting_links(const fs::path& from, const fs::path& to) override {
    root_.hub().move_meeting_chat_links(from, to);
  }
  // Gives nullopt if no tab is active, if the tab is not a chat, or if the hub does not hold that
  // chat.
  std::optional<agent::Provider> active_chat_provider() const override {
    const layout::Tab* tab = root_.workspaces().active_tab();
    if (!tab || tab->kind != layout::ViewKind::Agent)
      return std::nullopt;
    const auto& chats = root_.hub().chats();
    const auto found = chats.find(tab->id);
    if (found == chats.end())
      return std::nullopt;
    return found->second.saved.provider;
  }
  // Without a workspace the chat is created in the current one, and the flag passed along tells
  // the two cases apart. The new chat is then taken from the active tab, so a creation that leaves
  // no chat in front ends here without a prompt.
  void open_meeting_chat(agent::Provider provider, std::optional<std::uint64_t> workspace,
                         const fs::path&, const std::string& prompt) override {
    auto& workspaces = root_.workspaces();
    workspaces.create_workspace_agent(workspace.value_or(workspaces.workspace().id),
                                      workspace.has_value(), provider);
    const layout::Tab* tab = workspaces.active_tab();
    if (!tab || tab->kind != layout::ViewKind::Agent)
      return;
    // The prompt names the meeting's notes, which links the chat and gives it the meeting's
    // title; the user reviews it before sending.
    const std::uint64_t chat = tab->id;
    // The composer is filled before the title is synced, because the title is drawn from the
    // prompt's link to the notes. Persisting comes last so that it covers both.
    root_.hub().set_composer(chat, prompt);
    root_.hub().sync_agent_title(chat);
    root_.persist_workspace();
  }
  std::vector<meeting::PlanCandidate> plan_candidates() const override {
    const auto& workspaces = root_.workspaces();
    return meeting::plan_candidates(workspaces.workspace(), workspaces.layout(),
                                    workspaces.project(), workspaces.inactive_workspaces());
  }

 private:
  // The first flagged entry wins. The current workspace is not looked at, so nullopt does not mean
  // that no meetings workspace exists.
  std::optional<std::uint64_t> stored_meetings_workspace() const {
    for (const auto& stored : root_.workspaces().inactive_workspaces())
      if (stored.info.meetings)
        return stored.info.id;
    return std::nullopt;
  }

  // Expects the meetings workspace to be current, as it changes the project of whichever one is.
  // If the folder is already the same path, it stops early and spares the workbench a refresh.
  void point_active_at(const fs::path& meetings_folder) {
    auto& workspaces = root_.workspaces();
    if (workspaces.project() && same_path(*workspaces.project(), meetings_folder))
      return;
    workspaces.set_project(workspaces.workspace().id, meetings_folder);
    root_.workbench().refresh_project();
  }

  // Not owned; every answer is read through it at the time of the call, so nothing here can go
  // stale.
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<meeting::Neighbours> meeting_neighbours(Quorvel& root) {
  return std::make_unique<MeetingWiring>(root);
}

}  // namespace quorvel::app

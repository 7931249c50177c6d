#include "app/chat/board_ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "agent_records/orchestration.h"
#include "app/chat/history.h"
#include "app/chat/hub.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "eta/eta.h"

namespace quorvel::app::chat::board_ui {

namespace {

using orchestration::Status;
using quorvel::chat::AgentStatus;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_requests(const Hub& hub, std::uint64_t id) {
  const auto live = hub.chats().find(id);
  return live != hub.chats().end() && !live->second.requests.empty();
}

const agent::SavedChat* record_of(const Hub& hub, std::uint64_t id) {
  return hub.record(id);
}

const orchestration::Orchestrator* plan_of(const Hub& hub, std::uint64_t id) {
  const agent::SavedChat* record = record_of(hub, id);
  return record && record->orchestrator ? &*record->orchestrator : nullptr;
}

const std::vector<agent::Item>* items_of(const Hub& hub, std::uint64_t id) {
  if (const auto live = hub.chats().find(id); live != hub.chats().end())
    return &live->second.items.all();
  if (const auto kept = hub.saved().find(id); kept != hub.saved().end())
    return &kept->second.session.transcript;
  return nullptr;
}

const agent::Item* preview_item(const std::vector<agent::Item>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind == "userMessage")
      return &*it;
    if (it->kind == "agentMessage" && (it->text.empty() || !eta::strip(it->text).empty()))
      return &*it;
  }
  return nullptr;
}

std::string joined_lower(const Entry& entry) {
  std::string text = entry.title;
  text += ' ';
  text += entry.model;
  text += ' ';
  text += entry.preview.text;
  return lower(text);
}

}  // namespace

const markdown::preview::PreviewText& no_preview() {
  static const markdown::preview::PreviewText empty("", kPreviewLimit);
  return empty;
}

bool Entry::matches(std::string_view query) const {
  if (query.empty())
    return true;
  if (search_text)
    return search_text->find(query) != std::string::npos;
  return joined_lower(*this).find(query) != std::string::npos;
}

EntryCache::Kept& EntryCache::kept(std::uint64_t chat) {
  Kept& kept = kept_[chat];
  kept.seen = true;
  return kept;
}

const markdown::preview::PreviewText& EntryCache::preview(std::uint64_t chat,
                                                          std::string_view message) {
  Kept& entry = kept(chat);
  if (entry.message != message) {
    entry.message = message;
    entry.preview = markdown::preview::PreviewText(display_text(message), kPreviewLimit);
  }
  return entry.preview;
}

std::shared_ptr<const std::string> EntryCache::search_text(std::uint64_t chat, const Entry& entry) {
  Kept& kept_entry = kept(chat);
  if (!kept_entry.search_text || kept_entry.title != entry.title ||
      kept_entry.model != entry.model || kept_entry.preview_text != entry.preview.text) {
    kept_entry.title = entry.title;
    kept_entry.model = entry.model;
    kept_entry.preview_text = entry.preview.text;
    kept_entry.search_text = std::make_shared<const std::string>(joined_lower(entry));
  }
  return kept_entry.search_text;
}

void EntryCache::sweep() {
  std::erase_if(kept_, [](const auto& kept) { return !kept.second.seen; });
  for (auto& [chat, kept] : kept_)
    kept.seen = false;
}

std::string normalize_query(std::string_view text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return lower(text);
}

std::vector<Entry> entries(const Quorvel& root, bool archived, EntryCache* cache) {
  const Hub& hub = root.hub();
  std::vector<Entry> out;
  const std::uint64_t workspace = root.workspaces().workspace().id;
  for (const layout::Pane* pane : root.workspaces().layout().root.panes()) {
    for (std::size_t index = 0; index < pane->tabs.size(); ++index) {
      const layout::Tab& tab = pane->tabs[index];
      if (tab.kind != layout::ViewKind::Agent)
        continue;
      const agent::SavedChat* record = record_of(hub, tab.id);
      if ((record ? record->archived : false) != archived)
        continue;
      AgentDetails details = root.sessions().workspace_agent_details(tab);
      Entry entry;
      entry.title = std::move(details.title);
      entry.model = std::move(details.model);
      entry.status = details.status;
      entry.id = tab.id;
      entry.workspace = workspace;
      entry.pane = pane->id;
      entry.tab = index;
      if (record && record->worker)
        entry.worker_of = record->worker->parent;
      if (const std::vector<agent::Item>* items = items_of(hub, tab.id)) {
        if (const agent::Item* item = preview_item(*items))
          entry.preview =
              cache ? cache->preview(tab.id, item->text)
                    : markdown::preview::PreviewText(display_text(item->text), kPreviewLimit);
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
          if (it->completed_at || it->timestamp) {
            entry.updated = it->completed_at ? it->completed_at : it->timestamp;
            break;
          }
        }
      }
      if (cache)
        entry.search_text = cache->search_text(tab.id, entry);
      out.push_back(std::move(entry));
    }
  }
  if (cache)
    cache->sweep();
  return out;
}

Lane board_lane(const Quorvel& root, const Entry& entry) {
  const Hub& hub = root.hub();
  const AgentStatus status = entry.status;
  if (status == AgentStatus::Done)
    return Lane::Done;
  if (has_requests(hub, entry.id))
    return Lane::NeedsYou;
  const orchestration::Orchestrator* plan = plan_of(hub, entry.id);
  if (plan && !plan->tasks.empty() &&
      std::any_of(plan->tasks.begin(), plan->tasks.end(), [&](const orchestration::Task& task) {
        return task.worker && has_requests(hub, *task.worker);
      }))
    return Lane::NeedsYou;
  const bool busy = status == AgentStatus::Running || status == AgentStatus::NeedsYou;
  if (!busy && entry.worker_of) {
    if (const orchestration::Orchestrator* parent = plan_of(hub, *entry.worker_of)) {
      for (const orchestration::Task& task : parent->tasks)
        if (task.worker == entry.id && task.status == Status::Completed)
          return Lane::Done;
    }
  }
  if (!busy && plan && !plan->tasks.empty() &&
      std::all_of(plan->tasks.begin(), plan->tasks.end(),
                  [](const orchestration::Task& task) { return task.status == Status::Completed; }))
    return Lane::Done;
  switch (status) {
    case AgentStatus::Running:
      return Lane::Working;
    case AgentStatus::NeedsYou:
      return Lane::NeedsYou;
    case AgentStatus::Done:
    case AgentStatus::Archived:
      return Lane::Done;
    case AgentStatus::Ready:
    case AgentStatus::Replied:
    case AgentStatus::Closed:
    case AgentStatus::Offline:
      return Lane::Ready;
  }
  return Lane::Ready;
}

bool board_matches(const Quorvel& root, const Entry& entry, std::string_view query) {
  if (entry.matches(query))
    return true;
  const orchestration::Orchestrator* plan = plan_of(root.hub(), entry.id);
  return plan && std::any_of(plan->tasks.begin(), plan->tasks.end(), [&](const auto& task) {
           return lower(task.assignment.title).find(query) != std::string::npos;
         });
}

bool can_retire_from_board(const Quorvel& root, const Entry& entry) {
  const Hub& hub = root.hub();
  const auto live = hub.chats().find(entry.id);
  if (live == hub.chats().end())
    return false;
  const Chat& chat = live->second;
  if (chat.saved.archived)
    return false;
  if (chat.starting || chat.running || chat.stop_requested)
    return false;
  if (chat.connection.client && !chat.connection.connected && !chat.connection.disconnected &&
      chat.native_state != "exited")
    return false;
  const Lane lane = board_lane(root, entry);
  if (lane != Lane::Ready && lane != Lane::Done)
    return false;
  if (chat.saved.orchestrator) {
    for (const orchestration::Task& task : chat.saved.orchestrator->tasks)
      if (task.status != Status::Completed && task.status != Status::Cancelled &&
          task.status != Status::Superseded)
        return false;
  }
  return true;
}

void sort_archived(std::vector<Entry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    if (a.updated.has_value() != b.updated.has_value())
      return a.updated.has_value();
    if (a.updated && *a.updated != *b.updated)
      return *a.updated > *b.updated;
    return a.id > b.id;
  });
}

std::vector<std::size_t> shown(const std::vector<Entry>& list, std::string_view query) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].matches(query))
      out.push_back(i);
  return out;
}

std::array<std::vector<Entry>, kLaneCount> board_lanes(const Quorvel& root, std::string_view query,
                                                       EntryCache* cache) {
  std::array<std::vector<Entry>, kLaneCount> lanes;
  for (Entry& entry : entries(root, false, cache)) {
    if (!board_matches(root, entry, query))
      continue;
    lanes[static_cast<std::size_t>(board_lane(root, entry))].push_back(std::move(entry));
  }
  return lanes;
}

int text_size(int font_size, int minus) {
  return std::max(std::clamp(font_size, 11, 20) - minus, 11);
}

std::array<int, kLaneCount> lane_widths(double width, const std::array<bool, kLaneCount>& filled) {
  double weights = 0;
  for (bool f : filled)
    weights += f ? 1.6 : 1.0;
  const double unit = std::floor(std::max((width - 64) / weights, 120.0));
  std::array<int, kLaneCount> out{};
  for (std::size_t i = 0; i < kLaneCount; ++i)
    out[i] = static_cast<int>(std::floor((filled[i] ? 1.6 : 1.0) * unit));
  return out;
}

ArchiveGrid archive_grid(double width, std::size_t count, bool any_worker, int font_size) {
  ArchiveGrid grid;
  const double avail = std::max(width - 32, 1.0);
  grid.columns = std::max<std::size_t>(static_cast<std::size_t>(std::floor(avail / 300)), 1);
  grid.cell_width = avail / static_cast<double>(grid.columns);
  grid.rows = (count + grid.columns - 1) / grid.columns;
  const double extra = any_worker ? text_size(font_size, 2) * 1.5 + 6 : 0;
  grid.row_height = 62 + extra + 2 * (text_size(font_size, 1) * 1.5) + 6 + 24;
  return grid;
}

}  // namespace quorvel::app::chat::board_ui

// The hub's page operations live beside the board's reads.
namespace quorvel::app::chat {

namespace {

std::string_view search_placeholder(bool meetings, bool archive) {
  if (meetings)
    return archive ? "Search archived meetings…" : "Search meetings…";
  return archive ? "Search archived chats…" : "Search chats…";
}

}  // namespace

void Hub::open_workspace_page(std::uint64_t workspace, PageKind page) {
  const std::uint64_t previous = root_.workspaces().workspace().id;
  if (previous != workspace)
    root_.workspaces().switch_workspace(workspace);
  if (root_.workspaces().workspace().id != workspace)
    return;
  root_.workbench().show_document(std::nullopt);
  root_.workbench().remember_documents();
  root_.notify();

  const bool archive = page == PageKind::Archive;
  const std::string placeholder(
      search_placeholder(root_.workspaces().workspace().meetings, archive));
  if (previous == workspace && workspace_page_ && workspace_page_->search) {
    workspace_page_->kind = page;
    page_search_open_ = false;
    workspace_page_->query.clear();
    workspace_page_->search->field().set_placeholder(placeholder);
    workspace_page_->search->field().set_value("");
    workspace_page_->archive_scroll.scroll_to({});
  } else {
    workspace_page_.reset();
    WorkspacePage& fresh = workspace_page_.emplace();
    fresh.kind = page;
    fresh.workspace = workspace;
    fresh.search = std::make_unique<quorvel::text_field::FieldWidget>(
        quorvel::text_field::Modes{.compact = true});
    fresh.search->setObjectName(QStringLiteral("board-search-field"));
    fresh.search->field().set_placeholder(placeholder);
    fresh.search_field = fresh.search.get();
    fresh.subscription = fresh.search->field().subscribe(
        [this](const quorvel::text_field::FieldEvent& event) { page_search_event(event); });
    page_search_open_ = false;
  }
  page_archive_ = archive;
  archive_stale_ = true;
  root_.sessions().sync_agents();
  refresh_archive();
  root_.focus_active();
  root_.notify();
}

void Hub::page_search_event(const quorvel::text_field::FieldEvent& event) {
  if (!workspace_page_)
    return;
  WorkspacePage& page = *workspace_page_;
  if (event.kind == quorvel::text_field::FieldEvent::Kind::Changed) {
    page.query = board_ui::normalize_query(page.search->field().text());
    page.shown = board_ui::shown(page.archived, page.query);
    page.scroll_reset = true;
  } else if (event.kind == quorvel::text_field::FieldEvent::Kind::Cancel) {
    close_page_search();
    root_.focus_active();
  }
  root_.notify();
}

void Hub::close_page_search() {
  WorkspacePage& page = *workspace_page_;
  page_search_open_ = false;
  if (page.search)
    page.search->field().set_value("");
  page.query.clear();
  page.shown = board_ui::shown(page.archived, page.query);
}

void Hub::toggle_workspace_search() {
  if (!workspace_page_)
    return;
  if (!page_search_open_) {
    page_search_open_ = true;
    // The page view shows the field on the coming render and gives it the focus there.
    workspace_page_->focus_search = true;
  } else {
    close_page_search();
    root_.focus_active();
  }
  root_.notify();
}

void Hub::refresh_archive() {
  if (!workspace_page_ || !page_archive_ || !archive_stale_)
    return;
  WorkspacePage& page = *workspace_page_;
  page.archived = board_ui::entries(root_, true);
  board_ui::sort_archived(page.archived);
  page.shown = board_ui::shown(page.archived, page.query);
  archive_stale_ = false;
}

void Hub::retire_board_agent(std::uint64_t chat, bool archive) {
  const std::vector<board_ui::Entry> board = board_ui::entries(root_, false);
  const auto entry = std::find_if(board.begin(), board.end(),
                                  [chat](const board_ui::Entry& e) { return e.id == chat; });
  if (entry == board.end() || !board_ui::can_retire_from_board(root_, *entry))
    return;
  if (archive != (board_ui::board_lane(root_, *entry) == board_ui::Lane::Done))
    return;
  if (archive)
    root_.sessions().archive_agent(chat);
  else
    root_.sessions().mark_agent_done(chat, root_.now());
}

}  // namespace quorvel::app::chat

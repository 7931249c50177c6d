/*
 * Supplies the Board and Archive pages with entries and carries out what is done on them: opening,
 * searching, refreshing the archive and retiring a card. The board reads hand the shown layout and
 * workspace to the rules in board_ui, and PageHost gives the view access to them. The open page
 * lives in `workspace_page_`, with its flags beside it in the hub. Its `shown` list is derived
 * from `archived` and `query`, so it has to be computed again after either changes.
 */
#include "app/chat/board_ui.h"

#include <algorithm>

#include "app/chat/board_view.h"
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/shell.h"
#include "layout/layout.h"

// The hub's page operations live beside the board's reads.
namespace quorvel::app::chat {

std::vector<board_ui::Entry> Hub::board_entries(bool archived, board_ui::EntryCache* cache) const {
  return board_ui::entries(near_.shown_layout(), near_.shown_workspace(), archived, *this, cache);
}

board_ui::Lane Hub::board_lane(const board_ui::Entry& entry) const {
  return board_ui::board_lane(entry, *this);
}

bool Hub::board_matches(const board_ui::Entry& entry, std::string_view query) const {
  return board_ui::board_matches(entry, query, *this);
}

bool Hub::can_retire_from_board(const board_ui::Entry& entry) const {
  return board_ui::can_retire_from_board(entry, *this);
}

std::array<std::vector<board_ui::Entry>, board_ui::kLaneCount> Hub::board_lanes(
    std::string_view query, board_ui::EntryCache* cache) const {
  return board_ui::board_lanes(near_.shown_layout(), near_.shown_workspace(), query, *this, cache);
}

namespace {

std::string_view search_placeholder(bool meetings, bool archive) {
  if (meetings)
    return archive ? "Search archived meetings…" : "Search meetings…";
  return archive ? "Search archived chats…" : "Search chats…";
}

}  // namespace

// The page's view reads the hub's page and the chats through it.
class Hub::PageHost final : public BoardHost {
 public:
  // Holds plain references, so the host must not outlive the hub, the shell or the neighbours.
  PageHost(Hub& hub, Shell& shell, Neighbours& neighbours)
      : hub_(hub), shell_(shell), near_(neighbours) {}

  // Points into the hub's optional, so it goes stale when the page is replaced; ask again instead
  // of keeping it.
  WorkspacePage* page() override { return hub_.workspace_page_ ? &*hub_.workspace_page_ : nullptr; }
  bool archive_shown() const override { return hub_.page_archive_; }
  bool search_open() const override { return hub_.page_search_open_; }
  bool meetings() const override { return near_.meetings_shown(); }
  std::uint64_t workspace() const override { return near_.shown_workspace(); }
  int font_size() const override { return shell_.preferences().font_size; }
  std::array<std::vector<board_ui::Entry>, board_ui::kLaneCount> lanes(
      std::string_view query, board_ui::EntryCache& cache) const override {
    return hub_.board_lanes(query, &cache);
  }
  board::CardModel card(const board_ui::Entry& entry, bool archive_form) const override {
    board::CardModel model;
    model.id = entry.id;
    model.title = entry.title;
    model.model = entry.model;
    model.preview = entry.preview.text;
    model.icon = agent_icon(hub_, entry.id);
    model.archive_form = archive_form;
    model.font_size = shell_.preferences().font_size;
    if (entry.worker_of)
      model.worker_line = near_.tab_title(*entry.worker_of);
    if (archive_form) {
      model.placeholder = "No messages";
    } else {
      const board_ui::Lane lane = hub_.board_lane(entry);
      model.placeholder = board_ui::kPlaceholders[static_cast<std::size_t>(lane)];
      // The button archives a card in the Done lane and marks a card in another lane done, the
      // same split that retire_board_agent checks. For an entry that cannot be retired the model
      // keeps its default.
      if (hub_.can_retire_from_board(entry))
        model.action_archives = lane == board_ui::Lane::Done;
    }
    return model;
  }
  void execute(const Command& command) override { near_.execute(command); }
  void redraw() override { shell_.notify(); }

 private:
  Hub& hub_;
  Shell& shell_;
  Neighbours& near_;
};

std::unique_ptr<BoardHost> Hub::make_page_host() {
  return std::make_unique<PageHost>(*this, shell_, near_);
}

void Hub::open_workspace_page(std::uint64_t workspace, PageKind page) {
  // Taken before the switch, as it later decides whether the open page belongs to the same
  // workspace and can be reused.
  const std::uint64_t previous = near_.shown_workspace();
  if (previous != workspace)
    near_.switch_workspace(workspace);
  // The switch may not have happened; then the open page and its flags are left as they were.
  if (near_.shown_workspace() != workspace)
    return;
  near_.put_documents_away();
  shell_.notify();

  const bool archive = page == PageKind::Archive;
  const std::string placeholder(search_placeholder(near_.meetings_shown(), archive));
  // Within one workspace the page keeps its serial, list states, search field and subscription,
  // and only the search and the archive's scroll position are reset. In other cases a new page is
  // built, with a new serial and new lists.
  if (previous == workspace && workspace_page_ && workspace_page_->search) {
    workspace_page_->kind = page;
    page_search_open_ = false;
    workspace_page_->query.clear();
    workspace_page_->search->field().set_placeholder(placeholder);
    workspace_page_->search->field().set_value("");
    workspace_page_->archive_scroll->scroll_to({});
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
    // The subscription is stored in the page, so it goes when the page is replaced.
    fresh.subscription = fresh.search->field().subscribe(
        [this](const quorvel::text_field::FieldEvent& event) { page_search_event(event); });
    page_search_open_ = false;
  }
  // Both flags must be set before refresh_archive, which returns at once unless the archive is
  // shown and stale. For a Board the list therefore stays marked stale until an archive is opened.
  page_archive_ = archive;
  archive_stale_ = true;
  sync_agents();
  refresh_archive();
  shell_.focus_active();
  shell_.notify();
}

void Hub::page_search_event(const quorvel::text_field::FieldEvent& event) {
  if (!workspace_page_)
    return;
  WorkspacePage& page = *workspace_page_;
  if (event.kind == quorvel::text_field::FieldEvent::Kind::Changed) {
    // Filters the entries already loaded, without reading the chats again, and asks for a redraw
    // of the page alone.
    page.query = board_ui::normalize_query(page.search->field().text());
    page.shown = board_ui::shown(page.archived, page.query);
    page.scroll_reset = true;
    shell_.notify_page();
    return;
  } else if (event.kind == quorvel::text_field::FieldEvent::Kind::Cancel) {
    close_page_search();
    shell_.focus_active();
  }
  shell_.notify();
}

// Needs an open page; both callers check for one. The query and the shown list are reset here
// directly, so the result does not depend on the emptied field sending a Changed event.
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
    shell_.focus_active();
  }
  shell_.notify();
}

void Hub::refresh_archive() {
  if (!workspace_page_ || !page_archive_ || !archive_stale_)
    return;
  WorkspacePage& page = *workspace_page_;
  page.archived = board_entries(true);
  // `shown` holds positions in `archived`, so sorting has to come before it is computed.
  board_ui::sort_archived(page.archived);
  page.shown = board_ui::shown(page.archived, page.query);
  archive_stale_ = false;
}

void Hub::retire_board_agent(std::uint64_t chat, bool archive) {
  // The entries are read afresh, because the chat may have changed or gone since its card was
  // drawn.
  const std::vector<board_ui::Entry> board = board_entries(false);
  const auto entry = std::find_if(board.begin(), board.end(),
                                  [chat](const board_ui::Entry& e) { return e.id == chat; });
  if (entry == board.end() || !can_retire_from_board(*entry))
    return;
  // Archiving is allowed only from the Done lane and marking done only from the others. If a card
  // has moved to Done meanwhile, a late request to mark it done compares false with true and is
  // dropped, not turned into archiving.
  if (archive != (board_lane(*entry) == board_ui::Lane::Done))
    return;
  if (archive)
    archive_agent(chat);
  else
    mark_agent_done(chat, shell_.now());
}

}  // namespace quorvel::app::chat

/*
 * Builds the rows the search dialog lists and turns events of the query field into selection moves
 * and commands. search_items joins quick actions, workspaces, open tabs and message hits into one
 * flat list, or gives the hits alone when the search is limited to one chat. The list is made
 * afresh on every call and search_->selected is an index into it, so field_event builds it again
 * before it moves the selection or runs a row.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <QString>

#include "app/search/neighbours.h"
#include "app/search/search.h"
#include "app/shell.h"
#include "base/utf8.h"
#include "layout/layout.h"
#include "shortcuts/shortcuts.h"

namespace quorvel::app::search {

namespace {

constexpr const char* kQuickActions = "Quick Actions";

// "⌘ ⇧ F" with the platform's name of the command key.
std::string keys(std::string_view rest) {
  return std::string(shortcuts::primary_modifier()) + " " + std::string(rest);
}

const char* kind_label(layout::ViewKind kind) {
  switch (kind) {
    case layout::ViewKind::Terminal:
      return "Terminal";
    case layout::ViewKind::Agent:
      return "Agent";
    case layout::ViewKind::Settings:
      return "Settings";
  }
  // Reached only for a value outside the cases above; the tab's hint then ends after its separator
  // dot.
  return "";
}

// Lower case with the full Unicode mappings.
QString folded(std::string_view text) {
  // The size is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

// Null when there is no workspace, layout, active pane or shown tab. The tab lies in the
// workspaces' own layout and not in `places`, so searchable_chat can pass a temporary vector and
// still use the result.
const layout::Tab* front_tab(const std::vector<Place>& places) {
  if (places.empty() || !places.front().layout)
    return nullptr;
  const layout::Pane* pane = places.front().layout->active();
  return pane ? pane->shown() : nullptr;
}

}  // namespace

// None unless the front tab is an agent tab in chat mode with no page, document or meeting notes
// shown. quick_actions offers "Find in this chat" only when this has a value.
std::optional<std::uint64_t> Finder::searchable_chat() const {
  const layout::Tab* tab = front_tab(neighbours_.places());
  if (!tab || tab->kind != layout::ViewKind::Agent || tab->mode != layout::WorkspaceMode::Chat ||
      neighbours_.page_open() || neighbours_.document_shown() || neighbours_.meeting_notes_shown())
    return std::nullopt;
  return tab->id;
}

std::vector<SearchItem> Finder::quick_actions() const {
  using layout::ViewKind;
  const std::vector<Place> places = neighbours_.places();
  std::vector<SearchItem> out{
      {"New workspace", "", Command::NewWorkspace{}, kQuickActions},
      {"New agent tab", keys("N"), Command::NewTab{ViewKind::Agent}, kQuickActions},
      {"New terminal", keys("T"), Command::NewTab{ViewKind::Terminal}, kQuickActions},
      {"Open project", keys("O"), Command::OpenProject{}, kQuickActions},
      {"Files", keys("\u21e7 F"), Command::ToggleInspectorView{Panel::Files}, kQuickActions},
      {"Git Diff", keys("\u21e7 G"), Command::ToggleInspectorView{Panel::Changes}, kQuickActions},
      {"Split right", keys("\\"), Command::Split{layout::Axis::Horizontal}, kQuickActions},
      {"Split down", keys("\u21e7 \\"), Command::Split{layout::Axis::Vertical}, kQuickActions},
      {"Settings", keys(","), Command::ShowSettings{}, kQuickActions},
  };
  if (neighbours_.meeting_notes_available())
    out.push_back({"Meeting notes", "",
                   Command::RunMeetingAction{{meeting::MeetingAction::Code::Open}}, kQuickActions});
  if (!places.empty() && places.front().present) {
    const std::uint64_t workspace = places.front().id;
    out.push_back({"Workspace Board", "", Command::OpenWorkspacePage{workspace, PageKind::Board},
                   kQuickActions});
    out.push_back({"Workspace Archive", "",
                   Command::OpenWorkspacePage{workspace, PageKind::Archive}, kQuickActions});
  }
  if (searchable_chat())
    out.push_back({"Find in this chat", keys("F"), Command::FindInChat{}, kQuickActions});
  if (neighbours_.has_active_orchestrator())
    out.push_back({"Tasks", "", Command::ToggleInspectorView{Panel::Tasks}, kQuickActions});
  if (const layout::Tab* tab = front_tab(places)) {
    // A front tab implies that places.front() and its layout exist, so neither is checked again.
    // An open page takes precedence over the tab: the same row then closes the page.
    Command close = Command::ClosePaneTab{places.front().layout->active_pane, tab->id};
    if (neighbours_.page_open())
      close = Command::CloseWorkspacePage{};
    else if (tab->kind == ViewKind::Agent)
      close = Command::CloseAgentSession{tab->id};
    // Position 3 falls between "New terminal" and "Open project"; the nine fixed rows above
    // guarantee that it exists.
    out.insert(out.begin() + 3, {"Close active tab", keys("W"), std::move(close), kQuickActions});
  }
  return out;
}

std::vector<SearchItem> Finder::search_items() const {
  std::vector<SearchItem> out;
  // Each row carries the number of the search that found it, so that Finder::target can refuse a
  // hit whose search has been replaced.
  const auto hits = [&] {
    if (!search_)
      return;
    const Messages& state = search_->messages;
    for (std::size_t at = 0; at < state.hits.size(); ++at)
      out.push_back({state.hits[at].snippet, *state.hits[at].label,
                     Command::OpenSearchHit{state.shown, at}, "Chat messages"});
  };
  if (search_ && search_->chat) {
    hits();
    return out;
  }
  // Titles are folded the same way below, so " GIT " becomes "git" and matches "Git Diff".
  const QString query = search_ ? folded(utf8::trim(search_->field->text())) : QString();
  out = quick_actions();
  const std::vector<Place> places = neighbours_.places();
  for (const Place& place : places) {
    const std::string hint = place.project ? place.project->string() : std::string();
    if (place.closed)
      out.push_back({place.label, hint, Command::ReopenWorkspace{place.id}, "Closed workspaces"});
    else
      out.push_back({place.label, hint, Command::SelectWorkspace{place.id}, "Workspaces"});
  }
  // The tab id is kept beside its row only as the sort key: ids 4, 9 and 7 are listed as 9, 7, 4.
  std::vector<std::pair<std::uint64_t, SearchItem>> tabs;
  for (const Place& place : places) {
    if (place.closed || !place.layout)
      continue;
    for (const layout::Pane* pane : place.layout->root.panes())
      for (std::size_t at = 0; at < pane->tabs.size(); ++at) {
        const layout::Tab& tab = pane->tabs[at];
        // Archived chats are left out as tabs, yet searched_chats still covers them, so their
        // messages can be found.
        if (tab.kind == layout::ViewKind::Agent && neighbours_.archived(tab.id))
          continue;
        tabs.push_back({tab.id,
                        {tab.title(), place.label + " \u00b7 " + kind_label(tab.kind),
                         Command::OpenWorkspaceTab{place.id, pane->id, at}, "Open Tabs"}});
      }
  }
  std::stable_sort(tabs.begin(), tabs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [id, item] : tabs)
    out.push_back(std::move(item));
  // Runs before the hits are added: a snippet was already matched by the message search and must
  // not be filtered by title as well.
  if (!query.isEmpty())
    std::erase_if(out, [&](const SearchItem& item) { return !folded(item.title).contains(query); });
  hits();
  return out;
}

void Finder::field_event(const text_field::FieldEvent& event) {
  if (!search_)
    return;
  using Kind = text_field::FieldEvent::Kind;
  switch (event.kind) {
    case Kind::Changed:
      search_messages();
      search_->selected = 0;
      break;
    case Kind::Submit: {
      // The rows are a local copy, so the command stays alive even if running it closes the
      // search. A selection past the end runs nothing.
      std::vector<SearchItem> rows = search_items();
      if (search_->selected < rows.size())
        neighbours_.execute(rows[search_->selected].command);
      break;
    }
    case Kind::Cancel:
      dismiss();
      return;
    case Kind::Up:
    case Kind::Down: {
      const std::size_t rows = search_items().size();
      std::size_t& selected = search_->selected;
      // The modulo needs at least one row. Adding `rows` before subtracting keeps the unsigned
      // value from wrapping: with 5 rows, Up from 0 gives (0 + 5 - 1) % 5 = 4, and Down from 4
      // gives 0.
      if (rows == 0)
        selected = 0;
      else
        selected = event.kind == Kind::Up ? (selected + rows - 1) % rows : (selected + 1) % rows;
      break;
    }
    default:
      return;
  }
  // Checked again because the command run by Submit may have closed the search.
  if (search_)
    search_->scroll_to_selected = true;
  shell_.notify();
}

}  // namespace quorvel::app::search

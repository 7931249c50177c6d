/*
 * Runs the message search of the open dialog: it gathers the chats, has a background job match
 * their documents against the query, and takes the hits over on return. Each search gets the next
 * generation number, which makes the results of earlier ones stale; apply drops them. Documents
 * are cached by chat between searches, and chat_changed discards those of an active chat and
 * schedules a re-run. All of this state lives in search_, so closing or reopening the dialog
 * discards it together.
 */
#include "app/search/search.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/command.h"
#include "app/search/neighbours.h"
#include "app/shell.h"
#include "app/timers.h"
#include "base/utf8.h"
#include "chat/chat_history.h"
#include "layout/layout.h"
#include "markdown/find.h"
#include "ui/background/job.h"

namespace quorvel::app::search {

namespace {

// Agent activity re-runs the search at most this often.
constexpr std::chrono::milliseconds kRefresh{400};

std::string trimmed_query(const Search& search) {
  return std::string(utf8::trim(search.field->text()));
}

}  // namespace

// After a new search starts, `shown` still holds the old number until apply runs, but `hits` is
// empty by then, so the index check turns old rows away.
std::optional<Target> Messages::target(std::uint64_t number, std::uint64_t index) const {
  if (number != shown || index >= hits.size() || !pattern)
    return std::nullopt;
  // The index was compared at 64 bits above, so the narrowing cast cannot change it.
  return Target{hits[static_cast<std::size_t>(index)].id, pattern};
}

Finder::Finder(Shell& shell, Neighbours& neighbours) : shell_(shell), neighbours_(neighbours) {}

// Defined here because the header only declares Task, and destroying a unique_ptr needs the
// complete type.
Finder::~Finder() = default;

bool Finder::run_command(const Command& command) {
  switch (command.kind()) {
    case Command::Kind::ShowSearch:
      open_search(std::nullopt);
      return true;

    default:
      return false;
  }
}

void Finder::open_search(std::optional<std::uint64_t> chat) {
  Search made;
  made.chat = chat;
  made.field = std::make_shared<text_field::TextField>(text_field::Modes{});
  made.field->set_placeholder(chat ? "Find text in this chat\u2026"
                                   : "Search chats, tabs and commands\u2026");
  // The callback captures `this` and goes through search_, since `made` is moved from at the end
  // of this function.
  made.subscription = made.field->subscribe([this](const text_field::FieldEvent& event) {
    if (event.kind == text_field::FieldEvent::Kind::Changed && search_) {
      search_->selected = 0;
      search_messages();
    }
  });
  // The old dialog's field, hits and job go with it.
  search_ = std::move(made);
  shell_.notify();
}

// Takes the running job and the pending refresh along, which cancels both.
void Finder::close_search() {
  search_.reset();
}

void Finder::set_search_query(QWidget* query) {
  if (search_)
    search_->query = query;
}

std::vector<messages::ChatSource> Finder::searched_chats(std::optional<std::uint64_t> scope) const {
  struct Found {
    messages::ChatSource source;
    bool archived = false;
  };
  std::vector<Found> found;
  const std::vector<Place> places = neighbours_.places();
  std::optional<std::uint64_t> current;
  if (!places.empty() && places.front().layout)
    if (const layout::Pane* pane = places.front().layout->active())
      if (const layout::Tab* tab = pane->shown(); tab && tab->kind == layout::ViewKind::Agent)
        current = tab->id;
  for (const Place& place : places) {
    if (place.closed || !place.layout)
      continue;
    for (const layout::Pane* pane : place.layout->root.panes())
      for (const layout::Tab& tab : pane->tabs) {
        if (tab.kind != layout::ViewKind::Agent || (scope && tab.id != *scope))
          continue;
        const std::optional<ChatRecord> record = neighbours_.chat_record(tab.id);
        if (!record || !record->saved)
          continue;
        const bool archived = record->saved->archived;
        std::string label = place.label + " \u00b7 " + neighbours_.chat_title(tab);
        if (archived)
          label += " \u00b7 Archived";
        found.push_back({{tab.id, record->saved, record->items,
                          std::make_shared<const std::string>(std::move(label))},
                         archived});
      }
  }
  // The chat in front comes first, then chats that are not archived, then larger ids. With chat 4
  // in front, 7 open and 9 archived, the order is 4, 7, 9. When `current` is empty it equals no
  // id, so the first rule decides nothing.
  std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    const bool a_current = a.source.chat == current;
    const bool b_current = b.source.chat == current;
    if (a_current != b_current)
      return a_current;
    if (a.archived != b.archived)
      return !a.archived;
    return a.source.chat > b.source.chat;
  });
  std::vector<messages::ChatSource> out;
  out.reserve(found.size());
  for (Found& each : found)
    out.push_back(std::move(each.source));
  return out;
}

void Finder::search_messages() {
  if (!search_)
    return;
  Messages& state = search_->messages;
  const std::string query = trimmed_query(*search_);
  const handoff::Texts texts = quorvel::chat::shown_texts();
  std::vector<std::pair<std::uint64_t, messages::Documents>> chats;
  if (!query.empty())
    for (const messages::ChatSource& chat : searched_chats(search_->chat)) {
      // Only chats missing from the cache have their documents made, which keeps typing from
      // rebuilding each transcript.
      const auto cached = state.documents.find(chat.chat);
      chats.emplace_back(chat.chat, cached != state.documents.end()
                                        ? cached->second
                                        : messages::documents(chat, texts));
    }
  // Moves on for an empty query too, so that a job still running for the previous text cannot
  // deliver.
  const std::uint64_t number = ++*state.generation;
  // Clearing the refresh also lets chat_changed schedule the next one.
  state.refresh.reset();
  state.job.reset();
  state.hits.clear();
  state.more = false;
  state.pattern.reset();
  shell_.notify();
  // The old hits are already gone at this point; the cached documents stay for the next query.
  if (query.empty())
    return;
  // Chats no longer searched drop out of the cache.
  state.documents = {chats.begin(), chats.end()};
  state.pattern = markdown::literal_pattern(query);
  if (!state.pattern)
    return;
  state.job = std::make_unique<QObject>();
  // `chats` is moved away here, so the cache has to be filled from it beforehand.
  messages::Job job{std::move(chats), state.generation, number, state.pattern, texts};
  // The job object is the context of the delivery. `field` travels as a bare address that apply
  // compares and does not dereference.
  background::run_job(
      state.job.get(), [job = std::move(job)] { return messages::find(job); },
      [this, number, field = search_->field.get()](std::vector<messages::Hit> hits) {
        apply(number, field, std::move(hits));
      });
}

void Finder::apply(std::uint64_t number, const text_field::TextField* field,
                   std::vector<messages::Hit> hits) {
  // The number alone is not enough: a reopened dialog counts from 0 again, so its first search is
  // number 1 just like the first of the dialog before. The field tells the two apart.
  if (!search_ || search_->field.get() != field || search_->messages.generation->load() != number)
    return;
  Messages& state = search_->messages;
  // Read before the cut below, since afterwards the surplus that shows there was more is gone.
  state.more = hits.size() > messages::kShownHits;
  if (state.more)
    hits.resize(messages::kShownHits);
  state.hits = std::move(hits);
  state.shown = number;
  state.job.reset();
  if (search_->selected != 0) {
    const std::size_t rows = row_count();
    search_->selected = rows == 0 ? 0 : std::min(search_->selected, rows - 1);
  }
  shell_.notify();
}

// The documents are dropped even when no re-run is scheduled, so that the next search reads the
// chat anew. The delay counts from the first event: with events at 0, 100 and 300 ms, one search
// runs at about 400 ms, and steady activity cannot keep pushing it back.
void Finder::chat_changed(std::uint64_t chat) {
  if (!search_ || (search_->chat && *search_->chat != chat))
    return;
  Messages& state = search_->messages;
  state.documents.erase(chat);
  if (!state.refresh && !trimmed_query(*search_).empty())
    state.refresh = shell_.timers().after(kRefresh, [this] { search_messages(); });
}

std::optional<Target> Finder::target(std::uint64_t number, std::uint64_t index) const {
  if (!search_)
    return std::nullopt;
  return search_->messages.target(number, index);
}

std::size_t Finder::row_count() const {
  return search_ ? search_->messages.hits.size() : 0;
}

}  // namespace quorvel::app::search

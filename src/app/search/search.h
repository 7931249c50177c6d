#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "messages/messages.h"
#include "text_field/text_field.h"

namespace re2 {
class RE2;
}

namespace quorvel::app {
class Shell;
class Task;
struct Command;
}  // namespace quorvel::app

namespace quorvel::app::search {

class Neighbours;
// A hit as the open-message command reaches it: the message and the pattern that found it.
struct Target {
  messages::MessageId id;
  std::shared_ptr<const re2::RE2> pattern;
};

// The message search of the open dialog: the hits of the last applied search and what the
// running one needs.
struct Messages {
  std::vector<messages::Hit> hits;  // at most `messages::kShownHits`
  bool more = false;                // the last applied search found more
  std::shared_ptr<const re2::RE2> pattern;
  // Moves with every search; a job stops once it no longer holds the job's number.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t shown = 0;  // the number of the search whose hits are in `hits`
  std::map<std::uint64_t, messages::Documents> documents;
  // The running job's delivery, and the pending re-run after agent activity: dropping either
  // cancels it.
  std::unique_ptr<QObject> job;
  std::unique_ptr<Task> refresh;

  // The hit `index` of search `number`, while those hits are the shown ones.
  std::optional<Target> target(std::uint64_t number, std::uint64_t index) const;
};

// The search dialog, present while it is open.
struct Search {
  std::optional<std::uint64_t> chat;  // the chat of "Find in this chat"; none for the palette
  std::shared_ptr<text_field::TextField> field;
  text_field::Subscription subscription;
  QPointer<QWidget> query;  // the query field's widget, the dialog's focus
  std::size_t selected = 0;
  Messages messages;
};

// The search dialog and its message search. Main thread only.
class Finder final {
 public:
  Finder(Shell& shell, Neighbours& neighbours);
  ~Finder();

  // Runs a command of the search's own ("show search", "find in chat"); false for any other.
  bool run_command(const Command& command);

  // Opens the dialog, in place of one that is open: the palette, or find-in-chat for `chat`.
  void open_search(std::optional<std::uint64_t> chat);
  void close_search();
  // The query field's widget, once the dialog built it.
  void set_search_query(QWidget* query);
  // Starts a search for the query as it reads now, in place of the one running.
  void search_messages();
  // An agent event was handled for `chat`: its documents are made again, and the hits follow
  // within 400 ms.
  void chat_changed(std::uint64_t chat);
  // What the open-message command opens; none for hits no longer shown.
  std::optional<Target> target(std::uint64_t number, std::uint64_t index) const;

  const std::optional<Search>& search() const { return search_; }

 private:
  // The chats searched, in search order, each with its label.
  std::vector<messages::ChatSource> searched_chats(std::optional<std::uint64_t> scope) const;
  void apply(std::uint64_t number, const text_field::TextField* field,
             std::vector<messages::Hit> hits);
  std::size_t row_count() const;

  Shell& shell_;
  Neighbours& neighbours_;
  std::optional<Search> search_;
};

}  // namespace quorvel::app::search

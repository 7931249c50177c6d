#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "lookup/mivok.h"
#include "markdown/lookup_panel.h"
#include "markdown/selection.h"

namespace quorvel::markdown_view {

// The one text selection among the messages of a window, and the look-up panel opened from it.
// Every message view of a chat history shares one owner: a press in a message starts a new
// selection there and takes it away from the message that had it; a drag moves it only inside
// the message where it started. Main thread only.
class SelectionOwner final : public QObject {
  Q_OBJECT
 public:
  struct Selection {
    std::string id;    // the message's id
    std::string text;  // its Markdown source, to compute the selected text again later
    markdown::Point anchor;
    markdown::Point head;
    bool dragging = false;
  };

  explicit SelectionOwner(QObject* parent = nullptr);

  const std::optional<Selection>& selection() const { return selection_; }
  // The ends in document order when message `id` holds a selection that is not empty.
  std::optional<std::pair<markdown::Point, markdown::Point>> range(std::string_view id) const;

  // A press on message text: a new, dragging selection with both ends at `at`.
  void start(std::string id, std::string text, markdown::Point at);
  // A move with the button held: the head follows while the same message drags.
  void drag(std::string_view id, markdown::Point at);
  // The button's release, wherever it happens; the selection stays.
  void release();
  // A selection set in one go (tests, keyboard).
  void set(std::string id, std::string text, markdown::Point anchor, markdown::Point head);
  void clear();

  // The plain text of the selection, computed from its message's source; none when empty.
  std::optional<std::string> selected_text() const;

  // The look-up panel. `begin_lookup` opens it for `text` from the selected message and returns
  // its generation; `finish_lookup` hands over the code places of that generation only.
  const std::optional<markdown::LookupPanel>& lookup() const { return lookup_; }
  std::uint64_t begin_lookup(std::string_view text, std::optional<std::string> definition,
                             bool loading);
  void finish_lookup(std::uint64_t generation, std::vector<lookup::Place> places);

 signals:
  void changed();

 private:
  std::optional<Selection> selection_;
  std::optional<markdown::LookupPanel> lookup_;
};

}  // namespace quorvel::markdown_view

/*
 * Tracks a drag as an anchor and a moving head, both cell indices. A press sets them equal, a move
 * replaces the head, and the release either drops a range that never grew or offers its text to
 * the primary selection.
 */
#include "ui/terminal/selection.h"

#include <QApplication>

namespace quorvel::terminal {

void TerminalSelection::start(std::size_t index) {
  range_ = Selection{index, index};
  dragging_ = true;
}

bool TerminalSelection::extend(std::size_t index) {
  if (!dragging_ || !range_)
    return false;
  range_->head = index;
  return true;
}

bool TerminalSelection::finish(terminal_engine::Engine& engine, std::uint16_t columns) {
  const bool was_dragging = std::exchange(dragging_, false);
  if (!was_dragging || !range_)
    return false;
  // A drag that returns to its first cell, say 12 to 15 and back to 12, counts as a click too.
  if (range_->anchor == range_->head) {
    // A click selects nothing; it only moves the focus.
    range_.reset();
    return true;
  }
  // Where the platform has no primary selection, nothing is copied and the ordinary clipboard
  // stays as it was.
  if (QApplication::clipboard()->supportsSelection())
    copy(engine, columns, QClipboard::Selection);
  return false;
}

bool TerminalSelection::clear() {
  return std::exchange(range_, std::nullopt).has_value();
}

void TerminalSelection::copy(terminal_engine::Engine& engine, std::uint16_t columns,
                             QClipboard::Mode mode) const {
  if (!range_)
    return;
  if (auto screen = engine.screen()) {
    const std::string text = selected_text(*screen, *range_, columns);
    QApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), mode);
  }
}

}  // namespace quorvel::terminal

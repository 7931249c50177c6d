#pragma once

#include <cstddef>
#include <optional>

#include <QClipboard>

#include "terminal/grid.h"
#include "terminal_engine/engine.h"

namespace quorvel::terminal {

// The cells the user selects by dragging, and the drag in progress. The selected text goes to
// the clipboard on request, and to the primary selection when a drag ends. Main thread only.
class TerminalSelection final {
 public:
  const std::optional<Selection>& range() const { return range_; }
  bool dragging() const { return dragging_; }

  // A press on the cell at `index` starts a drag there.
  void start(std::size_t index);
  // The drag's end follows the pointer; false when no drag is in progress.
  bool extend(std::size_t index);
  // The drag ends: a click that selected nothing drops the selection, a drag puts the selected
  // text on the primary selection. True when the selection went.
  bool finish(terminal_engine::Engine& engine, std::uint16_t columns);
  // A press the program takes ends any drag, keeping the selection.
  void stop_dragging() { dragging_ = false; }
  // True when there was a selection.
  bool clear();
  // Puts the selected text on the clipboard; nothing without a selection.
  void copy(terminal_engine::Engine& engine, std::uint16_t columns,
            QClipboard::Mode mode = QClipboard::Clipboard) const;

 private:
  std::optional<Selection> range_;
  bool dragging_ = false;
};

}  // namespace quorvel::terminal

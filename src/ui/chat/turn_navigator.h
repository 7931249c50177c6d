#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "theme/palette.h"
#include "virtual_list/list_state.h"

namespace quorvel::chat_ui {

class TurnMarker;

// The strip of turn markers at the right edge of a history: one bar per turn, the bar of the turn
// at the top of the view wide and highlighted, a preview of the turn's prompt while the pointer
// rests on its bar, and a click that asks to scroll to the turn. It reads the list's scroll
// position before each paint, so the highlight follows scrolling without a rebuild. Main thread
// only.
class TurnNavigator final : public QWidget {
  Q_OBJECT
 public:
  struct Turn {
    std::size_t row = 0;  // the turn's row in the list
    std::string item;     // its user message's id
    std::string text;     // and text
    bool operator==(const Turn&) const = default;
  };

  static constexpr int kWidth = 24;
  static constexpr int kRight = 4;  // from the history's right side

  TurnNavigator(const virtual_list::ListState& list, QWidget* parent);

  void sync(std::vector<Turn> turns, const theme::Palette& palette);
  // What a click on a marker asks for: the turn's row.
  void set_jump(std::function<void(std::size_t row)> jump) { jump_ = std::move(jump); }
  const std::vector<Turn>& turns() const { return turns_; }
  // The turn the reader is at, as of the last paint.
  std::size_t current() const { return current_; }
  // Computes the current turn again, as a paint would.
  std::size_t refresh_current();
  // The preview card, shown while the pointer is over a marker.
  QWidget* preview() const { return preview_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TurnMarker;
  void place();
  void hover(std::size_t turn, bool on);

  const virtual_list::ListState& list_;
  std::vector<Turn> turns_;
  std::vector<std::size_t> starts_;
  std::vector<TurnMarker*> markers_;
  theme::Palette palette_;
  std::size_t current_ = 0;
  std::function<void(std::size_t)> jump_;
  QWidget* preview_;
};

}  // namespace quorvel::chat_ui

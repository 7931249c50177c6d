#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "icons/icon.h"
#include "theme/palette.h"
#include "ui/widgets/control.h"

namespace quorvel::board {

// What one board card shows; the board fills it from its entry.
struct CardModel {
  std::uint64_t id = 0;
  std::string title;
  std::string model;
  std::string preview;      // the preview text, plain
  std::string placeholder;  // shown in italics when the preview is blank
  std::optional<std::string> worker_line;
  icons::Icon icon = icons::Icon::agent;
  // "Archive" or "Mark done" when the chat may be retired from the Board.
  std::optional<bool> action_archives;
  bool archive_form = false;
  int font_size = 14;
  bool operator==(const CardModel&) const = default;
};

// One chat's card on the Board or in the Archive grid: title and icon, the worker line, two
// lines of preview and the model, with the retire button on the Board. `inset` pixels of the
// widget are left free on the left, right and bottom (the lane's row padding). Main thread only.
class Card final : public widgets::Control {
  Q_OBJECT
 public:
  Card(CardModel model, int inset, QWidget* parent = nullptr);

  // Repaints, and lays out again, only what the new model changes.
  void set_model(CardModel model);
  const CardModel& model() const { return model_; }
  // The palette of the card and its button.
  void restyle(const theme::Palette& palette);
  // What the action button runs.
  void set_action(std::function<void()> action);
  // The card's height for its content.
  int card_height() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int text_px(int minus) const;
  void apply_model(bool rebuild);
  void place_action();

  CardModel model_;
  int inset_;
  widgets::Control* action_ = nullptr;
};

}  // namespace quorvel::board

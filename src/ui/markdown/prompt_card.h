#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QWidget>

#include "markdown/prompt.h"
#include "theme/palette.h"

namespace quorvel::markdown {
class SearchQuery;
}

namespace quorvel::markdown_view {

class BarButton;
class MessageView;

// What the user sent, as the history shows it: rendered like an agent message, folded to three
// lines under a "Show more" toggle when it is longer, "Show less" folding it again. The fold
// holds for as long as the card lives. Element ids "<card>-prompt" (the clipped content) and
// "<card>-toggle". Main thread only.
class PromptCard final : public QWidget {
  Q_OBJECT
 public:
  explicit PromptCard(const QString& card_id, QWidget* parent = nullptr);

  void set_text(std::string_view text);
  void set_palette(const theme::Palette& palette);
  // The message font size (11 to 20).
  void set_font_size(int size);
  // A find opens a folded card, so that its matches show.
  void set_search(std::shared_ptr<const markdown::SearchQuery> query);
  MessageView& view() const { return *view_; }

  const markdown::prompt::State& state() const { return state_; }
  void set_expanded(bool expanded);
  // Told when the user folds or unfolds the card with its toggle, after the change.
  void set_on_fold(std::function<void(bool expanded)> on_fold) { on_fold_ = std::move(on_fold); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Measures the content at `width`, records whether it overflows, and gives the clip height.
  int clip_height(int width) const;
  void place();

  QWidget* clip_ = nullptr;
  MessageView* view_ = nullptr;
  BarButton* toggle_ = nullptr;
  mutable markdown::prompt::State state_;
  int font_size_ = 14;
  std::function<void(bool)> on_fold_;
};

}  // namespace quorvel::markdown_view

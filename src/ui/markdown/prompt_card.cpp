/*
 * Shows a message inside a clip widget that is cut to the fold's height while long content is
 * folded, with a toggle below it. The view keeps its full height, and its parent, the clip, hides
 * what lies beneath the fold. clip_height() is the one measurement behind both the reported size
 * and place(), and it fills state_.overflows, which they read right after it.
 */
#include "ui/markdown/prompt_card.h"

#include <algorithm>

#include <QResizeEvent>

#include "markdown/find.h"
#include "ui/markdown/buttons.h"
#include "ui/markdown/message_view.h"

namespace quorvel::markdown_view {

namespace {
constexpr int kGap = 4;
}

PromptCard::PromptCard(const QString& card_id, QWidget* parent) : QWidget(parent) {
  clip_ = new QWidget(this);
  clip_->setObjectName(card_id + QStringLiteral("-prompt"));
  view_ = new MessageView(clip_);
  toggle_ = new BarButton(card_id + QStringLiteral("-toggle"), QStringLiteral("Show more"), this);
  toggle_->set_leading(true);
  toggle_->hide();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  toggle_->set_command([this] {
    set_expanded(!state_.expanded);
    // Runs after the change, so the listener gets the new state. A card opened by set_search()
    // does not come through here and tells no one.
    if (on_fold_)
      on_fold_(state_.expanded);
  });
}

void PromptCard::set_text(std::string_view text) {
  if (text == view_->text())
    return;
  view_->set_text(text);
  state_.overflows.reset();
  updateGeometry();
  place();
}

void PromptCard::set_palette(const theme::Palette& palette) {
  view_->set_palette(palette);
  toggle_->set_palette(palette);
  place();
}

void PromptCard::set_font_size(int size) {
  // Sizes outside the range are pulled in: 8 gives 11, 30 gives 20. The result is kept because
  // clip_height() computes the fold from it too.
  font_size_ = std::clamp(size, 11, 20);
  Options options = view_->options();
  options.font_size = font_size_;
  view_->set_options(std::move(options));
  state_.overflows.reset();
  updateGeometry();
  place();
}

void PromptCard::set_search(std::shared_ptr<const markdown::SearchQuery> query) {
  // Read before the move below, which leaves query empty. A null query clears the matches but does
  // not fold the card again.
  const bool opens = query && query->valid();
  view_->set_search(std::move(query));
  if (opens && !state_.expanded)
    set_expanded(true);
}

void PromptCard::set_expanded(bool expanded) {
  if (expanded == state_.expanded)
    return;
  state_.expanded = expanded;
  updateGeometry();
  place();
}

int PromptCard::clip_height(int width) const {
  const markdown::prompt::Fold fold =
      markdown::prompt::fold(view_->nodes(), static_cast<std::uint8_t>(font_size_));
  const int content = view_->heightForWidth(width);
  state_.overflows = markdown::prompt::overflows(fold, static_cast<float>(content));
  // With content 200 high and a fold of 66, a folded overflowing card gives 66 and an expanded one
  // 200.
  return *state_.overflows && !state_.expanded ? std::min(content, fold.height) : content;
}

int PromptCard::heightForWidth(int width) const {
  const int clip = clip_height(width);
  return *state_.overflows ? clip + kGap + toggle_->sizeHint().height() : clip;
}

QSize PromptCard::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

void PromptCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PromptCard::place() {
  const int w = std::max(width(), 1);
  const int clip = clip_height(w);
  clip_->setGeometry(0, 0, w, clip);
  // Full content height even when folded: the clip does the cutting, so unfolding only has to
  // enlarge the clip.
  view_->setGeometry(0, 0, w, view_->heightForWidth(w));
  toggle_->set_label(state_.expanded ? QStringLiteral("Show less") : QStringLiteral("Show more"));
  toggle_->setVisible(*state_.overflows);
  if (*state_.overflows)
    toggle_->setGeometry(0, clip + kGap, toggle_->sizeHint().width(), toggle_->sizeHint().height());
}

}  // namespace quorvel::markdown_view

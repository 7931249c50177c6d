#include "ui/widgets/fit_scroll.h"

#include <algorithm>

#include "ui/widgets/scroll_bar.h"

namespace quorvel::widgets {

FitScroll::FitScroll(int limit, QWidget* parent) : QScrollArea(parent), limit_(limit) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBar(new ThinScrollBar(this));
  setWidgetResizable(true);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FitScroll::set_content(QWidget* content) {
  setWidget(content);
  // The scroll area fills its widget with the window colour; the box around shows its own.
  content->setAutoFillBackground(false);
}

int FitScroll::heightForWidth(int width) const {
  const QWidget* content = widget();
  if (!content)
    return 0;
  width = std::max(width, 1);
  const int tall =
      content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
  return std::min(limit_, tall);
}

QSize FitScroll::sizeHint() const {
  const int w = width() > 0 ? width() : 400;
  return {w, heightForWidth(w)};
}

QSize FitScroll::minimumSizeHint() const {
  // One line's worth, so that a box squeezed by its owner still shows that it scrolls.
  return {0, std::min(limit_, fontMetrics().height())};
}

}  // namespace quorvel::widgets

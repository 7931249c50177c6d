#include "ui/markdown/message_view.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "markdown/json.h"

namespace quorvel::markdown_view {

MessageView::MessageView(QWidget* parent)
    : QWidget(parent), palette_(theme::palette(theme::Theme::Dark)), colors_(colors(palette_)) {
  setObjectName(QStringLiteral("markdown-message"));
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

MessageView::~MessageView() = default;

void MessageView::set_text(std::string_view text) {
  if (text == text_)
    return;
  text_ = std::string(text);
  nodes_ = markdown::json::parse_chat(text_);
  blocks_ = markdown::text_blocks(nodes_, options_.files);
  relayout();
}

void MessageView::set_palette(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  colors_ = colors(palette_);
  relayout();
}

void MessageView::set_options(Options options) {
  if (options == options_)
    return;
  const bool files = options.files != options_.files;
  options_ = std::move(options);
  if (files)
    blocks_ = markdown::text_blocks(nodes_, options_.files);
  relayout();
}

void MessageView::set_link_handler(std::function<void(const std::string&)> handler) {
  open_link_ = std::move(handler);
}

void MessageView::relayout() {
  layouts_.clear();
  updateGeometry();
  update();
}

const MessageLayout& MessageView::layout_for(int width) const {
  const qreal w = std::max(width, 1);
  for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
    if ((*it)->width() == w) {
      if (it + 1 != layouts_.end())
        std::rotate(it, it + 1, layouts_.end());
      return *layouts_.back();
    }
  }
  if (layouts_.size() >= 2)
    layouts_.erase(layouts_.begin());
  layouts_.push_back(std::make_unique<MessageLayout>(nodes_, blocks_, options_, colors_, w));
  ++built_;
  return *layouts_.back();
}

int MessageView::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(layout_for(width).height()));
}

QSize MessageView::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

QSize MessageView::minimumSizeHint() const {
  return {0, 0};
}

std::optional<std::pair<markdown::Point, markdown::Point>> MessageView::selection() const {
  if (!anchor_ || !head_ || *anchor_ == *head_)
    return std::nullopt;
  return std::minmax(*anchor_, *head_);
}

std::optional<std::string> MessageView::selected_text() const {
  const auto range = selection();
  if (!range)
    return std::nullopt;
  // Block texts do not depend on the width, so any layout answers.
  const MessageLayout& layout = layouts_.empty() ? layout_for(width()) : *layouts_.back();
  return markdown::selected_text(layout.block_texts(), range->first, range->second);
}

void MessageView::select(markdown::Point anchor, markdown::Point head) {
  anchor_ = anchor;
  head_ = head;
  dragging_ = false;
  update();
}

void MessageView::clear_selection() {
  if (!anchor_ && !head_)
    return;
  anchor_.reset();
  head_.reset();
  dragging_ = false;
  update();
}

void MessageView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  layout_for(width()).paint(painter, QRectF(event->rect()), selection());
}

void MessageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void MessageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const MessageLayout& layout = layout_for(width());
  const QPointF at = event->position();
  pressed_link_ = layout.link_at(at);
  if (const std::optional<markdown::Point> point = layout.point_at(at)) {
    anchor_ = point;
    head_ = point;
    dragging_ = true;
  }
  setFocus(Qt::MouseFocusReason);
  update();
}

void MessageView::mouseMoveEvent(QMouseEvent* event) {
  const MessageLayout& layout = layout_for(width());
  const QPointF at = event->position();
  if (!(event->buttons() & Qt::LeftButton)) {
    setCursor(layout.link_at(at)     ? Qt::PointingHandCursor
              : layout.over_text(at) ? Qt::IBeamCursor
                                     : Qt::ArrowCursor);
    return;
  }
  if (!dragging_)
    return;
  const std::optional<markdown::Point> point = layout.point_at(at);
  if (point && point != head_) {
    head_ = point;
    update();
  }
}

void MessageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const MessageLayout& layout = layout_for(width());
  dragging_ = false;
  const std::optional<LinkHit> released = layout.link_at(event->position());
  const std::optional<LinkHit> pressed = std::exchange(pressed_link_, std::nullopt);
  if (pressed && released == pressed && open_link_) {
    // A copy: the handler may change the message, which drops this layout.
    const std::string target = layout.texts()[pressed->item].links[pressed->link].target;
    open_link_(target);
  }
  update();
}

void MessageView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (const std::optional<std::string> text = selected_text())
      QGuiApplication::clipboard()->setText(
          QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quorvel::markdown_view

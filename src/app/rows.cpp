/*
 * Shows the search result list and keeps its widgets in step with a vector of items.
 * SearchResults::sync rebuilds the column on each call, taking headers and rows from two pools
 * that grow but never shrink, and hands each item to SearchResultRow::sync, which stores what
 * paintEvent later draws. A row's place in the pool is its item's index, so one widget can stand
 * for different items over time.
 */
#include "app/rows.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/host.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {

namespace {

constexpr qreal kRadius = 0.375 * widgets::kRem;

void paint_row(QPainter& painter, const widgets::Control& row, bool selected) {
  const theme::Palette& p = row.palette_in_use();
  QColor fill = Qt::transparent;
  if (selected)
    fill = widgets::qcolor(widgets::row_focus_fill(p));
  // Tested after selection, so a hovered row shows the hover fill even when it is selected.
  if (row.hovered())
    fill = widgets::qcolor(widgets::row_hover_fill(p));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(row.focus_visible() ? QPen(widgets::qcolor(p.accent_text), 1) : Qt::NoPen);
  painter.setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
  // The half-pixel inset centres the 1-pixel focus outline on pixels, so its straight sides stay
  // sharp and inside the widget.
  painter.drawRoundedRect(QRectF(row.rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace

SearchResultRow::SearchResultRow(QWidget* parent) : widgets::Control(parent) {
  widgets::set_role(this, QAccessible::ListItem);
  setCursor(Qt::PointingHandCursor);
}

void SearchResultRow::sync(Host& host, std::size_t index, const SearchItem& item, bool selected,
                           const theme::Palette& palette, float text_size) {
  setObjectName(QStringLiteral("search-result-%1").arg(index));
  label_ = QString::fromStdString(item.label);
  detail_ = QString::fromStdString(item.detail);
  setAccessibleName(label_);
  selected_ = selected;
  if (palette != palette_in_use())
    set_palette(palette);
  if (font().pixelSize() != static_cast<int>(text_size)) {
    QFont f = font();
    f.setPixelSize(static_cast<int>(text_size));
    setFont(f);
  }
  // Done at each sync, because a row reused by position may now carry another item's command.
  host.on_activate(this, item.command);
  update();
}

QSize SearchResultRow::sizeHint() const {
  return {320, QFontMetrics(font()).height() + 12};
}

void SearchResultRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_row(painter, *this, selected_);
  const theme::Palette& p = palette_in_use();
  const QFontMetrics metrics(font());
  const QRect inner = rect().adjusted(10, 0, -10, 0);
  // The label takes what it needs, at most two thirds; the detail gets the rest.
  const int label_width = std::min(metrics.horizontalAdvance(label_), inner.width() * 2 / 3);
  painter.setPen(widgets::qcolor(p.text));
  painter.drawText(QRect(inner.left(), inner.top(), label_width, inner.height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(label_, Qt::ElideRight, label_width));
  // In a 320-pixel row inner is 300 wide: a long label stops at 200, and the detail starts 12
  // pixels further on with 88 left. In a very narrow row the width is held at 0 instead of going
  // negative.
  const QRect detail(inner.left() + label_width + 12, inner.top(),
                     std::max(0, inner.width() - label_width - 12), inner.height());
  painter.setPen(widgets::qcolor(p.text_muted));
  painter.drawText(detail, Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(detail_, Qt::ElideRight, detail.width()));
}

SearchResults::SearchResults(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("search-results"));
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(2);
  column_->addStretch(1);
}

void SearchResults::sync(Host& host, const std::vector<SearchItem>& items,
                         std::optional<std::size_t> selected, const theme::Palette& palette,
                         std::uint8_t font_size) {
  // A font_size of 30 gives rows of 20 pixels and headers of 18; at 12 the headers are held at 11.
  const int size = std::clamp<int>(font_size, 11, 20);
  const float row_text = static_cast<float>(size);
  const int header_text = std::max(size - 2, 11);
  // Headers and rows in display order; widgets are reused by position.
  while (QLayoutItem* item = column_->takeAt(0))
    delete item;
  // The loop above deleted only layout items, the stretch included; labels and rows live on as
  // children of this widget and are added again below.
  std::size_t headers = 0;
  for (std::size_t index = 0; index < items.size(); ++index) {
    // Only neighbours are compared, so groups A, A, B, A give headers at indexes 0, 2 and 3.
    if (index == 0 || items[index].group != items[index - 1].group) {
      if (headers == headers_.size()) {
        auto* header = new QLabel(this);
        header->setObjectName(QStringLiteral("search-group"));
        headers_.push_back(header);
      }
      QLabel* header = headers_[headers++];
      header->setText(QString::fromStdString(items[index].group));
      header->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                .arg(widgets::qcolor(palette.text_muted).name(QColor::HexArgb))
                                .arg(header_text));
      column_->addWidget(header);
      header->show();
    }
    if (index == rows_.size())
      rows_.push_back(new SearchResultRow(this));
    SearchResultRow* row = rows_[index];
    // An empty selected equals no index, so then no row is marked.
    row->sync(host, index, items[index], selected == index, palette, row_text);
    column_->addWidget(row);
    row->show();
  }
  column_->addStretch(1);
  // Leftover widgets are out of the layout but still children, so unless hidden they would stay on
  // screen at their old place.
  for (std::size_t extra = headers; extra < headers_.size(); ++extra)
    headers_[extra]->hide();
  for (std::size_t extra = items.size(); extra < rows_.size(); ++extra)
    rows_[extra]->hide();
}

}  // namespace quorvel::app

/*
 * Draws one changed file per row: icon, name and folder from the left, the two counts and a status
 * mark at the right. `set_change` splits the path and fetches the icon once, and `paintEvent`
 * works from the stored results. Painting measures the right-hand parts first; the name and then
 * the folder share what is left. `change_rows` builds the rows for a slice of the list, and
 * `legend_item` makes a colour swatch with a name beside it.
 */
#include "ui/widgets/change_row.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "file_icons/file_icons.h"
#include "ui/file_icons/element.h"
#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::widgets {

namespace {

constexpr qreal kPadding = 0.75 * kRem;
constexpr qreal kGap = 6;

QFont sized(QFont font, qreal px) {
  font.setPixelSize(static_cast<int>(px));
  return font;
}

}  // namespace

// A status above 3 is not rejected but shown as "!" in the warning colour. `paintEvent` also tests
// for 2 by itself to strike the name through, so the codes must stay the same in both places.
StatusLook status_look(std::uint8_t status, const theme::Palette& p) {
  switch (status) {
    case 0:
      return {"M", p.code.modified};
    case 1:
      return {"A", p.code.inserted};
    case 2:
      return {"D", p.code.deleted};
    case 3:
      return {"U", p.code.untracked};
    default:
      return {"!", p.warning};
  }
}

float small_text_size(std::uint8_t font_size) {
  // One below the row's clamped text size, but at least 11: 13 gives 12, 12 and 11 both give 11,
  // and 25 is first cut to 20 and gives 19.
  return static_cast<float>(std::max(std::clamp<int>(font_size, 11, 20) - 1, 11));
}

ChangeRow::ChangeRow(std::size_t index, const ChangedFile& change, QWidget* parent)
    : Control(parent), index_(index) {
  setObjectName(QStringLiteral("change-entry-%1").arg(index));
  setFixedHeight(22);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set_change(change);
}

void ChangeRow::set_change(const ChangedFile& change) {
  change_ = change;
  const std::string& path = change.path;
  // "src/ui/a.cpp" splits into the name "a.cpp" and the folder "src/ui"; a path without a slash is
  // all name.
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name_ = QString::fromStdString(name);
  folder_ = QString::fromStdString(folder);
  icon_ = file_icons::file(name);
  // Without a document for the icon, an empty array is stored and the row is still usable.
  icon_document_ =
      file_icons::svg("icons/material/" + std::string(icon_) + ".svg").value_or(QByteArray());
  // Holds the full path, as the drawn name and folder may be cut short.
  setAccessibleName(QString::fromStdString(path));
  update();
}

void ChangeRow::set_open(bool open) {
  open_ = open;
  update();
}

void ChangeRow::set_font_size(std::uint8_t font_size) {
  font_size_ = font_size;
  update();
}

void ChangeRow::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  std::optional<theme::Color> fill;
  // Later tests win: focus over hover, and hover over open.
  if (open_)
    fill = row_focus_fill(p);
  if (hovered())
    fill = row_hover_fill(p);
  if (focus_visible())
    fill = row_focus_fill(p);
  if (fill)
    painter.fillRect(area, qcolor(*fill));

  const StatusLook look = status_look(change_.status, p);
  const qreal base = std::clamp<int>(font_size_, 11, 20);
  const QFont name_font = sized(font(), base);
  const QFont small_font = sized(font(), small_text_size(font_size_));
  const QFontMetricsF name_metrics(name_font);
  const QFontMetricsF small_metrics(small_font);

  // The right-hand parts keep their natural width: "+n", "−n" and the 12-point mark box.
  const QString added = QStringLiteral("+%1").arg(change_.added);
  const QString removed = QString(QChar(0x2212)) + QString::number(change_.removed);
  const qreal added_w = small_metrics.horizontalAdvance(added);
  const qreal removed_w = small_metrics.horizontalAdvance(removed);
  // Works leftwards from here, because each x depends on the width of the part to its right.
  const qreal right_edge = area.width() - kPadding;
  const qreal mark_x = right_edge - 12;
  const qreal removed_x = mark_x - kGap - removed_w;
  const qreal added_x = removed_x - kGap - added_w;

  qreal x = kPadding;
  const qreal mid = area.height() / 2;
  painter.drawPixmap(QPointF(x, mid - 8), icons::render(icon_document_, QSize(16, 16), std::nullopt,
                                                        devicePixelRatioF()));
  x += 16 + kGap;

  // The name does not shrink below its text but takes at most 60% of the row.
  const qreal name_room = std::max<qreal>(0, added_x - kGap - x);
  // In a row 300 wide the name gets at most 180, and less when the counts leave less. Its room is
  // floored at 0, so a narrow row gives no negative width.
  const qreal name_w =
      std::min({name_metrics.horizontalAdvance(name_), area.width() * 0.6, name_room});
  const QString name = name_metrics.elidedText(name_, Qt::ElideRight, name_w);
  painter.setFont(name_font);
  painter.setPen(qcolor(look.color));
  const QRectF name_box(x, 0, name_w, area.height());
  painter.drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter, name);
  if (change_.status == 2) {
    // Struck through with a 1-point line across the drawn text.
    const qreal drawn = name_metrics.horizontalAdvance(name);
    // The baseline of centred text lies at mid + (ascent − descent) / 2, and half the x-height
    // above it is the middle of the small letters. With mid 11, ascent 12, descent 4 and x-height
    // 7 that is 11.5, rounded to 12; the added 0.5 centres the line on a pixel row at scale 1.
    const qreal y = std::round(mid + (name_metrics.ascent() - name_metrics.descent()) / 2 -
                               name_metrics.xHeight() / 2) +
                    0.5;
    painter.setPen(QPen(qcolor(look.color), 1));
    painter.drawLine(QPointF(x, y), QPointF(x + drawn, y));
  }
  x += name_w + kGap;

  painter.setFont(small_font);
  // The folder takes what the name leaves, which can be 0.
  const qreal folder_w = std::max<qreal>(0, added_x - kGap - x);
  painter.setPen(qcolor(p.text_muted));
  painter.drawText(QRectF(x, 0, folder_w, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   small_metrics.elidedText(folder_, Qt::ElideRight, folder_w));

  painter.setPen(qcolor(p.code.inserted));
  painter.drawText(QRectF(added_x, 0, added_w, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   added);
  painter.setPen(qcolor(p.code.deleted));
  painter.drawText(QRectF(removed_x, 0, removed_w, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   removed);
  painter.setPen(qcolor(look.color));
  painter.drawText(QRectF(mark_x, 0, 12, area.height()), Qt::AlignCenter,
                   QString::fromLatin1(look.mark));
}

// Covers `start` up to but not including `end`, cut to the list's size. Ids and `activate` use the
// index in the whole list, not in the slice: with `start` 10 the first row is "change-entry-10". A
// given parent owns the rows; the returned pointers do not.
std::vector<ChangeRow*> change_rows(const std::vector<ChangedFile>& changes, std::size_t start,
                                    std::size_t end, const std::optional<std::string>& open_diff,
                                    const theme::Palette& palette, std::uint8_t font_size,
                                    const std::function<void(std::size_t)>& activate,
                                    QWidget* parent) {
  std::vector<ChangeRow*> rows;
  for (std::size_t i = start; i < end && i < changes.size(); ++i) {
    auto* row = new ChangeRow(i, changes[i], parent);
    row->set_palette(palette);
    row->set_font_size(font_size);
    // Matched by path; without an open diff the rows are all drawn as closed.
    row->set_open(open_diff && *open_diff == changes[i].path);
    // Copies `activate`, since the row outlives this call and the reference passed to it.
    row->set_command([activate, i] { activate(i); });
    rows.push_back(row);
  }
  return rows;
}

QWidget* legend_item(const theme::Palette& palette, const QString& display_name,
                     std::uint64_t accent_number, QWidget* parent) {
  auto* item = new QWidget(parent);
  item->setObjectName(QStringLiteral("legend-item"));
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(0.5f * kRem));
  auto* swatch = new QLabel(item);
  swatch->setFixedSize(10, 10);
  // `name()` gives the colour as #rrggbb, without its alpha. It is fixed in the style sheet here,
  // so a later palette change does not reach this swatch.
  swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                            .arg(qcolor(palette.workspace(accent_number)).name()));
  row->addWidget(swatch, 0, Qt::AlignVCenter);
  row->addWidget(new QLabel(display_name, item), 0, Qt::AlignVCenter);
  return item;
}

}  // namespace quorvel::widgets

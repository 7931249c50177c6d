/*
 * Paints the icon, label, text and switch controls by hand from the palette in use. The setters
 * store state and ask for a repaint; the paint methods combine it with the hover and focus state
 * from `Control` to pick fill, border and content colours. The fill functions pass surface colours
 * through `over_glass`, so resting, hovered and selected backgrounds share one opacity floor.
 * Sizes are fixed or come from the label, measured in the font it is drawn with.
 */
#include "ui/widgets/buttons.h"

#include <algorithm>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"

namespace quorvel::widgets {

namespace {

constexpr qreal kRadius = 0.375 * kRem;

theme::Color over_glass(const theme::Color& c, const theme::Palette& p) {
  // A palette opacity of 0.5 is raised to 0.8, while 0.9 is used as it is.
  return c.opacity(std::max(p.opacity, 0.8f));
}

void paint_box(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
               const QColor& border) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(border.alpha() > 0 ? QPen(border, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
  // A 1-wide pen straddles its path, so half a pixel of inset keeps the stroke inside the box. The
  // inset stays without a border, so the fill does not change size as focus comes and goes.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

theme::Color row_hover_fill(const theme::Palette& p) {
  return over_glass(p.surfaces[theme::kHover], p);
}
theme::Color row_focus_fill(const theme::Palette& p) {
  return over_glass(p.surfaces[theme::kSelected], p);
}
theme::Color control_fill(const theme::Palette& p, bool hovered) {
  const theme::Color fill = p.surfaces[theme::kButton];
  // Mixing a little of the text colour into the surface darkens it on a light theme and lightens
  // it on a dark one.
  return over_glass(hovered ? theme::blend(fill, p.text.opacity(0.08f)) : fill, p);
}

LabelButton::LabelButton(const QString& id, icons::Icon icon, const QString& label,
                         const QString& tooltip, QWidget* parent)
    : Control(parent), icon_(icon), label_(label) {
  setObjectName(id);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedHeight(30);
}

void LabelButton::set_active(bool active) {
  if (active == active_)
    return;
  active_ = active;
  update();
}

// Fixes the width, which the constructor leaves open, so it has to be called at least once. The
// width test lets a first call with the default 13 through.
void LabelButton::set_text_size(int px) {
  if (px == px_ && minimumWidth() == maximumWidth())
    return;
  px_ = px;
  QFont font;
  font.setPixelSize(px_);
  // Left margin, icon, gap, text and right margin: a label 60 wide gives 96. This measures in the
  // default font, not the widget's; `paintEvent` must use the same one and start the text at 6 +
  // 18 + 4 = 28.
  setFixedWidth(6 + 18 + 4 + QFontMetrics(font).horizontalAdvance(label_) + 8);
  update();
}

void LabelButton::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Active as a selected row is: the accent's soft fill would carry the accent's text unreadably.
  const QColor fill =
      qcolor(active_ && !hovered() ? row_focus_fill(p) : control_fill(p, hovered()));
  painter.setPen(focus_visible() ? QPen(qcolor(p.accent), 1) : Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const QColor colour = qcolor(active_ ? p.accent_text : p.text_secondary);
  painter.drawPixmap(6, (height() - 18) / 2,
                     icons::pixmap(icon_, {18, 18}, colour, devicePixelRatioF()));
  QFont font;
  font.setPixelSize(px_);
  painter.setFont(font);
  painter.setPen(qcolor(active_ ? p.accent_text : p.text));
  painter.drawText(QRect(28, 0, width() - 28, height()), Qt::AlignVCenter, label_);
}

IconButton::IconButton(const QString& name, quint64 number, icons::Icon icon,
                       const QString& tooltip, QWidget* parent)
    : IconButton(name + QLatin1Char('-') + QString::number(number), icon, tooltip, Size::Regular,
                 parent) {}

IconButton::IconButton(const QString& id, icons::Icon icon, const QString& label, Size size,
                       QWidget* parent)
    : Control(parent), icon_(icon), size_(size) {
  setObjectName(id);
  set_role(this, QAccessible::Button);
  setAccessibleName(label);
  // `sizeHint` reads `size_`, which the initialiser list has already set.
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
}

QSize IconButton::sizeHint() const {
  return size_ == Size::Small ? QSize(24, 24) : QSize(30, 30);
}

// Regions set these on every render: an unchanged button is not painted again.
void IconButton::set_icon(icons::Icon icon) {
  if (icon == icon_)
    return;
  icon_ = icon;
  update();
}

void IconButton::set_active(bool active) {
  if (active == active_)
    return;
  active_ = active;
  update();
}

void IconButton::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  QColor fill = Qt::transparent;
  if (active_)
    fill = qcolor(row_focus_fill(p));
  // Hover replaces the active fill; on a regular button the icon's colour still tells that it is
  // active.
  if (hovered())
    fill = qcolor(row_hover_fill(p));
  paint_box(painter, QRectF(rect()), kRadius, fill,
            focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
  const qreal dpr = devicePixelRatioF();
  // The offsets centre the icon: (24 − 14) / 2 = 5 here, and 7 or 6 for a 16 or 18 icon in a side
  // of 30. A small button's icon stays muted even when active.
  if (size_ == Size::Small) {
    painter.drawPixmap(QPointF(5, 5),
                       icons::pixmap(icon_, QSize(14, 14), qcolor(p.text_muted), dpr));
    return;
  }
  const QColor content = qcolor(active_ ? p.accent_text : p.text_faint);
  if (icons::is_provider(icon_)) {
    painter.drawPixmap(QPointF(7, 7), icons::provider_mark(icon_, content, 16, dpr));
  } else {
    painter.drawPixmap(QPointF(6, 6), icons::pixmap(icon_, QSize(18, 18), content, dpr));
  }
}

TextButton::TextButton(const QString& id, const QString& label, QWidget* parent)
    : Control(parent), label_(label) {
  setObjectName(id);
  set_role(this, QAccessible::Button);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextButton::set_label(const QString& label) {
  label_ = label;
  setAccessibleName(label);
  // The fixed size policy takes the size from `sizeHint`, so the layout must be told to ask again.
  updateGeometry();
  update();
}

void TextButton::set_primary(bool primary) {
  primary_ = primary;
  update();
}

void TextButton::set_button_enabled(bool enabled) {
  set_active_enabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TextButton::set_text_size(float px) {
  QFont f = font();
  f.setPixelSize(static_cast<int>(px));
  setFont(f);
  updateGeometry();
}

int TextButton::width_for(const QString& label) const {
  // Rounds the text up so that its last fraction is not cut, then adds 12 of padding and 1 of
  // border on either side: 50.3 becomes 51 + 26 = 77.
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label))) + 24 + 2;
}

QSize TextButton::sizeHint() const {
  return QSize(width_for(label_),
               static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 8 + 2);
}

void TextButton::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  QColor fill = Qt::transparent;
  QColor border = qcolor(p.overlay_2);
  QColor text = qcolor(p.text);
  // Disabled wins over primary, and the focus border below is withheld too.
  if (!active_enabled()) {
    text = qcolor(p.text_faint);
  } else if (primary_) {
    fill = qcolor(hovered() ? p.accent_soft : p.accent);
    border = Qt::transparent;
    text = qcolor(p.on_accent);
  } else {
    fill = qcolor(hovered() ? row_hover_fill(p) : over_glass(p.surfaces[theme::kButton], p));
  }
  if (active_enabled() && focus_visible())
    border = qcolor(p.accent_text);
  paint_box(painter, QRectF(rect()), kRadius, fill, border);
  painter.setPen(text);
  painter.drawText(rect(), Qt::AlignCenter, label_);
}

Switch::Switch(const QString& id, const QString& label, QWidget* parent) : Control(parent) {
  setObjectName(id);
  // Presented to the platform as a check box.
  set_role(this, QAccessible::CheckBox);
  setAccessibleName(label);
  // Stores false so that the switch is reported as checkable from the start, not just after the
  // first `set_on`.
  set_checked(this, false);
  setFixedSize(40, 26);
  setCursor(Qt::PointingHandCursor);
}

void Switch::set_on(bool on) {
  on_ = on;
  // Keeps the accessible state in step with the drawn one.
  set_checked(this, on);
  update();
}

void Switch::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  // Caps the outline's radius at half the height, which is 13 for this switch.
  paint_box(painter, QRectF(rect()), kFullRadius > height() ? height() / 2.0 : kFullRadius,
            Qt::transparent, focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
  // The track sits inside the 1 px border and 2 px padding.
  const QRectF track(3, 3, 34, 20);
  painter.setPen(QPen(qcolor(on_ ? p.accent_text : p.overlay_2), 1));
  painter.setBrush(qcolor(on_ ? p.accent_text : p.text.opacity(0.12f)));
  painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(on_ ? p.on_accent : p.text_faint));
  // The track spans x from 3 to 37, so the knob's left edge is at 6 when off and at 37 − 3 − 14 =
  // 20 when on.
  const qreal knob_x = on_ ? track.right() - 3 - 14 : track.left() + 3;
  painter.drawEllipse(QRectF(knob_x, track.top() + 3, 14, 14));
}

}  // namespace quorvel::widgets

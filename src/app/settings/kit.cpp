/*
 * Implements the shared building blocks of the settings sections and the pass that styles them.
 * The builders create widgets under a parent, which then owns them, and give them no palette;
 * restyle later walks a finished tree and hands the palette and text size to the texts, cards and
 * controls in it. The setters defined here compare with the current value first, so repeating the
 * pass over an unchanged tree is cheap for them. A Popup itself is not part of that walk and takes
 * its palette through set_palette.
 */
#include "app/settings/kit.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/workspaces/look.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings {

namespace {

QColor tone_color(const theme::Palette& p, Text::Tone tone) {
  switch (tone) {
    case Text::Tone::Muted:
      return widgets::qcolor(p.text_muted);
    case Text::Tone::Strong:
      return widgets::qcolor(p.text_strong);
    case Text::Tone::Danger:
      return widgets::qcolor(p.danger);
    // Normal leaves the switch for the return below, which also gives a value outside the enum a
    // colour.
    case Text::Tone::Normal:
      break;
  }
  return widgets::qcolor(p.text);
}

}  // namespace

int text_size(std::uint8_t font_size) {
  // The type is spelled out because the argument is a std::uint8_t and the bounds are ints, from
  // which std::clamp could not deduce one type. A setting of 8 gives 11, and 30 gives 20.
  return std::clamp<int>(font_size, 11, 20);
}

Text::Text(const QString& text, Look look, QWidget* parent) : QLabel(text, parent), look_(look) {
  setWordWrap(true);
  // Without this, QLabel would guess the format and could render a message or file name that
  // contains tags as rich text.
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void Text::set_text(const QString& text) {
  if (text != this->text())
    setText(text);
}

void Text::restyle(const theme::Palette& palette, int s) {
  // With s = 14, an offset of 15 gives 29 px; with s = 11, an offset of -1 gives 10, which the
  // default minimum raises back to 11.
  const int px = std::clamp(s + look_.offset, look_.min, look_.max);
  QFont f = font();
  if (look_.mono)
    f.setFamily(QStringLiteral("JetBrainsMonoNL Nerd Font"));
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(look_.weight));
  if (f != font())
    setFont(f);
  // The this-> is needed because the parameter named palette hides the widget's own palette().
  QPalette colors = this->palette();
  const QColor color = tone_color(palette, look_.tone);
  if (colors.color(QPalette::WindowText) != color) {
    colors.setColor(QPalette::WindowText, color);
    setPalette(colors);
  }
}

Card::Card(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(20);
}

void Card::restyle(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  update();
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = widgets::qcolor(palette_.surfaces[theme::kReading]);
  fill.setAlphaF(std::max<float>(fill.alphaF(), 0.92f));
  QColor border = widgets::qcolor(palette_.text);
  border.setAlphaF(0.08);
  workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, fill,
                           border);
}

Pill::Pill(const QString& id, const QString& label, QWidget* parent)
    : widgets::Control(parent), label_(label) {
  setObjectName(id);
  setAccessibleName(label);
  widgets::set_role(this, QAccessible::Button);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void Pill::set_selected(bool selected) {
  if (selected == selected_)
    return;
  selected_ = selected;
  update();
}

void Pill::set_label(const QString& label) {
  if (label == label_)
    return;
  label_ = label;
  setAccessibleName(label);
  // The size hint depends on the label, so the layout has to ask for it again; update() alone
  // would paint the new text in the old width.
  updateGeometry();
  update();
}

void Pill::set_text_size(int px) {
  if (px == px_)
    return;
  px_ = px;
  updateGeometry();
  update();
}

// Takes no account of selected_, so selecting a pill does not shift its neighbours. A label 40 px
// wide gives 66 px, which leaves 13 px free on either side.
QSize Pill::sizeHint() const {
  const QFontMetrics metrics(workspaces::sized_font(this, px_));
  return {metrics.horizontalAdvance(label_) + 26, metrics.height() + 10};
}

void Pill::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  const QColor fill = workspaces::state_fill(p, selected_, hovered());
  QColor border = widgets::qcolor(selected_ ? p.accent : p.text);
  border.setAlphaF(selected_ ? 0.9 : 0.14);
  if (focus_visible())
    border = widgets::qcolor(p.accent_text);
  workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, fill, border);
  painter.setFont(workspaces::sized_font(this, px_, selected_ ? QFont::Medium : QFont::Normal));
  painter.setPen(widgets::qcolor(selected_ ? p.text_strong : p.text));
  painter.drawText(rect(), Qt::AlignCenter, label_);
}

Popup::Popup(QWidget* owner, std::function<void()> outside, QWidget* parent)
    : QWidget(parent), owner_(owner), outside_(std::move(outside)) {
  // Filtering the whole application lets the popup see presses on widgets outside it. Qt drops the
  // filter by itself when the popup is destroyed.
  qApp->installEventFilter(this);
}

void Popup::set_palette(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  update();
}

// Watches without consuming: each path returns false, so the press still reaches its target. Qt
// passes a press that a widget ignores on to its parent, and the filter sees it again; if outside_
// has hidden the popup by then, the visibility test ends it.
bool Popup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !isVisible())
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // The owner's own click opens and closes the panel.
  if (!widget || widget->window() != window() || widget == owner_)
    return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  // The event's own position is relative to whichever widget received it, so the global position
  // is mapped into the popup's coordinates. A press on a child within the popup's area thus counts
  // as inside.
  if (!rect().contains(mapFromGlobal(press->globalPosition().toPoint())))
    outside_();
  return false;
}

void Popup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = widgets::qcolor(palette_.surfaces[theme::kReading]);
  fill.setAlphaF(std::max<float>(fill.alphaF(), 0.97f));
  QColor border = widgets::qcolor(palette_.text);
  border.setAlphaF(0.14);
  workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, fill, border);
}

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Card* settings_card(QWidget* parent) {
  return new Card(parent);
}

QWidget* settings_label(const QString& title, const QString& description, QWidget* parent) {
  auto* label = new QWidget(parent);
  auto* column = column_layout(label, 4);
  column->addWidget(new Text(title, {.weight = 500}, label));
  column->addWidget(new Text(description, {.tone = Text::Tone::Muted}, label));
  // Ignored drops the width hint, so a long description wraps within the space left over instead
  // of widening the row.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

Pill* settings_pill(Host& host, const QString& id, const QString& label, bool selected,
                    Command command, QWidget* parent) {
  auto* pill = new Pill(id, label, parent);
  pill->set_selected(selected);
  host.on_activate(pill, std::move(command));
  return pill;
}

void restyle(QWidget* root, const theme::Palette& palette, int s) {
  // findChildren goes down through all levels but leaves out root itself, so a Text or Card passed
  // as root is not styled. It finds types by their meta-object, so a new kind of widget needs
  // Q_OBJECT and a loop of its own here.
  for (Text* text : root->findChildren<Text*>())
    text->restyle(palette, s);
  for (Card* card : root->findChildren<Card*>())
    card->restyle(palette);
  for (widgets::Control* control : root->findChildren<widgets::Control*>()) {
    if (control->palette_in_use() != palette)
      control->set_palette(palette);
    if (auto* pill = qobject_cast<Pill*>(control))
      pill->set_text_size(s);
    else if (auto* button = qobject_cast<widgets::TextButton*>(control))
      button->set_text_size(static_cast<float>(s));
  }
}

// Constructing the layout with owner installs it there, and a widget holds one layout, so call
// this once per owner.
QHBoxLayout* row_layout(QWidget* owner, int gap) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  return row;
}

QVBoxLayout* column_layout(QWidget* owner, int gap, int margin) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(gap);
  return column;
}

}  // namespace quorvel::app::settings

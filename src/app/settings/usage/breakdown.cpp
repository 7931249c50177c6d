/*
 * Shows a token breakdown as a hover card on any widget. set_breakdown stores the value in a small
 * child object of the anchor and installs a tooltip callback; on hover the callback copies the
 * stored value, and render builds the card's widgets from that copy. Updating the stored value
 * therefore affects the next card, not one already open.
 */
#include "app/settings/usage/breakdown.h"

#include <algorithm>
#include <memory>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/widgets/color.h"
#include "ui/widgets/control.h"
#include "ui/widgets/hint.h"

namespace quorvel::app::settings::usage {

namespace {

using widgets::kRem;

constexpr int kMinimumWidth = 200;
constexpr int kDot = 8;

class Dot final : public QWidget {
 public:
  Dot(const theme::Color& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(kDot, kDot);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::qcolor(colour_));
    painter.drawRoundedRect(QRectF(rect()), 0.125 * kRem, 0.125 * kRem);
  }

 private:
  theme::Color colour_;
};

// The colour is set through the label's own palette, so each label can differ from the panel
// around it.
QLabel* text(const QString& content, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setFont(font);
  QPalette look = label->palette();
  look.setColor(QPalette::WindowText, colour);
  label->setPalette(look);
  return label;
}

// A line with `left` at the left and `right` at the right, at least 1.5 rem apart.
QHBoxLayout* line(QWidget* left, QWidget* right) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(left);
  row->addSpacing(static_cast<int>(1.5f * kRem));
  row->addStretch(1);
  row->addWidget(right);
  return row;
}

// Cards are made anew for each hover from the value kept here.
struct Kept final : QObject {
  explicit Kept(QObject* parent) : QObject(parent) {
    // set_breakdown finds this object by name among the anchor's direct children, so the two
    // strings must stay the same.
    setObjectName(QStringLiteral("token-breakdown-value"));
  }
  Breakdown value;
};

}  // namespace

// Tells set_breakdown whether anything visible changed. The glass is compared by its image's cache
// key and its tint rather than pixel by pixel, which is cheap; an equal image under another key
// merely counts as a change. Two missing panes compare equal.
bool Breakdown::same_as(const Breakdown& other) const {
  const auto frame = [](const std::optional<glass::Pane>& pane) {
    return pane ? std::optional(std::pair(pane->frame.cacheKey(), pane->tint)) : std::nullopt;
  };
  return rows == other.rows && title == other.title && total == other.total &&
         palette == other.palette && text_size == other.text_size &&
         frame(glass) == frame(other.glass) && viewport == other.viewport;
}

// Expects a fresh panel without a layout, since a Qt widget accepts only one.
void render(const Breakdown& breakdown, QWidget* panel) {
  panel->setObjectName(QStringLiteral("token-breakdown"));
  panel->setMinimumWidth(kMinimumWidth);
  const theme::Palette& p = breakdown.palette;
  const QColor colour = widgets::qcolor(p.text);
  QFont font = panel->font();
  // The cast drops the fraction, so 13.5 becomes 13 px.
  font.setPixelSize(static_cast<int>(breakdown.text_size));
  QFont strong = font;
  strong.setWeight(QFont::DemiBold);

  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(static_cast<int>(0.75f * kRem), static_cast<int>(0.5f * kRem),
                             static_cast<int>(0.75f * kRem), static_cast<int>(0.5f * kRem));
  column->setSpacing(static_cast<int>(0.25f * kRem));

  auto* header = new QWidget(panel);
  header->setObjectName(QStringLiteral("token-breakdown-header"));
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(0, 0, 0, 0);
  header_column->setSpacing(static_cast<int>(0.25f * kRem));
  QLabel* title = text(breakdown.title, strong, colour, header);
  title->setObjectName(QStringLiteral("token-breakdown-title"));
  QLabel* total = text(breakdown.total, strong, colour, header);
  total->setObjectName(QStringLiteral("token-breakdown-total"));
  header_column->addLayout(line(title, total));
  auto* border = new QFrame(header);
  // The rule is a frame 1 px high whose filled background is the visible line, hence the Window
  // colour below.
  border->setFixedHeight(1);
  border->setAutoFillBackground(true);
  QPalette border_look = border->palette();
  border_look.setColor(QPalette::Window, widgets::qcolor(p.overlay_4));
  border->setPalette(border_look);
  header_column->addWidget(border);
  column->addWidget(header);

  int index = 0;
  for (const Breakdown::Row& row : breakdown.rows) {
    auto* holder = new QWidget(panel);
    holder->setObjectName(QStringLiteral("token-breakdown-row-%1").arg(index++));
    auto* left = new QWidget(holder);
    auto* left_row = new QHBoxLayout(left);
    left_row->setContentsMargins(0, 0, 0, 0);
    left_row->setSpacing(static_cast<int>(0.5f * kRem));
    // A row without a colour gets no dot and no gap for one, so its label starts at the left edge.
    if (row.colour)
      left_row->addWidget(new Dot(*row.colour, left), 0, Qt::AlignVCenter);
    QLabel* label = text(row.label, font, colour, left);
    label->setObjectName(QStringLiteral("token-breakdown-label"));
    left_row->addWidget(label);
    QLabel* value = text(row.value, font, colour, holder);
    value->setObjectName(QStringLiteral("token-breakdown-value"));
    auto* holder_row = line(left, value);
    // line() returns a layout without a parent; setting it on the holder passes on its ownership.
    holder->setLayout(holder_row);
    column->addWidget(holder);
  }
}

// Safe to call repeatedly with the same value: it returns early and leaves the tooltip as it is.
// Otherwise the one stored object is reused, so an anchor never collects several.
void set_breakdown(QWidget* anchor, const Breakdown& breakdown) {
  auto* kept =
      anchor->findChild<Kept*>(QStringLiteral("token-breakdown-value"), Qt::FindDirectChildrenOnly);
  if (kept != nullptr && kept->value.same_as(breakdown))
    return;
  if (kept == nullptr)
    kept = new Kept(anchor);
  kept->value = breakdown;
  // The stored object dies with its anchor. The QPointer then turns null, and the callback returns
  // empty content instead of reading freed memory.
  QPointer<Kept> source(kept);
  widgets::set_tooltip(anchor, [source] {
    widgets::HintContent content;
    if (!source)
      return content;
    // A copy: a scan that finishes while the card shows changes nothing on it.
    auto value = std::make_shared<const Breakdown>(source->value);
    content.glass = value->glass;
    content.palette = value->palette;
    content.text_size = value->text_size;
    content.viewport = value->viewport;
    // The body holds its own share of the copy, so the value stays alive after this callback has
    // returned.
    content.body = [value](QWidget* panel) { render(*value, panel); };
    return content;
  });
}

}  // namespace quorvel::app::settings::usage

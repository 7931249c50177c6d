/*
 * Builds the spelling menu as a column of child rows placed by hand, and paints the panel and
 * divider behind them. The setters store their value, clear `built_` and call `rebuild`, which
 * deletes the old rows and makes new ones. A click travels from a row's release handler through
 * its stored action to `on_choose` or `on_dismiss`, which are looked up at click time and may be
 * unset. `rebuild` and `paintEvent` share the layout constants and must agree on the row
 * positions.
 */
#include "ui/text_field/spell_menu.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/color.h"

namespace quorvel::text_field {

namespace {

constexpr int kWidth = 220;
constexpr int kPadding = 4;
constexpr int kRowHeight = 28;
constexpr int kDivider = 9;  // 1 px with 4 px above and below

// One clickable row; acts when the button is released on it.
class SpellRow final : public QWidget {
 public:
  SpellRow(QWidget* parent, const QString& id, const QString& label, bool enabled,
           std::function<void()> action)
      : QWidget(parent), label_(label), enabled_(enabled), action_(std::move(action)) {
    setObjectName(id);
    setAccessibleName(label);
    // Repaints the row when the pointer enters or leaves, which the `underMouse` test in
    // `paintEvent` relies on.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kRowHeight);
  }
  void set_look(QColor text, QColor hover, QFont font) {
    text_ = text;
    hover_ = hover;
    setFont(font);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (enabled_ && underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(hover_);
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    p.setPen(text_);
    const QRect box = rect().adjusted(8, 0, -8, 0);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(label_, Qt::ElideRight, box.width()));
  }
  // An unaccepted press would go on to the parent, and this row would not receive the matching
  // release.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Dragging off the row before letting go cancels the click. `enabled_` is the row's own flag,
    // not Qt's, so the "No suggestions" row still swallows the mouse.
    if (enabled_ && rect().contains(e->position().toPoint()) && action_)
      action_();
  }

 private:
  QString label_;
  bool enabled_;
  std::function<void()> action_;
  QColor text_;
  QColor hover_;
};

}  // namespace

SpellMenuWidget::SpellMenuWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("spell-menu"));
  setFixedWidth(kWidth);
}

void SpellMenuWidget::set_palette(const theme::Palette& palette) {
  palette_ = palette;
  built_ = false;
  rebuild();
}

void SpellMenuWidget::set_font_size(float px) {
  // `built_` is part of the test so that a first call with the default size of 13 still builds the
  // rows.
  if (px == font_size_ && built_)
    return;
  font_size_ = px;
  built_ = false;
  rebuild();
}

void SpellMenuWidget::set_suggestions(const std::vector<std::string>& suggestions) {
  if (suggestions == suggestions_ && built_)
    return;
  suggestions_ = suggestions;
  built_ = false;
  rebuild();
}

void SpellMenuWidget::rebuild() {
  if (built_)
    return;
  built_ = true;
  // Deletes at once rather than later, so the `show` loop below meets just the new rows.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    delete child;
  QFont font = this->font();
  // Qt needs a pixel size above 0; fractions are cut, so 13.5 gives 13.
  font.setPixelSize(std::max(1, static_cast<int>(font_size_)));
  const QColor text = widgets::qcolor(palette_.text);
  const QColor hover = widgets::qcolor(palette_.surfaces[theme::kHover]);
  int y = kPadding;
  const auto add = [&](SpellRow* row, QColor color) {
    row->set_look(color, hover, font);
    row->setGeometry(kPadding, y, kWidth - 2 * kPadding, kRowHeight);
    y += kRowHeight;
  };
  for (std::size_t i = 0; i < suggestions_.size(); ++i) {
    const QString label = QString::fromStdString(suggestions_[i]);
    add(new SpellRow(this, QStringLiteral("spell-guess-%1").arg(i), label, true,
                     [this, i] {
                       if (on_choose)
                         on_choose(i);
                     }),
        text);
  }
  if (suggestions_.empty())
    add(new SpellRow(this, {}, QStringLiteral("No suggestions"), false, {}),
        widgets::qcolor(palette_.text_muted));
  y += kDivider;
  add(new SpellRow(this, QStringLiteral("spell-ignore"), QStringLiteral("Ignore"), true,
                   [this] {
                     if (on_dismiss)
                       on_dismiss(false);
                   }),
      text);
  add(new SpellRow(this, QStringLiteral("spell-learn"), QStringLiteral("Learn Spelling"), true,
                   [this] {
                     if (on_dismiss)
                       on_dismiss(true);
                   }),
      text);
  // Three guesses give 4 + 84 + 9 + 56 + 4 = 157.
  setFixedHeight(std::min(240, y + kPadding));
  // Children added to a parent that is already visible stay hidden until shown.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    child->show();
  update();
}

void SpellMenuWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor background = widgets::qcolor(
      palette_.surfaces[theme::kGlassTint].opacity(std::max(palette_.opacity, 0.92f)));
  p.setPen(QPen(widgets::qcolor(palette_.overlay_2), 1));
  p.setBrush(background);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // The divider above "Ignore".
  const int y =
      kPadding + kRowHeight * static_cast<int>(std::max<std::size_t>(suggestions_.size(), 1)) + 4;
  // With three guesses y is 4 + 84 + 4 = 92, and "Ignore" starts at 97. An empty list counts as
  // one row because "No suggestions" takes its place.
  p.fillRect(QRect(kPadding, y, kWidth - 2 * kPadding, 1), widgets::qcolor(palette_.overlay_2));
}

// Keeps clicks on the padding or the divider from going on to the parent widget.
void SpellMenuWidget::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void SpellMenuWidget::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

}  // namespace quorvel::text_field

/*
 * Shows a column of small bars, one per chat turn, and a one-line preview card while the pointer
 * is on a bar. sync() takes the turns and palette, finds the current turn from the list's scroll
 * state and lets place() create, remove and move the marker widgets. A marker holds just an index
 * and reads the navigator's turns, current turn and palette when it is painted or clicked. The
 * navigator paints before its markers, which is when it refreshes the current turn.
 */
#include "ui/chat/turn_navigator.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

#include "chat/turns.h"
#include "ui/chat/look.h"
#include "ui/widgets/control.h"

namespace quorvel::chat_ui {

namespace {

constexpr int kPadding = 16;  // 1 rem above and below the markers
constexpr int kMarker = 10;
constexpr int kPreviewWidth = 320;
// From the navigator's right edge to the card's: the strip's 24 px and a 4 px gap.
constexpr int kPreviewOffset = 28;

// The prompt of the hovered turn, on one line, on the glass with a large shadow.
class Preview final : public QWidget {
 public:
  explicit Preview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("turn-preview"));
    // A card that took the mouse could pull the pointer off the marker, which would hide the card
    // again.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  void show_text(const std::string& text, const theme::Palette& palette) {
    text_ = QString::fromStdString(text).trimmed();
    text_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    palette_ = palette;
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    // The widget is larger than the card by the shadow's margin on each side: 320 + 24 = 344 px
    // wide.
    resize(kPreviewWidth + 2 * kShadow, QFontMetrics(font).height() + 16 + 2 * kShadow);
    update();
  }
  const QString& text() const { return text_; }

  static constexpr int kShadow = 12;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    QColor shadow = qcolour(palette_.shadow);
    // Six layers from the widest in, each a little stronger: opacity 0.01 at 12 px, about 0.05 at
    // 2 px. They overlap, so the shadow darkens towards the card.
    for (int i = kShadow; i > 0; i -= 2) {
      shadow.setAlphaF(0.05 * (1.0 - double(i) / kShadow) + 0.01);
      painter.setPen(Qt::NoPen);
      painter.setBrush(shadow);
      painter.drawRoundedRect(card.adjusted(-i, -i + 4, i, i + 4), 8 + i, 8 + i);
    }
    QColor fill = qcolour(palette_.surfaces[theme::kGlassTint]);
    // At least 0.92, so the history behind does not disturb the text when the palette is more
    // transparent.
    fill.setAlphaF(std::max(palette_.opacity, 0.92f));
    rounded(painter, card, 8, fill, qcolour(palette_.overlay_2));
    painter.setPen(qcolour(palette_.text));
    const QRectF text = card.adjusted(12, 0, -12, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text_, Qt::ElideRight, int(text.width())));
  }

 private:
  QString text_;
  theme::Palette palette_;
};

}  // namespace

// One turn's marker: a 2 px bar, wide and highlighted for the current turn and while hovered.
class TurnMarker final : public widgets::Control {
 public:
  TurnMarker(TurnNavigator& strip, std::size_t turn)
      : widgets::Control(&strip), strip_(strip), turn_(turn) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(TurnNavigator::kWidth, kMarker);
    set_command([this] {
      // Looked up at the moment of the click, so the row is the one from the latest sync().
      // Without a jump function a click does nothing.
      if (strip_.jump_ && turn_ < strip_.turns_.size())
        strip_.jump_(strip_.turns_[turn_].row);
    });
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    widgets::Control::enterEvent(event);
    strip_.hover(turn_, true);
  }
  void leaveEvent(QEvent* event) override {
    widgets::Control::leaveEvent(event);
    strip_.hover(turn_, false);
  }
  void paintEvent(QPaintEvent*) override {
    const bool wide = strip_.current_ == turn_;
    const bool lit = wide || hovered();
    const theme::Palette& palette = strip_.palette_;
    const int bar = wide ? 18 : 12;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolour(lit ? palette.accent : palette.text_faint));
    // Centred in the 24 × 10 marker: the 18 px bar starts at x = 3, the 12 px one at x = 6, both
    // at y = 4.
    painter.drawRoundedRect(QRectF((width() - bar) / 2.0, (height() - 2) / 2.0, bar, 2), 1, 1);
  }

 private:
  TurnNavigator& strip_;
  std::size_t turn_;
};

// Keeps a reference to the list, which must outlive the navigator. The preview becomes a child of
// the navigator's parent, since inside the 24 px strip it would be clipped.
TurnNavigator::TurnNavigator(const virtual_list::ListState& list, QWidget* parent)
    : QWidget(parent), list_(list), preview_(new Preview(parent)) {
  setObjectName(QStringLiteral("turn-navigator"));
  setAttribute(Qt::WA_NoSystemBackground);
}

void TurnNavigator::sync(std::vector<Turn> turns, const theme::Palette& palette) {
  // Compared before palette_ is overwritten. The new palette is stored even when the turns are the
  // same, because the markers and the preview read it from here.
  const bool restyle = palette != palette_;
  palette_ = palette;
  if (turns == turns_) {
    if (restyle)
      update();
    return;
  }
  turns_ = std::move(turns);
  // Runs parallel to turns_: entry i is the row of turn i. It has to be filled before
  // refresh_current() reads it.
  starts_.clear();
  for (const Turn& turn : turns_)
    starts_.push_back(turn.row);
  refresh_current();
  place();
  update();
}

std::size_t TurnNavigator::refresh_current() {
  current_ = chat::current_turn(starts_, list_);
  return current_;
}

void TurnNavigator::paintEvent(QPaintEvent*) {
  // The markers paint after this, with the turn of this moment.
  const std::size_t was = current_;
  if (refresh_current() != was)
    for (const std::size_t turn : {was, current_})
      if (turn < markers_.size())
        markers_[turn]->update();
}

void TurnNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void TurnNavigator::place() {
  // Markers past the strip's end could never be seen or clicked: a chat of thousands of turns
  // makes widgets only for those that fit.
  const int total = static_cast<int>(turns_.size());
  // With a height of 132 there is room for 100 px. Five turns need 50, so they start at 16 + 25 =
  // 41; twenty need 200 and start at 16. For those twenty, fit is (132 - 16 + 9) / 10 = 12,
  // rounded up so that a partly visible marker is kept.
  const int room = std::max(0, height() - 2 * kPadding);
  const int top = kPadding + std::max(0, (room - total * kMarker) / 2);
  const int fit = std::max(0, (height() - top + kMarker - 1) / kMarker);
  const auto count = static_cast<std::size_t>(std::min(total, fit));
  while (markers_.size() > count) {
    delete markers_.back();
    markers_.pop_back();
  }
  while (markers_.size() < count) {
    // The index is the marker's own place in markers_. Markers are added and removed at the end
    // only, so it stays right.
    markers_.push_back(new TurnMarker(*this, markers_.size()));
    // A child made after its parent was shown stays hidden until it is shown itself.
    markers_.back()->show();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const QString name = QStringLiteral("turn-") + QString::fromStdString(turns_[i].item);
    // After a sync the same marker may stand for another turn, so name and label are checked each
    // time.
    if (markers_[i]->objectName() != name)
      markers_[i]->setObjectName(name);
    const QString label = QString::fromStdString(turns_[i].text);
    if (markers_[i]->accessibleName() != label)
      markers_[i]->setAccessibleName(label);
    markers_[i]->move(0, top + static_cast<int>(i) * kMarker);
  }
}

void TurnNavigator::hover(std::size_t turn, bool on) {
  auto* preview = static_cast<Preview*>(preview_);
  if (!on || turn >= turns_.size()) {
    preview->hide();
    return;
  }
  preview->show_text(turns_[turn].text, palette_);
  // The card is a sibling of the navigator, so the marker's middle is mapped into their common
  // parent.
  const QPoint marker = markers_[turn]->mapTo(parentWidget(), QPoint(0, kMarker / 2));
  const int right = x() + width() - kPreviewOffset;
  // Moves the widget, shadow margin included. If the navigator's right edge is at 796, right is
  // 768, the widget starts at 436 and the card spans 448 to 768. Near the top the widget is held
  // at y = 0.
  preview->move(right - kPreviewWidth - Preview::kShadow,
                std::max(0, marker.y() - preview->height() / 2));
  preview->show();
  preview->raise();
}

}  // namespace quorvel::chat_ui

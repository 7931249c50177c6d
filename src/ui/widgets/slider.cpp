/*
 * Draws a labelled slider and turns pointer and key input into calls on the three actions. The row
 * keeps no copy of the value: every change goes out through set, and refresh() then reads value()
 * back for the text, the accessible description and the repaint. Keys save at once, while a drag
 * saves when it ends.
 */
#include "ui/widgets/slider.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"

namespace quorvel::widgets {

namespace {

QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The nested class reads the row's private slider_ and actions_, so the row must have both set
// before it creates a Track. It takes over the press, move, release and key handling of Control,
// so the inherited command is not run by a click or by "enter".
class SliderRow::Track final : public Control {
 public:
  Track(SliderRow* row) : Control(row), row_(row) {
    const SliderInfo& info = kSliders[row->slider_];
    setObjectName(qt(info.label));
    set_role(this, QAccessible::Slider);
    setAccessibleName(qt(info.label));
    setFixedSize(176, 24);
    setCursor(Qt::PointingHandCursor);
  }

  // In a 176 by 24 track this is 160 px wide from x 8. The 8 px at each end leave room for the
  // thumb's 6 px radius at the extremes.
  QRectF rail() const { return QRectF(8, (height() - 6) / 2.0, width() - 16, 6); }
  bool dragging = false;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton)
      return Control::mousePressEvent(event);
    dragging = true;
    set_at(static_cast<float>(event->position().x()));
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging)
      return;
    // A move with the button up means the release never arrived here; ending the drag now still
    // saves the value.
    if (!(event->buttons() & Qt::LeftButton))
      return end_drag();
    set_at(static_cast<float>(event->position().x()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (dragging && event->button() == Qt::LeftButton)
      end_drag();
  }
  void keyPressEvent(QKeyEvent* event) override {
    std::optional<SliderKey> key;
    switch (event->key()) {
      case Qt::Key_Right:
        key = SliderKey::Right;
        break;
      case Qt::Key_Up:
        key = SliderKey::Up;
        break;
      case Qt::Key_Left:
        key = SliderKey::Left;
        break;
      case Qt::Key_Down:
        key = SliderKey::Down;
        break;
      case Qt::Key_Home:
        key = SliderKey::Home;
        break;
      case Qt::Key_End:
        key = SliderKey::End;
        break;
      default:
        // Left unaccepted, the key goes on to the parent widget.
        return event->ignore();
    }
    event->accept();
    const Slider n = row_->slider_;
    row_->actions_.set(after_key(n, clamped(n, row_->actions_.value()), *key,
                                 event->modifiers() & Qt::ShiftModifier));
    row_->refresh();
    row_->actions_.save();
  }
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    const Slider n = row_->slider_;
    const SliderInfo& info = kSliders[n];
    const float v = clamped(n, row_->actions_.value());
    // With a range of 10 to 20, a value of 15 gives 0.5: an 80 px fill on the 160 px rail and a
    // thumb centred at x 88.
    const float f = (v - info.minimum) / static_cast<float>(info.maximum - info.minimum);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (focus_visible()) {
      painter.setPen(QPen(qcolor(p.accent_text), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    painter.setPen(Qt::NoPen);
    const QRectF r = rail();
    painter.setBrush(qcolor(p.text.opacity(0.12f)));
    painter.drawRoundedRect(r, 3, 3);
    painter.setBrush(qcolor(p.accent_text));
    painter.drawRoundedRect(QRectF(r.x(), r.y(), r.width() * f, r.height()), 3, 3);
    // The thumb sits 4 px above the rail's top, centred on the end of the fill.
    painter.drawEllipse(QRectF(r.x() + r.width() * f - 6, r.y() - 4, 12, 12));
  }

 private:
  void set_at(float x) {
    const QRectF r = rail();
    // Both x and the rail are in the track's own coordinates, so value_at can compare them
    // directly.
    row_->actions_.set(
        value_at(row_->slider_, x, static_cast<float>(r.x()), static_cast<float>(r.width())));
    row_->refresh();
  }
  void end_drag() {
    dragging = false;
    row_->actions_.save();  // values changed by dragging are saved only now
  }

  SliderRow* row_;
};

SliderRow::SliderRow(Slider slider, Actions actions, QWidget* parent)
    : QWidget(parent), slider_(slider), actions_(std::move(actions)) {
  setObjectName(qt(kSliders[slider].label) + QStringLiteral("-row"));
  label_ = new QLabel(qt(kSliders[slider].label), this);
  track_ = new Track(this);
  value_ = new QLabel(this);
  value_->setFixedWidth(44);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* right = new QHBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(static_cast<int>(0.5f * kRem));
  right->addWidget(track_, 0, Qt::AlignVCenter);
  right->addWidget(value_, 0, Qt::AlignVCenter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(0.75f * kRem));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addLayout(right);
  // This comes last because sync() and the refresh() it calls use label_, track_ and value_, which
  // must all exist by then. The look is a starting one until the owner calls sync() again.
  sync(theme::palette(theme::Theme::Dark), 13);
}

void SliderRow::refresh() {
  const QString text = QString::fromStdString(value_text(slider_, actions_.value()));
  value_->setText(text);
  track_->setAccessibleDescription(text);
  track_->update();
}

void SliderRow::sync(const theme::Palette& palette, float text_size) {
  // Asks for a repaint by itself, since set_palette() below does nothing when the palette is
  // unchanged.
  refresh();
  QFont font = this->font();
  font.setPixelSize(static_cast<int>(text_size));
  label_->setFont(font);
  value_->setFont(font);
  label_->setStyleSheet(
      QStringLiteral("color: %1;").arg(qcolor(palette.text_secondary).name(QColor::HexArgb)));
  value_->setStyleSheet(
      QStringLiteral("color: %1;").arg(qcolor(palette.text).name(QColor::HexArgb)));
  track_->set_palette(palette);
}

QWidget* SliderRow::track() const {
  return track_;
}
QRectF SliderRow::rail() const {
  return track_->rail();
}
bool SliderRow::dragging() const {
  return track_->dragging;
}

}  // namespace quorvel::widgets

/*
 * Draws the animated status row of a chat: a badge, a title with an optional estimate beside it,
 * and a row of bars. One clock drives it all. Each paint asks the strip for its place in the loop
 * and turns that into glow, angle, offset and opacity with the small functions at the top, so no
 * animation state is kept between frames. The timer only asks for repaints and runs between the
 * show and hide events. sync() brings in new text and colour, and both painters read the provider
 * or colour straight from the strip.
 */
#include "ui/chat/status_strip.h"

#include <cmath>
#include <numbers>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"

namespace quorvel::chat_ui {

namespace {

constexpr std::int64_t kPeriod = 2400;
// At most 24 frames a second.
constexpr int kFrame = 1000 / 24 + 1;
// One full turn in radians. The curves below complete whole turns as t goes from 0 to 1, so the
// jump from the end of the loop to its start does not show.
constexpr double kTau = 2 * std::numbers::pi;

}  // namespace

double loop_phase(std::int64_t elapsed_ms) {
  // The remainder keeps the sign of elapsed_ms, so a negative one is shifted up by a period: -600
  // becomes 1800, phase 0.75. A time of 3000 leaves 600, phase 0.25.
  const std::int64_t in = elapsed_ms % kPeriod;
  return static_cast<double>(in < 0 ? in + kPeriod : in) / kPeriod;
}

double glow_amount(double t) {
  // Starts at 0, passes 0.5 at t = 0.25, peaks at 1 at t = 0.5 and falls back the same way.
  return 0.5 - 0.5 * std::cos(kTau * t);
}

double orbit_angle(double t) {
  return kTau * t;
}

double pulse_top(double t) {
  // 7 centres the 20 px mark in the 34 px badge. The minus sign makes it rise first: 6.25 at t =
  // 0.25, then 7.75 at t = 0.75.
  return 7 + 0.75 * std::sin(-kTau * t);
}

double bar_opacity(double t, int bar) {
  // Scales the cosine to 0.18…1, so a bar never vanishes. Each bar peaks a twelfth of a period
  // after the one before: bar 3 at t = 0.25. The divisor must be 12.0, as integer division would
  // give 0 for all nine bars and stop the wave.
  return (0.5 * std::cos(kTau * (t - bar / 12.0)) + 0.5) * 0.82 + 0.18;
}

// The 34 × 34 badge ("working-agent"): glow, orbit and the pulsing provider mark.
class Badge final : public QWidget {
 public:
  Badge(StatusStrip& strip, std::uint64_t chat) : QWidget(&strip), strip_(strip) {
    setObjectName(element_id("working-agent", chat));
    setFixedSize(34, 34);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    sprite_ = new QWidget(this);
    sprite_->setObjectName(element_id("working-sprite", chat));
    sprite_->setFixedSize(20, 20);
    sprite_->setAttribute(Qt::WA_TransparentForMouseEvents);
    sprite_->hide();  // painted by the badge; kept for its id and place
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Read once, so that glow, orbit and mark belong to the same moment.
    const double t = strip_.phase();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = strip_.colour;
    // Glow: a circle inset 5 px with a soft outer shadow.
    const double a = glow_amount(t);
    const QRectF glow = QRectF(rect()).adjusted(5, 5, -5, -5);
    const double blur = 4 + 3 * a;
    QColor shadow = colour;
    // Widest ring first. The rings overlap, so their opacities add up towards the middle and fade
    // outwards. At the peak blur is 7 and the widest ring grows by 1 + 3.5 = 4.5 px, still within
    // the 5 px inset.
    for (int ring = 3; ring >= 1; --ring) {
      shadow.setAlphaF(static_cast<float>((0.16 + 0.14 * a) / ring));
      painter.setPen(Qt::NoPen);
      painter.setBrush(shadow);
      const double grow = 1 + blur * ring / 3.0 / 2;
      painter.drawEllipse(glow.adjusted(-grow, -grow, grow, grow));
    }
    QColor ring = colour;
    ring.setAlphaF(0.25f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 1));
    // Half a pixel inwards keeps the 1 px stroke inside the edge of the circle.
    painter.drawEllipse(glow.adjusted(0.5, 0.5, -0.5, -0.5));
    // Orbit, one turn per period.
    const qreal dpr = devicePixelRatioF();
    const QPixmap orbit = icons::pixmap(icons::Icon::agent_orbit, QSize(34, 34), colour, dpr);
    painter.save();
    // The origin moves to the centre and the pixmap is drawn from (-17, -17), so it turns about
    // its own middle and not about the badge's corner.
    painter.translate(17, 17);
    painter.rotate(orbit_angle(t) * 180 / std::numbers::pi);
    painter.drawPixmap(QPointF(-17, -17), orbit);
    painter.restore();
    // Sprite.
    const QPixmap mark = provider_mark_at(strip_.provider, QColor(0x1d, 0x1d, 0x1f), 20, dpr);
    painter.drawPixmap(QPointF(7, pulse_top(t)), mark);
  }

 private:
  StatusStrip& strip_;
  QWidget* sprite_;
};

// Nine bars, a wave of opacity running along them ("working-energy").
class Energy final : public QWidget {
 public:
  Energy(StatusStrip& strip, std::uint64_t chat) : QWidget(&strip), strip_(strip) {
    setObjectName(element_id("working-energy", chat));
    // Nine bars of 7 px and eight gaps of 2 px: 79 px.
    setFixedSize(9 * 7 + 8 * 2, 3);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double t = strip_.phase();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
      // The first five bars take the strip's colour, the last four a fixed one.
      QColor fill = i < 5 ? strip_.colour : QColor(0x07, 0xaa, 0xfc);
      fill.setAlphaF(static_cast<float>(bar_opacity(t, i)));
      painter.setBrush(fill);
      painter.drawRoundedRect(QRectF(i * 9, 0, 7, 3), 1, 1);
    }
  }

 private:
  StatusStrip& strip_;
};

StatusStrip::StatusStrip(std::uint64_t chat, QWidget* parent) : QWidget(parent) {
  auto* wrapper = new QHBoxLayout(this);
  wrapper->setContentsMargins(20, 8, 20, 0);
  wrapper->setSpacing(0);
  row_ = new QWidget(this);
  row_->setObjectName(QStringLiteral("agent-status"));
  widgets::set_role(row_, QAccessible::StaticText);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  badge_ = new Badge(*this, chat);
  // The constructor made the strip both parent and data source. Only the parent changes here; the
  // badge goes on reading from the strip.
  badge_->setParent(row_);
  row->addWidget(badge_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  title_ = new QLabel(row_);
  title_->setObjectName(QStringLiteral("agent-working-title"));
  line->addWidget(title_, 0, Qt::AlignBaseline);
  time_left_ = new QLabel(row_);
  time_left_->setObjectName(QStringLiteral("agent-time-left"));
  time_left_->setMinimumWidth(0);
  // With its size hint ignored, a long estimate cannot widen the strip. sync() puts the full text
  // in the tooltip.
  time_left_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(time_left_, 1, Qt::AlignBaseline);
  texts->addLayout(line);
  energy_ = new Energy(*this, chat);
  energy_->setParent(row_);
  texts->addWidget(energy_);
  row->addLayout(texts, 1);
  wrapper->addWidget(row_);

  // 1000 / 24 is 41 in integers, which would allow 24.4 frames a second; the added 1 gives 42 ms,
  // or 23.8.
  timer_.setInterval(kFrame);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  // Must be running before the first paint calls phase(). It is not stopped on hide, so a strip
  // shown again picks up where the loop would have been.
  clock_.start();
}

double StatusStrip::phase() const {
  return loop_phase(clock_.elapsed());
}

void StatusStrip::sync(const Strip& strip, agent::Provider provider_now, const QColor& colour_now,
                       const theme::Palette& palette, int size) {
  // Asks for no repaint of its own; while the strip is shown the next tick draws the new mark.
  provider = provider_now;
  if (colour != colour_now) {
    colour = colour_now;
    badge_->update();
    energy_->update();
  }
  // One pixel below the given size but at least 11: 14 gives 13, and 10 gives 11.
  const int small = std::max(size - 1, 11);
  set_label(title_, QString::fromStdString(strip.title), sized(this, small, QFont::DemiBold),
            qcolour(palette.text_strong));
  time_left_->setVisible(strip.estimate.has_value());
  if (strip.estimate) {
    const QFont font = sized(this, small);
    const QString full = QString::fromStdString(*strip.estimate);
    set_label(time_left_, full, font, qcolour(palette.text_muted));
    time_left_->setToolTip(full);
  }
  const QString name = QString::fromStdString(strip.accessible);
  if (row_->accessibleName() != name)
    row_->setAccessibleName(name);
}

void StatusStrip::tick() {
  ++frames_;
  // Only the animated parts: a frame of the strip never repaints the window around it.
  badge_->update();
  energy_->update();
}

void StatusStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void StatusStrip::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden strip needs no frames, so it does not wake the event loop.
  timer_.stop();
}

}  // namespace quorvel::chat_ui

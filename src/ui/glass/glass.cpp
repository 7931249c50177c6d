/*
 * Paints translucent panels over a backdrop picture, and the shadows around them. The on_…
 * functions choose tint, radius and shadow for a kind of panel and pass them on to apply() and, in
 * most cases, set_shadow(). apply() keeps one GlassCanvas at the bottom of each box, which paints
 * the glass or a plain fallback colour. set_shadow() gives a window a Qt effect and other boxes a
 * ShadowView, a sibling that follows the box through an event filter. That view reads the corner
 * radius and fill opacity from the box's canvas and caches the blurred picture.
 */
#include "ui/glass/glass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/background/backdrop.h"
#include "ui/widgets/color.h"

// Exported by QtWidgets (the blur of QGraphicsBlurEffect and QGraphicsDropShadowEffect).
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality,
                                bool alphaOnly, int transposed = 0);

namespace quorvel::glass {

using widgets::qcolor;

namespace {

QPainterPath rounded(const QRectF& bounds, float radius) {
  QPainterPath path;
  path.addRoundedRect(bounds, radius, radius);
  return path;
}

// Qt's own blur of its drop shadow effect, exported by QtWidgets but declared in no public
// header: the cached shadow looks exactly as the effect did.
void qt_blur(QPainter* painter, QImage& image, qreal radius) {
  ::qt_blurImage(painter, image, radius, false, true);
}

// `image` grown to `full`: `cut_x` copies of its column `cx` after that column, `cut_y` of its
// row `cy` after that row.
QImage stretched(const QImage& image, QSize full, int cx, int cut_x, int cy, int cut_y) {
  // Example for one row: 10 pixels, cx = 4, cut_x = 6. Pixels 0 to 4 are copied, pixel 4 is
  // repeated six times and the last five follow, 16 in all. full must be the image's size plus
  // both cuts.
  if (cut_x == 0 && cut_y == 0)
    return image;
  QImage out(full, image.format());
  const int left = cx + 1;
  const int right = image.width() - left;
  for (int y = 0; y < full.height(); ++y) {
    // The same for rows: with cy = 4 and cut_y = 6, rows 0 to 4 come from themselves, 5 to 10 from
    // row 4, and row 11 from row 5.
    const int from = y <= cy ? y : y <= cy + cut_y ? cy : y - cut_y;
    // Pixels are read as QRgb, so the image must have a 32-bit format.
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(from));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    std::copy(in, in + left, line);
    std::fill(line + left, line + left + cut_x, in[cx]);
    std::copy(in + left, in + left + right, line + left + cut_x);
  }
  return out;
}

}  // namespace

void Glass::paint(QPainter& painter, const QRectF& bounds, const QRectF& viewport) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPainterPath shape = rounded(bounds, radius);
  const float b = 1 - tint.a;
  // b is the share of the picture that shows through the tint. An opaque tint would cover picture
  // and sheen effects alike, so a plain fill is enough.
  if (b <= 0) {
    painter.fillPath(shape, qcolor(tint));
    painter.restore();
    return;
  }
  // At least 1, so a null image does not divide by zero below.
  const qreal iw = std::max(image.width(), 1);
  const qreal ih = std::max(image.height(), 1);
  // The larger ratio makes the picture cover the whole viewport, with the overflow cut evenly on
  // both sides. A 1000 × 500 picture in an 800 × 800 viewport is scaled by 1.6 to 1600 × 800 and
  // starts 400 px left of it.
  const qreal scale = std::max(viewport.width() / iw, viewport.height() / ih);
  QSizeF size(iw * scale, ih * scale);
  QPointF top_left = viewport.topLeft() + QPointF((viewport.width() - size.width()) / 2,
                                                  (viewport.height() - size.height()) / 2);
  // Rounded panels magnify the picture a little about their own centre.
  const qreal m = radius > 0 ? 1 + 0.018 * b : 1;
  const QPointF c = bounds.center();
  // Scaling both the corner's distance from c and the size keeps the point under the panel's
  // centre in place. At b = 0.5 a rounded panel gets m = 1.009.
  top_left = c + (top_left - c) * m;
  size *= m;

  // Intersecting keeps whatever clip the painter already had.
  painter.setClipPath(shape, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image.isNull())
    painter.drawImage(QRectF(top_left, size), image);
  painter.fillPath(shape, qcolor(tint));

  // The sheen: a 145-degree gradient (0 points up, clockwise) across the panel.
  const double angle = 145.0 * std::numbers::pi / 180.0;
  // y grows downwards, hence the minus: 145 degrees gives about (0.57, 0.82), to the right and
  // down.
  const QPointF direction(std::sin(angle), -std::cos(angle));
  // The panel's extent along that direction, so the gradient runs from corner to corner: about 139
  // px for a 100 × 100 panel.
  const double length =
      std::abs(bounds.width() * std::sin(angle)) + std::abs(bounds.height() * std::cos(angle));
  QLinearGradient sheen(c - direction * (length / 2), c + direction * (length / 2));
  QColor white(255, 255, 255);
  // Both ends of the sheen are scaled by b, so it fades out as the tint becomes opaque.
  white.setAlphaF(std::clamp((radius > 0 ? 0.085 : 0.025) * b, 0.0, 1.0));
  sheen.setColorAt(0, white);
  white.setAlphaF(std::clamp(0.009 * b, 0.0, 1.0));
  sheen.setColorAt(1, white);
  painter.fillPath(shape, sheen);
  painter.restore();
}

Surfaces Surfaces::of(const theme::Palette& palette, bool enabled,
                      const background::Backdrop& backdrop) {
  return {palette, enabled, backdrop.full(), backdrop.glass()};
}

std::optional<Pane> Surfaces::glass_pane() const {
  // Both pictures must be there, though the pane uses only the glass one.
  if (!enabled || !full || !glass)
    return std::nullopt;
  // The factor runs from 0.72 at palette opacity 0 to 1 at opacity 1.
  return Pane{*glass, palette.surfaces[theme::kGlassTint].opacity(0.72f + 0.28f * palette.opacity)};
}

GlassCanvas::GlassCanvas(QWidget* box) : QWidget(box) {
  setObjectName(QStringLiteral("glass-canvas"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(box->rect());
  // The canvas is in no layout; it learns of the box's new size through this filter.
  box->installEventFilter(this);
  lower();
}

void GlassCanvas::set(const std::optional<Pane>& pane, const theme::Color& fallback, float radius,
                      QWidget* viewport) {
  pane_ = pane;
  fallback_ = fallback;
  radius_ = radius;
  viewport_ = viewport;
  // Again on each call, in case another child has been put below the canvas since.
  lower();
  update();
}

bool GlassCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  // The event is only observed here and still reaches the box.
  return QWidget::eventFilter(watched, event);
}

void GlassCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!pane_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rounded(QRectF(rect()), radius_), qcolor(fallback_));
    return;
  }
  // Paint in global coordinates so that the picture lines up with the window's backdrop, also
  // from a separate tooltip window.
  QWidget* area = viewport_ ? viewport_.data() : window();
  QPointF origin = QPointF(mapToGlobal(QPoint(0, 0)));
  QRectF viewport(QPointF(area->mapToGlobal(QPoint(0, 0))), QSizeF(area->size()));
  // After this shift a global point lands on its local place: for a canvas at (300, 200), that
  // point is drawn at (0, 0). Bounds and viewport can then both be given in global coordinates.
  painter.translate(-origin);
  Glass{pane_->frame, pane_->tint, radius_}.paint(painter, QRectF(origin, QSizeF(size())),
                                                  viewport);
}

void apply(const std::optional<Pane>& pane, QWidget* box, const theme::Color& fallback,
           float radius, QWidget* viewport) {
  // Direct children only, so the canvas of a panel nested inside this box is not taken for its
  // own.
  auto* canvas =
      box->findChild<GlassCanvas*>(QStringLiteral("glass-canvas"), Qt::FindDirectChildrenOnly);
  if (!canvas) {
    canvas = new GlassCanvas(box);
    canvas->show();
  }
  canvas->set(pane, fallback, radius, viewport);
}

void set_shadow(QWidget* box, const std::optional<Shadow>& shadow) {
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(box->graphicsEffect());
  ShadowView* view = nullptr;
  // The view is a sibling of the box, so it is looked for among the parent's children and matched
  // by the box it follows.
  if (QWidget* parent = box->parentWidget())
    for (auto* sibling : parent->findChildren<ShadowView*>(Qt::FindDirectChildrenOnly))
      if (sibling->box() == box)
        view = sibling;
  // No shadow, or a fully transparent one, removes both kinds.
  if (!shadow || shadow->color.a <= 0) {
    if (effect)
      box->setGraphicsEffect(nullptr);
    delete view;
    return;
  }
  // A window has no parent in which a sibling could lie beneath it, so the effect is put on the
  // box itself.
  if (box->isWindow() || !box->parentWidget()) {
    delete view;
    if (!effect) {
      effect = new QGraphicsDropShadowEffect(box);
      box->setGraphicsEffect(effect);
    }
    effect->setColor(qcolor(shadow->color));
    effect->setOffset(shadow->offset);
    effect->setBlurRadius(shadow->blur);
    return;
  }
  // An effect left from a time when the box was a window would draw a second shadow.
  if (effect)
    box->setGraphicsEffect(nullptr);
  if (view)
    view->set(*shadow);
  else
    new ShadowView(box, *shadow);
}

// The box must have a parent, which set_shadow() checks before it makes a view.
ShadowView::ShadowView(QWidget* box, const Shadow& shadow)
    : QWidget(box->parentWidget()), box_(box), shadow_(shadow) {
  setObjectName(QStringLiteral("glass-shadow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  box->installEventFilter(this);
  // The view is not a child of the box, so it would otherwise outlive it.
  QObject::connect(box, &QObject::destroyed, this, &QObject::deleteLater);
  follow();
}

void ShadowView::set(const Shadow& shadow) {
  if (shadow == shadow_)
    return;
  shadow_ = shadow;
  follow();
  update();
}

bool ShadowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      // Hiding a box of a window not shown yet sends only this one.
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
      case QEvent::ZOrderChange:
        follow();
        break;
      case QEvent::ParentChange:
        if (box_->parentWidget() != parentWidget()) {
          // The view moves along to the box's new parent. If the box has become a window or lost
          // its parent there is nothing to lie in, and the view goes.
          if (box_->parentWidget() && !box_->isWindow())
            setParent(box_->parentWidget());
          else
            deleteLater();
        }
        // setParent() hides a widget, so follow() must show it again. If the view is on its way
        // out the parents differ and follow() returns at once.
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ShadowView::follow() {
  // Geometry and stacking order mean something only between widgets with the same parent.
  if (!box_ || box_->parentWidget() != parentWidget())
    return;
  // In the parent's coordinates. A 200 × 50 box at (100, 100) with blur 16 and no offset gives an
  // area at (84, 84) of 232 × 82.
  const QRectF box(box_->geometry());
  const qreal r = shadow_.blur;
  // The area Qt's effect would cover: the box and its shadow's blurred, offset copy.
  const QRect area =
      box.united(box.translated(shadow_.offset).adjusted(-r, -r, r, r)).toAlignedRect();
  if (geometry() != area)
    setGeometry(area);
  // isHidden() tells the widget's own state, whatever its ancestors do, so the two also stay in
  // step in a window not shown yet. The states differ exactly when isHidden() equals shown.
  const bool shown = !box_->isHidden();
  if (isHidden() == shown)
    setVisible(shown);
  stackUnder(box_);
}

const QImage& ShadowView::picture() {
  // Used for a box without a canvas: square corners and an opaque fill.
  float radius = 0, alpha = 1;
  if (box_) {
    if (auto* canvas = box_->findChild<GlassCanvas*>(QStringLiteral("glass-canvas"),
                                                     Qt::FindDirectChildrenOnly)) {
      radius = canvas->radius();
      // The effect shadowed what the box painted: its glass is opaque, a plain fill as its colour.
      if (!canvas->pane())
        alpha = canvas->fallback().a;
    }
  }
  // What the picture depends on. Position is left out because the view moves with its box, so a
  // move alone costs no new blur.
  const Key key{size(), devicePixelRatioF(), shadow_, radius, alpha};
  if (key_ == key)
    return picture_;
  key_ = key;
  const qreal ratio = key.ratio;
  const QSize full = size() * ratio;
  // The box as seen from this view, shifted by the shadow's offset, in logical pixels.
  QRectF at;
  if (box_)
    at = QRectF(QPointF(box_->geometry().topLeft() - pos()) + shadow_.offset, QSizeF(box_->size()));
  // Along a straight side the shadow does not change: blurring the box with the middle of its
  // sides cut out and stretching the middle row and column back gives the same picture for a
  // fraction of the blur. The cut is even, so the blur's halving pairs the same pixels, and
  // four blur radii away from the corners what is left of the blur is below one level.
  const qreal reach = radius + 4 * shadow_.blur;
  // Works in device pixels; ceil and floor keep the cut within the straight part. A 400 px box at
  // x = 16 with radius 12 and blur 16 has a reach of 76, so at ratio 1 it runs from 92 to 340 and
  // 246 columns are cut. The 432 px view is then blurred at 186. A box too small for this gets no
  // cut.
  const auto cut_of = [&](qreal from, qreal to) {
    const int first = static_cast<int>(std::ceil(from * ratio));
    const int last = static_cast<int>(std::floor(to * ratio));
    const int cut = last - first - 2;
    return cut > 0 ? std::pair{first, cut - cut % 2} : std::pair{0, 0};
  };
  const auto [cx, cut_x] = box_ ? cut_of(at.left() + reach, at.right() - reach) : std::pair{0, 0};
  const auto [cy, cut_y] = box_ ? cut_of(at.top() + reach, at.bottom() - reach) : std::pair{0, 0};
  QImage shape(full - QSize(cut_x, cut_y), QImage::Format_ARGB32_Premultiplied);
  shape.setDevicePixelRatio(ratio);
  shape.fill(Qt::transparent);
  if (box_) {
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(Qt::black);
    fill.setAlphaF(std::clamp(alpha, 0.0f, 1.0f));
    // The box shrinks by the same cut as the image, divided by the ratio because the painter works
    // in logical pixels.
    painter.fillPath(rounded(at.adjusted(0, 0, -cut_x / ratio, -cut_y / ratio), radius), fill);
  }
  QImage blurred(shape.size(), QImage::Format_ARGB32_Premultiplied);
  blurred.setDevicePixelRatio(ratio);
  blurred.fill(Qt::transparent);
  {
    QPainter painter(&blurred);
    qt_blur(&painter, shape, shadow_.blur);
  }
  {
    QPainter painter(&blurred);
    // SourceIn keeps the blurred opacity and replaces the black by the shadow's colour, whose own
    // alpha is multiplied in.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), blurred.deviceIndependentSize()), qcolor(shadow_.color));
  }
  picture_ = stretched(blurred, full, cx, cut_x, cy, cut_y);
  // stretched() may return a new image, whose ratio is 1 until it is set.
  picture_.setDevicePixelRatio(ratio);
  return picture_;
}

void ShadowView::paintEvent(QPaintEvent* event) {
  const QImage& image = picture();
  QPainter painter(this);
  const QRect exposed = event->rect();
  const qreal ratio = image.devicePixelRatio();
  // The target is in logical pixels, the source in the image's own. At ratio 2 an exposed 20 × 20
  // at (10, 0) is taken from 40 × 40 at (20, 0). Copying just that part keeps small repaints
  // cheap.
  painter.drawImage(exposed, image,
                    QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

void on_glass(const Surfaces& surfaces, QWidget* box, float radius, QWidget* viewport) {
  const theme::Palette& p = surfaces.palette;
  // Without a pane the fallback gets a factor of at least 0.92, so the panel stays nearly solid
  // when no picture lies behind it.
  apply(surfaces.glass_pane(), box,
        p.surfaces[theme::kGlassTint].opacity(std::max(p.opacity, 0.92f)), radius, viewport);
}

void on_chrome(const Surfaces& surfaces, QWidget* box, int surface) {
  const theme::Palette& p = surfaces.palette;
  // surface is used as an index unchecked, so it must be a valid one.
  const theme::Color& s = p.surfaces[static_cast<std::size_t>(surface)];
  std::optional<Pane> pane = surfaces.glass_pane();
  // Keeps the glass picture but takes the tint from the given surface: at palette opacity 0.5 the
  // factor is 0.14 + 0.43 = 0.57.
  if (pane)
    pane->tint = s.opacity(0.14f + 0.86f * p.opacity);
  set_shadow(box, Shadow{p.shadow.opacity(0.3f), QPointF(0, 0), 16});
  apply(pane, box, s.opacity(p.opacity), 0);
}

void on_sidebar(const Surfaces& surfaces, QWidget* box, int surface) {
  const theme::Palette& p = surfaces.palette;
  const theme::Color& s = p.surfaces[static_cast<std::size_t>(surface)];
  std::optional<Pane> pane;
  // Uses the full picture, not the glass one. The dereference relies on shown() being true only
  // when full is set.
  if (surfaces.shown())
    pane = Pane{*surfaces.full, s.opacity(0.1f + 0.9f * p.opacity)};
  apply(pane, box, s.opacity(p.opacity), 0);
  set_shadow(box, Shadow{p.shadow.opacity(0.3f), QPointF(0, 0), 16});
}

void on_reading_glass(const Surfaces& surfaces, QWidget* box, bool framed) {
  auto* canvas =
      box->findChild<GlassCanvas*>(QStringLiteral("glass-canvas"), Qt::FindDirectChildrenOnly);
  if (!surfaces.shown()) {
    // Unchanged: no fill of its own (a canvas left from an earlier frame goes).
    delete canvas;
    // Clears the shadow too, so a box that was framed before goes back to plain.
    set_shadow(box, std::nullopt);
    return;
  }
  const theme::Palette& p = surfaces.palette;
  Pane pane{*surfaces.full, p.surfaces[theme::kReading].opacity(0.08f + 0.92f * p.opacity)};
  set_shadow(box, framed ? std::optional(Shadow{p.shadow.opacity(0.25f), QPointF(0, 2), 12})
                         : std::nullopt);
  // The pane is set here, so the canvas does not paint the fallback. Radius 0 also turns off the
  // magnification and weakens the sheen in Glass::paint().
  apply(pane, box, pane.tint, framed ? 12.0f : 0.0f);
}

}  // namespace quorvel::glass

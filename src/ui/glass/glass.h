#pragma once

#include <optional>

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "theme/palette.h"

class QPainter;

namespace quorvel::background {
class Backdrop;
}

// Frosted glass over the wallpaper: each panel paints the blurred picture exactly where it lies
// behind the panel, a tint of its surface colour and a faint sheen; without a wallpaper the same
// panels are plain fills. Main thread only.
namespace quorvel::glass {

// What one glass canvas paints.
struct Glass {
  QImage image;  // a frame of the backdrop
  theme::Color tint;
  float radius = 0;

  // Paints the picture placed to cover `viewport` (as the window's backdrop is), the tint and
  // the sheen, clipped to `bounds`; both rectangles in the same coordinates as the painter.
  void paint(QPainter& painter, const QRectF& bounds, const QRectF& viewport) const;
};

// A frame and the tint to lay over it; none when no wallpaper is shown.
struct Pane {
  QImage frame;
  theme::Color tint;
};

// What the surface functions read of the root view on each frame.
struct Surfaces {
  theme::Palette palette;  // the palette in use
  bool enabled = false;    // the wallpaper setting
  std::optional<QImage> full;
  std::optional<QImage> glass;

  static Surfaces of(const theme::Palette& palette, bool enabled,
                     const background::Backdrop& backdrop);

  // The wallpaper shows: enabled and its full frame exists.
  bool shown() const { return enabled && full.has_value(); }
  // The small glass frame with the glass-panel tint, present only when both frames exist.
  std::optional<Pane> glass_pane() const;
};

// Puts `box` on glass: a canvas child under all its other children paints the pane, or, with
// no pane, the fallback colour with the same corner radius. Calling it again updates the canvas.
// `viewport` is the widget whose area the backdrop covers (the main window; the box's own window
// when null).
void apply(const std::optional<Pane>& pane, QWidget* box, const theme::Color& fallback,
           float radius, QWidget* viewport = nullptr);

// The surface functions every screen uses (surface numbers as in `theme::Surface`).
void on_glass(const Surfaces& surfaces, QWidget* box, float radius, QWidget* viewport = nullptr);
void on_chrome(const Surfaces& surfaces, QWidget* box, int surface);
void on_sidebar(const Surfaces& surfaces, QWidget* box, int surface);
void on_reading_glass(const Surfaces& surfaces, QWidget* box, bool framed);

// A shadow under a box (Qt draws no spread); none removes it.
struct Shadow {
  theme::Color color;
  QPointF offset;
  qreal blur = 0;
  bool operator==(const Shadow&) const = default;
};
// The shadow of a box inside a window is a sibling just below it that paints a blurred picture of
// the box's shape, made again only when the box's size, shape or the shadow changes: repainting a
// neighbour (a terminal's rows under the top bar's shadow) then costs one copy of that picture. A
// top-level box gets Qt's drop shadow effect, which can only draw inside it.
void set_shadow(QWidget* box, const std::optional<Shadow>& shadow);

// The sibling that `set_shadow` adds; exposed for tests.
class ShadowView final : public QWidget {
  Q_OBJECT
 public:
  ShadowView(QWidget* box, const Shadow& shadow);

  void set(const Shadow& shadow);
  const Shadow& shadow() const { return shadow_; }
  QWidget* box() const { return box_; }
  // The picture as it would be painted now (made when out of date).
  const QImage& picture();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Follows the box's place, visibility and stacking.
  void follow();

  struct Key {
    QSize size;
    qreal ratio = 1;
    Shadow shadow;
    float radius = 0;
    float alpha = 1;
    bool operator==(const Key&) const = default;
  };
  QPointer<QWidget> box_;
  Shadow shadow_;
  std::optional<Key> key_;
  QImage picture_;
};

// The canvas that `apply` adds; exposed for tests.
class GlassCanvas final : public QWidget {
  Q_OBJECT
 public:
  explicit GlassCanvas(QWidget* box);

  void set(const std::optional<Pane>& pane, const theme::Color& fallback, float radius,
           QWidget* viewport);
  const std::optional<Pane>& pane() const { return pane_; }
  const theme::Color& fallback() const { return fallback_; }
  float radius() const { return radius_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<Pane> pane_;
  theme::Color fallback_;
  float radius_ = 0;
  QPointer<QWidget> viewport_;
};

}  // namespace quorvel::glass

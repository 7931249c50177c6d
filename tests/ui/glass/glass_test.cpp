/*
 * Checks how glass is painted and what the functions that put it on widgets leave behind, by
 * reading pixels back and by looking for child canvases. A Surfaces value carries the palette,
 * whether there is a wallpaper, the full frame and an optional glass frame, and these decide
 * between glass, a solid fill and nothing. The smaller tests use plain one-colour frames, while
 * glass_scene lays real controls over the built-in wallpaper, saves a screenshot and compares
 * colours. The last test draws the same box with Qt's shadow effect and with the cached ShadowView
 * and compares the two pixel by pixel.
 */
#include "ui/glass/glass.h"

#include <gtest/gtest.h>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include "support/screenshot.h"
#include "theme/palette.h"
#include "ui/background/wallpaper.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/hint.h"
#include "ui/widgets/slider.h"

namespace quorvel::glass {
namespace {

using widgets::qcolor;

// A new QImage holds uninitialised pixels, so it has to be filled before anything reads it or
// blends onto it.
QImage solid(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// Looks at direct children only, so a canvas belonging to a nested widget is not taken for the
// box's own. Gives null when the box has none, which the tests use to check that nothing was put
// there.
GlassCanvas* canvas_of(QWidget* box) {
  return box->findChild<GlassCanvas*>(QStringLiteral("glass-canvas"), Qt::FindDirectChildrenOnly);
}

TEST(Glass, OpaqueTintPaintsOnlyTheTint) {
  QImage target(40, 40, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  QPainter painter(&target);
  // The frame is green, so any of it leaking through the opaque tint would shift the sampled
  // colour. The sample is taken in the middle, far from the corners rounded by 6.
  Glass{solid(QSize(8, 8), Qt::green), theme::rgb(0x336699), 6}.paint(painter, QRectF(0, 0, 40, 40),
                                                                      QRectF(0, 0, 40, 40));
  painter.end();
  EXPECT_EQ(target.pixelColor(20, 20), QColor(0x33, 0x66, 0x99));
}

TEST(Glass, TranslucentTintShowsThePictureWhereItLies) {
  // Left half red, right half blue; a square panel over the right half shows blue through it.
  QImage picture = solid(QSize(100, 50), Qt::red);
  for (int y = 0; y < 50; ++y)
    for (int x = 50; x < 100; ++x)
      picture.setPixelColor(x, y, Qt::blue);
  QImage target(100, 50, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  QPainter painter(&target);
  Glass{picture, theme::rgb(0xFFFFFF).opacity(0.2f), 0}.paint(painter, QRectF(60, 10, 30, 30),
                                                              QRectF(0, 0, 100, 50));
  painter.end();
  // The panel covers x 60 to 90 and y 10 to 40, so this is its centre. White at 0.2 over blue
  // gives red 0.2 * 255 = 51 and blue 255, within the limits of 80 and 200. Had the panel shown
  // the red half instead, the two values would be swapped and both checks would fail.
  QColor seen = target.pixelColor(75, 25);
  EXPECT_GT(seen.blue(), 200);
  EXPECT_LT(seen.red(), 80);
  EXPECT_EQ(target.pixelColor(10, 25), QColor(Qt::black));  // outside the bounds: untouched
}

TEST(Surfaces, WhatEachFunctionPuts) {
  theme::Palette p = theme::palette(theme::Theme::Dark);
  QImage full = solid(QSize(64, 36), Qt::darkBlue);
  QImage small = solid(QSize(32, 18), Qt::darkBlue);
  // The three states a window can be in: no wallpaper, a wallpaper with its glass frame ready, and
  // a wallpaper whose glass frame is not there yet. Only the second gives a glass pane.
  Surfaces none{p, false, full, small};
  Surfaces shown{p, true, full, small};
  Surfaces rendering{p, true, full, std::nullopt};
  EXPECT_FALSE(none.glass_pane());
  EXPECT_FALSE(rendering.glass_pane());
  ASSERT_TRUE(shown.glass_pane());
  EXPECT_EQ(shown.glass_pane()->tint, p.surfaces[9].opacity(1.0f));

  QWidget box;
  on_glass(none, &box, 6);
  ASSERT_TRUE(canvas_of(&box));
  EXPECT_FALSE(canvas_of(&box)->pane());
  EXPECT_EQ(canvas_of(&box)->fallback(), p.surfaces[9].opacity(1.0f));  // max(opacity, 0.92)
  on_glass(rendering, &box, 6);  // the glass frame is still rendering: solid fallback
  EXPECT_FALSE(canvas_of(&box)->pane());
  on_glass(shown, &box, 6);
  EXPECT_TRUE(canvas_of(&box)->pane());
  EXPECT_EQ(box.findChildren<GlassCanvas*>().size(), 1);  // updated, not stacked

  theme::Palette clear = p;
  // With the palette's opacity at 0 the tint does not vanish: the sidebar keeps 0.1 of the
  // surface's own alpha and the chrome 0.14.
  clear.opacity = 0;
  QWidget sidebar;
  on_sidebar(Surfaces{clear, true, full, small}, &sidebar, theme::kSidebar);
  ASSERT_TRUE(canvas_of(&sidebar)->pane());
  EXPECT_FLOAT_EQ(canvas_of(&sidebar)->pane()->tint.a, 0.1f * p.surfaces[1].a);
  // The two frames differ in size, 64 by 36 against 32 by 18, so the size tells which one was
  // used: the sidebar takes the full frame and the chrome the small one.
  EXPECT_EQ(canvas_of(&sidebar)->pane()->frame.size(), full.size());
  QWidget chrome;
  on_chrome(Surfaces{clear, true, full, small}, &chrome, theme::kSidebar);
  EXPECT_FLOAT_EQ(canvas_of(&chrome)->pane()->tint.a, 0.14f * p.surfaces[1].a);
  EXPECT_EQ(canvas_of(&chrome)->pane()->frame.size(), small.size());
  EXPECT_TRUE(chrome.graphicsEffect());

  QWidget reading;
  on_reading_glass(none, &reading, true);
  EXPECT_FALSE(canvas_of(&reading));  // no fill at all without a wallpaper
  on_reading_glass(shown, &reading, true);
  ASSERT_TRUE(canvas_of(&reading));
  EXPECT_EQ(canvas_of(&reading)->radius(), 12);
  // Losing the wallpaper must take the canvas away again. The event loop does not turn before the
  // check, so a canvas merely queued for deletion would still be found.
  on_reading_glass(none, &reading, true);
  EXPECT_FALSE(canvas_of(&reading));
}

// The glass panel over the built-in wallpaper, with the four sliders, a switch, buttons and a
// tooltip, as the appearance page would show it.
class Scene final : public QWidget {
 public:
  explicit Scene(QImage backdrop) : backdrop_(std::move(backdrop)) { resize(960, 560); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Cover the window, centred, as the root view places the full frame.
    qreal scale =
        std::max(width() / qreal(backdrop_.width()), height() / qreal(backdrop_.height()));
    // The larger of the two ratios is used, so neither side falls short of the window, and what
    // hangs over is split evenly by the centred origin. A frame of 1440 by 810 in this 960 by 560
    // window would be scaled by max(0.667, 0.691) to about 996 by 560 and start at x = -18.
    QSizeF size(backdrop_.width() * scale, backdrop_.height() * scale);
    painter.drawImage(
        QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size),
        backdrop_);
  }

 private:
  QImage backdrop_;
};

// Builds the scene for one theme and transparency, saves it under the given name and then checks a
// few colours in it. A failed assertion here ends only this function, not the test that called it,
// so nothing should be added after the call that relies on its success.
void glass_scene(theme::Theme theme, std::uint8_t transparency, const char* name) {
  auto picture = background::midnight_forest_dawn();
  ASSERT_TRUE(picture);
  background::Frames frames = background::wallpaper(*picture, 6, 1440);
  // The slider rows keep references to these values, so they are declared before the scene and
  // outlive the widgets in it.
  widgets::SliderValues values{transparency, 6, 14, 80};
  // The palette can only be made after the frames, because it takes their lowest and highest
  // brightness along with the transparency.
  theme::Palette p = theme::palette_in_use(theme, true, frames.brightness.low,
                                           frames.brightness.high, transparency);
  Surfaces surfaces{p, true, frames.full, frames.glass};

  // The scene is on the stack and is the ancestor of the widgets created with new below, so they
  // are deleted with it.
  Scene scene(frames.full);
  auto* sidebar = new QWidget(&scene);
  sidebar->setGeometry(0, 0, 220, 560);
  on_sidebar(surfaces, sidebar, theme::kSidebar);

  auto* panel = new QWidget(&scene);
  panel->setGeometry(280, 60, 560, 300);
  on_glass(surfaces, panel, 12, &scene);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  // Relies on the Slider values being numbered 0 to 3. The callbacks capture slider by value
  // because it ends with each pass, but values by reference so that all four rows change the same
  // settings.
  for (int n = 0; n < 4; ++n) {
    auto slider = static_cast<widgets::Slider>(n);
    auto* row = new widgets::SliderRow(
        slider,
        {[&values, slider] { return widgets::setting(values, slider); },
         [&values, slider](std::uint8_t v) { widgets::set_slider(values, slider, v); }, [] {}},
        panel);
    row->sync(p, 13);
    column->addWidget(row);
  }
  auto* controls = new QHBoxLayout;
  auto* toggle =
      new widgets::Switch(QStringLiteral("wallpaper-switch"), QStringLiteral("Wallpaper"), panel);
  toggle->set_palette(p);
  toggle->set_on(true);
  auto* choose = new widgets::TextButton(QStringLiteral("choose-image"),
                                         QStringLiteral("Choose image"), panel);
  choose->set_palette(p);
  choose->set_primary(true);
  auto* remove = new widgets::TextButton(QStringLiteral("remove-image"),
                                         QStringLiteral("Remove image"), panel);
  remove->set_palette(p);
  auto* off =
      new widgets::TextButton(QStringLiteral("disabled"), QStringLiteral("Disabled"), panel);
  off->set_palette(p);
  off->set_button_enabled(false);
  auto* settings = new widgets::IconButton(QStringLiteral("icon"), 1, icons::Icon::settings,
                                           QStringLiteral("Settings"), panel);
  settings->set_palette(p);
  settings->set_active(true);
  auto* claude = new widgets::IconButton(QStringLiteral("icon"), 2, icons::Icon::claude,
                                         QStringLiteral("Claude"), panel);
  claude->set_palette(p);
  auto* codex = new widgets::IconButton(QStringLiteral("icon"), 3, icons::Icon::codex,
                                        QStringLiteral("Codex"), panel);
  codex->set_palette(p);
  for (QWidget* w :
       std::initializer_list<QWidget*>{toggle, choose, remove, off, settings, claude, codex})
    controls->addWidget(w);
  controls->addStretch(1);
  column->addLayout(controls);

  widgets::HintContent content{
      {{QStringLiteral("Blur"), p.text}, {QStringLiteral("6 px"), p.text_secondary}},
      surfaces.glass_pane(),
      p,
      widgets::hint_text_size(14),
      &scene};
  // Made before the scene is shown, so it appears together with it. A child created after show()
  // would stay hidden until shown itself, and isVisible below would fail.
  auto* hint = new widgets::Hint(content, &scene);
  hint->move(560, 380);
  scene.show();
  testing::save_screenshot(&scene, name);
  EXPECT_EQ(hint->objectName(), QStringLiteral("tooltip"));
  EXPECT_TRUE(hint->isVisible());
  EXPECT_GT(hint->width(), 40);

  // The primary button is filled with the accent; the panel's glass tints what lies beneath it.
  EXPECT_TRUE(testing::colour_near(testing::colour_at(choose, QPoint(4, choose->height() / 2)),
                                   qcolor(p.accent)));
  // This point lies 16 pixels in from the left and bottom edges. That is inside the layout's
  // margin of 20, so no control covers it, and beyond the rounding of 12, so it is pure glass. The
  // same point is read with the panel shown and hidden, and the two colours must differ by more
  // than the tolerance of 10.
  const QPoint corner(16, panel->height() - 16);
  const QColor glassed = testing::colour_at(panel, corner);
  panel->hide();
  EXPECT_FALSE(testing::colour_near(testing::colour_at(panel, corner), glassed, 10));
  panel->show();
}

TEST(GlassScene, DarkOverTheBuiltInWallpaper) {
  glass_scene(theme::Theme::Dark, 45, "glass-dark-over-wallpaper");
}

TEST(GlassScene, LightOverTheBuiltInWallpaper) {
  glass_scene(theme::Theme::Light, 30, "glass-light-over-wallpaper");
}

// The cached shadow of a box inside a window paints what Qt's drop shadow effect painted, and
// follows the box.
TEST(Shadow, LooksAsTheEffectAndFollowsItsBox) {
  const theme::Palette p = theme::palette(theme::Theme::Dark);
  const Shadow shadow{theme::rgba(0x000000cc), QPointF(0, 8), 24};
  struct Row {
    float radius;
    QRect box;
  };
  // The last two are large enough that the middle of their sides is cut from the blur.
  for (const Row& row : {Row{0, QRect(40, 30, 100, 50)}, Row{12, QRect(60, 50, 120, 40)},
                         Row{0, QRect(41, 30, 601, 40)}, Row{12, QRect(60, 51, 520, 413)}}) {
    // Each call of the lambda below points this at the box it has just made, so it refers to the
    // box of the latest scene.
    QWidget* box = nullptr;
    const auto scene = [&](bool cached) {
      auto parent = std::make_unique<QWidget>();
      parent->resize(700, 520);
      // An opaque white ground makes the translucent shadow show up as shades of grey, which can
      // still be compared once the grabs are converted to a format without alpha.
      parent->setAutoFillBackground(true);
      QPalette colours;
      colours.setColor(QPalette::Window, Qt::white);
      parent->setPalette(colours);
      box = new QWidget(parent.get());
      box->setGeometry(row.box);
      apply(std::nullopt, box, p.surfaces[1], row.radius);
      if (cached) {
        set_shadow(box, shadow);
      } else {
        auto* effect = new QGraphicsDropShadowEffect(box);
        effect->setColor(qcolor(shadow.color));
        effect->setOffset(shadow.offset);
        effect->setBlurRadius(shadow.blur);
        box->setGraphicsEffect(effect);
      }
      // A hidden window's children get their move and resize events only once it shows.
      parent->show();
      return parent;
    };
    // The effect scene has to come first: everything after this works on box, which must be the
    // one in the cached scene. Both windows are kept alive until the end of the pass.
    auto effect = scene(false);
    auto cached = scene(true);
    EXPECT_FALSE(box->graphicsEffect());
    auto* view = cached->findChild<ShadowView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->box(), box);
    const QImage a = cached->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = effect->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Holds the largest difference found in any colour channel of any pixel. At most one step out
    // of 255 is allowed, so a single pixel that is further off fails the row.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                          std::abs(qBlue(u) - qBlue(v))});
      }
    EXPECT_LE(worst, 1) << "radius " << row.radius;

    // The picture is made once and kept while nothing changes.
    const qint64 key = view->picture().cacheKey();
    // A picture that is made anew gets another cache key, so an equal key shows it was reused.
    // update() only asks for a repaint; it is the grab that makes the view draw.
    view->update();
    cached->grab();
    EXPECT_EQ(view->picture().cacheKey(), key);
    // For the first row the box goes from (40, 30) to (45, 37). The view then starts at 45 - 24 =
    // 21 across and 37 + 8 - 24 = 21 down, and measures 148 by 98. The window is already showing,
    // so the view must have followed by the time move() returns.
    box->move(box->pos() + QPoint(5, 7));
    // Blurred 24 pixels each way, 8 further down.
    EXPECT_EQ(view->geometry(), QRect(row.box.x() + 5 - 24, row.box.y() + 7 - 16,
                                      row.box.width() + 48, row.box.height() + 48));
    EXPECT_EQ(view->picture().cacheKey(), key);  // moved, not remade
    // A wider box casts a wider shadow, so here the picture must be replaced, unlike after a move.
    box->resize(box->size() + QSize(10, 0));
    EXPECT_NE(view->picture().cacheKey(), key);
    // isHidden is true only for a widget that is hidden itself, not for one that merely sits under
    // a hidden parent, so this shows that the view is hidden and shown along with its box.
    box->hide();
    EXPECT_TRUE(view->isHidden());
    box->show();
    EXPECT_FALSE(view->isHidden());
    // Passing no shadow removes the view from the window at once, so the view pointer must not be
    // used after this.
    set_shadow(box, std::nullopt);
    EXPECT_FALSE(cached->findChild<ShadowView*>());
  }
}

}  // namespace
}  // namespace quorvel::glass

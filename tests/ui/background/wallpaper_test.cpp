/*
 * Checks the picture side of wallpapers without a Backdrop: measured tones, the frames made for
 * display, the drawn landscape and the logo. Flat pictures from filled give results that can be
 * worked out by hand. The landscape is also shown in a label, and the colours on screen are
 * compared with the scaled picture behind it.
 */
#include "ui/background/wallpaper.h"

#include <chrono>

#include <gtest/gtest.h>
#include <QLabel>

#include "support/screenshot.h"

namespace quorvel::background {
namespace {

QImage filled(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGBA8888);
  image.fill(color);
  return image;
}

TEST(Brightness, TonesOfSimplePictures) {
  EXPECT_EQ(brightness(filled(QSize(64, 64), QColor(0, 0, 0, 0))), (Brightness{0, 0}));
  Brightness grey = brightness(filled(QSize(10, 7), QColor(128, 128, 128)));
  EXPECT_FLOAT_EQ(grey.low, 128.0f / 255);
  EXPECT_FLOAT_EQ(grey.high, 128.0f / 255);
  // Top half black, bottom half white: the tones are the two extremes.
  QImage split = filled(QSize(64, 64), QColor(255, 255, 255));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      split.setPixelColor(x, y, QColor(0, 0, 0));
  EXPECT_EQ(brightness(split), (Brightness{0, 1}));
  // A single pixel serves as both the low and the high tone.
  EXPECT_EQ(brightness(filled(QSize(1, 1), QColor(255, 255, 255))), (Brightness{1, 1}));
}

TEST(Wallpaper, FramesAndTheirSizes) {
  Frames big = wallpaper(filled(QSize(2000, 1000), QColor(40, 60, 80)), 0, 1440);
  EXPECT_EQ(big.full.size(), QSize(2000, 1000));
  // 2000 wide goes down to 512, so the height is 1000 × 512 / 2000 = 256.
  EXPECT_EQ(big.glass.size(), QSize(512, 256));
  EXPECT_EQ(big.full.format(), QImage::Format_ARGB32_Premultiplied);
  // Opaque colours pass through the premultiplied format unchanged, as they are multiplied by full
  // alpha.
  EXPECT_EQ(big.full.pixelColor(5, 5), QColor(40, 60, 80));
  Frames small = wallpaper(filled(QSize(300, 200), QColor(40, 60, 80)), 10, 1440);
  EXPECT_EQ(small.glass.size(), QSize(300, 200));  // never scaled up
  // qRgb sets alpha to 255, so this checks both the opacity and the channel order after the change
  // from RGBA.
  EXPECT_EQ(frame(filled(QSize(2, 2), QColor(1, 2, 3))).pixel(0, 0), qRgb(1, 2, 3));
}

TEST(Wallpaper, BuiltInLandscape) {
  auto started = std::chrono::steady_clock::now();
  auto picture = midnight_forest_dawn();
  // The time is only printed, so a slow machine does not fail the test.
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), QSize(3840, 2160));
  EXPECT_EQ(picture->format(), QImage::Format_RGBA8888);
  std::cout << "built-in wallpaper drawn in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  Brightness tones = brightness(*picture);
  EXPECT_LT(tones.low, 0.1f);   // night at the top, dark forest below
  EXPECT_GT(tones.high, 0.4f);  // a bright dawn at the horizon
  QLabel view;
  // Scaled once and used twice, so the label and the expected colours come from the same pixels.
  const QImage scaled = picture->scaled(960, 540, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  view.setPixmap(QPixmap::fromImage(scaled));
  view.resize(960, 540);
  testing::save_screenshot(&view, "built-in-wallpaper");
  // The label shows the whole picture, night sky at the top.
  for (QPoint at : {QPoint(4, 4), QPoint(480, 270), QPoint(955, 535), QPoint(480, 500)})
    EXPECT_TRUE(testing::colour_near(testing::colour_at(&view, at), scaled.pixelColor(at)))
        << at.x();
  EXPECT_LT(testing::colour_at(&view, QPoint(480, 4)).lightness(), 40);
}

TEST(Logo, DrawsTheMarkOnATransparentSquare) {
  const QImage picture = logo();
  EXPECT_EQ(picture.size(), QSize(256, 256));
  EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
  // This point lies in the mark near the bottom edge, while the corner lies outside it.
  EXPECT_EQ(picture.pixelColor(128, 240).alpha(), 255);
}

}  // namespace
}  // namespace quorvel::background

/*
 * Checks the movable square crop of a photo and the 256 × 256 avatar made from it. A CropRegion
 * holds the photo's size, the square's top left corner and the zoom; the side follows from the
 * shorter edge and the zoom. Starting, zooming, moving and clamping are compared with worked
 * numbers. The scaled pixels are compared with ImageMagick's result for the same cut, where that
 * tool is installed.
 */
#include "crop/crop_region.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::crop {
namespace {

namespace fs = std::filesystem;

// Positions may differ by 0.01 because the tables give them rounded to two decimals.
void expect_region(const CropRegion& got, float x, float y, float zoom, const std::string& what) {
  EXPECT_NEAR(got.x, x, 0.01f) << what;
  EXPECT_NEAR(got.y, y, 0.01f) << what;
  EXPECT_NEAR(got.zoom, zoom, 1e-6f) << what;
}

TEST(CropRegion, StartsOnTheCentredSquareOfTheShorterSide) {
  struct Case {
    std::uint32_t width, height;
    float x, y, side;
  };
  // For 3000 × 2000 the side is 2000 and x is (3000 - 2000) / 2 = 500. For 1 × 300, y is 149.5:
  // positions are not rounded to whole pixels.
  const Case cases[] = {
      {3000, 2000, 500, 0, 2000}, {2000, 3000, 0, 500, 2000},
      {512, 512, 0, 0, 512},      {1, 1, 0, 0, 1},
      {1, 300, 0, 149.5f, 1},
  };
  for (const Case& c : cases) {
    const CropRegion region = CropRegion::start(c.width, c.height);
    const std::string what = fmt::format("{}x{}", c.width, c.height);
    expect_region(region, c.x, c.y, 1, what);
    EXPECT_FLOAT_EQ(region.side(), c.side) << what;
  }
}

TEST(CropRegion, ZoomKeepsTheCentreAndStaysInside) {
  struct Case {
    CropRegion before;
    float delta;
    float x, y, zoom;
    const char* what;
  };
  // Zoom 1.25 makes the side 2000 / 1.25 = 1600; around the centre (1500, 1000) the corner is then
  // (700, 200). At the far corner, zoom 1.75 gives a side of 1142.86 and would put x at 1928.57,
  // so it is held at 3000 - 1142.86 = 1857.14.
  const Case cases[] = {
      {{3000, 2000, 500, 0, 1}, 0.25f, 700, 200, 1.25f, "in from the start"},
      {{3000, 2000, 500, 0, 1}, 10, 1250, 750, 4, "in, capped at 4"},
      {{3000, 2000, 1000, 500, 2}, -0.25f, 928.57f, 428.57f, 1.75f, "out around the centre"},
      {{3000, 2000, 2000, 1000, 2}, -0.25f, 1857.14f, 857.14f, 1.75f, "out at the far corner"},
      {{3000, 2000, 0, 0, 2}, -0.25f, 0, 0, 1.75f, "out at the near corner"},
      {{3000, 2000, 500, 0, 1}, -0.25f, 500, 0, 1, "out, held at 1"},
  };
  for (const Case& c : cases) {
    CropRegion region = c.before;
    region.zoom_by(c.delta);
    expect_region(region, c.x, c.y, c.zoom, c.what);
  }
}

TEST(CropRegion, ClampStopsAtEveryEdge) {
  // cx and cy are the corner after clamping. At zoom 1 there are 3000 - 2000 = 1000 pixels of play
  // across and none down, so x = 1200 becomes 1000 and y = 40 becomes 0.
  struct Case {
    float x, y, zoom;
    float cx, cy;
  };
  // 3000 × 2000: side 2000 at zoom 1, 1000 at zoom 2.
  const Case cases[] = {
      {-50, 0, 1, 0, 0},         {1200, 0, 1, 1000, 0}, {500, -3, 1, 500, 0},
      {500, 40, 1, 500, 0},      {-1, -1, 2, 0, 0},     {2500, 1500, 2, 2000, 1000},
      {1000, 500, 2, 1000, 500},
  };
  for (const Case& c : cases) {
    CropRegion region{3000, 2000, c.x, c.y, c.zoom};
    region.clamp();
    expect_region(region, c.cx, c.cy, c.zoom, fmt::format("{},{} at {}", c.x, c.y, c.zoom));
  }
}

TEST(CropRegion, AnArrowMovesTenPreviewPointsAtEveryZoom) {
  for (const float zoom : {1.0f, 1.5f, 2.75f, 4.0f}) {
    // Across a landscape photo and down a portrait one, from the centre.
    for (const bool across : {true, false}) {
      // At zoom 1 a photo leaves room only along its longer edge, so each shape is moved along
      // that one.
      CropRegion region = across ? CropRegion::start(3000, 2000) : CropRegion::start(2000, 3000);
      // zoom_by() adds to the zoom, which starts at 1.
      region.zoom_by(zoom - 1);
      // The 256 points of the preview show one side of the square, so ten points are 10 × side /
      // 256 photo pixels: 78.125 at zoom 1 and about 19.5 at zoom 4.
      const float step = 10 * region.side() / 256;
      CropRegion moved = region;
      // The photo goes left or up: the square goes right or down.
      moved.move_photo(across ? -10 : 0, across ? 0 : -10);
      EXPECT_NEAR(across ? moved.x - region.x : moved.y - region.y, step, 1e-3f) << zoom;
      moved = region;
      moved.move_photo(across ? 10 : 0, across ? 0 : 10);
      EXPECT_NEAR(across ? region.x - moved.x : region.y - moved.y, step, 1e-3f) << zoom;
      // Past the edge the square stays touching it.
      moved = region;
      // Moving the photo far right and down pushes the square towards the top left, where both
      // coordinates must stop at exactly 0.
      moved.move_photo(10'000, 10'000);
      EXPECT_EQ(moved.x, 0) << zoom;
      EXPECT_EQ(moved.y, 0) << zoom;
    }
  }
}

// A photo with fine detail, where filters of other shapes or radii differ, as RGBA.
Rgba photo(std::uint32_t width, std::uint32_t height) {
  Rgba image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red is a smooth ramp that stays below 255 since x is less than width. Green is a fine wave
      // between 28 and 228, so the cast cannot wrap. Blue has hard edges in blocks 3 wide and 5
      // high.
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(255 * x / width);
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.9) * std::cos(y * 0.7));
      p[2] = static_cast<std::uint8_t>(((x / 3 + y / 5) % 2) ? 220 : 40);
      p[3] = 255;
    }
  return image;
}

// The view only points at the pixels, so the image must outlive it. Rows follow each other without
// padding, four bytes per pixel.
RgbaView view(const Rgba& image) {
  return {image.pixels.data(), image.width, image.height, std::size_t{image.width} * 4};
}

TEST(CropRegion, APhotoOfOnePixelStillGivesTheWholeAvatar) {
  // Nearly all filter samples fall outside a photo of one pixel. The colour must still come out
  // exact everywhere, so neither dark edges nor rounding drift are accepted.
  const Rgba pixel{1, 1, {10, 200, 30, 255}};
  const Rgba out = CropRegion::start(1, 1).pixels(view(pixel));
  ASSERT_EQ(out.width, 256u);
  ASSERT_EQ(out.height, 256u);
  for (std::size_t at = 0; at < out.pixels.size(); at += 4)
    ASSERT_EQ((std::vector<std::uint8_t>(out.pixels.begin() + at, out.pixels.begin() + at + 4)),
              (std::vector<std::uint8_t>{10, 200, 30, 255}))
        << at;
}

// Binary PPM stores three bytes per pixel, so the alpha byte is left out.
void write_ppm(const fs::path& path, const Rgba& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (std::size_t at = 0; at < image.pixels.size(); at += 4)
    out.write(reinterpret_cast<const char*>(&image.pixels[at]), 3);
}

std::vector<std::uint8_t> read_ppm(const fs::path& path, std::uint32_t& width,
                                   std::uint32_t& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int depth = 0;
  in >> magic >> width >> height >> depth;
  // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace freely
  // could swallow pixel bytes that happen to look like it.
  in.get();
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return rgb;
}

bool have_convert() {
  // The shell's status is zero only if convert exists and runs; its output is thrown away.
  return std::system("convert -version >/dev/null 2>&1") == 0;
}

// ImageMagick's Lanczos resize of the same cut is the reference.
TEST(CropRegion, PixelsMatchImageMagicksLanczosOfTheSameCut) {
  if (!have_convert())
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  testing::TempHome temp;
  const Rgba image = photo(900, 600);
  const fs::path source = temp.home() / "photo.ppm";
  write_ppm(source, image);
  struct Case {
    CropRegion region;
    const char* geometry;
  };
  // Each geometry is the region in whole pixels: side 600 at zoom 1, 150 at zoom 4 and 240 at zoom
  // 2.5. In the last one, 10.4 and 20.6 become 10 and 21, so pixels() has to round to the nearest
  // pixel to match.
  const Case cases[] = {
      {CropRegion::start(900, 600), "600x600+150+0"},  // shrinking
      {{900, 600, 333, 111, 4}, "150x150+333+111"},    // enlarging
      {{900, 600, 10.4f, 20.6f, 2.5f}, "240x240+10+21"},
  };
  for (const Case& c : cases) {
    const fs::path target = temp.home() / "magick.ppm";
    const std::string command =
        fmt::format("convert '{}' -crop {} +repage -filter Lanczos -resize 256x256! '{}'",
                    source.string(), c.geometry, target.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Starting from zero makes an unreadable result fail the size checks below.
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> theirs = read_ppm(target, width, height);
    ASSERT_EQ(width, 256u);
    ASSERT_EQ(height, 256u);
    const Rgba ours = c.region.pixels(view(image));
    double squares = 0;
    for (std::size_t p = 0; p < std::size_t{256} * 256; ++p)
      for (int k = 0; k < 3; ++k) {
        // Ours has four bytes per pixel and theirs three, hence the two strides; alpha is not
        // compared.
        const double d = double(ours.pixels[p * 4 + k]) - theirs[p * 3 + k];
        squares += d * d;
      }
    const double mse = squares / (256.0 * 256 * 3);
    // Identical images have no error to divide by, so they get 99 directly. The limit of 35 dB
    // below allows a mean square error of about 20.6, or roughly 4.5 levels out of 255.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse);
    EXPECT_GE(psnr, 35) << c.geometry;
  }
}

}  // namespace
}  // namespace quorvel::crop

/*
 * Prepares what the window paints: a full-size frame with an optional blur, a small one blurred
 * further, and the picture's tonal range. It also draws a landscape and the logo. wallpaper works
 * on straight RGBA until the tones are measured and converts to the paint format last. The
 * landscape starts from sky and glow, adds four ridges and then stars; its randomness comes from
 * hashed positions and indices, so it needs no seed or stored state.
 */
#include "ui/background/wallpaper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QPainter>
#include <QSvgRenderer>

#include "ui/background/image.h"
#include "ui/icons/icons.h"

namespace quorvel::background {

QImage frame(const QImage& picture) {
  return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Brightness brightness(const QImage& source) {
  QImage picture = source.format() == QImage::Format_RGBA8888
                       ? source
                       : source.convertToFormat(QImage::Format_RGBA8888);
  const std::int64_t w = picture.width();
  const std::int64_t h = picture.height();
  std::array<int, 1024> values{};
  std::size_t n = 0;
  for (std::int64_t i = 0; i < 32; ++i)
    for (std::int64_t j = 0; j < 32; ++j) {
      // Samples sit at the centres of a 32 × 32 grid: on 64 columns they are 1, 3 and so on up to
      // 63. The last stays below the width for any size from 1 up, but an empty picture has no
      // pixel to read.
      std::int64_t x = w * (2 * i + 1) / 64;
      std::int64_t y = h * (2 * j + 1) / 64;
      const std::uint8_t* p = picture.constScanLine(static_cast<int>(y)) + x * 4;
      int luma = (54 * p[0] + 183 * p[1] + 19 * p[2]) / 256;
      values[n++] = luma * p[3] / 255;
    }
  std::sort(values.begin(), values.end());
  // Twenty samples are passed over at either end, so a few specks of light or dark do not set the
  // range.
  return {static_cast<float>(values[20]) / 255.0f, static_cast<float>(values[1003]) / 255.0f};
}

Frames wallpaper(const QImage& picture, float blur, float extent) {
  const int w = picture.width();
  const int h = picture.height();
  QImage full;
  if (blur > 0) {
    // Converts blur from screen points to picture pixels: 3840 pixels on an extent of 1920 with
    // blur 10 give a sigma of 20. The lower bound of 1 keeps a zero extent from dividing.
    float sigma = static_cast<float>(std::max(w, h)) / std::max(extent, 1.0f) * blur;
    full = fast_blur(picture, sigma);
  } else {
    full = picture.convertToFormat(QImage::Format_RGBA8888).copy();
  }
  // The cap at 1 prevents enlarging. 3840 × 2160 becomes 512 × 288, where the fixed sigma of 2
  // spans as much as 15 pixels of the full picture.
  double s = std::min(512.0 / std::max(w, h), 1.0);
  QSize small(std::max(static_cast<int>(std::lround(s * w)), 1),
              std::max(static_cast<int>(std::lround(s * h)), 1));
  QImage glass = fast_blur(thumbnail(full, small), 2.0f);
  Brightness tones = brightness(full);
  return {frame(full), frame(glass), tones};
}

namespace {

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb hex(std::uint32_t v) {
  return {static_cast<float>((v >> 16) & 0xFF), static_cast<float>((v >> 8) & 0xFF),
          static_cast<float>(v & 0xFF)};
}

// A small integer hash, for stars and dithering that come out the same on every run.
std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

float unit(std::uint32_t x) {
  // 24 bits fit a float exactly, so the result can be 0 but stays below 1.
  return static_cast<float>(hash(x) & 0xFFFFFF) / 16777216.0f;
}

// The sky from the top of the picture (0) to the horizon (1).
Rgb sky(float t) {
  struct Stop {
    float at;
    Rgb color;
  };
  static const std::array<Stop, 6> stops{{{0.00f, hex(0x070B1E)},
                                          {0.30f, hex(0x121A3D)},
                                          {0.55f, hex(0x2C2B5E)},
                                          {0.74f, hex(0x6A4479)},
                                          {0.88f, hex(0xC46E74)},
                                          {1.00f, hex(0xF2A66E)}}};
  if (t <= 0)
    return stops.front().color;
  for (std::size_t i = 1; i < stops.size(); ++i)
    if (t <= stops[i].at) {
      // k runs from 0 to 1 between two stops and is then eased, so the colour changes slowly near
      // a stop and no edge shows there: 0.25 becomes 0.156, while 0.5 stays.
      float k = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      k = k * k * (3 - 2 * k);
      return mix(stops[i - 1].color, stops[i].color, k);
    }
  return stops.back().color;
}

// The height of a ridge line at x (0..1) as a fraction of the picture's height, from summed
// waves; `trees` adds the jagged tops of a forest.
float ridge(float x, float base, float amplitude, float phase, float trees) {
  float y = base;
  // Smaller y is higher up, so subtracting raises the ridge. The wave weights add up to 1, which
  // keeps it within amplitude of base.
  y -= amplitude * (0.55f * std::sin(x * 5.1f + phase) + 0.3f * std::sin(x * 11.7f + phase * 2.3f) +
                    0.15f * std::sin(x * 27.3f + phase * 0.7f));
  if (trees > 0) {
    // Each 22-pixel column of the 3840 holds one triangular tree that peaks in its middle. Its
    // height, 0.4 to 1 times `trees`, depends on the column alone, so both forest layers share the
    // pattern.
    float column = x * 3840.0f / 22.0f;
    float cell = column - std::floor(column);
    float height = 0.4f + 0.6f * unit(static_cast<std::uint32_t>(std::floor(column)) * 7919u + 17u);
    y -= trees * height * (1.0f - std::abs(cell * 2 - 1));
  }
  return y;
}

}  // namespace

Result<QImage> midnight_forest_dawn() {
  constexpr int kWidth = 3840;
  constexpr int kHeight = 2160;
  constexpr float kHorizon = 0.70f;
  QImage picture(kWidth, kHeight, QImage::Format_RGBA8888);
  if (picture.isNull())
    return fail("mnfd.png could not be read: out of memory");

  struct Layer {
    std::vector<float> top;  // in pixels, per column
    Rgb color;
    float haze;  // how much of the horizon glow shows through
  };
  auto layer = [&](float base, float amplitude, float phase, float trees, std::uint32_t color,
                   float haze) {
    Layer out{std::vector<float>(kWidth), hex(color), haze};
    for (int x = 0; x < kWidth; ++x)
      out.top[x] = ridge(static_cast<float>(x) / kWidth, base, amplitude, phase, trees) * kHeight;
    return out;
  };
  // The order is back to front: the pixel loop lets a later ridge paint over earlier ones.
  const std::array<Layer, 4> layers{
      layer(kHorizon + 0.01f, 0.060f, 0.8f, 0.0f, 0x3D2E5E, 0.45f),
      layer(kHorizon + 0.07f, 0.050f, 2.9f, 0.0f, 0x261F45, 0.25f),
      layer(kHorizon + 0.15f, 0.035f, 4.6f, 0.028f, 0x15142C, 0.10f),
      layer(kHorizon + 0.24f, 0.030f, 1.7f, 0.045f, 0x0A0B17, 0.03f),
  };

  const float sun_x = 0.62f * kWidth;
  const float sun_y = (kHorizon + 0.04f) * kHeight;
  const Rgb glow = hex(0xFFC48A);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.scanLine(y);
    const float t = static_cast<float>(y) / (kHorizon * kHeight);
    const Rgb base = sky(t);
    for (int x = 0; x < kWidth; ++x) {
      Rgb c = base;
      // A warm glow where the sun is about to rise.
      float dx = (static_cast<float>(x) - sun_x) / (0.55f * kWidth);
      float dy = (static_cast<float>(y) - sun_y) / (0.30f * kHeight);
      float g = std::exp(-(dx * dx + dy * dy) * 2.2f) * 0.55f;
      c = mix(c, glow, std::min(g, 1.0f));
      for (const Layer& l : layers)
        if (static_cast<float>(y) >= l.top[x]) {
          // depth goes from 0 at the ridge line to 1 at 540 pixels below it, so the glow lies
          // along the edge and fades into the layer's own colour.
          float depth = std::min((static_cast<float>(y) - l.top[x]) / (0.25f * kHeight), 1.0f);
          c = mix(l.color, mix(l.color, glow, l.haze * g * 2.0f), 1.0f - depth);
        }
      // Dithering keeps the long gradients free of bands.
      float noise =
          unit(static_cast<std::uint32_t>(y) * kWidth + static_cast<std::uint32_t>(x)) - 0.5f;
      // One noise value serves all three channels, so the grain varies lightness and leaves the
      // hue nearly alone.
      row[x * 4 + 0] = static_cast<std::uint8_t>(std::clamp(c.r + noise, 0.0f, 255.0f));
      row[x * 4 + 1] = static_cast<std::uint8_t>(std::clamp(c.g + noise, 0.0f, 255.0f));
      row[x * 4 + 2] = static_cast<std::uint8_t>(std::clamp(c.b + noise, 0.0f, 255.0f));
      row[x * 4 + 3] = 255;
    }
  }

  // Stars, fading toward the horizon.
  for (std::uint32_t i = 0; i < 900; ++i) {
    int x = static_cast<int>(unit(i * 3 + 1) * kWidth);
    float fy = unit(i * 3 + 2);
    // Squaring crowds the stars toward the top. fy stays below 0.595 of the height while the
    // highest ridge can reach 0.65, so stars drawn after the hills do not land on them; keep that
    // gap when changing either.
    fy = fy * fy * kHorizon * 0.85f;
    int y = static_cast<int>(fy * kHeight);
    float light = (0.25f + 0.75f * unit(i * 3 + 3)) * (1.0f - fy / (kHorizon * 0.85f));
    int radius = unit(i * 7 + 5) > 0.93f ? 2 : 1;
    for (int oy = -radius; oy <= radius; ++oy)
      for (int ox = -radius; ox <= radius; ++ox) {
        int px = x + ox, py = y + oy;
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight)
          continue;
        // At radius 1 the centre gets 1, the sides 0.33 and the corners 0.06. At radius 2 the
        // corners would go negative, hence the floor at 0.
        float fall = std::max(0.0f, 1.0f - std::sqrt(static_cast<float>(ox * ox + oy * oy)) /
                                               (static_cast<float>(radius) + 0.5f));
        std::uint8_t* p = picture.scanLine(py) + px * 4;
        for (int ch = 0; ch < 3; ++ch)
          p[ch] =
              static_cast<std::uint8_t>(std::min(255.0f, p[ch] + (235.0f - p[ch]) * light * fall));
      }
  }
  return picture;
}

QImage logo() {
  QSvgRenderer renderer(icons::logo_document());
  if (!renderer.isValid()) {
    std::fputs("the bundled Quorvel logo must be a valid PNG\n", stderr);
    std::abort();
  }
  QImage out(256, 256, QImage::Format_RGBA8888);
  // A new QImage holds uninitialised memory, which would show around the drawing.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  return frame(out);
}

}  // namespace quorvel::background

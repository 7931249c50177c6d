/*
 * Keeps a square selection on a photo and turns it into a fixed-size avatar. The selection lives
 * in fractional photo pixels; zooming and dragging change it and then clamp it back inside the
 * photo. Only pixels() rounds it to whole pixels, and it hands that part of the image to
 * lanczos3() as a view without copying. The resampler builds one weight table per axis, filters
 * vertically into floats, then horizontally into bytes.
 */
#include "crop/crop_region.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::crop {

namespace {

constexpr double kRadius = 3.0;

// The limit at zero is 1; without the test the division would be 0 / 0.
double sinc(double x) {
  if (x == 0.0)
    return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// A sinc faded out by a second, three times wider sinc, which reaches zero just where the filter
// is cut off.
double lanczos(double x) {
  return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0;
}

// Each target index's first source index and its normalised weights, `taps` of them (unused
// ones zero). When shrinking, the filter widens by the scale, so every source pixel counts.
struct Weights {
  std::vector<std::uint32_t> first;
  std::vector<float> weights;
  std::uint32_t taps = 0;
};

// Both sizes must be above zero. Shrinking 512 to 256 gives scale 2, support 6 and 14 taps. Target
// 0 then has its centre at 1.0 and uses source pixels 0 to 6, and its other 7 weights stay zero.
// When enlarging, scale stays 1 and support 3.
Weights weights(std::uint32_t source, std::uint32_t target) {
  const double factor = static_cast<double>(target) / source;
  const double scale = std::max(1.0 / factor, 1.0);
  const double support = kRadius * scale;
  Weights out;
  // The window spans at most 2 × support rounded up, so each row has two places to spare.
  out.taps = static_cast<std::uint32_t>(std::ceil(2 * support)) + 2;
  out.first.resize(target);
  out.weights.assign(static_cast<std::size_t>(target) * out.taps, 0.0f);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel i covers i to i + 1, so its middle is i + 0.5; dividing by factor carries that into
    // source coordinates.
    const double centre = (i + 0.5) / factor;
    // Adding 0.5 before rounding down selects source pixels by their own middles, j + 0.5, rather
    // than by their left edges. stop is exclusive.
    const auto start = static_cast<std::int64_t>(std::max(std::floor(centre - support + 0.5), 0.0));
    const auto stop = std::min(static_cast<std::int64_t>(std::floor(centre + support + 0.5)),
                               static_cast<std::int64_t>(source));
    const std::int64_t count =
        std::min<std::int64_t>(std::max<std::int64_t>(stop - start, 1), out.taps);
    // Moves the window left if needed, so that first + count never passes the end of the source.
    const std::int64_t first = std::min<std::int64_t>(start, source - count);
    double sum = 0;
    std::vector<double> row(static_cast<std::size_t>(count));
    for (std::int64_t j = 0; j < count; ++j) {
      row[static_cast<std::size_t>(j)] = lanczos((first + j + 0.5 - centre) / scale);
      sum += row[static_cast<std::size_t>(j)];
    }
    out.first[i] = static_cast<std::uint32_t>(first);
    float* w = &out.weights[static_cast<std::size_t>(i) * out.taps];
    for (std::int64_t j = 0; j < count; ++j)
      w[j] = static_cast<float>(sum != 0 ? row[static_cast<std::size_t>(j)] / sum : 1.0 / count);
  }
  return out;
}

// The filter has negative weights, so sums near sharp edges can fall below 0 or exceed 255;
// without the clamp they would wrap around in the cast.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// out += weight × in, element by element: the resampler's hot loop. The bytes never overlap the
// sums, and blocks of a fixed length let the compiler vectorise it at -O2.
void accumulate(float* __restrict out, const std::uint8_t* __restrict in, std::size_t count,
                float weight) {
  constexpr std::size_t kBlock = 16;
  std::size_t k = 0;
  for (; k + kBlock <= count; k += kBlock)
    for (std::size_t i = 0; i < kBlock; ++i)
      out[k + i] += weight * static_cast<float>(in[k + i]);
  // Takes what is left after the whole blocks: a row of 10 pixels has 40 bytes, two blocks of 16
  // and 8 here.
  for (; k < count; ++k)
    out[k] += weight * static_cast<float>(in[k]);
}

// Rounds halves away from zero.
std::int64_t rounded(double value) {
  return static_cast<std::int64_t>(std::round(value));
}

}  // namespace

// A 400 × 300 photo gives a side of 300 at x 50, y 0. The subtractions cannot wrap, because m is
// the smaller of the two sizes.
CropRegion CropRegion::start(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t m = std::min(width, height);
  return CropRegion{width, height, (width - m) / 2.0f, (height - m) / 2.0f, 1.0f};
}

float CropRegion::side_at(float at) const {
  return std::max(static_cast<float>(std::min(width, height)) / at, 1.0f);
}

// The upper bound is applied last and depends on the side, so this has to run after each change of
// zoom as well as of position. At zoom 2 on 400 × 300 the side is 150, so x ends at 250 and y at
// 150 at most.
void CropRegion::clamp() {
  const float s = side();
  x = std::min(std::max(x, 0.0f), static_cast<float>(width) - s);
  y = std::min(std::max(y, 0.0f), static_cast<float>(height) - s);
}

void CropRegion::zoom_by(float delta) {
  // Measured before zoom changes, as half the difference in sides is what keeps the centre. Going
  // from zoom 1 to 2 on 400 × 300 shrinks the side from 300 to 150, so x moves from 50 to 125 and
  // y from 0 to 75; the centre stays at (200, 150).
  const float before = side();
  zoom = std::min(std::max(zoom + delta, kMinZoom), kMaxZoom);
  const float shift = (before - side()) / 2;
  x += shift;
  y += shift;
  clamp();
}

void CropRegion::move_photo(float dx, float dy) {
  // Photo pixels per preview point. With a side of 300, a drag of 64 points moves the square by 75
  // pixels.
  const float per_point = side() / kPreviewSide;
  x -= dx * per_point;
  y -= dy * per_point;
  clamp();
}

// The image may differ in size from width and height: the cut is limited by both, so no pixel
// outside the image is read.
Rgba CropRegion::pixels(const RgbaView& image) const {
  const std::int64_t shorter = std::max<std::int64_t>(std::min(width, height), 1);
  const std::int64_t side_px = std::clamp<std::int64_t>(rounded(side()), 1, shorter);
  // Rounds the position, then pulls it back so that the rounded side still fits the photo and at
  // least one pixel lies in the image. The last maximum covers an empty image, where the bound is
  // -1.
  auto edge = [&](float at, std::uint32_t extent, std::uint32_t image_extent) {
    std::int64_t e = std::max<std::int64_t>(rounded(at), 0);
    e = std::min<std::int64_t>(e, static_cast<std::int64_t>(extent) - side_px);
    e = std::min<std::int64_t>(e, static_cast<std::int64_t>(image_extent) - 1);
    return std::max<std::int64_t>(e, 0);
  };
  const std::int64_t left = edge(x, width, image.width);
  const std::int64_t top = edge(y, height, image.height);
  const auto cut_width = static_cast<std::uint32_t>(
      std::max<std::int64_t>(std::min<std::int64_t>(side_px, image.width - left), 0));
  const auto cut_height = static_cast<std::uint32_t>(
      std::max<std::int64_t>(std::min<std::int64_t>(side_px, image.height - top), 0));
  // Reached only for an image without width or height; the answer is a fully transparent avatar of
  // the usual size.
  if (cut_width == 0 || cut_height == 0)
    return Rgba{kAvatarSide, kAvatarSide,
                std::vector<std::uint8_t>(std::size_t{kAvatarSide} * kAvatarSide * 4, 0)};
  // Points into the caller's pixels and keeps their stride, so rows of the cut are still found in
  // the full image.
  const RgbaView cut{image.data + static_cast<std::size_t>(top) * image.stride +
                         static_cast<std::size_t>(left) * 4,
                     cut_width, cut_height, image.stride};
  return lanczos3(cut, kAvatarSide, kAvatarSide);
}

Rgba lanczos3(const RgbaView& image, std::uint32_t width, std::uint32_t height) {
  const Weights rows = weights(image.height, height);
  const Weights columns = weights(image.width, width);
  // Values in one row, four per pixel, without any padding that the stride may include.
  const std::size_t line = static_cast<std::size_t>(image.width) * 4;

  // Down the columns first, straight from the bytes: the inner loop runs along a whole row.
  std::vector<float> between(line * height, 0.0f);
  for (std::uint32_t i = 0; i < height; ++i) {
    float* out = &between[line * i];
    const float* w = &rows.weights[static_cast<std::size_t>(i) * rows.taps];
    for (std::uint32_t t = 0; t < rows.taps; ++t) {
      const std::uint32_t source = rows.first[i] + t;
      // Skips the unused taps at the end of a weight row, and so never reads a row past the image.
      if (w[t] == 0.0f || source >= image.height)
        continue;
      accumulate(out, image.data + static_cast<std::size_t>(source) * image.stride, line, w[t]);
    }
  }

  Rgba result{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t i = 0; i < height; ++i) {
    const float* in = &between[line * i];
    std::uint8_t* out = &result.pixels[std::size_t{width} * 4 * i];
    for (std::uint32_t j = 0; j < width; ++j) {
      const float* w = &columns.weights[static_cast<std::size_t>(j) * columns.taps];
      float sum[4] = {0, 0, 0, 0};
      for (std::uint32_t t = 0; t < columns.taps; ++t) {
        const std::uint32_t source = columns.first[j] + t;
        // Source only grows with t, so nothing after this point can be inside the row either.
        if (source >= image.width)
          break;
        const float* pixel = in + static_cast<std::size_t>(source) * 4;
        for (int c = 0; c < 4; ++c)
          sum[c] += w[t] * pixel[c];
      }
      // The only rounding in both passes: between keeps fractions and values outside 0 to 255, so
      // errors do not build up.
      for (int c = 0; c < 4; ++c)
        out[static_cast<std::size_t>(j) * 4 + c] = to_byte(sum[c]);
    }
  }
  return result;
}

}  // namespace quorvel::crop

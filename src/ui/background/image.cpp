/*
 * Shrinks and blurs RGBA pictures with integer averages. A blur turns sigma into three odd box
 * widths and runs a row pass and a column pass for each, going back and forth between two images
 * so that the result ends in the first. Both passes keep a running sum per channel, so moving on
 * by a pixel costs one addition and one subtraction whatever the radius. Shrinking gathers source
 * pixels into per-column totals for each target row.
 */
#include "ui/background/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel::background {

namespace {

QImage rgba(const QImage& picture) {
  return picture.format() == QImage::Format_RGBA8888
             ? picture
             : picture.convertToFormat(QImage::Format_RGBA8888);
}

// Box widths for `passes` box blurs that together approximate a Gaussian of `sigma`.
std::vector<int> boxes_for_gauss(float sigma, int passes) {
  double n = passes;
  // Widths must be odd to centre on a pixel. For sigma 2 and three passes, ideal is 4.12, so lower
  // drops from 4 to 3 and upper is 5; m_ideal is 1.5, rounded to 2, which gives widths 3, 3 and 5.
  double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0)
    --lower;
  int upper = lower + 2;
  double m_ideal =
      (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4.0);
  int m = static_cast<int>(std::lround(m_ideal));
  std::vector<int> sizes;
  for (int i = 0; i < passes; ++i)
    sizes.push_back(i < m ? lower : upper);
  return sizes;
}

// One horizontal box pass of radius r over every row, from `in` to `out`.
void box_rows(const QImage& in, QImage& out, int r) {
  const int w = in.width();
  const int h = in.height();
  const int d = 2 * r + 1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = in.constScanLine(y);
    std::uint8_t* dst = out.scanLine(y);
    std::array<int, 4> sum{};
    // The first window is centred on pixel 0, and the edge pixel stands in for those outside: at r
    // = 1 the sum is twice pixel 0 plus pixel 1.
    for (int k = -r; k <= r; ++k) {
      int x = std::clamp(k, 0, w - 1);
      for (int c = 0; c < 4; ++c)
        sum[c] += src[x * 4 + c];
    }
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c)
        dst[x * 4 + c] = static_cast<std::uint8_t>((sum[c] + d / 2) / d);
      int add = std::min(x + r + 1, w - 1);
      int sub = std::max(x - r, 0);
      for (int c = 0; c < 4; ++c)
        sum[c] += src[add * 4 + c] - src[sub * 4 + c];
    }
  }
}

// One vertical box pass, streaming rows so that memory is read in order.
void box_columns(const QImage& in, QImage& out, int r) {
  const int w = in.width();
  const int h = in.height();
  const int d = 2 * r + 1;
  const int n = w * 4;
  std::vector<int> sum(static_cast<std::size_t>(n), 0);
  for (int k = -r; k <= r; ++k) {
    const std::uint8_t* row = in.constScanLine(std::clamp(k, 0, h - 1));
    for (int i = 0; i < n; ++i)
      sum[i] += row[i];
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = out.scanLine(y);
    for (int i = 0; i < n; ++i)
      dst[i] = static_cast<std::uint8_t>((sum[i] + d / 2) / d);
    const std::uint8_t* add = in.constScanLine(std::min(y + r + 1, h - 1));
    const std::uint8_t* sub = in.constScanLine(std::max(y - r, 0));
    for (int i = 0; i < n; ++i)
      sum[i] += add[i] - sub[i];
  }
}

}  // namespace

QSize fit_within(QSize size, int bound) {
  // The tighter side decides: 4000 × 3000 into 1024 has a ratio of 0.256 and gives 1024 × 768.
  // Both sides must be above zero.
  double ratio = std::min(static_cast<double>(bound) / size.width(),
                          static_cast<double>(bound) / size.height());
  return {std::max(static_cast<int>(std::lround(size.width() * ratio)), 1),
          std::max(static_cast<int>(std::lround(size.height() * ratio)), 1)};
}

QImage thumbnail(const QImage& source, QSize target) {
  QImage picture = rgba(source);
  const int sw = picture.width();
  const int sh = picture.height();
  const int tw = target.width();
  const int th = target.height();
  // When enlarging, averaging would leave target pixels without any source, so Qt interpolates
  // instead.
  if (tw > sw || th > sh)
    return picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out(tw, th, QImage::Format_RGBA8888);
  // Column x of the source adds to target column map[x].
  std::vector<int> map(static_cast<std::size_t>(sw));
  std::vector<int> count_x(static_cast<std::size_t>(tw), 0);
  for (int x = 0; x < sw; ++x) {
    // With 5 source and 2 target columns the map is 0, 0, 0, 1, 1 and the counts are 3 and 2, used
    // as divisors below.
    map[x] = std::min(static_cast<int>(static_cast<std::int64_t>(x) * tw / sw), tw - 1);
    ++count_x[map[x]];
  }
  std::vector<std::uint64_t> acc(static_cast<std::size_t>(tw) * 4);
  int sy = 0;
  for (int ty = 0; ty < th; ++ty) {
    std::fill(acc.begin(), acc.end(), 0);
    // sy carries on between target rows, so no source row is read twice: 5 rows into 2 end at 2,
    // then at 5.
    int end = ty == th - 1 ? sh : static_cast<int>(static_cast<std::int64_t>(ty + 1) * sh / th);
    int rows = 0;
    for (; sy < end; ++sy, ++rows) {
      const std::uint8_t* src = picture.constScanLine(sy);
      for (int x = 0; x < sw; ++x)
        for (int c = 0; c < 4; ++c)
          acc[map[x] * 4 + c] += src[x * 4 + c];
    }
    std::uint8_t* dst = out.scanLine(ty);
    for (int x = 0; x < tw; ++x) {
      std::uint64_t n = static_cast<std::uint64_t>(std::max(rows, 1)) * std::max(count_x[x], 1);
      for (int c = 0; c < 4; ++c)
        dst[x * 4 + c] = static_cast<std::uint8_t>((acc[x * 4 + c] + n / 2) / n);
    }
  }
  return out;
}

QImage fast_blur(const QImage& source, float sigma) {
  QImage a = rgba(source).copy();
  if (sigma <= 0 || a.isNull())
    return a;
  QImage b(a.size(), QImage::Format_RGBA8888);
  for (int size : boxes_for_gauss(sigma, 3)) {
    int r = (size - 1) / 2;
    // A width of 1 changes nothing. At sigma 0.3 all three passes are skipped and the copy comes
    // back as it was.
    if (r <= 0)
      continue;
    box_rows(a, b, r);
    box_columns(b, a, r);
  }
  return a;
}

}  // namespace quorvel::background

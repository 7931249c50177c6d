// Applying the avatar crop of a 6000 × 4000 photo at zoom 1: the cut, the Lanczos resampling to
// 256 × 256 and the PNG, beside ImageMagick's `convert -limit thread 1` of the same cut from a
// PPM file in the same run. Both sides are CPU time, so the figures hold on a busy machine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryFile>

#include "app/profile/profile.h"
#include "support.h"

namespace {

// CPU time of the finished child processes, in milliseconds: the peer's side of the figure.
double children_ms() {
  // RUSAGE_CHILDREN covers only children that have ended and been waited for. `std::system` waits
  // for its shell, so the difference between two readings around a call is the CPU time of that
  // one command, user and system time added together.
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. Seven values give
// index 3, the true middle; an even number gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the application object, which picks its platform plugin while it is
  // constructed. No display is needed then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const bool small = quorvel::bench::smoke();
  const int width = small ? 600 : 6000;
  const int height = small ? 400 : 4000;
  // This format stores the bytes as R, G, B, A on every machine, which both the fill below and the
  // PPM writer depend on.
  QImage photo(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y) {
    auto* line = photo.scanLine(y);
    for (int x = 0; x < width; ++x) {
      // A red ramp from left to right: at x = 5999 of 6000 it gives 254, so the cast never wraps.
      line[x * 4 + 0] = static_cast<uchar>(x * 255 / width);
      // The waves swing at most 100 around 128, so green stays between 28 and 228 and fits a byte.
      line[x * 4 + 1] = static_cast<uchar>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
      // A checkerboard of 97 × 61 pixel tiles, whose hard edges give the resampling and the PNG
      // more to do than a smooth ramp.
      line[x * 4 + 2] = static_cast<uchar>(((x / 97 + y / 61) % 2) ? 210 : 50);
      line[x * 4 + 3] = 255;
    }
  }
  const auto region = quorvel::crop::CropRegion::start(static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height));
  const int rounds = quorvel::bench::rounds(7);

  std::vector<double> ours;
  for (int i = 0; i < rounds; ++i) {
    const double start = quorvel::bench::cpu_ms();
    auto made = quorvel::app::profile::write_crop(region, photo);
    // The sample is taken before the result is checked, and `made` lives until the end of the
    // round, so freeing it is not timed.
    ours.push_back(quorvel::bench::cpu_ms() - start);
    if (!made) {
      std::fprintf(stderr, "crop failed: %s\n", made.error().text().c_str());
      return 1;
    }
  }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "quorvel-crop-bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path ppm = folder / "photo.ppm";
  {
    // The enclosing block closes the stream, so the whole file is written out before `convert`
    // reads it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
      const auto* line = photo.constScanLine(y);
      // Three of every four bytes are written, since a P6 file has no alpha.
      for (int x = 0; x < width; ++x)
        out.write(reinterpret_cast<const char*>(line + x * 4), 3);
    }
  }
  // The largest centred square. At 6000 × 4000 the cut is 4000x4000+1000+0; the vertical offset
  // can be 0 because the height is the shorter side. The `!` forces exactly 256 × 256.
  const int side = std::min(width, height);
  const std::string command = fmt::format(
      "convert -limit thread 1 '{}' -crop {}x{}+{}+0 +repage -filter Lanczos -resize 256x256! "
      "'{}'",
      ppm.string(), side, side, (width - side) / 2, (folder / "magick.png").string());
  std::vector<double> theirs;
  // The probe runs outside the timed readings, so its CPU time is not counted.
  bool magick = std::system("convert -version >/dev/null 2>&1") == 0;
  for (int i = 0; magick && i < rounds; ++i) {
    const double start = children_ms();
    // A failed run clears the flag, which ends the loop and drops the comparison below.
    magick = std::system(command.c_str()) == 0;
    theirs.push_back(children_ms() - start);
  }
  std::filesystem::remove_all(folder);

  const double mine = median(ours);
  std::printf(
      "avatar crop %dx%d at zoom 1 -> 256x256 PNG: %.1f ms CPU (median of %d, target < 300)\n",
      width, height, mine, rounds);
  if (magick && !theirs.empty()) {
    const double other = median(theirs);
    std::printf(
        "convert -limit thread 1 from PPM, same cut: %.1f ms CPU; ratio ours/convert %.2f "
        "(target <= 1.5)\n",
        other, mine / other);
  } else {
    std::printf("convert is not installed: no comparison\n");
  }
  // Only our own time decides the exit code; the ratio is just printed, and a smoke run does not
  // fail on time.
  return !small && mine >= 300 ? 1 : 0;
}

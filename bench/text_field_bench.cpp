// Typing into and opening a 5 MB, 100,000-line document in the document editor and in the
// wrapping prose editor, with the re-layout and paint of the visible rows that each keystroke
// costs; then one word of 300 KB in the chat composer. Prints milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "ui/assets/fonts.h"
#include "ui/text_field/field_widget.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::text_field::FieldWidget;
using quorvel::text_field::Modes;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the resident size from Linux's process status file, and gives 0 where the file or the
// entry is absent.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    // Drops the rest of the line, so that the next word read is again the name at the start of a
    // line.
    std::getline(status, key);
  }
  return 0;
}

std::string document() {
  std::string text;
  text.reserve(5'100'000);
  for (int i = 0; i < 100'000; ++i) {
    const std::size_t line = text.size();
    text += "  let v" + std::to_string(i) + " = f(a, b, c); // note";
    // Pads each line to 49 bytes before its line break. The longest unpadded line has 34, so all
    // lines come to 50 bytes and the text to exactly 5,000,000, within the space reserved.
    while (text.size() - line < 49)
      text += '.';
    text += '\n';
  }
  return text;
}

// render draws into the image before it returns, so the widget need not be shown and the timing
// includes the painting.
void paint(FieldWidget& w, QImage& image) {
  QPainter p(&image);
  w.render(&p);
}

void run(const char* name, Modes modes, const std::string& text) {
  std::printf("%s\n", name);
  // Taken before the field exists, so that the later difference covers the field, its caches, its
  // undo history and the image.
  const long before = rss_kb();
  auto start = Clock::now();
  auto w = std::make_unique<FieldWidget>(modes);
  w->resize(900, 700);
  w->field().set_value(text);
  QImage image(900, 700, QImage::Format_ARGB32_Premultiplied);
  paint(*w, image);
  std::printf("  open to first paint: %.2f ms\n", ms(Clock::now() - start));

  // Moving the cursor and painting there happen before the timing, so the first key does not pay
  // for the jump. Each sample is one inserted character and the paint after it.
  const auto type = [&](std::size_t at, const char* label) {
    w->field().move_cursor(at, false);
    paint(*w, image);
    constexpr int kKeys = 500;
    std::vector<double> keys;
    for (int i = 0; i < kKeys; ++i) {
      const auto one = Clock::now();
      w->field().type_text("x");
      paint(*w, image);
      keys.push_back(ms(Clock::now() - one));
    }
    double total = 0;
    for (double k : keys)
      total += k;
    // Sorting lets the figures be read by index: of 500 keys, the median is at 250 and the 99th
    // percentile at 495.
    std::sort(keys.begin(), keys.end());
    std::printf("  typing at the %s: mean %.3f ms, median %.3f, 99th %.3f, worst %.3f ms\n", label,
                total / kKeys, keys[kKeys / 2], keys[kKeys * 99 / 100], keys.back());
  };
  // The document ends with a line break, so these keys go onto an empty last line. The size is
  // read again for the next call: with 500 bytes added, the middle is 2,500,250.
  type(w->field().text().size(), "end");
  type(w->field().text().size() / 2, "middle");
  const long after = rss_kb();
  std::printf(
      "  memory: %.1f MB resident for the field (%.1fx the text), layout cache %.1f KB, "
      "undo %.1f KB, %zu lines shaped\n",
      (after - before) / 1024.0, (after - before) * 1024.0 / static_cast<double>(text.size()),
      w->cache_bytes() / 1024.0, w->field().history().bytes() / 1024.0, w->shaped_lines());
}

// One word without a space, as pasted from a log or a blob, in a field the size of the chat
// composer: opening it, then a few keys typed at its end and in its middle.
void long_word(std::size_t bytes) {
  std::printf("chat composer, one word of %zu bytes\n", bytes);
  auto start = Clock::now();
  auto w = std::make_unique<FieldWidget>(Modes{.multiline = true});
  w->resize(700, 148);
  w->field().set_value(std::string(bytes, 'x'));
  QImage image(700, 148, QImage::Format_ARGB32_Premultiplied);
  paint(*w, image);
  std::printf("  open to first paint: %.2f ms\n", ms(Clock::now() - start));
  // The text is one-byte characters, so a byte count is also a cursor position: 300,000 for the
  // end, then 150,000 for the middle.
  for (const auto& [at, label] : {std::pair{bytes, "end"}, std::pair{bytes / 2, "middle"}}) {
    w->field().move_cursor(at, false);
    paint(*w, image);
    constexpr int kKeys = 20;
    std::vector<double> keys;
    // The counter is cumulative, so its value is taken after the positioning paint. The difference
    // over 20 keys, in whole-number division, gives the characters shaped for one key.
    const std::size_t shaped = w->shaped_units();
    for (int i = 0; i < kKeys; ++i) {
      const auto one = Clock::now();
      w->field().type_text("y");
      paint(*w, image);
      keys.push_back(ms(Clock::now() - one));
    }
    std::sort(keys.begin(), keys.end());
    std::printf("  typing at the %s: median %.3f ms, worst %.3f ms, %zu characters shaped a key\n",
                label, keys[kKeys / 2], keys.back(), (w->shaped_units() - shaped) / kKeys);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform variable must be set before this object is made, and fonts can be registered only
  // once it exists.
  QApplication app(argc, argv);
  quorvel::assets::register_fonts();
  const std::string text = document();
  std::printf("document: %zu bytes, 100000 lines, a 900x700 field\n", text.size());
  run("document editor", {.editor = true}, text);
  run("prose editor, wrapping", {.editor = true, .prose = true, .wrap = true}, text);
  long_word(300'000);
  return 0;
}

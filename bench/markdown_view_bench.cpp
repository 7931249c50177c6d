// Parsing and laying out a 200 KB agent message in the painted message view, then showing it again
// unchanged (the layout kept) and painting one window's worth of it; then a message that is one
// word of 1 MB. Prints milliseconds of the thread's CPU time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "markdown/json.h"
#include "support.h"
#include "syntax/fence_cache.h"
#include "ui/assets/fonts.h"
#include "ui/markdown/message_view.h"

namespace {

// Thread CPU time: the figures hold on a machine that other jobs keep busy.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec));
  }
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A long answer of the usual mix: prose with inline styles, lists, a table and code.
std::string message(std::size_t bytes) {
  std::string text;
  for (int section = 0; text.size() < bytes; ++section) {
    const std::string n = std::to_string(section);
    text += "## Step " + n + ": reading the configuration\n\n";
    text += "The loader in `src/config/load_" + n +
            ".cpp` reads **every** key once, keeps *unknown* ones for the round trip and "
            "reports ~~errors~~ problems with their line, as described in "
            "[the notes](https://example.com/notes/" +
            n +
            "). Nothing here blocks the main thread; the file is read on the background "
            "executor and the result arrives through a weak handle.\n\n";
    text +=
        "- parse the header\n- check the version\n  - reject newer files\n  - [x] keep "
        "older ones\n- report what was skipped\n\n";
    text +=
        "| Key | Type | Default |\n|:--|:-:|--:|\n| width | number | 640 |\n| theme | text "
        "| dark |\n\n";
    text += "```cpp\nint load_" + n +
            "(const Path& path) {\n  auto file = open(path);  // may fail\n  if (!file)\n    "
            "return -1;\n  return parse(*file, Options{.strict = true});\n}\n```\n\n";
    text += "> Note: a file that cannot be read is set aside before a later save.\n\n";
  }
  return text;
}

// cmark-gfm alone, parse and HTML, with the extensions the messages use: the yardstick.
void cmark_html(const std::string& text) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* html =
      cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  quorvel::assets::register_fonts();
  const std::string a = message(200'000);
  // Different from its first byte, so that every set is a whole parse, not a streamed one.
  const std::string b = "One more line.\n\n" + a;
  std::printf("message: %zu bytes\n", a.size());

  // "--profile N": only the view's parse and layout of the long answer, N times, for a profiler
  // or a count of instructions; "--profile-cmark N" the same of cmark-gfm's parse and HTML.
  if (argc > 2 && std::string_view(argv[1]) == "--profile-cmark") {
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
      cmark_html(i % 2 == 0 ? a : b);
    return 0;
  }
  if (argc > 2 && std::string_view(argv[1]) == "--profile") {
    quorvel::markdown_view::MessageView view;
    view.resize(900, 700);
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
      view.set_text(i % 2 == 0 ? a : b);
      (void)view.heightForWidth(900);
      QApplication::processEvents();
    }
    return 0;
  }

  {
    // The parts apart, each the median of a few runs (the first run warms the caches).
    const auto colors =
        quorvel::markdown_view::colors(quorvel::theme::palette(quorvel::theme::Theme::Dark));
    std::vector<double> parsed, listed, laid;
    for (int i = 0, n = quorvel::bench::rounds(7); i < n; ++i) {
      auto t = Clock::now();
      auto nodes = quorvel::markdown::json::parse_chat(a);
      parsed.push_back(ms(Clock::now() - t));
      t = Clock::now();
      auto blocks = quorvel::markdown::text_blocks(nodes);
      listed.push_back(ms(Clock::now() - t));
      t = Clock::now();
      quorvel::markdown_view::MessageLayout l(nodes, blocks, {}, colors, 900);
      laid.push_back(ms(Clock::now() - t));
    }
    std::printf("parse_chat: %.2f ms, text_blocks: %.2f ms, layout alone: %.2f ms (medians)\n",
                median(parsed), median(listed), median(laid));
  }
  constexpr int kWidth = 900;
  // The first run is reported apart, so a smoke run makes two.
  const int runs = 1 + quorvel::bench::rounds(20);
  auto fences = std::make_shared<quorvel::syntax::FenceCache>();
  quorvel::markdown_view::MessageView view;
  view.set_options({.fences = fences});
  view.resize(kWidth, 700);

  std::vector<double> layout;
  std::vector<double> released;
  std::vector<double> cmark;
  for (int i = 0; i < runs; ++i) {
    const auto yardstick = Clock::now();
    cmark_html(i % 2 == 0 ? a : b);
    cmark.push_back(ms(Clock::now() - yardstick));
    const auto start = Clock::now();
    view.set_text(i % 2 == 0 ? a : b);
    const int height = view.heightForWidth(kWidth);
    layout.push_back(ms(Clock::now() - start));
    // The replaced layout is released on the next turn of the event loop.
    const auto release = Clock::now();
    QApplication::processEvents();
    released.push_back(ms(Clock::now() - release));
    if (i == 0)
      std::printf("height: %d px, %zu text blocks\n", height, view.current_layout().texts().size());
  }
  std::printf("parse and lay out (first, fence colours computed): %.2f ms\n", layout[0]);
  layout.erase(layout.begin());
  std::printf("parse and lay out (median of %d): %.2f ms\n", runs - 1, median(layout));
  std::printf("old layout released afterwards (median): %.2f ms\n", median(released));
  std::printf("cmark-gfm parse and HTML of the same text (median of %d): %.2f ms, ratio %.2f\n",
              runs, median(cmark), median(layout) / median(cmark));
  // Other jobs on the machine only ever add time: the fastest runs are the least disturbed.
  const double best = *std::min_element(layout.begin(), layout.end());
  const double best_cmark = *std::min_element(cmark.begin(), cmark.end());
  std::printf("fastest runs: %.2f ms against cmark-gfm's %.2f ms, ratio %.2f\n", best, best_cmark,
              best / best_cmark);

  QImage image(kWidth, 700, QImage::Format_ARGB32_Premultiplied);
  const auto paint = [&] {
    QPainter p(&image);
    view.render(&p, QPoint(), QRegion(0, 0, kWidth, 700));
  };
  paint();
  const std::size_t built = view.layouts_built();
  std::vector<double> again;
  std::vector<double> painted;
  for (int i = 0, n = quorvel::bench::rounds(200); i < n; ++i) {
    auto start = Clock::now();
    view.set_text(view.text());
    (void)view.heightForWidth(kWidth);
    again.push_back(ms(Clock::now() - start));
    start = Clock::now();
    paint();
    painted.push_back(ms(Clock::now() - start));
  }
  std::printf("unchanged message, set again and measured (median): %.4f ms, layouts built: %zu\n",
              median(again), view.layouts_built() - built);
  std::printf("paint of a %dx700 window from the kept layout (median): %.3f ms\n", kWidth,
              median(painted));

  // A streamed reply: every delta hands the view the whole text so far. Timing every 50-byte
  // delta to 100 KB would take minutes; each delta costs what its prefix costs, so prefixes are
  // sampled every 500 bytes and their mean is the mean per-delta cost.
  {
    // Each delta extends the text: the view parses and lays out again only from the last block
    // the delta can reach. "whole" hands the view an empty text first, which makes it parse and
    // lay out the whole prefix, as every delta did before.
    const std::string reply = message(100 * 1024);
    const auto stream = [&](bool whole) {
      quorvel::markdown_view::MessageView streamed;
      streamed.set_options({.fences = fences});
      streamed.resize(kWidth, 700);
      std::vector<double> deltas;
      const std::size_t step = quorvel::bench::smoke() ? 20'000 : 500;
      for (std::size_t n = step; n <= reply.size(); n += step) {
        if (whole)
          streamed.set_text({});
        const auto start = Clock::now();
        streamed.set_text(std::string_view(reply).substr(0, n));
        (void)streamed.heightForWidth(kWidth);
        deltas.push_back(ms(Clock::now() - start));
        QApplication::processEvents();
      }
      double sum = 0;
      for (double d : deltas)
        sum += d;
      std::printf("streamed to %zu bytes%s: mean per delta %.2f ms, last delta %.2f ms\n",
                  reply.size(), whole ? " (whole parse each delta)" : "",
                  sum / static_cast<double>(deltas.size()), deltas.back());
    };
    stream(false);
    stream(true);
    stream(false);
  }

  // One word of 1 MB, as an agent may print a blob: laid out and painted once.
  {
    const std::string word(1'000'000, 'x');
    quorvel::markdown_view::MessageView one;
    one.resize(kWidth, 700);
    auto start = Clock::now();
    one.set_text(word);
    const int height = one.heightForWidth(kWidth);
    std::printf("one word of %zu bytes: laid out in %.2f ms, %d px high\n", word.size(),
                ms(Clock::now() - start), height);
    start = Clock::now();
    {
      QPainter p(&image);
      one.render(&p, QPoint(), QRegion(0, 0, kWidth, 700));
    }
    std::printf("  painted in %.2f ms\n", ms(Clock::now() - start));
  }
  return 0;
}

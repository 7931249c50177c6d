// Feeds 100 MB of coloured, agent-like output into one engine and reports the rate.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "terminal_engine/engine.h"

namespace {

// Diff hunks, tool headers, faint status lines and box-drawn input boxes, as coding agents print.
std::string agent_output(std::size_t size) {
  // A fixed seed gives the same text on every run, so rates from different runs can be compared.
  std::mt19937 random(7);
  static const char* words[] = {"fn",     "let",   "return", "const", "struct", "impl",
                                "match",  "self",  "async",  "await", "value",  "result",
                                "config", "error", "state",  "index", "buffer", "connection"};
  std::string out;
  // The loop checks the size only before it adds a piece, so the text can end a little over
  // `size`; the spare room keeps that last piece from causing a reallocation.
  out.reserve(size + 4096);
  int line = 0;
  while (out.size() < size) {
    // Cases 0 to 2 come up once in six each, and the default takes the remaining half, so numbered
    // diff lines dominate.
    switch (random() % 6) {
      case 0:
        out +=
            "\x1b[1m\x1b[38;5;75m• \x1b[0m\x1b[1mEdited\x1b[0m src/core/connection.cpp "
            "\x1b[32m(+12\x1b[0m \x1b[31m-4)\x1b[0m\r\n";
        break;
      case 1:
        out += "\x1b[2m  └ Ran cargo test -- --nocapture\x1b[22m\r\n";
        break;
      case 2:
        out +=
            "\x1b[38;2;110;118;129m╭──────────────────────────────────────────╮\x1b[0m\r\n"
            "\x1b[38;2;110;118;129m│\x1b[0m \x1b[1m❯\x1b[0m \x1b[2mTry \"fix lint errors\"\x1b[0m"
            "\x1b[38;2;110;118;129m │\x1b[0m\r\n"
            "\x1b[38;2;110;118;129m╰──────────────────────────────────────────╯\x1b[0m\r\n";
        break;
      default: {
        char number[16];
        std::snprintf(number, sizeof number, "%5d", ++line);
        out += "\x1b[38;5;244m";
        out += number;
        out += " │\x1b[0m ";
        out += random() % 2 ? "\x1b[48;2;20;60;30m\x1b[32m+" : "\x1b[48;2;70;20;20m\x1b[31m-";
        // Gives 3 to 11 words a line.
        const int count = 3 + static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) {
          // The colour changes before every word, so the engine meets an escape sequence every few
          // letters.
          out += (i % 3 == 0) ? "\x1b[38;5;176m" : (i % 3 == 1) ? "\x1b[38;5;81m" : "\x1b[39m";
          out += ' ';
          out += words[random() % (sizeof words / sizeof *words)];
        }
        out += "\x1b[0m\r\n";
      }
    }
  }
  return out;
}

// Plain text lines, as `cat` of a source file prints them through a terminal.
std::string plain_output(std::size_t size) {
  std::mt19937 random(11);
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    // Gives 20 to 99 letters, so no line reaches the 160 columns set in `run` and none has to
    // wrap.
    const int length = 20 + static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i)
      out += static_cast<char>('a' + random() % 26);
    out += "\r\n";
  }
  return out;
}

void run(const char* name, const std::string& data) {
  auto engine = quorvel::terminal_engine::Engine::create();
  // An engine that can't be made or sized ends the case without printing a figure.
  if (!engine || !engine->resize(160, 48, 9, 21))
    return;
  const std::size_t chunk = 64 * 1024;
  const auto start = std::chrono::steady_clock::now();
  // Data goes in by 64 KiB, as reads from a terminal would bring it in pieces and not as one
  // block. substr shortens the last piece by itself, so the length need not be a multiple of the
  // chunk.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    engine->feed(std::string_view(data).substr(at, chunk));
    (void)engine->responses();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Decimal megabytes, so the 100 << 20 bytes asked for show as about 104.9 MB.
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("engine feed, %s: %.1f MB in %.2f s = %.1f MB/s (scrollback %zu lines, %zu bytes)\n",
              name, mb, seconds, mb / seconds, engine->terminal().scrollback_lines(),
              engine->terminal().scrollback_bytes());
}

}  // namespace

int main() {
  // The text is complete before `run` is entered, so making it is not part of the timing.
  run("coloured agent output", agent_output(100u << 20));
  run("plain text lines", plain_output(100u << 20));
  return 0;
}

// Plain text takes a path of its own past libvterm's state machine; whatever the output, the
// screen, the scrollback and the cursor must be those libvterm alone would give.
#include <random>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "terminal_engine/vt.h"

namespace quorvel::vt {
namespace {

// Flattens scrollback and screen, one output line per row, into a string that can be compared and
// printed whole. Besides characters it records bold, faint, the first value of a foreground
// colour, the cursor and whether the alternate screen is on. Other attributes, such as the
// concealment \x1b[8m asks for, do not show in it.
std::string dump(Terminal& t) {
  std::string out;
  std::vector<CellData> cells;
  const std::size_t total = t.scrollback_lines() + t.rows();
  for (std::size_t i = 0; i < total; ++i) {
    t.read_line(i, cells);
    for (const auto& c : cells) {
      // Tested before the count, so the second half of a wide character is told apart from a blank
      // cell: 中 comes out as 中<>.
      if (c.wide == Wide::SpacerTail) {
        out += "<>";
        continue;
      }
      if (c.count == 0) {
        out += c.style.bg.kind != 0 ? "_" : ".";
        continue;
      }
      for (std::size_t k = 0; k < c.count; ++k)
        utf8::append(out, c.chars[k]);
      if (c.style.bold)
        out += "*";
      if (c.style.faint)
        out += "~";
      if (c.style.fg.kind != 0)
        out += "#" + std::to_string(c.style.fg.value[0]);
    }
    out += "\n";
  }
  const auto at = t.cursor();
  out += "cursor " + std::to_string(at.row) + "," + std::to_string(at.column);
  out += t.alternate_screen() ? " alternate" : "";
  return out;
}

std::string generate(std::mt19937& random) {
  // Pieces are drawn evenly, so listing \r\n twice doubles its share. Some literals are split in
  // two because a hex escape takes every hex digit after it: \x1b7 or \x1bc would be read as one
  // oversized character.
  static const std::vector<std::string> pieces = {
      "hello",
      "a much longer piece of plain text that wraps",
      "x",
      " ",
      "\r\n",
      "\r\n",
      "\n",
      "\r",
      "\x1b[31m",
      "\x1b[0m",
      "\x1b[1;2m",
      "\x1b[22m",
      "\x1b[38;5;2m",
      "\x1b[K",
      "\x1b[2J",
      "\x1b[H",
      "\x1b[3;5H",
      "\x1b[2;4r",
      "\x1b[r",
      "\x1b[S",
      "\x1b[2T",
      "\x1b[L",
      "\x1b[M",
      "\x1b[4h",
      "\x1b[4l",
      "\x1b[20h",
      "\x1b[20l",
      "\x1b[?7l",
      "\x1b[?7h",
      "\x1b(0qqx\x1b(B",
      "\x0e"
      "ab\x0f",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[6n",
      "\t",
      "\b",
      "中文",
      "é",
      "e\xcc\x81",
      "\xcc\x81",
      "│ box ╭─╮",
      "\x1b[5@",
      "\x1b[3P",
      "\x1b[10C",
      "\x1b[?6h",
      "\x1b[?6l",
      "\x1bNx",
      "😀",
      "\x1b]2;title\x07",
      "zzzzzzzzzzzzzzzzzzzzzzzzz",
      "\x1b[?69h\x1b[3;10s",
      "\x1b[?69l",
      "\x1b[c",
      "\x1b[>c",
      "\x1b[2m",
      "\x1b[8m",
      "\x1b[!p",
      "\x1b"
      "c",
      "\x1b[s",
      "\x1b[u",
      "\x1b[?1048h",
      "\x1b[?1048l",
      "\x1b[17G",
      "\x1b[16G",
  };
  std::string out;
  const int count = 50 + static_cast<int>(random() % 200);
  for (int i = 0; i < count; ++i)
    out += pieces[random() % pieces.size()];
  return out;
}

TEST(FastPath, AgreesWithLibvtermOnRandomOutput) {
  // The fixed seed gives the same rounds on each run, so the round number in a failure message is
  // enough to find the input again.
  std::mt19937 random(1234);
  for (int round = 0; round < 2000; ++round) {
    const std::string input = generate(random);
    auto fast = Terminal::create({600, 17, 6, true});
    auto slow = Terminal::create({600, 17, 6, false});
    ASSERT_TRUE(fast && slow);
    // Both get the same pieces: how libvterm joins a combining mark to a character depends on
    // whether the two come in one write, and that is libvterm's own behaviour on both sides.
    std::size_t at = 0;
    while (at < input.size()) {
      // Every third round writes the input in one go; the rest cut it into 1 to 40 bytes, which
      // can split an escape sequence or a UTF-8 character between writes. substr shortens the last
      // piece.
      const std::size_t piece = round % 3 == 0 ? input.size() : 1 + random() % 40;
      fast->vt_write(std::string_view(input).substr(at, piece));
      slow->vt_write(std::string_view(input).substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(dump(*fast), dump(*slow))
        << "round " << round << " input " << ::testing::PrintToString(input);
    // Queries such as \x1b[6n and \x1b[c are answered through WritePty events. The bytes are
    // joined before comparing, so how many events carry them makes no difference.
    std::string a, b;
    for (auto& e : fast->events()) {
      if (auto* w = std::get_if<events::WritePty>(&e))
        a += w->bytes;
    }
    for (auto& e : slow->events()) {
      if (auto* w = std::get_if<events::WritePty>(&e))
        b += w->bytes;
    }
    ASSERT_EQ(a, b) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvel::vt

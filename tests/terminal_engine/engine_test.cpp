#include "terminal_engine/engine.h"

#include <gtest/gtest.h>

namespace quorvel::agent {
enum class Provider : std::uint8_t { Codex, Cursor, Claude, Antigravity };
}

namespace quorvel::terminal_engine {
namespace {

using agent::Provider;

Engine make(std::uint16_t cols = 40, std::uint16_t rows = 8) {
  auto engine = Engine::create();
  EXPECT_TRUE(engine.has_value());
  EXPECT_TRUE(engine->resize(cols, rows, 8, 16).has_value());
  return std::move(*engine);
}

std::string text_of(const Row& row) {
  std::string out;
  for (const auto& cell : *row)
    out += cell.text.empty() ? std::string(" ") : cell.text;
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

const Cell& cell_at(Engine& engine, std::uint16_t row, std::uint16_t col) {
  static Screen keep;
  keep = *engine.screen();
  return (*keep.rows.at(row)).at(col);
}

struct ColourCase {
  const char* name;
  std::string input;
  vt::StyleColor fg_style;
  vt::Rgb fg;
  bool has_bg;
  vt::Rgb bg;
  Cell::Flags flags;
};

TEST(EngineColours, CellsCarryStylesAndResolvedColours) {
  const vt::Rgb white{0xff, 0xff, 0xff}, black{0, 0, 0};
  const ColourCase cases[] = {
      {"default", "x", {}, white, false, {}, {}},
      {"ansi red", "\x1b[31mx", {1, {1, 0, 0}}, {0xcd, 0, 0}, false, {}, {}},
      {"256 colour", "\x1b[38;5;196mx", {1, {196, 0, 0}}, {0xff, 0, 0}, false, {}, {}},
      {"direct colour", "\x1b[38;2;1;2;3mx", {2, {1, 2, 3}}, {1, 2, 3}, false, {}, {}},
      {"background", "\x1b[48;5;21mx", {}, white, true, {0, 0, 0xff}, {}},
      {"inverse", "\x1b[7mx", {}, black, true, white, {.inverse = true}},
      {"bold", "\x1b[1mx", {}, white, false, {}, {.bold = true}},
      {"faint", "\x1b[2mx", {}, white, false, {}, {.faint = true}},
      {"faint then normal", "\x1b[2;22mx", {}, white, false, {}, {}},
      {"faint with colour",
       "\x1b[2;38;5;2mx",
       {1, {2, 0, 0}},
       {0, 0xcd, 0},
       false,
       {},
       {.faint = true}},
      {"colour index 2 is not faint", "\x1b[38;5;2mx", {1, {2, 0, 0}}, {0, 0xcd, 0}, false, {}, {}},
      {"overline", "\x1b[53mx", {}, white, false, {}, {.overline = true}},
      {"underline colour is ignored, not blink", "\x1b[58;5;196mx", {}, white, false, {}, {}},
      {"reset clears faint", "\x1b[2m\x1b[0mx", {}, white, false, {}, {}},
      {"faint survives a colour change",
       "\x1b[2m\x1b[32mx",
       {1, {2, 0, 0}},
       {0, 0xcd, 0},
       false,
       {},
       {.faint = true}},
  };
  for (const auto& c : cases) {
    Engine engine = make();
    engine.feed(c.input);
    const Cell& cell = cell_at(engine, 0, 0);
    EXPECT_EQ(cell.text, "x") << c.name;
    EXPECT_EQ(cell.fg_style, c.fg_style) << c.name;
    EXPECT_EQ(cell.fg, c.fg) << c.name;
    EXPECT_EQ(cell.has_bg, c.has_bg) << c.name;
    if (c.has_bg) {
      EXPECT_EQ(cell.bg, c.bg) << c.name;
    }
    EXPECT_EQ(cell.flags, c.flags) << c.name;
  }
}

TEST(EngineColours, InvisibleTextHasNoTextAndDefaultsFollowTheTheme) {
  Engine engine = make();
  std::array<vt::Rgb, 16> ansi{};
  ansi[1] = {1, 1, 1};
  ASSERT_TRUE(engine.colors({10, 20, 30}, {40, 50, 60}, ansi).has_value());
  engine.feed("\x1b[8ms\x1b[28m\x1b[31mr\x1b[0m\x1b[7md");
  Screen screen = *engine.screen();
  const auto& row = *screen.rows[0];
  EXPECT_EQ(row[0].text, "");
  EXPECT_TRUE(row[0].flags.invisible);
  EXPECT_EQ(row[1].fg, (vt::Rgb{1, 1, 1}));
  EXPECT_EQ(row[2].fg, (vt::Rgb{40, 50, 60}));
  EXPECT_EQ(row[2].bg, (vt::Rgb{10, 20, 30}));
  engine.feed("\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07");
  EXPECT_EQ(engine.responses(),
            "\x1b]10;rgb:0a0a/1414/1e1e\x1b\\\x1b]11;rgb:2828/3232/3c3c\x1b\\"
            "\x1b]4;1;rgb:0101/0101/0101\x1b\\");
}

TEST(EngineScreen, WideCharactersTakeTwoCellsAndCombiningMarksStay) {
  Engine engine = make();
  engine.feed("中a\xcc\x81😀|");
  Screen screen = *engine.screen();
  const auto& row = *screen.rows[0];
  EXPECT_EQ(row[0].text, "中");
  EXPECT_FALSE(row[0].spacer);
  EXPECT_TRUE(row[1].spacer);
  EXPECT_EQ(row[1].text, "");
  EXPECT_EQ(row[2].text, "a\xcc\x81");
  EXPECT_EQ(row[3].text, "😀");
  EXPECT_TRUE(row[4].spacer);
  EXPECT_EQ(row[5].text, "|");
  ASSERT_TRUE(screen.cursor);
  EXPECT_EQ(screen.cursor->column, 6);
}

TEST(EngineScreen, AlternateScreenKeepsTheMainScreenAndItsScrollback) {
  Engine engine = make(20, 4);
  engine.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive");
  const auto before = engine.terminal().scrollback_lines();
  EXPECT_EQ(before, 1u);
  engine.feed("\x1b[?1049h\x1b[Hfull screen\r\n\r\n\r\n\r\n\r\nmore");
  EXPECT_TRUE(engine.terminal().alternate_screen());
  EXPECT_EQ(engine.terminal().scrollback_lines(), before);
  EXPECT_EQ(text_of(engine.screen()->rows[3]), "more");
  engine.feed("\x1b[?1049l");
  Screen screen = *engine.screen();
  EXPECT_EQ(text_of(screen.rows[0]), "two");
  EXPECT_EQ(text_of(screen.rows[3]), "five");
}

TEST(EngineScreen, ScrollbackScrollsWithTheWheelAndKeepsItsBudget) {
  Engine engine = make(20, 4);
  for (int i = 0; i < 100; ++i)
    engine.feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(engine.terminal().scrollback_lines(), 97u);
  const vt::mouse::Size size{160, 64, 8, 16};
  EXPECT_EQ(*engine.wheel(45, size, 0, 0), "");
  EXPECT_EQ(engine.terminal().viewport_offset(), 45u);
  Screen screen = *engine.screen();
  EXPECT_EQ(text_of(screen.rows[0]), "line 52");
  EXPECT_FALSE(screen.cursor);  // the cursor row is below the viewport
  // New output keeps the view where the user left it.
  engine.feed("line 100\r\n");
  EXPECT_EQ(text_of(engine.screen()->rows[0]), "line 52");
  EXPECT_EQ(*engine.wheel(0, size, 0, 0), "");
  EXPECT_EQ(engine.terminal().viewport_offset(), 46u);
  engine.agent_input_empty(Provider::Codex);  // looks at the bottom, and takes the view there
  EXPECT_EQ(engine.terminal().viewport_offset(), 0u);

  // A small budget keeps the newest lines, whole and in order, however often the store wraps.
  auto small = vt::Terminal::create({4000, 20, 4});
  ASSERT_TRUE(small);
  for (int i = 0; i < 1000; ++i)
    small->vt_write("line " + std::to_string(i) + "e\xcc\x81\r\n");
  EXPECT_LE(small->scrollback_bytes(), 4000u);
  const std::size_t kept = small->scrollback_lines();
  ASSERT_GT(kept, 10u);
  std::vector<vt::CellData> cells;
  for (std::size_t i = 0; i < kept; ++i) {
    small->read_line(i, cells);
    std::u32string text;
    for (const auto& c : cells)
      text.append(c.chars.begin(), c.chars.begin() + c.count);
    std::u32string want;
    for (char ch : "line " + std::to_string(997 - kept + i) + "e")
      want += static_cast<char32_t>(ch);
    EXPECT_EQ(text, want + U"\u0301") << i;
  }
}

TEST(EngineScreen, ErasedCellsTakeTheBackgroundOfThePen) {
  Engine engine = make(10, 3);
  auto backgrounds = [&](std::uint16_t row) {
    std::string out;
    for (const auto& cell : *engine.screen()->rows[row])
      out += cell.has_bg ? 'b' : '.';
    return out;
  };
  engine.feed("\x1b[41mabc\x1b[0m");
  EXPECT_EQ(backgrounds(0), "bbb.......");
  engine.feed("\x1b[44m\x1b[K");
  EXPECT_EQ(backgrounds(0), "bbbbbbbbbb");
  engine.feed("\x1b[0m\x1b[2K");
  EXPECT_EQ(backgrounds(0), "..........");
  // A line feed at the bottom clears the new row in the pen's background; rows cleared in the
  // default colours stay clear as they move.
  engine.feed("\x1b[3;1H\x1b[42m\n\n\x1b[0mx\n\n");
  EXPECT_EQ(backgrounds(0), ".bbbbbbbbb");
  EXPECT_EQ(backgrounds(1), "..........");
  EXPECT_EQ(backgrounds(2), "..........");
  EXPECT_EQ(text_of(engine.screen()->rows[0]), "x");
}

TEST(EngineScreen, UnchangedRowsAreSharedBetweenSnapshots) {
  Engine engine = make();
  engine.feed("hello");
  Screen a = *engine.screen();
  Screen b = *engine.screen();
  EXPECT_EQ(a.rows[0].get(), b.rows[0].get());
  engine.feed("!");
  Screen c = *engine.screen();
  EXPECT_NE(a.rows[0].get(), c.rows[0].get());
  EXPECT_EQ(text_of(c.rows[0]), "hello!");
}

struct KeyCase {
  const char* name;
  Keystroke key;
  std::string bytes;
};

TEST(EngineInput, KeysEncodeForTheCurrentModes) {
  const KeyCase cases[] = {
      {"letter", {"a"}, "a"},
      {"upper-case name is unidentified but typed", {"A"}, "A"},
      {"typed text wins", {"a", "å"}, "å"},
      {"enter", {"enter"}, "\r"},
      {"tab", {"tab"}, "\t"},
      {"shift tab", {"tab", {}, false, false, true}, "\x1b[Z"},
      {"backspace", {"backspace"}, "\x7f"},
      {"escape", {"escape"}, "\x1b"},
      {"up", {"up"}, "\x1b[A"},
      {"control up", {"up", {}, true}, "\x1b[1;5A"},
      {"f1", {"f1"}, "\x1bOP"},
      {"f5", {"f5"}, "\x1b[15~"},
      {"delete", {"delete"}, "\x1b[3~"},
      {"page down", {"pagedown"}, "\x1b[6~"},
      {"control c", {"c", {}, true}, "\x03"},
      {"control left bracket", {"[", {}, true}, "\x1b"},
      {"control i is tab", {"i", {}, true}, "\t"},
      {"alt x", {"x", {}, false, true}, "\x1bx"},
      {"control alt a", {"a", {}, true, true}, "\x1b\x01"},
      {"space", {"space", " "}, " "},
      {"control space", {"space", " ", true}, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    Engine engine = make();
    EXPECT_EQ(*engine.key(c.key), c.bytes) << c.name;
  }
  Engine engine = make();
  engine.feed("\x1b[?1h");
  EXPECT_EQ(*engine.key({"up"}), "\x1bOA");
  EXPECT_EQ(*engine.text("héllo"), "héllo");
}

TEST(EngineInput, PasteFollowsBracketedPasteAndDropsEscape) {
  Engine engine = make();
  EXPECT_EQ(engine.paste("a\r\nb\nc\x1b"), "a\rb\rc");
  engine.feed("\x1b[?2004h");
  EXPECT_EQ(engine.paste("a\r\nb\nc\x1b[201~"), "\x1b[200~a\r\nb\nc[201~\x1b[201~");
}

TEST(EngineInput, WheelReportsWhileTheProgramTracksTheMouse) {
  Engine engine = make();
  engine.feed("\x1b[?1000h\x1b[?1006h");
  const vt::mouse::Size size{320, 128, 8, 16};
  std::string up = *engine.wheel(45, size, 20, 20);
  std::size_t reports = 0;
  for (std::size_t at = 0; (at = up.find("\x1b[<64;3;2M", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 30u);
  EXPECT_EQ(*engine.wheel(-1, size, 20, 20), "\x1b[<65;3;2M");
  EXPECT_EQ(*engine.wheel(0, size, 20, 20), "");
  EXPECT_EQ(engine.terminal().viewport_offset(), 0u);
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Press, 1, 0, size, 20, 20), "\x1b[<0;3;2M");
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Release, 1, 0, size, 20, 20), "\x1b[<0;3;2m");
  engine.feed("\x1b[?1000l");
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Press, 1, 0, size, 20, 20), "");
}

TEST(EngineInput, DraftPasteChecksSizeModeAndInputBox) {
  Engine engine = make();
  const std::string limit(1'048'576, 'x');
  EXPECT_EQ(engine.draft_paste(Provider::Claude, limit + "x").error().text(),
            "The draft is too large to move to CLI.");
  EXPECT_EQ(engine.draft_paste(Provider::Claude, limit).error().text(),
            "CLI is not ready for a draft yet. Your text is saved in Chat.");
  engine.feed("\x1b[?2004h");
  EXPECT_EQ(engine.draft_paste(Provider::Claude, "hi").error().text(),
            "CLI already has a draft or another input open. Both drafts are preserved; your text "
            "is saved in Chat.");
  engine.feed("\x1b[2J\x1b[1;1H────────\r\n❯ \r\n────────\x1b[2;3H");
  EXPECT_EQ(*engine.draft_paste(Provider::Claude, "hi"), "\x1b[200~hi\x1b[201~");
}

struct ScreenCase {
  const char* name;
  Provider provider;
  std::string screen;  // drawn from the top left; ends with the cursor placement
  bool empty;
};

TEST(EngineAgentInput, InputBoxEmptyPerProvider) {
  const ScreenCase cases[] = {
      {"codex idle with faint placeholder", Provider::Codex,
       "header\r\n\r\n› \x1b[2mAsk Codex to do anything\x1b[0m\r\n\r\n  ? for shortcuts\x1b[3;3H",
       true},
      {"codex with typed text", Provider::Codex,
       "header\r\n\r\n› fix the tests\r\n\r\n  ? for shortcuts\x1b[3;16H", false},
      {"codex cursor not after the prompt", Provider::Codex,
       "header\r\n\r\n› \x1b[2mAsk Codex\x1b[0m\r\n\r\n\x1b[1;1H", false},
      {"codex row below not blank", Provider::Codex, "header\r\n\r\n› \r\nmore\x1b[3;3H", false},
      {"claude idle", Provider::Claude, "──────\r\n❯ \r\n──────\r\n  ? for shortcuts\x1b[2;3H",
       true},
      {"claude suggestion placeholder", Provider::Claude,
       "──────\r\n❯ Try \"fix lint errors\"\r\n──────\x1b[2;3H", true},
      {"claude typed text", Provider::Claude, "──────\r\n❯ hello\r\n──────\x1b[2;3H", false},
      {"claude without borders", Provider::Claude, "text\r\n❯ \r\ntext\x1b[2;3H", false},
      {"grok idle", Provider::Cursor, "╭────────╮\r\n│ ❯      │\r\n╰────────╯", true},
      {"grok typed text", Provider::Cursor, "╭────────╮\r\n│ ❯ hi   │\r\n╰────────╯", false},
      {"antigravity idle", Provider::Antigravity, "▀▀▀▀▀▀\r\n> \r\n▄▄▄▄▄▄\r\n ? for shortcuts",
       true},
      {"antigravity without the hint", Provider::Antigravity, "▀▀▀▀▀▀\r\n> \r\n▄▄▄▄▄▄\r\n", false},
      {"antigravity typed text", Provider::Antigravity,
       "▀▀▀▀▀▀\r\n> hello\r\n▄▄▄▄▄▄\r\n ? for shortcuts", false},
  };
  for (const auto& c : cases) {
    Engine engine = make(40, 8);
    engine.feed(c.screen);
    EXPECT_EQ(engine.agent_input_empty(c.provider), c.empty) << c.name;
  }
}

TEST(EngineResponses, QueriesAreAnsweredInOrder) {
  auto made = Engine::create();
  ASSERT_TRUE(made);
  Engine& engine = *made;
  engine.feed("\x1b[18t");
  EXPECT_EQ(engine.responses(), "");  // no size before the first resize
  ASSERT_TRUE(engine.resize(100, 30, 9, 21));
  engine.feed("\x1b[c\x1b[>c\x1b[2;5H\x1b[6n\x1b[18t\x1b[14t\x1b[16t\x1b[?2004$p");
  EXPECT_EQ(engine.responses(),
            "\x1b[?62;22c\x1b[>1;10;0c\x1b[2;5R\x1b[8;30;100t\x1b[4;630;900t\x1b[6;21;9t"
            "\x1b[?2004;2$y");
  // A query split across two writes is answered once it is complete.
  engine.feed("\x1b[");
  engine.feed("c");
  EXPECT_EQ(engine.responses(), "\x1b[?62;22c");
  // A control string split across writes arrives whole, and the modes stay readable meanwhile.
  engine.feed("\x1b]2;a ti");
  EXPECT_TRUE(engine.terminal().mode(2004).has_value());
  engine.feed("tle\x07\x1b[2");
  engine.feed("mz");
  EXPECT_TRUE(engine.terminal().mode(2004).has_value());
  EXPECT_EQ(*engine.terminal().title(), "a title");
  EXPECT_TRUE(cell_at(engine, 1, 4).flags.faint);
}

TEST(EngineEvents, TitleWorkingFolderBellAndClipboard) {
  Engine engine = make();
  engine.feed("\x1b]2;build\x07\x1b]7;file://host/tmp/x\x1b\\\x07\x1b]52;c;aGk=\x07");
  auto events = engine.terminal().events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<vt::events::TitleChanged>(events[0]).title, "build");
  EXPECT_EQ(std::get<vt::events::PwdChanged>(events[1]).pwd, "file://host/tmp/x");
  EXPECT_TRUE(std::holds_alternative<vt::events::Bell>(events[2]));
  EXPECT_EQ(std::get<vt::events::ClipboardWrite>(events[3]).contents.at(0).data, "hi");
  EXPECT_EQ(*engine.terminal().title(), "build");
  EXPECT_EQ(*engine.terminal().pwd(), "file://host/tmp/x");
}

TEST(EngineReplay, LinesStopAtTheCursorAndWidthIsAtLeastTwenty) {
  auto lines = Engine::replay("one\r\ntwo  \r\n\x1b[31mthree\x1b[0m", 5);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "two", "three"}));
  auto wide = Engine::replay(std::string(25, 'x'), 5);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (std::vector<std::string>{std::string(20, 'x'), std::string(5, 'x')}));
  auto hidden = Engine::replay("a\r\nb\x1b[?25l", 30);
  EXPECT_EQ(hidden->size(), 2000u);
}

TEST(EngineRestore, AFreshEngineRebuildsTheScreenModesAndPen) {
  Engine source = make(30, 5);
  for (int i = 0; i < 10; ++i)
    source.feed("history " + std::to_string(i) + "\r\n");
  source.feed("\x1b[31mred\x1b[0m 中 \x1b[2mfaint\x1b[0m\x1b[?2004h\x1b[?1h\x1b[?1000h\x1b[?1006h");
  source.feed("\x1b]2;title\x07\x1b[3;7H\x1b[1;38;5;100m");
  Engine copy = make(30, 5);
  copy.feed(source.restore(5000));
  Screen a = *source.screen(), b = *copy.screen();
  for (std::size_t r = 0; r < a.rows.size(); ++r)
    EXPECT_EQ(*a.rows[r], *b.rows[r]) << "row " << r;
  EXPECT_EQ(a.cursor, b.cursor);
  EXPECT_EQ(copy.terminal().scrollback_lines(), source.terminal().scrollback_lines());
  for (std::uint16_t mode : {1, 1000, 1006, 2004})
    EXPECT_TRUE(*copy.terminal().mode(mode)) << mode;
  EXPECT_EQ(*copy.terminal().title(), "title");
  copy.feed("x");
  source.feed("x");
  EXPECT_EQ(*source.screen()->rows[2], *copy.screen()->rows[2]);
  EXPECT_EQ(copy.read_screen(), source.read_screen());
  EXPECT_EQ(copy.read_lines(3), "historx 8\nhistory 9\nred 中 faint");
}

TEST(EngineRestore, AlternateScreenIsRestoredOnTop) {
  Engine source = make(20, 3);
  source.feed("main\x1b[?1049h\x1b[Hmenu\r\n> item");
  Engine copy = make(20, 3);
  copy.feed(source.restore(100));
  EXPECT_TRUE(copy.terminal().alternate_screen());
  EXPECT_EQ(copy.read_screen(), "menu\n> item\n");
  copy.feed("\x1b[?1049l");  // the main screen was restored underneath
  EXPECT_EQ(copy.read_screen(), "main\n\n");
}

}  // namespace
}  // namespace quorvel::terminal_engine

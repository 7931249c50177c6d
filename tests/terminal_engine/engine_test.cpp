/*
 * Drives a terminal engine by feeding it raw escape-sequence bytes and checking what comes out:
 * cells, cursor, scrollback, row damage, query answers, events, and the bytes encoded for keys,
 * mouse and pastes. A typical test builds an engine with make, calls feed, then reads a snapshot
 * with screen or plain text with read_screen and read_lines. The engine keeps its pen, modes and
 * screens between feeds, so steps within a test build on each other, while table cases mostly
 * start from a fresh engine. The restore tests feed one engine's replay into a second engine and
 * compare the two, which must first be given the same size.
 */
#include "terminal_engine/engine.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace quorvel::agent {
// The value picks which drawing of an input box the engine looks for. In the tables below the
// Cursor value goes with the cases named grok.
enum class Provider : std::uint8_t { Codex, Cursor, Claude, Antigravity };
}

namespace quorvel::terminal_engine {
namespace {

using agent::Provider;

// An engine has no size until its first resize, and size queries go unanswered until then, so
// every engine from here is sized before use. Cells are 8 by 16 pixels, which makes the default 40
// by 8 screen 320 by 128 pixels; the mouse tests rely on those figures.
Engine make(std::uint16_t cols = 40, std::uint16_t rows = 8) {
  auto engine = Engine::create();
  // EXPECT is used because ASSERT expands to a bare return, which does not compile in a function
  // that returns a value.
  EXPECT_TRUE(engine.has_value());
  EXPECT_TRUE(engine->resize(cols, rows, 8, 16).has_value());
  // The dereferenced result is not a local variable by name, so without the explicit move this
  // return would try to copy the engine.
  return std::move(*engine);
}

// Turns a row into comparable text. A cell without text counts as one space, and that includes the
// second cell of a wide character, so "中a" reads back as "中 a". Trailing blanks are dropped
// whether they were typed or never written.
std::string text_of(const Row& row) {
  std::string out;
  for (const auto& cell : *row)
    out += cell.text.empty() ? std::string(" ") : cell.text;
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

// The static snapshot keeps the returned reference alive after the function ends. The next call
// replaces it, so a caller must finish with one cell before asking for another. Both positions
// count from zero, and at() throws when one is out of range.
const Cell& cell_at(Engine& engine, std::uint16_t row, std::uint16_t col) {
  static Screen keep;
  keep = *engine.screen();
  return (*keep.rows.at(row)).at(col);
}

struct ColourCase {
  const char* name;
  std::string input;
  // The first number tells the kind of colour: 1 is a palette index held in the first component, 2
  // is a direct colour in all three, and the empty value is the default colour.
  vt::StyleColor fg_style;
  vt::Rgb fg;
  // When this is false, bg is not compared.
  bool has_bg;
  vt::Rgb bg;
  Cell::Flags flags;
};

TEST(EngineColours, CellsCarryStylesAndResolvedColours) {
  const vt::Rgb white{0xff, 0xff, 0xff}, black{0, 0, 0};
  // fg_style keeps what the program asked for and fg what it resolves to. Index 196 is 16 + 36 *
  // 5, full red in the 6x6x6 cube, so it resolves to ff0000; index 21 is 16 + 5, full blue.
  // Inverse swaps the resolved colours but leaves fg_style at the default. Several cases hold a 2
  // or a 5 as a colour argument, which must not be read as the faint or blink attribute.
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
    // A fresh engine for each case keeps the pen of one input from colouring the next.
    Engine engine = make();
    engine.feed(c.input);
    const Cell& cell = cell_at(engine, 0, 0);
    EXPECT_EQ(cell.text, "x") << c.name;
    EXPECT_EQ(cell.fg_style, c.fg_style) << c.name;
    EXPECT_EQ(cell.fg, c.fg) << c.name;
    EXPECT_EQ(cell.has_bg, c.has_bg) << c.name;
    // The background value has a meaning only when the cell has one of its own.
    if (c.has_bg) {
      EXPECT_EQ(cell.bg, c.bg) << c.name;
    }
    EXPECT_EQ(cell.flags, c.flags) << c.name;
  }
}

TEST(EngineColours, InvisibleTextHasNoTextAndDefaultsFollowTheTheme) {
  Engine engine = make();
  // Only entry 1 differs from black, so a red cell that resolves to 1,1,1 must have used this
  // palette and not the built-in one.
  std::array<vt::Rgb, 16> ansi{};
  ansi[1] = {1, 1, 1};
  ASSERT_TRUE(engine.colors({10, 20, 30}, {40, 50, 60}, ansi).has_value());
  // Writes three cells: an invisible s, an r in palette colour 1, and a d in inverse video with
  // default colours. The d must therefore show the theme's background as its foreground and the
  // theme's foreground as its background.
  engine.feed("\x1b[8ms\x1b[28m\x1b[31mr\x1b[0m\x1b[7md");
  Screen screen = *engine.screen();
  const auto& row = *screen.rows[0];
  EXPECT_EQ(row[0].text, "");
  EXPECT_TRUE(row[0].flags.invisible);
  EXPECT_EQ(row[1].fg, (vt::Rgb{1, 1, 1}));
  EXPECT_EQ(row[2].fg, (vt::Rgb{40, 50, 60}));
  EXPECT_EQ(row[2].bg, (vt::Rgb{10, 20, 30}));
  // Asks for the default foreground, the default background and palette entry 1, the first and
  // last ended by BEL and the middle one by ST. The answers all end with ST, and each 8-bit
  // component is doubled to 16 bits: 10 is 0a, sent as 0a0a.
  engine.feed("\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07");
  EXPECT_EQ(engine.responses(),
            "\x1b]10;rgb:0a0a/1414/1e1e\x1b\\\x1b]11;rgb:2828/3232/3c3c\x1b\\"
            "\x1b]4;1;rgb:0101/0101/0101\x1b\\");
}

TEST(EngineScreen, WideCharactersTakeTwoCellsAndCombiningMarksStay) {
  Engine engine = make();
  // The cells fall out as 中 in 0 and 1, a with its combining accent in 2, the emoji in 3 and 4,
  // and the bar in 5, which leaves the cursor at column 6. The accent joins the cell before it and
  // takes no column.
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
  // Five lines on four rows push exactly one, "one", off the top.
  EXPECT_EQ(before, 1u);
  // From the top row, five line feeds go past the bottom of the four rows and scroll the alternate
  // screen twice. Those rows are dropped, so the scrollback count must not change.
  engine.feed("\x1b[?1049h\x1b[Hfull screen\r\n\r\n\r\n\r\n\r\nmore");
  EXPECT_TRUE(engine.terminal().alternate_screen());
  EXPECT_EQ(engine.terminal().scrollback_lines(), before);
  EXPECT_EQ(text_of(engine.screen()->rows[3]), "more");
  engine.feed("\x1b[?1049l");
  // Leaving brings back the main screen as it was, with "two" at the top because "one" had already
  // scrolled off.
  Screen screen = *engine.screen();
  EXPECT_EQ(text_of(screen.rows[0]), "two");
  EXPECT_EQ(text_of(screen.rows[3]), "five");
}

TEST(EngineScreen, ScrollbackScrollsWithTheWheelAndKeepsItsBudget) {
  Engine engine = make(20, 4);
  for (int i = 0; i < 100; ++i)
    engine.feed("line " + std::to_string(i) + "\r\n");
  // A hundred ended lines plus the empty cursor row make 101 rows; four are on the screen and 97
  // in the scrollback.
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
  // The first number given to create is the scrollback budget in bytes, followed by 20 columns and
  // 4 rows.
  ASSERT_TRUE(small);
  for (int i = 0; i < 1000; ++i)
    small->vt_write("line " + std::to_string(i) + "e\xcc\x81\r\n");
  EXPECT_LE(small->scrollback_bytes(), 4000u);
  const std::size_t kept = small->scrollback_lines();
  // Without this floor, a store that kept nothing would pass the loop below without checking a
  // line.
  ASSERT_GT(kept, 10u);
  std::vector<vt::CellData> cells;
  for (std::size_t i = 0; i < kept; ++i) {
    // Index 0 is the oldest line still kept, and the cells vector is reused from line to line.
    small->read_line(i, cells);
    std::u32string text;
    // Each cell holds its base character and any combining marks, count of them in use. Blank
    // cells add nothing here, so the text needs no trimming before it is compared.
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
  // Draws one letter per cell, b for a cell with its own background and a dot for one without. It
  // tells only whether there is a background, not which colour.
  auto backgrounds = [&](std::uint16_t row) {
    std::string out;
    for (const auto& cell : *engine.screen()->rows[row])
      out += cell.has_bg ? 'b' : '.';
    return out;
  };
  engine.feed("\x1b[41mabc\x1b[0m");
  EXPECT_EQ(backgrounds(0), "bbb.......");
  // The erase runs from the cursor at column 3 to the end of the row, so the seven cells after abc
  // take the new background while abc keeps its own.
  engine.feed("\x1b[44m\x1b[K");
  EXPECT_EQ(backgrounds(0), "bbbbbbbbbb");
  engine.feed("\x1b[0m\x1b[2K");
  EXPECT_EQ(backgrounds(0), "..........");
  // A line feed at the bottom clears the new row in the pen's background; rows cleared in the
  // default colours stay clear as they move.
  engine.feed("\x1b[3;1H\x1b[42m\n\n\x1b[0mx\n\n");
  // The two green line feeds leave two green rows at the bottom. The x goes in default colours on
  // the last one, and the next two line feeds carry that row to the top. Its first cell has thus
  // lost the background and the other nine keep it.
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
  // Compares addresses and not contents: a row that did not change is the same object in both
  // snapshots, so a reader can skip it by pointer.
  EXPECT_EQ(a.rows[0].get(), b.rows[0].get());
  engine.feed("!");
  Screen c = *engine.screen();
  // The first snapshot still holds the old row, so its address cannot be reused and a different
  // pointer really means a new row. A snapshot is not altered by later output.
  EXPECT_NE(a.rows[0].get(), c.rows[0].get());
  EXPECT_EQ(text_of(c.rows[0]), "hello!");
}

struct DamageCase {
  const char* name;
  std::string before;
  // Run on two engines for each case, so it must do the same thing every time it is called.
  std::function<void(Engine&)> change;
  // When the whole view is damaged, the list of rows is expected to be empty, so a reader has to
  // look at this flag first.
  bool all;
  std::vector<std::uint16_t> rows;
};

// The bytes are moved into the closure, which owns them after the argument is gone. Calling it
// does not use them up, so the same change can be fed to both engines.
std::function<void(Engine&)> feeds(std::string bytes) {
  return [bytes = std::move(bytes)](Engine& engine) { engine.feed(bytes); };
}

// A 20x6 screen: what each change damages, and that the rows read again then match a screen
// read whole, while the rows it left alone are the very rows of the snapshot before.
TEST(EngineScreen, FeedsDamageTheRowsTheyChange) {
  const std::string four_lines = "one\r\ntwo\r\nthree\r\nfour";
  // Rows count from zero while the sequences count from one, so the scroll region 2;4 damages rows
  // 1, 2 and 3. Pen changes, cursor moves and hiding the cursor damage nothing; a view must follow
  // the cursor by other means. A line feed that scrolls the whole main screen reports everything,
  // but on the alternate screen the same scroll lists all six rows one by one.
  const DamageCase cases[] = {
      {"a typed character", "$ ", feeds("x"), false, {0}},
      {"an echo on the fourth row", "\r\n\r\n\r\n$ ", feeds("x"), false, {3}},
      {"backspace over a character", "$ x", feeds("\b \b"), false, {0}},
      {"a line ended and the next begun", "a", feeds("\r\nb"), false, {1}},
      {"pen and cursor moves only", "a", feeds("\x1b[31m\x1b[3;3H\x1b[?25l"), false, {}},
      {"a wide character", "", feeds("日本"), false, {0}},
      {"a line erased", four_lines, feeds("\x1b[2;1H\x1b[2K"), false, {1}},
      {"the screen erased below", four_lines, feeds("\x1b[3;1H\x1b[J"), false, {2, 3, 4, 5}},
      {"characters inserted", "abc", feeds("\x1b[1;1H\x1b[2@"), false, {0}},
      {"a line deleted in a scroll region",
       four_lines,
       feeds("\x1b[2;4r\x1b[2;1H\x1b[M"),
       false,
       {1, 2, 3}},
      {"a line feed at the bottom of a scroll region",
       four_lines,
       feeds("\x1b[2;4r\x1b[4;1H\nfive"),
       false,
       {1, 2, 3}},
      {"a line feed at the bottom of the screen", four_lines, feeds("\x1b[6;1H\nsix"), true, {}},
      {"the alternate screen entered", four_lines, feeds("\x1b[?1049h"), true, {}},
      {"a row drawn on the alternate screen", "\x1b[?1049h", feeds("\x1b[5;2Hmenu"), false, {4}},
      {"the alternate screen scrolled",
       "\x1b[?1049h" + four_lines,
       feeds("\x1b[6;1H\nnext"),
       false,
       {0, 1, 2, 3, 4, 5}},
      {"the alternate screen left", "\x1b[?1049hmenu", feeds("\x1b[?1049l"), true, {}},
      {"a resize",
       four_lines,
       [](Engine& engine) { EXPECT_TRUE(engine.resize(30, 6, 8, 16)); },
       true,
       {}},
      {"new colours",
       four_lines,
       [](Engine& engine) {
         EXPECT_TRUE(engine.colors({1, 2, 3}, {4, 5, 6}, std::nullopt));
       },
       true,
       {}},
      {"output while scrolled back",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9",
       [](Engine& engine) {
         // Nine lines on six rows leave three in the scrollback, so there is room to go back two.
         // The damage of the scroll itself is then taken, which leaves only the typed x to account
         // for the result.
         engine.terminal().scroll_viewport(vt::Terminal::Scroll::Delta, -2);
         EXPECT_TRUE(engine.screen());
         engine.take_damage();
         engine.feed("x");
       },
       true,
       {}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine = make(20, 6);
    engine.feed(c.before);
    const Screen before = *engine.screen();
    // Drops the damage left by the setup so that what is read later comes from the change alone.
    engine.take_damage();
    c.change(engine);
    // Another reader's snapshot in between takes nothing from the view's damage.
    const Screen after = *engine.screen();
    const Damage damage = engine.take_damage();
    EXPECT_EQ(damage.all, c.all);
    EXPECT_EQ(damage.rows, c.rows);
    // Taking the damage also clears it, so a second call straight after finds nothing.
    EXPECT_FALSE(engine.take_damage().all);
    EXPECT_TRUE(engine.take_damage().rows.empty());

    // A second engine gets the same input, and its final snapshot is the reference. If a changed
    // row were missed in the damage, the first engine would still show the old row and differ from
    // this one.
    Engine whole = make(20, 6);
    whole.feed(c.before);
    c.change(whole);
    const Screen fresh = *whole.screen();
    // Stops the test here when the sizes differ, since the loop indexes both lists with one
    // counter.
    ASSERT_EQ(after.rows.size(), fresh.rows.size());
    for (std::size_t r = 0; r < after.rows.size(); ++r) {
      EXPECT_EQ(*after.rows[r], *fresh.rows[r]) << "row " << r;
      const bool damaged = c.all || std::ranges::find(c.rows, r) != c.rows.end();
      // The bound on the earlier snapshot keeps the index valid should a change alter the number
      // of rows.
      if (!damaged && r < before.rows.size()) {
        EXPECT_EQ(after.rows[r].get(), before.rows[r].get()) << "row " << r;
      }
    }
  }
}

// The bytes are what the program would read for this key.
struct KeyCase {
  const char* name;
  Keystroke key;
  std::string bytes;
};

TEST(EngineInput, KeysEncodeForTheCurrentModes) {
  // The braces fill a keystroke in the order key, text, control, alt, shift. Modifiers on a cursor
  // key are sent as one plus their sum, with control worth 4, so control up carries 5. Alt puts an
  // escape byte in front of whatever the key sends. The NUL is built with a count because a "\0"
  // literal would make an empty string.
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
  // Application cursor mode changes the arrow's prefix from ESC [ to ESC O; plain text is
  // unaffected by it.
  engine.feed("\x1b[?1h");
  EXPECT_EQ(*engine.key({"up"}), "\x1bOA");
  EXPECT_EQ(*engine.text("héllo"), "héllo");
}

// Keystroke shorthand: key name, typed text, then control, alt, shift.
Keystroke k(std::string key, std::optional<std::string> text = {}, bool control = false,
            bool alt = false, bool shift = false) {
  // The action keeps its default here; the key event cases set it on their own copy.
  Keystroke out;
  out.key = std::move(key);
  out.text = std::move(text);
  out.control = control;
  out.alt = alt;
  out.shift = shift;
  return out;
}

// Without a keyboard-protocol request the keys go as xterm sends them: no program that did not
// ask gets a CSI u form.
TEST(EngineInput, ModifiedKeysGoAsAClassicTerminalSendsThem) {
  // Control with a letter gives the letter's control code even when text was typed, so control
  // shift a sends 01 and not "A". A few digits and signs have control codes as well: 2 gives NUL,
  // 6 gives 1e and slash gives 1f. Those without one, such as 1, 9 and the comma, are sent as
  // themselves. On enter and tab, control is lost, and control shift tab is the same as shift tab.
  const KeyCase cases[] = {
      {"shift enter", k("enter", "\r", false, false, true), "\r"},
      {"control enter", k("enter", "\r", true), "\r"},
      {"alt enter", k("enter", "\r", false, true), "\x1b\r"},
      {"shift backspace", k("backspace", "\x7f", false, false, true), "\x7f"},
      {"control backspace", k("backspace", {}, true), "\x08"},
      {"alt backspace", k("backspace", {}, false, true), "\x1b\x7f"},
      {"control tab", k("tab", "\t", true), "\t"},
      {"control shift tab", k("tab", {}, true, false, true), "\x1b[Z"},
      {"alt tab", k("tab", {}, false, true), "\x1b\t"},
      {"shift escape", k("escape", "\x1b", false, false, true), "\x1b"},
      {"control escape", k("escape", {}, true), "\x1b"},
      {"alt escape", k("escape", {}, false, true), "\x1b\x1b"},
      {"control 1", k("1", "1", true), "1"},
      {"control 2", k("2", {}, true), std::string(1, '\0')},
      {"control 6", k("6", {}, true), "\x1e"},
      {"control 9", k("9", {}, true), "9"},
      {"control 0", k("0", {}, true), "0"},
      {"control slash", k("/", {}, true), "\x1f"},
      {"control backslash", k("\\", {}, true), "\x1c"},
      {"control right bracket", k("]", {}, true), "\x1d"},
      {"control backquote", k("`", {}, true), std::string(1, '\0')},
      {"control comma", k(",", ",", true), ","},
      {"control period", k(".", {}, true), "."},
      {"control semicolon", k(";", ";", true), ";"},
      {"control equal", k("=", {}, true), "="},
      {"control apostrophe", k("'", {}, true), "'"},
      {"control shift a", k("a", "A", true, false, true), "\x01"},
      {"control alt period", k(".", {}, true, true), "\x1b."},
      {"shift f5", k("f5", {}, false, false, true), "\x1b[15;2~"},
      {"shift up", k("up", {}, false, false, true), "\x1b[1;2A"},
  };
  for (const auto& c : cases) {
    Engine engine = make();
    EXPECT_EQ(*engine.key(c.key), c.bytes) << c.name;
  }
}

// The Kitty keyboard protocol: the program pushes, sets, pops and queries its flags, and keys
// follow the flags in force.
TEST(EngineInput, KittyKeyboardFlagsChooseTheEncoding) {
  struct Case {
    const char* name;
    Keystroke key;
    // The order must match flag_sets below, which picks the entry by its index.
    std::array<std::string, 6> bytes;  // flags 0, 1, 1|4, 8, 8|16, 2
  };
  // The modifier field is one plus shift 1, alt 2 and control 4, so control shift gives 6. Flag 4
  // adds the shifted key after a colon, as in 99:67 for c and C. Flag 8 turns plain keys into
  // escape codes too, and 16 adds the typed text as a code point, with the modifier field left
  // empty when no modifier is down. Flag 2 alone does not change a press. F3 leaves its classic
  // form because that one looks like a cursor position report.
  const Case cases[] = {
      {"letter", k("a", "a"), {"a", "a", "a", "\x1b[97u", "\x1b[97;;97u", "a"}},
      {"shift letter",
       k("a", "A", false, false, true),
       {"A", "A", "A", "\x1b[97;2u", "\x1b[97;2;65u", "A"}},
      {"control letter",
       k("c", {}, true),
       {"\x03", "\x1b[99;5u", "\x1b[99;5u", "\x1b[99;5u", "\x1b[99;5u", "\x03"}},
      {"control shift letter",
       k("c", "C", true, false, true),
       {"\x03", "\x1b[99;6u", "\x1b[99:67;6u", "\x1b[99;6u", "\x1b[99;6u", "\x03"}},
      {"alt letter",
       k("x", "x", false, true),
       {"\x1bx", "\x1b[120;3u", "\x1b[120;3u", "\x1b[120;3u", "\x1b[120;3u", "\x1bx"}},
      {"enter", k("enter", "\r"), {"\r", "\r", "\r", "\x1b[13u", "\x1b[13u", "\r"}},
      {"shift enter",
       k("enter", "\r", false, false, true),
       {"\r", "\x1b[13;2u", "\x1b[13;2u", "\x1b[13;2u", "\x1b[13;2u", "\r"}},
      {"tab", k("tab", "\t"), {"\t", "\t", "\t", "\x1b[9u", "\x1b[9u", "\t"}},
      {"shift tab",
       k("tab", {}, false, false, true),
       {"\x1b[Z", "\x1b[9;2u", "\x1b[9;2u", "\x1b[9;2u", "\x1b[9;2u", "\x1b[Z"}},
      {"backspace",
       k("backspace", "\x7f"),
       {"\x7f", "\x7f", "\x7f", "\x1b[127u", "\x1b[127u", "\x7f"}},
      {"control backspace",
       k("backspace", {}, true),
       {"\x08", "\x1b[127;5u", "\x1b[127;5u", "\x1b[127;5u", "\x1b[127;5u", "\x08"}},
      {"escape",
       k("escape", "\x1b"),
       {"\x1b", "\x1b[27u", "\x1b[27u", "\x1b[27u", "\x1b[27u", "\x1b"}},
      {"space", k("space", " "), {" ", " ", " ", "\x1b[32u", "\x1b[32;;32u", " "}},
      {"control space",
       k("space", " ", true),
       {std::string(1, '\0'), "\x1b[32;5u", "\x1b[32;5u", "\x1b[32;5u", "\x1b[32;5u",
        std::string(1, '\0')}},
      {"control digit",
       k("1", {}, true),
       {"1", "\x1b[49;5u", "\x1b[49;5u", "\x1b[49;5u", "\x1b[49;5u", "1"}},
      {"up", k("up"), {"\x1b[A", "\x1b[A", "\x1b[A", "\x1b[A", "\x1b[A", "\x1b[A"}},
      {"control up",
       k("up", {}, true),
       {"\x1b[1;5A", "\x1b[1;5A", "\x1b[1;5A", "\x1b[1;5A", "\x1b[1;5A", "\x1b[1;5A"}},
      {"f1", k("f1"), {"\x1bOP", "\x1bOP", "\x1bOP", "\x1b[P", "\x1b[P", "\x1bOP"}},
      {"shift f3",
       k("f3", {}, false, false, true),
       {"\x1b[1;2R", "\x1b[13;2~", "\x1b[13;2~", "\x1b[13;2~", "\x1b[13;2~", "\x1b[1;2R"}},
      {"page up", k("pageup"), {"\x1b[5~", "\x1b[5~", "\x1b[5~", "\x1b[5~", "\x1b[5~", "\x1b[5~"}},
  };
  // Same order as the bytes in each case: 5 is 1|4 and 24 is 8|16.
  const int flag_sets[] = {0, 1, 5, 8, 24, 2};
  for (const auto& c : cases) {
    for (std::size_t f = 0; f < std::size(flag_sets); ++f) {
      Engine engine = make();
      // Pushes the flags the way a program would, so the encoder is tested through the parser and
      // not by setting its state directly.
      engine.feed("\x1b[>" + std::to_string(flag_sets[f]) + "u");
      EXPECT_EQ(*engine.key(c.key), c.bytes[f]) << c.name << ", flags " << flag_sets[f];
    }
  }
  // With event types, repeats and releases are told as such; a release of what typed text only
  // to a program that takes every key as an escape code. Without them a release sends nothing.
  struct EventCase {
    int flags;
    Keystroke key;
    vt::key::Action action;
    std::string bytes;
  };
  // The number after the colon is the event, 2 for a repeat and 3 for a release, and a modifier
  // field of 1 must then be written out to carry it. The flag sums are 3 = 1|2, 10 = 2|8 and 26 =
  // 2|8|16. With 3, releasing enter is silent because its press went as a plain carriage return. A
  // release does not carry text even when 16 is set.
  const EventCase events[] = {
      {0, k("a", "a"), vt::key::Action::Release, ""},
      {0, k("up"), vt::key::Action::Release, ""},
      {0, k("a", "a"), vt::key::Action::Repeat, "a"},
      {1, k("up"), vt::key::Action::Release, ""},
      {2, k("up"), vt::key::Action::Release, "\x1b[1;1:3A"},
      {2, k("f5"), vt::key::Action::Repeat, "\x1b[15;1:2~"},
      {2, k("a", "a"), vt::key::Action::Release, ""},
      {2, k("a", "a"), vt::key::Action::Repeat, "a"},
      {3, k("c", {}, true), vt::key::Action::Release, "\x1b[99;5:3u"},
      {3, k("escape"), vt::key::Action::Repeat, "\x1b[27;1:2u"},
      {3, k("enter", "\r"), vt::key::Action::Release, ""},
      {10, k("a", "a"), vt::key::Action::Release, "\x1b[97;1:3u"},
      {26, k("a", "a"), vt::key::Action::Repeat, "\x1b[97;1:2;97u"},
      {26, k("a", "a"), vt::key::Action::Release, "\x1b[97;1:3u"},
  };
  for (const auto& c : events) {
    Engine engine = make();
    engine.feed("\x1b[>" + std::to_string(c.flags) + "u");
    Keystroke key = c.key;
    key.action = c.action;
    EXPECT_EQ(*engine.key(key), c.bytes)
        << key.key << " " << static_cast<int>(c.action) << ", flags " << c.flags;
  }

  // Typed text that comes without a key stays text.
  Engine engine = make();
  // 31 turns on all five flags, the strongest case for changing the text.
  engine.feed("\x1b[>31u");
  EXPECT_EQ(*engine.text("héllo"), "héllo");

  // The stack: query, push, set, pop; each screen keeps its own.
  struct Step {
    std::string input;
    std::string answer;  // of a query fed after the input
  };
  // In the set sequence a second number of 2 adds bits, 3 removes them and none replaces them all:
  // 5 with 8 added is 13, and 13 with 4 removed is 9. Popping five entries when fewer are left
  // ends at 0, as does a full reset. The last input is split in two literals because c is a hex
  // digit and would otherwise be read as part of the escape.
  const Step steps[] = {
      {"", "\x1b[?0u"},
      {"\x1b[>1u", "\x1b[?1u"},
      {"\x1b[>5u", "\x1b[?5u"},
      {"\x1b[=8;2u", "\x1b[?13u"},
      {"\x1b[=4;3u", "\x1b[?9u"},
      {"\x1b[=2u", "\x1b[?2u"},
      {"\x1b[<u", "\x1b[?1u"},
      {"\x1b[?1049h", "\x1b[?0u"},
      {"\x1b[>3u", "\x1b[?3u"},
      {"\x1b[?1049l", "\x1b[?1u"},
      {"\x1b[<5u", "\x1b[?0u"},
      {"\x1b[<u\x1b[>1u\x1b"
       "c",
       "\x1b[?0u"},
  };
  // One engine runs through all the steps, so each answer depends on the steps before it and their
  // order matters.
  Engine stack = make();
  for (const auto& step : steps) {
    // The query goes in the same feed, after the input. Each comparison expects just one answer,
    // so reading the responses must also empty them.
    stack.feed(step.input + "\x1b[?u");
    EXPECT_EQ(stack.responses(), step.answer) << step.input;
  }
}

// Synchronized output holds the frame and says so; grapheme clustering is on from the start
// and can be turned off; both answer their mode queries.
TEST(EngineModes, SynchronizedOutputAndGraphemeClusteringAnswerTheirQueries) {
  Engine engine = make();
  engine.feed("\x1b[?2026$p\x1b[?2027$p");
  // In a mode answer 1 means set and 2 means reset, so synchronized output starts off and
  // clustering starts on.
  EXPECT_EQ(engine.responses(), "\x1b[?2026;2$y\x1b[?2027;1$y");
  engine.feed("\x1b[?2026h");
  EXPECT_TRUE(*engine.terminal().mode(2026));
  auto events = engine.terminal().events();
  // The earlier queries raise no event; the single one comes from switching the mode on.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<vt::events::RenderHold>(events[0]).on);
  // The first query is answered while the frame is still held and so reports 1. The program can
  // therefore ask in the middle of a hold without waiting for it to end.
  engine.feed("\x1b[?2026$p\x1b[?2026l\x1b[?2027l\x1b[?2027$p");
  EXPECT_EQ(engine.responses(), "\x1b[?2026;1$y\x1b[?2027;2$y");
  EXPECT_FALSE(*engine.terminal().mode(2026));
  EXPECT_FALSE(*engine.terminal().mode(2027));
}

// A joined emoji or a flag takes the two cells of one cluster; without clustering each part
// takes its own.
TEST(EngineScreen, EmojiClustersTakeTheCellsTheyNeed) {
  struct Case {
    const char* name;
    std::string text;
    // Both widths leave out the a and the b that the test puts around the text.
    std::uint16_t clustered, legacy;  // the cursor's column after the text
  };
  // Without clustering the widths add up: the family is three emoji of two cells with joiners of
  // none, 6 in all, and the thumb and its skin tone are 2 + 2. The flag is two indicators of one
  // cell each, so it takes two cells either way. The heart and the keycap grow from one cell to
  // two only when the selector is taken as part of the cluster.
  const Case cases[] = {
      {"family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2, 6},
      {"flag", "\xf0\x9f\x87\xba\xf0\x9f\x87\xb8", 2, 2},
      {"presentation selector", "\xe2\x9d\xa4\xef\xb8\x8f", 2, 1},
      {"skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2, 4},
      {"keycap", "1\xef\xb8\x8f\xe2\x83\xa3", 2, 1},
  };
  for (const auto& c : cases) {
    Engine engine = make();
    engine.feed("a" + c.text + "b");
    // One cell for the a, the cluster, then one for the b: the family ends at column 4 here and at
    // column 8 without clustering.
    EXPECT_EQ(engine.terminal().cursor().column, 1 + c.clustered + 1) << c.name;
    const Screen screen = *engine.screen();
    const auto& row = *screen.rows[0];
    // The whole sequence is kept as the text of the first cell, and the second is only its spacer.
    EXPECT_EQ(row[1].text, c.text) << c.name;
    EXPECT_TRUE(row[2].spacer) << c.name;
    EXPECT_EQ(row[3].text, "b") << c.name;
    Engine legacy = make();
    legacy.feed("\x1b[?2027la" + c.text + "b");
    EXPECT_EQ(legacy.terminal().cursor().column, 1 + c.legacy + 1) << c.name;
  }
}

TEST(EngineColours, UnderlineStylesAndColours) {
  Engine engine = make();
  // Writes a to h with one change of style before each. The style and the colour are separate
  // parts of the pen: d has no underline but still holds colour 9, and 59 clears the colour alone.
  // The empty field in 58:2::1:2:3 is the colour space and must be skipped, or the components
  // would shift by one.
  engine.feed(
      "\x1b[4:3;58;2;255;0;0ma\x1b[4:4mb\x1b[4:5;58:5:9mc\x1b[24md\x1b[59;4me\x1b[0mf"
      "\x1b[21;58:2::1:2:3mg\x1b[mh");
  struct Want {
    std::uint8_t underline;
    vt::StyleColor colour;
  };
  const Want want[] = {
      {3, {2, {255, 0, 0}}},
      {4, {2, {255, 0, 0}}},
      {5, {1, {9, 0, 0}}},
      {0, {1, {9, 0, 0}}},
      {1, {}},
      {0, {}},
      {2, {2, {1, 2, 3}}},
      {0, {}},
  };
  const Screen screen = *engine.screen();
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Cell& cell = (*screen.rows[0])[i];
    EXPECT_EQ(cell.underline, want[i].underline) << i;
    EXPECT_EQ(cell.underline_color, want[i].colour) << i;
  }
  // A replay keeps both.
  Engine copy = make();
  // Even with 0 as the argument, the replay redraws the visible rows.
  copy.feed(engine.restore(0));
  EXPECT_EQ(*copy.screen()->rows[0], *screen.rows[0]);
}

// The main screen's lines are re-wrapped for a new width: a wrapped line joins again, a line
// ended by a line feed stays one, and the cursor keeps its place in the text.
TEST(EngineScreen, LinesAreRewrappedOnResize) {
  Engine engine = make(10, 6);
  engine.feed("0123456789abcdefghij-tail\r\nshort\r\n$ x");
  // The 25 characters fill rows of 10, 10 and 5. read_screen joins all six rows with line feeds
  // and puts none after the last, so the empty bottom row shows as the final line feed.
  EXPECT_EQ(engine.read_screen(), "0123456789\nabcdefghij\n-tail\nshort\n$ x\n");
  ASSERT_TRUE(engine.resize(30, 6, 8, 16));
  EXPECT_EQ(engine.read_screen(), "0123456789abcdefghij-tail\nshort\n$ x\n\n\n");
  // The cursor was behind the x on row 4 and is still behind it on row 2. Typing y next shows that
  // output goes on at that place.
  EXPECT_EQ(engine.terminal().cursor().row, 2);
  EXPECT_EQ(engine.terminal().cursor().column, 3);
  engine.feed("y");
  // read_lines counts back from the last line with text, so the blank rows below it are left out.
  EXPECT_EQ(engine.read_lines(1), "$ xy");
  // Narrower again: the long line takes four rows, one of them now in the scrollback.
  ASSERT_TRUE(engine.resize(8, 6, 8, 16));
  // At width 8 the long line takes 8 + 8 + 8 + 1 cells on four rows. With the two short lines that
  // is exactly six, so the scrollback stays empty.
  EXPECT_EQ(engine.read_lines(7), "01234567\n89abcdef\nghij-tai\nl\nshort\n$ xy");
  EXPECT_EQ(engine.terminal().scrollback_lines(), 0u);
  // Cutting the height to three moves the first three rows of the long line into the scrollback
  // while its last, "l", stays on the screen. The next resize must then re-wrap a line that lies
  // across that border.
  ASSERT_TRUE(engine.resize(8, 3, 8, 16));
  ASSERT_TRUE(engine.resize(5, 3, 8, 16));
  // At width 5 the 25 characters make five full rows, four of them in the scrollback.
  EXPECT_EQ(engine.read_lines(20), "01234\n56789\nabcde\nfghij\n-tail\nshort\n$ xy");
  EXPECT_EQ(engine.read_screen(), "-tail\nshort\n$ xy");
  // Back to the first width, the scrollback's paragraph comes back whole.
  ASSERT_TRUE(engine.resize(30, 6, 8, 16));
  EXPECT_EQ(engine.read_lines(20), "0123456789abcdefghij-tail\nshort\n$ xy");
  engine.feed("z");
  EXPECT_EQ(engine.read_lines(1), "$ xyz");

  // A replay keeps the wraps, so the copy re-wraps the same way.
  Engine source = make(10, 4);
  source.feed("0123456789abcdefghij-tail\r\n$ ");
  Engine copy = make(10, 4);
  copy.feed(source.restore(100));
  EXPECT_EQ(copy.read_screen(), source.read_screen());
  ASSERT_TRUE(copy.resize(30, 4, 8, 16));
  // The trailing space of the prompt is missing because read_screen trims each row.
  EXPECT_EQ(copy.read_screen(), "0123456789abcdefghij-tail\n$\n\n");

  // A wide character that does not fit moves to the next row as a whole.
  Engine wide = make(6, 3);
  // At width 6 the first wide character fills columns 4 and 5 and the second one wraps.
  wide.feed("abcd\xe4\xb8\xad\xe6\x96\x87");  // two wide characters
  ASSERT_TRUE(wide.resize(5, 3, 8, 16));
  // At width 5 only one cell is left after abcd, so that cell stays empty and both characters go
  // to the next row.
  EXPECT_EQ(wide.read_screen(), "abcd\n\xe4\xb8\xad\xe6\x96\x87\n");
  ASSERT_TRUE(wide.resize(10, 3, 8, 16));
  // The cell left empty at the wrap must not come back as a space when the row is joined again.
  EXPECT_EQ(wide.read_screen(), "abcd\xe4\xb8\xad\xe6\x96\x87\n\n");
  // The alternate screen's program redraws for itself; nothing of it is re-wrapped.
  Engine full = make(10, 3);
  full.feed("\x1b[?1049h0123456789ab");
  ASSERT_TRUE(full.resize(20, 3, 8, 16));
  // The break after the 9 stays where it was although the new width would hold the whole text.
  EXPECT_EQ(full.read_screen(), "0123456789\nab\n");
}

TEST(EngineScreen, EraseSavedLinesClearsTheScrollbackForGood) {
  Engine engine = make(20, 4);
  for (int i = 0; i < 30; ++i)
    engine.feed("old " + std::to_string(i) + "\r\n");
  ASSERT_GT(engine.terminal().scrollback_lines(), 0u);
  // Moves to the top left, erases the screen, then erases the saved lines. The text after it shows
  // that output goes on as normal.
  engine.feed("\x1b[H\x1b[2J\x1b[3Jnew");  // what `clear` prints
  EXPECT_EQ(engine.terminal().scrollback_lines(), 0u);
  EXPECT_EQ(engine.read_lines(10), "new");
  // Growing the terminal brings nothing back.
  ASSERT_TRUE(engine.resize(20, 10, 8, 16));
  EXPECT_EQ(engine.read_screen().find("old"), std::string::npos) << engine.read_screen();
  engine.feed("\x1b[J");  // other erasures leave the scrollback alone
  for (int i = 0; i < 12; ++i)
    engine.feed("more\r\n");
  // Twelve line feeds from the top of ten rows push three of them off, so lines are still saved
  // after an earlier clear.
  EXPECT_GT(engine.terminal().scrollback_lines(), 0u);
}

TEST(EngineInput, WheelOnTheAlternateScreenSendsArrowKeys) {
  Engine engine = make(20, 4);
  // The pixel size matches the screen: 20 columns of 8 and 4 rows of 16.
  const vt::mouse::Size size{160, 64, 8, 16};
  engine.feed("\x1b[?1049h");
  // The alternate screen has no scrollback to move through, so each wheel step becomes one arrow
  // key, up for a positive count and down for a negative one.
  EXPECT_EQ(*engine.wheel(3, size, 0, 0), "\x1b[A\x1b[A\x1b[A");
  EXPECT_EQ(*engine.wheel(-2, size, 0, 0), "\x1b[B\x1b[B");
  engine.feed("\x1b[?1h");  // application cursor keys, as less asks for
  EXPECT_EQ(*engine.wheel(1, size, 0, 0), "\x1bOA");
  // One call is capped at 30 steps, and each arrow is three bytes long.
  EXPECT_EQ(engine.wheel(100, size, 0, 0)->size(), 30u * 3);
  engine.feed("\x1b[?1000h\x1b[?1006h");  // a program that asked for the mouse gets the wheel
  // Mouse tracking comes before the arrow keys. Button code 64 is the wheel turned up, and pixel
  // 0,0 is cell 1,1 because reports count from one.
  EXPECT_EQ(*engine.wheel(1, size, 0, 0), "\x1b[<64;1;1M");
}

TEST(EngineInput, PasteFollowsBracketedPasteAndDropsEscape) {
  Engine engine = make();
  // Outside bracketed paste every line break becomes one carriage return, what the enter key
  // sends, and a CR LF pair counts as one break.
  EXPECT_EQ(engine.paste("a\r\nb\nc\x1b"), "a\rb\rc");
  engine.feed("\x1b[?2004h");
  // Inside the brackets the line breaks pass unchanged. Dropping the escape byte turns an end
  // marker within the text into plain "[201~", so only the marker added at the end closes the
  // paste.
  EXPECT_EQ(engine.paste("a\r\nb\nc\x1b[201~"), "\x1b[200~a\r\nb\nc[201~\x1b[201~");
}

TEST(EngineInput, WheelReportsWhileTheProgramTracksTheMouse) {
  Engine engine = make();
  engine.feed("\x1b[?1000h\x1b[?1006h");
  const vt::mouse::Size size{320, 128, 8, 16};
  // Pixel 20,20 lies in column 20 / 8 = 2 and row 20 / 16 = 1, reported as 3;2. The 45 steps are
  // cut to 30 reports.
  std::string up = *engine.wheel(45, size, 20, 20);
  std::size_t reports = 0;
  // Each search begins one byte after the last match, so no report is counted twice.
  for (std::size_t at = 0; (at = up.find("\x1b[<64;3;2M", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 30u);
  EXPECT_EQ(*engine.wheel(-1, size, 20, 20), "\x1b[<65;3;2M");
  EXPECT_EQ(*engine.wheel(0, size, 20, 20), "");
  // While the program gets the wheel, the view itself must not move.
  EXPECT_EQ(engine.terminal().viewport_offset(), 0u);
  // Button 1 is sent as code 0. A press ends in M and a release in m.
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Press, 1, 0, size, 20, 20), "\x1b[<0;3;2M");
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Release, 1, 0, size, 20, 20), "\x1b[<0;3;2m");
  engine.feed("\x1b[?1000l");
  // Turning tracking off silences the mouse even though the report format stays selected.
  EXPECT_EQ(*engine.mouse(vt::mouse::Action::Press, 1, 0, size, 20, 20), "");
}

TEST(EngineInput, DraftPasteChecksSizeModeAndInputBox) {
  Engine engine = make();
  // Exactly 1 MiB, the largest draft accepted.
  const std::string limit(1'048'576, 'x');
  // One byte over the limit is refused for its size although the mode and the input box are not
  // ready either, so the size is checked first.
  EXPECT_EQ(engine.draft_paste(Provider::Claude, limit + "x").error().text(),
            "The draft is too large to move to CLI.");
  // A draft at the limit passes the size check and fails on the next one, bracketed paste being
  // off.
  EXPECT_EQ(engine.draft_paste(Provider::Claude, limit).error().text(),
            "CLI is not ready for a draft yet. Your text is saved in Chat.");
  engine.feed("\x1b[?2004h");
  // The mode is now on, but the blank screen shows no empty input box, and that is treated like a
  // box in use.
  EXPECT_EQ(engine.draft_paste(Provider::Claude, "hi").error().text(),
            "CLI already has a draft or another input open. Both drafts are preserved; your text "
            "is saved in Chat.");
  // Draws a prompt between two borders and leaves the cursor right behind it, which counts as an
  // empty box for this provider.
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
  // For Codex the cursor must stand right after the prompt, the row below must be blank, and faint
  // text counts as a placeholder. For Claude the prompt needs a border above and below, and a
  // suggestion of the form Try "..." counts as empty although it is not faint. The framed box is
  // judged without placing the cursor in it. Antigravity also needs the shortcuts hint under the
  // box.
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
  // The answers come in the order of the queries. The text area in pixels is 30 * 21 = 630 high
  // and 100 * 9 = 900 wide, with the height first. The cursor report uses the same one-based 2;5
  // that the program had sent.
  EXPECT_EQ(engine.responses(),
            "\x1b[?62;22c\x1b[>1;10;0c\x1b[2;5R\x1b[8;30;100t\x1b[4;630;900t\x1b[6;21;9t"
            "\x1b[?2004;2$y");
  // A query split across two writes is answered once it is complete.
  engine.feed("\x1b[");
  engine.feed("c");
  EXPECT_EQ(engine.responses(), "\x1b[?62;22c");
  // A control string split across writes arrives whole, and the modes stay readable meanwhile.
  engine.feed("\x1b]2;a ti");
  // The title string is still open at this point, and reading a mode must neither fail nor disturb
  // it.
  EXPECT_TRUE(engine.terminal().mode(2004).has_value());
  engine.feed("tle\x07\x1b[2");
  engine.feed("mz");
  EXPECT_TRUE(engine.terminal().mode(2004).has_value());
  EXPECT_EQ(*engine.terminal().title(), "a title");
  // The faint sequence was cut between its number and its final letter. The z lands at row 1,
  // column 4, the zero-based form of the 2;5 set earlier.
  EXPECT_TRUE(cell_at(engine, 1, 4).flags.faint);
}

TEST(EngineEvents, TitleWorkingFolderBellAndClipboard) {
  Engine engine = make();
  engine.feed("\x1b]2;build\x07\x1b]7;file://host/tmp/x\x1b\\\x07\x1b]52;c;aGk=\x07");
  auto events = engine.terminal().events();
  // A BEL that ends a control string is not a bell of its own; only the lone one after the folder
  // string is. Four events are therefore expected, in the order of the input.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<vt::events::TitleChanged>(events[0]).title, "build");
  EXPECT_EQ(std::get<vt::events::PwdChanged>(events[1]).pwd, "file://host/tmp/x");
  EXPECT_TRUE(std::holds_alternative<vt::events::Bell>(events[2]));
  // The clipboard text arrives in base64, and the event carries it decoded.
  EXPECT_EQ(std::get<vt::events::ClipboardWrite>(events[3]).contents.at(0).data, "hi");
  EXPECT_EQ(*engine.terminal().title(), "build");
  EXPECT_EQ(*engine.terminal().pwd(), "file://host/tmp/x");
}

TEST(EngineReplay, LinesStopAtTheCursorAndWidthIsAtLeastTwenty) {
  auto lines = Engine::replay("one\r\ntwo  \r\n\x1b[31mthree\x1b[0m", 5);
  ASSERT_TRUE(lines);
  // Trailing blanks and colours are dropped, and the lines end at the cursor's row.
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "two", "three"}));
  auto wide = Engine::replay(std::string(25, 'x'), 5);
  ASSERT_TRUE(wide);
  // The requested width of 5 is raised to 20, so 25 characters wrap as 20 and 5.
  EXPECT_EQ(*wide, (std::vector<std::string>{std::string(20, 'x'), std::string(5, 'x')}));
  auto hidden = Engine::replay("a\r\nb\x1b[?25l", 30);
  // With the cursor hidden, its row no longer marks the end of the lines, so the result is 2000
  // lines and not two.
  EXPECT_EQ(hidden->size(), 2000u);
}

TEST(EngineRestore, AFreshEngineRebuildsTheScreenModesAndPen) {
  Engine source = make(30, 5);
  for (int i = 0; i < 10; ++i)
    source.feed("history " + std::to_string(i) + "\r\n");
  source.feed("\x1b[31mred\x1b[0m 中 \x1b[2mfaint\x1b[0m\x1b[?2004h\x1b[?1h\x1b[?1000h\x1b[?1006h");
  // Moves the cursor back into an older row and leaves the pen bold in colour 100, so the replay
  // has to restore both after it has redrawn the text.
  source.feed("\x1b]2;title\x07\x1b[3;7H\x1b[1;38;5;100m");
  Engine copy = make(30, 5);
  copy.feed(source.restore(5000));
  Screen a = *source.screen(), b = *copy.screen();
  for (std::size_t r = 0; r < a.rows.size(); ++r)
    EXPECT_EQ(*a.rows[r], *b.rows[r]) << "row " << r;
  EXPECT_EQ(a.cursor, b.cursor);
  // Eleven rows on a screen of five leave six in the scrollback, and the copy must hold as many.
  EXPECT_EQ(copy.terminal().scrollback_lines(), source.terminal().scrollback_lines());
  for (std::uint16_t mode : {1, 1000, 1006, 2004})
    EXPECT_TRUE(*copy.terminal().mode(mode)) << mode;
  EXPECT_EQ(*copy.terminal().title(), "title");
  copy.feed("x");
  source.feed("x");
  // The x is written with the restored pen, so equal rows show that the copy got its position,
  // colour and weight right.
  EXPECT_EQ(*source.screen()->rows[2], *copy.screen()->rows[2]);
  EXPECT_EQ(copy.read_screen(), source.read_screen());
  // Column 6 of "history 8" is its y, which the x replaces. The lines run on to the last one with
  // text, although the cursor is two rows above it.
  EXPECT_EQ(copy.read_lines(3), "historx 8\nhistory 9\nred 中 faint");
}

// Every mode a program set survives a replay into a fresh engine.
TEST(EngineRestore, ModesTheProgramSetAreRestored) {
  struct Case {
    const char* name;
    std::string set;
    // May feed more output and so change the engine. It is called once per copy, after the other
    // checks on it.
    std::function<bool(Engine&)> holds;
  };
  const vt::mouse::Size size{240, 80, 8, 16};
  // For the origin case, row 2 counts from the region's top at row 2 and so is the third row of
  // the screen, hence the two line feeds before the X. For the tab case all stops are cleared and
  // one is set at column 3; with the usual stops the X would land at column 8.
  const Case cases[] = {
      {"keypad application mode",
       "\x1b=", [](Engine& e) { return e.terminal().modes().keypad_application; }},
      {"auto-wrap off", "\x1b[?7l", [](Engine& e) { return !*e.terminal().mode(7); }},
      {"origin mode and region", "\x1b[2;4r\x1b[?6h\x1b[2;3H",
       [](Engine& e) {
         e.feed("X");
         return e.terminal().modes().origin && e.read_screen().find("\n\n  X") != std::string::npos;
       }},
      {"insert mode", "\x1b[4h", [](Engine& e) { return e.terminal().modes().insert; }},
      {"cursor style", "\x1b[5 q",
       [](Engine& e) { return e.terminal().modes().cursor_style == 5; }},
      {"tab stops", "\x1b[3g\x1b[1;4H\x1bH\x1b[2;1H",
       [](Engine& e) {
         e.feed("\tX");
         return e.read_screen().find("\n   X") != std::string::npos;
       }},
      {"application cursor keys", "\x1b[?1h", [](Engine& e) { return *e.key({"up"}) == "\x1bOA"; }},
      {"keyboard flags", "\x1b[>5u", [](Engine& e) { return e.terminal().keyboard_flags() == 5; }},
      {"keyboard flags on the alternate screen", "\x1b[?1049h\x1b[>1u",
       [](Engine& e) {
         e.feed("\x1b[?1049l");
         // feed stands in a comma expression so that the switch back to the alternate screen
         // happens between the two flag checks: first 0 on the main screen, then 1 on the other.
         return e.terminal().keyboard_flags() == 0 && (e.feed("\x1b[?1049h"), true) &&
                e.terminal().keyboard_flags() == 1;
       }},
      {"mouse and paste", "\x1b[?1002h\x1b[?1006h\x1b[?2004h",
       [&](Engine& e) {
         return *e.terminal().mode(2004) &&
                *e.mouse(vt::mouse::Action::Press, 1, 0, size, 0, 0) == "\x1b[<0;1;1M";
       }},
  };
  for (const auto& c : cases) {
    Engine source = make(30, 5);
    source.feed("text\r\n" + c.set);
    Engine copy = make(30, 5);
    copy.feed(source.restore(100));
    // Compared before the check below, which may move the cursor.
    EXPECT_EQ(copy.terminal().cursor().row, source.terminal().cursor().row) << c.name;
    EXPECT_EQ(copy.terminal().cursor().column, source.terminal().cursor().column) << c.name;
    EXPECT_TRUE(c.holds(copy)) << c.name;
    // A fresh engine restored without the mode does not have it.
    Engine plain = make(30, 5);
    Engine plain_copy = make(30, 5);
    plain.feed("text\r\n");
    plain_copy.feed(plain.restore(100));
    // Shows that the check can fail, so a pass above really comes from the restored mode and not
    // from a default.
    EXPECT_FALSE(c.holds(plain_copy)) << c.name;
  }
}

TEST(EngineRestore, AlternateScreenIsRestoredOnTop) {
  Engine source = make(20, 3);
  // Leaves different text on each screen, so the replay has to rebuild the hidden one as well as
  // the one in view.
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

// The terminal view's plain rules: colours, grid, selection, runs, keys and titles.
#include <gtest/gtest.h>

#include "terminal/colors.h"
#include "terminal/grid.h"
#include "terminal/keys.h"
#include "terminal/title.h"

namespace quorvel::terminal {
namespace {

namespace fs = std::filesystem;
using terminal_engine::Cell;
using terminal_engine::Screen;

TEST(TerminalColors, DisplayObjectAndTable) {
  // The dump is compared as text, so the order of the members, the lower-case hex digits and all
  // sixteen palette entries are fixed by it.
  EXPECT_EQ(display(theme::Theme::Light).dump(),
            R"({"fg":"#030303","bg":"#ffffff","cell":[9,21],"palette":["#f2f2f2","#9e414b",)"
            R"("#526a0b","#856000","#226d92","#79539b","#226d49","#030303","#5b5b5b","#9e414b",)"
            R"("#526a0b","#856000","#226d92","#79539b","#226d49","#030303"]})");
  const core::Json dark = display(theme::Theme::Dark);
  EXPECT_EQ(dark["fg"], "#bebdb5");
  EXPECT_EQ(dark["bg"], "#272928");
  EXPECT_EQ(dark["cell"], core::Json::array({9, 21}));
  EXPECT_EQ(dark["palette"][15], "#d8d3c8");
  const TerminalColors& kanagawa = terminal_colors(theme::Theme::Kanagawa);
  // In the usual ANSI order the entries from 8 up are the bright colours: 9 is bright red and 15
  // bright white, while 0 is black.
  EXPECT_EQ(kanagawa.ansi[9], (vt::Rgb{0xff, 0x5d, 0x62}));
  EXPECT_EQ(kanagawa.ansi[15], (vt::Rgb{0xff, 0xff, 0xff}));
  EXPECT_EQ(terminal_colors(theme::Theme::Dracula).ansi[0], (vt::Rgb{0x1f, 0x1c, 0x27}));
  // Only the theme stored as "zed" dims faint text less.
  for (theme::Theme theme : theme::kThemes)
    EXPECT_FLOAT_EQ(faint_factor(theme), theme::key(theme) == "zed" ? 0.85f : 0.6f);
}

TEST(TerminalGrid, SizeAndCellsAreClamped) {
  struct Case {
    float width, height, cell;
    GridSize size;
  };
  // 10 x 5 is narrower than two cells and lower than a line.
  const Case cases[] = {
      {720, 528, 9, {80, 24}},
      {10, 5, 9, {2, 1}},  // narrower than two cells, lower than a
                           // line
      {900, 100'000, 9, {100, 500}},
      {100'000, 44, 9, {1000, 2}},
      {-5, -5, 9, {2, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid_size(c.width, c.height, c.cell), c.size) << c.width << "x" << c.height;
  // A cell narrower than 1 counts as 1, which bounds the column count when a width is divided by
  // it.
  EXPECT_FLOAT_EQ(usable_cell_width(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(usable_cell_width(9.0f), 9.0f);

  const GridSize size{10, 5};
  EXPECT_EQ(cell_index(0, 0, 9, size), 0u);
  EXPECT_EQ(cell_index(9 * 3 + 1, 22 * 2 + 1, 9, size), 23u);
  EXPECT_EQ(cell_index(-40, -40, 9, size), 0u);
  // Points outside the grid go to the nearest cell; beyond the far corner that is 4 * 10 + 9 = 49.
  EXPECT_EQ(cell_index(9000, 9000, 9, size), 49u);
}

// Cells built without a colour share this one, so colour alone never separates them into different
// runs.
Cell cell(std::string text, vt::Rgb fg = {1, 2, 3}) {
  Cell c;
  c.text = std::move(text);
  c.fg = fg;
  return c;
}

// The second column of a wide character: it takes up a place in the row but has no text.
Cell spacer() {
  Cell c;
  c.spacer = true;
  return c;
}

// A row is a shared, constant list, so its cells have to be complete before they are passed in.
terminal_engine::Row row(std::vector<Cell> cells) {
  return std::make_shared<const std::vector<Cell>>(std::move(cells));
}

TEST(TerminalGrid, SelectedTextSkipsSpacersAndTrims) {
  // Row 0: "ab" then blanks; row 1: a wide character and its spacer, then "c".
  Screen screen;
  screen.rows = {row({cell("a"), cell("b"), cell(""), cell("")}),
                 row({cell("界"), spacer(), cell("c"), cell("")})};
  // A selection counts cells across the rows: with four columns, 0 to 3 are row 0 and 4 to 7 are
  // row 1.
  const std::uint16_t columns = 4;
  // The blanks at the end of each row are dropped, and a newline joins the rows.
  EXPECT_EQ(selected_text(screen, Selection{0, 7}, columns), "ab\n界c");
  // Reversed ends select the same cells; ending on the spacer copies the character once.
  EXPECT_EQ(selected_text(screen, Selection{5, 1}, columns), "b\n界");
  // A selection inside one row leaves the other out; blanks between words stay.
  Screen spaced;
  spaced.rows = {row({cell("x"), cell(""), cell("y"), cell("")})};
  EXPECT_EQ(selected_text(spaced, Selection{0, 3}, columns), "x y");
  // The ends may come in either order and both belong to the selection, so {3, 1} covers 1, 2 and
  // 3.
  EXPECT_TRUE(Selection({3, 1}).contains(1));
  EXPECT_FALSE(Selection({3, 1}).contains(4));
}

TEST(TerminalGrid, PromptContextEndsAtTheCursor) {
  Screen screen;
  screen.rows = {row({cell("o"), cell("n"), cell("e")}), row({cell("t"), cell("w"), cell("o")}),
                 row({cell("$"), cell(""), cell("x")}), row({cell("z")})};
  // The cursor is given as column, then row. The "x" under it and the row below are left out, and
  // the blank before it is trimmed, which leaves "$".
  screen.cursor = terminal_engine::Cursor{2, 2};
  EXPECT_EQ(prompt_context(screen), (std::vector<std::string>{"one", "two", "$"}));
  screen.cursor = terminal_engine::Cursor{1, 0};
  EXPECT_EQ(prompt_context(screen), (std::vector<std::string>{"o"}));
  // Without a cursor there is no place to end at, so there is no context.
  screen.cursor.reset();
  EXPECT_TRUE(prompt_context(screen).empty());
}

TEST(TerminalGrid, RunsJoinAlikeAsciiCells) {
  Cell bold = cell("d");
  bold.flags.bold = true;
  const std::vector<Cell> cells{cell("a"),
                                cell("b"),
                                bold,
                                cell(""),
                                cell("c"),
                                cell("é"),
                                cell("界"),
                                spacer(),
                                cell("e", {9, 9, 9}),
                                cell("f", {9, 9, 9})};
  // Writes each run as "column:text", which shows in one string where it starts and what it
  // joined.
  const auto texts = [](const std::vector<terminal::Run>& found) {
    std::vector<std::string> out;
    for (const terminal::Run& run : found)
      out.push_back(std::to_string(run.column) + ":" + run.text);
    return out;
  };
  // Bold parts "d" from "ab", and the blank in column 3 gives no run of its own. The two
  // characters beyond ASCII stand alone, the wide one taking columns 6 and 7, and the last two
  // cells join because they share a colour.
  EXPECT_EQ(texts(runs(cells, 0, 10, std::nullopt, false)),
            (std::vector<std::string>{"0:ab", "2:d", "4:c", "5:é", "6:界", "8:ef"}));
  // With a colour of its own for selected text, the selection's edge splits a run.
  const std::optional<Selection> selection = Selection{1, 1};
  // Only cell 1 is selected, so "ab" falls apart into "a" and "b".
  EXPECT_EQ(texts(runs(cells, 0, 10, selection, true)),
            (std::vector<std::string>{"0:a", "1:b", "2:d", "4:c", "5:é", "6:界", "8:ef"}));
  // When selected text keeps its own colour, the selection does not split the run.
  EXPECT_EQ(texts(runs(cells, 0, 10, selection, false))[0], "0:ab");
}

TEST(TerminalKeys, Routing) {
  struct Case {
    const char* name;
    std::string key, text;
    Modifiers modifiers;
    Os os;
    KeyAction action;
  };
  // With `Os::Mac`, `control` stands for the Command key and `meta` for Control, as Qt reports
  // them. `Commit` leaves the key to text input, `Encode` turns it into bytes for the shell, and
  // `PassOn` leaves it to the application.
  const Case cases[] = {
      {"a letter is typed text", "a", "a", {}, Os::Other, KeyAction::Commit},
      {"a shifted letter", "a", "A", {.shift = true}, Os::Other, KeyAction::Commit},
      {"space", "space", " ", {}, Os::Other, KeyAction::Commit},
      {"Ctrl+C is the shell's", "c", "\x03", {.control = true}, Os::Other, KeyAction::Encode},
      {"Ctrl+T too", "t", "\x14", {.control = true}, Os::Other, KeyAction::Encode},
      {"Ctrl+Shift+C copies",
       "c",
       "\x03",
       {.control = true, .shift = true},
       Os::Other,
       KeyAction::Copy},
      {"Ctrl+Shift+V pastes",
       "v",
       "",
       {.control = true, .shift = true},
       Os::Other,
       KeyAction::Paste},
      {"Ctrl+Shift+T is the application's",
       "t",
       "",
       {.control = true, .shift = true},
       Os::Other,
       KeyAction::PassOn},
      {"Command+T is the application's", "t", "t", {.control = true}, Os::Mac, KeyAction::PassOn},
      {"Command+C copies", "c", "c", {.control = true}, Os::Mac, KeyAction::Copy},
      {"Control on a Mac", "c", "\x03", {.meta = true}, Os::Mac, KeyAction::Encode},
      {"Alt+b", "b", "b", {.alt = true}, Os::Other, KeyAction::Encode},
      {"enter", "enter", "\r", {}, Os::Other, KeyAction::Encode},
      {"escape", "escape", "\x1b", {}, Os::Other, KeyAction::Encode},
      // A key that types nothing is never left to text input, where it would vanish.
      {"f5 types nothing", "f5", "", {}, Os::Other, KeyAction::Encode},
      {"a letter that types nothing", "a", "", {}, Os::Other, KeyAction::Encode},
      {"up", "up", "", {}, Os::Other, KeyAction::Encode},
  };
  for (const Case& c : cases) {
    // The system matters only in this first step; `key_action` sees just the finished keystroke.
    const terminal_engine::Keystroke k = keystroke(c.key, c.text, c.modifiers, c.os);
    EXPECT_EQ(key_action(k), c.action) << c.name;
  }
  // Ctrl with Shift elsewhere plays the part of Command: it sets the platform flag and clears
  // control, so one set of rules can serve both systems.
  const terminal_engine::Keystroke linux_copy =
      keystroke("c", "", {true, false, true, false}, Os::Other);
  EXPECT_TRUE(linux_copy.platform);
  EXPECT_FALSE(linux_copy.control);
  // Control on a Mac arrives as the fourth modifier and has to end up as plain control for the
  // shell.
  const terminal_engine::Keystroke mac_control =
      keystroke("c", "", {false, false, false, true}, Os::Mac);
  EXPECT_TRUE(mac_control.control);
  EXPECT_FALSE(mac_control.platform);
}

TEST(TerminalTitle, AutomaticTitle) {
  const fs::path home = "/home/ada";
  struct Case {
    const char* name;
    std::string title, pwd;
    fs::path cwd;
    std::string expected;
  };
  const Case cases[] = {
      {"the program's title", "  vim  main.cpp ", "file:///tmp", "/x", "vim main.cpp"},
      {"a report naming this machine", "", "file://my-host/home/ada/src/quorvel", "/x", "quorvel"},
      {"an escaped name", "", "file:///srv/my%20app/", "/x", "my app"},
      {"the home folder", "", "file:///home/ada/", "/x", "~"},
      {"a report of another kind", "", "kitty-shell-cwd://far/srv/away", "/work/here", "here"},
      {"a plain path is no report", "", "/srv/away", "/work/here", "here"},
      {"cwd at home", "", "", "/home/ada", "~"},
      {"the root folder", "", "", "/", "Terminal"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(auto_title(c.title, c.pwd, c.cwd, home), c.expected) << c.name;
  // With no home folder known, the same path shows its last name instead of "~".
  EXPECT_EQ(auto_title("", "", "/home/ada", std::nullopt), "ada");
}

}  // namespace
}  // namespace quorvel::terminal

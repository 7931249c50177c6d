/*
 * Feeds JSON text to the layout reader and checks the Layout that comes out, its saved text or the
 * error message with its position. Text goes through json::parse_as into a Layout, validate() then
 * repairs or refuses it, and json::to_text writes it out. Reading and validating are separate
 * steps: a layout can parse and still be refused, so the tests call validate() themselves where
 * they need it. Expected layouts are built by hand or by splitting, and compared with ==.
 */
#include "layout/saved_layout.h"

#include <gtest/gtest.h>

#include "json/document.h"

namespace quorvel::layout {
namespace {

// Text that loads gives "ok", so an error case that parses after all shows up as a plain mismatch.
std::string error_of(const std::string& text) {
  auto read = json::parse_as<Layout>(text);
  return read ? std::string("ok") : read.error().text();
}

// A failed save returns the error's text in place of the JSON, so the comparison that follows
// shows why it failed.
std::string pretty(const Layout& layout) {
  auto text = json::to_text(layout, json::Style::Pretty);
  return text ? *text : text.error().text();
}

TEST(SavedLayout, LegacyLayoutLoadsAsOneTreeAndSavesWithoutMode) {
  // An older file: a parked second tree, a layout-wide mode, a tab with only its id and kind,
  // a key of some later version and a stale next_id.
  const std::string old = R"({
    "root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": "Agent"}], "active": 0}},
    "active_pane": 1, "next_id": 1, "mode": "Terminal", "zoom": 2,
    "inactive": {"root": {"Split": {"axis": "Vertical",
        "first": {"Pane": {"id": 3, "tabs": [{"id": 4, "kind": "Terminal", "name": "logs",
                                              "auto_title": "", "mode": "Terminal"}],
                           "active": 0}},
        "second": {"Pane": {"id": 5, "tabs": [], "active": 7}}}},
      "active_pane": 3}})";
  // The reader skips the unknown `zoom` key and leaves the legacy mode and second tree where they
  // were; merging them is left to validate().
  auto layout = json::parse_as<Layout>(old);
  ASSERT_TRUE(layout) << layout.error().text();
  EXPECT_EQ(layout->mode, WorkspaceMode::Terminal);
  ASSERT_TRUE(layout->inactive);
  // This joins the second tree on the right under a new horizontal split, hands the layout-wide
  // mode to agent tab 2 and raises next_id from 1 to 6, one past the largest id, 5.
  EXPECT_EQ(layout->validate(), std::nullopt);

  // Tab 2 is written with all five fields though the file gave two, and the legacy keys are gone.
  // The empty pane 5 keeps its index 7, since an index into no tabs is not checked.
  EXPECT_EQ(pretty(*layout), R"({
  "root": {
    "Split": {
      "axis": "Horizontal",
      "first": {
        "Pane": {
          "id": 1,
          "tabs": [
            {
              "id": 2,
              "kind": "Agent",
              "name": "",
              "auto_title": "",
              "mode": "Terminal"
            }
          ],
          "active": 0
        }
      },
      "second": {
        "Split": {
          "axis": "Vertical",
          "first": {
            "Pane": {
              "id": 3,
              "tabs": [
                {
                  "id": 4,
                  "kind": "Terminal",
                  "name": "logs",
                  "auto_title": "",
                  "mode": "Terminal"
                }
              ],
              "active": 0
            }
          },
          "second": {
            "Pane": {
              "id": 5,
              "tabs": [],
              "active": 7
            }
          }
        }
      }
    }
  },
  "active_pane": 1,
  "next_id": 6
})");
  // The saved form must load into an equal layout with no further call to validate().
  auto again = json::parse_as<Layout>(pretty(*layout));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *layout);
}

TEST(SavedLayout, OtherFormsTheReaderAccepts) {
  // Arrays of values in declaration order, one-key enumerations, null for the legacy fields.
  auto layout = json::parse_as<Layout>(R"([
    {"Split": [{"Vertical": null}, {"Pane": [1, [[2, {"Settings": null}]], 0]},
               {"Pane": {"id": 3, "tabs": [[4, "Agent", "mine", "auto", {"Terminal": null}]],
                         "active": 0}}]},
    3, 9, null, null])");
  ASSERT_TRUE(layout) << layout.error().text();
  // Tab 2 came as an array of two values, so its name, titles and mode are expected at their
  // defaults.
  Layout expected;
  expected.root = Node(
      Split(Axis::Vertical, Node(Pane{.id = 1, .tabs = {Tab{.id = 2, .kind = ViewKind::Settings}}}),
            Node(Pane{.id = 3,
                      .tabs = {Tab{.id = 4,
                                   .kind = ViewKind::Agent,
                                   .name = "mine",
                                   .auto_title = "auto",
                                   .mode = WorkspaceMode::Terminal}}})));
  expected.active_pane = 3;
  expected.next_id = 9;
  EXPECT_EQ(*layout, expected);
}

// Columns count from 1. A missing field or a short array is reported at the closing bracket; a
// wrong value, unknown variant or repeated key at its first character.
TEST(SavedLayout, ReaderErrors) {
  // This text is 44 characters long, which gives the columns below. In the first case 9 characters
  // stand before it and 15 after, so the closing brace is at 9 + 44 + 15 = 68.
  const std::string pane = R"({"Pane": {"id": 1, "tabs": [], "active": 0}})";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"root": )" + pane + R"(, "next_id": 2})",
       "missing field `active_pane` at line 1 column 68"},
      {R"({"root": {"Pane": {"id": 1, "tabs": []}}, "active_pane": 1, "next_id": 2})",
       "missing field `active` at line 1 column 39"},
      {R"({"root": {"Pane": {"id": 1, "tabs": [{"id": 2}], "active": 0}}, "active_pane": 1,
          "next_id": 3})",
       "missing field `kind` at line 1 column 46"},
      {R"({"root": )" + pane + R"(, "active_pane": 1, "active_pane": 1, "next_id": 2})",
       "duplicate field `active_pane` at line 1 column 74"},
      {R"({"root": {"Split": {"axis": "Diagonal", "first": )" + pane + R"(, "second": )" + pane +
           R"(}}, "active_pane": 1, "next_id": 2})",
       "unknown variant `Diagonal`, expected `Horizontal` or `Vertical` at line 1 column 29"},
      {R"({"root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": "Chat"}], "active": 0}},
          "active_pane": 1, "next_id": 3})",
       "unknown variant `Chat`, expected one of `Terminal`, `Agent`, `Settings` at line 1 "
       "column 56"},
      {R"({"root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": 1}], "active": 0}},
          "active_pane": 1, "next_id": 3})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 56"},
      {R"({"root": {"Leaf": {}}, "active_pane": 1, "next_id": 2})",
       "unknown variant `Leaf`, expected `Pane` or `Split` at line 1 column 11"},
      {R"({"root": "Pane", "active_pane": 1, "next_id": 2})",
       "invalid type: string \"Pane\", expected struct Pane at line 1 column 10"},
      {R"({"root": "Split", "active_pane": 1, "next_id": 2})",
       "invalid type: string \"Split\", expected struct variant Node::Split at line 1 column 10"},
      {R"({"root": {"Split": ["Horizontal", )" + pane + R"(]}, "active_pane": 1, "next_id": 2})",
       "invalid length 2, expected struct variant Node::Split with 3 elements at line 1 column 79"},
      {"[" + pane + ", 1]",
       "invalid length 2, expected struct Layout with 5 elements at line 1 "
       "column 49"},
      {R"({"root": {"Pane": [1, [[2]]]}, "active_pane": 1, "next_id": 3})",
       "invalid length 1, expected struct Tab with 5 elements at line 1 column 26"},
      {"5", "invalid type: integer `5`, expected struct Layout at line 1 column 1"},
      {R"({"root": {"Pane": {"id": -1, "tabs": [], "active": 0}}, "active_pane": 1,
          "next_id": 2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"root": )" + pane + R"(, "active_pane": 1, "next_id": 2, "inactive": {"root": 7}})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 109"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// A tree of `count` empty panes, ids 1.., nested only as deep as it must be.
Node balanced(std::uint64_t first, std::uint64_t count) {
  // The count must be at least 1: zero would halve to zero again and never reach this end.
  if (count == 1)
    return Node(Pane{.id = first});
  // The second half takes the remainder and starts its ids after the first: five panes from id 1
  // become 1 to 2 and 3 to 5.
  const std::uint64_t half = count / 2;
  return Node(Split(Axis::Horizontal, balanced(first, half), balanced(first + half, count - half)));
}

TEST(SavedLayout, LimitsHoldAcrossASaveAndALoad) {
  Layout many;
  // One pane over the limit, in a balanced tree, so that the count is refused and not the depth.
  many.root = balanced(1, kMaxPanes + 1);
  // The reader itself does not count panes; the text loads, and only validate() objects.
  auto loaded = json::parse_as<Layout>(pretty(many));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->validate(), "Too many saved panes");

  // The deepest tree the splits can build still reads back where the workspace file keeps a
  // stored workspace's layout, four levels down.
  Layout deep = Layout::initial();
  // The body is empty because split() makes the new pane active, so each turn nests one level
  // deeper until it refuses.
  while (deep.split(Axis::Vertical)) {
  }
  auto text = json::to_text(deep, json::Style::Compact);
  ASSERT_TRUE(text);
  auto file = json::Document::parse(R"({"inactive": [{"layout": )" + *text + "}]}");
  ASSERT_TRUE(file) << file.error().text();
  Layout back;
  // The path is known from the text built above, so the results of find() are used without a
  // check. The layout is read from inside the larger document, where its nesting adds to that of
  // the wrapper.
  ASSERT_TRUE(read(*(*file->root().find("inactive")->elements().begin()).find("layout"), back));
  EXPECT_EQ(back, deep);
}

}  // namespace
}  // namespace quorvel::layout

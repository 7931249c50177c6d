/*
 * Checks that undo and redo steps stored as edits rebuild earlier texts exactly, and that their
 * number and size stay bounded. The tests own the text and send their changes through edit, which
 * tells the history about each one.
 */
#include "text_field/history.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::text_field {
namespace {

// Applies an edit to the text the way the field does: report it, then change the text.
void edit(History& h, std::string& text, std::size_t start, std::size_t end,
          std::string_view with) {
  // Must come before the replace: the bytes about to be removed are still in text, and only the
  // length of the new ones is passed.
  h.edited(text, start, end, with.size());
  text.replace(start, end - start, with);
}

void restore(History& h, std::string& text, bool redo) {
  auto r = h.restore(redo, text, 0);
  ASSERT_TRUE(r);
  text.replace(r->start, r->end - r->start, r->text);
}

TEST(History, DeltasGiveBackEveryEarlierText) {
  History h;
  std::string text = "hello world";
  h.push_undo(text, 0);
  edit(h, text, 5, 5, ",");  // one step of several edits
  edit(h, text, 0, 1, "J");
  edit(h, text, text.size(), text.size(), "!");
  h.push_undo(text, 0);
  edit(h, text, 0, text.size(), "x");
  EXPECT_EQ(text, "x");
  restore(h, text, false);
  EXPECT_EQ(text, "Jello, world!");
  restore(h, text, false);
  EXPECT_EQ(text, "hello world");
  restore(h, text, true);
  EXPECT_EQ(text, "Jello, world!");
  restore(h, text, true);
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(h.restore(true, text, 0));
}

TEST(History, KeepsAtMostTheLimitAndOnlyTheEditsOfABigText) {
  History h;
  std::string text(1 << 20, 'a');
  for (int i = 0; i < 150; ++i) {
    h.push_undo(text, 0);
    edit(h, text, 1000 + i, 1000 + i, "b");
  }
  EXPECT_EQ(h.undo_size(), History::kLimit);
  // One full copy of the text is already 1 MiB, so the bound holds only if steps store their edits
  // alone.
  EXPECT_LT(h.bytes(), 100u * 1024);
}

}  // namespace
}  // namespace quorvel::text_field

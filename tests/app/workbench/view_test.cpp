#include <string>

#include <gtest/gtest.h>

#include "app/workbench/view.h"
#include "theme/palette.h"

namespace quorvel::app::workbench {
namespace {

// Whether every byte of the line is covered by runs of the colour.
bool all_in(const syntax::Line& line, const theme::Color& colour) {
  std::size_t covered = 0;
  for (const syntax::Run& run : line.runs)
    if (run.style.color == colour)
      covered += run.end - run.start;
  return covered == line.text->size();
}

TEST(Prepare, HighlightsEachSideAsOneFile) {
  const theme::Code code = theme::palette(theme::Theme::Dark).code;
  const std::string diff =
      "@@ -1,4 +1,4 @@\n /* a comment\n-old words\n+new words\n    that ends */\n int x;\n";
  const auto view = prepare("main.cpp", diff, true, code);
  const View::Diff* prepared = view->diff();
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->lines.size(), 6u);
  ASSERT_EQ(prepared->old.size(), 6u);
  ASSERT_EQ(prepared->new_.size(), 6u);
  // Inside the comment on both sides, though the comment began on another line.
  ASSERT_TRUE(prepared->old[2]);
  EXPECT_TRUE(all_in(*prepared->old[2], code.syntax.comment()));
  ASSERT_TRUE(prepared->new_[3]);
  EXPECT_TRUE(all_in(*prepared->new_[3], code.syntax.comment()));
  // Context lines are on both sides; a side has nothing at the other side's lines or headers.
  for (std::size_t at : {1u, 4u, 5u}) {
    EXPECT_TRUE(prepared->old[at] && prepared->new_[at]) << at;
  }
  EXPECT_FALSE(prepared->old[0] || prepared->new_[0]);
  EXPECT_FALSE(prepared->new_[2]);
  EXPECT_FALSE(prepared->old[3]);
  EXPECT_EQ(*prepared->old[5]->text, "int x;");
  EXPECT_FALSE(all_in(*prepared->old[5], code.syntax.comment()));
  EXPECT_EQ(prepared->rows.size(), 5u);

  const auto text = prepare("notes.txt", "one\ntwo\n", false, code);
  ASSERT_TRUE(text->text());
  EXPECT_EQ(text->text()->lines.size(), 2u);
}

}  // namespace
}  // namespace quorvel::app::workbench

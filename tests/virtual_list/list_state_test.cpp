/*
 * Tests the scroll and layout bookkeeping of a long list without any widget. Heights plays the
 * rows: it answers the list's measuring calls and records which rows were asked for. A test
 * changes its heights first, reports the change through splice or remeasure, and then calls
 * layout, which measures what it needs and returns the placed rows with tops relative to the view.
 * The last test compares the offsets with a plain sum over random edits.
 */
#include "virtual_list/list_state.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace quorvel::virtual_list {
namespace {

// Rows of fixed heights, counting what the list asked to measure.
struct Heights {
  std::vector<double> heights;
  // A set, so a row measured twice in one layout counts once.
  std::set<std::size_t> asked;
  // The callback refers to this object and indexes heights unchecked, so heights must cover the
  // list's rows before layout runs. The width is ignored.
  ListState::Measure measure() {
    return [this](std::size_t row, double) {
      asked.insert(row);
      return heights[row];
    };
  }
};

// splice takes start, removed and inserted counts, so this adds count rows, none of them measured
// yet.
ListState with_rows(std::size_t count) {
  ListState state;
  state.splice(0, 0, count);
  return state;
}

TEST(ListState, MeasuresOnlyTheRowsInViewAndTheOverdraw) {
  Heights rows{std::vector<double>(10'000, 30.0), {}};
  ListState state = with_rows(10'000);
  // 500 / 30 is 16.7, so the seventeenth row is only partly inside and is measured all the same.
  const auto placed = state.layout(400, 300, rows.measure());
  // 300 px of view and 200 px of overdraw below: 17 rows of 30 px.
  EXPECT_EQ(rows.asked.size(), 17u);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.front().row, 0u);
  EXPECT_EQ(placed.front().top, 0);

  rows.asked.clear();
  state.scroll_to({5'000, 0});
  state.layout(400, 300, rows.measure());
  // Even with 200 px of overdraw on both sides, 700 px hold about 24 rows of 30 px, so 30 leaves
  // some slack.
  EXPECT_LT(rows.asked.size(), 30u);
  EXPECT_TRUE(rows.asked.contains(5'000));
  // Row 100 lies between the two places visited: jumping over rows must not measure them.
  EXPECT_FALSE(state.measured(100));
}

TEST(ListState, KeepsTheReadersPlaceWhenRowsChangeAbove) {
  Heights rows{std::vector<double>(100, 40.0), {}};
  ListState state = with_rows(100);
  state.scroll_to({50, 10});
  auto placed = state.layout(400, 300, rows.measure());
  // Reads placed by reference, so it sees the latest layout. -1 means that the row was not placed
  // and matches none of the tops expected below.
  auto top_of = [&](std::size_t row) {
    for (const auto& place : placed)
      if (place.row == row)
        return place.top;
    return -1.0;
  };
  EXPECT_EQ(top_of(50), -10);

  // Older rows paged in above: the row read stays where it was on screen.
  rows.heights.insert(rows.heights.begin(), 20, 75.0);
  state.splice(0, 0, 20);
  placed = state.layout(400, 300, rows.measure());
  // The position is a row and an offset into it, so 20 rows inserted above turn row 50 into 70 and
  // leave the 10 px alone.
  EXPECT_EQ(state.logical_scroll_top(), (ScrollTop{70, 10}));
  EXPECT_EQ(top_of(70), -10);

  // A row above the view measured again at another height moves nothing in view.
  rows.heights[69] = 300;
  state.remeasure(69, 70);
  placed = state.layout(400, 300, rows.measure());
  EXPECT_EQ(top_of(70), -10);
  // The row's lower edge stays at -10, where row 70 begins, so its 300 px reach up to -310.
  EXPECT_EQ(top_of(69), -310);
}

TEST(ListState, FollowsTheTailAsTheLastRowGrows) {
  Heights rows{std::vector<double>(50, 40.0), {}};
  ListState state = with_rows(50);
  state.set_follow_tail(true);
  auto placed = state.layout(400, 300, rows.measure());
  EXPECT_EQ(placed.back().row, 49u);
  EXPECT_EQ(placed.back().top + placed.back().height, 300);

  rows.heights[49] = 500;
  state.remeasure(49, 50);
  placed = state.layout(400, 300, rows.measure());
  // The last row is now taller than the view: it starts at -200 and still ends at 300.
  EXPECT_EQ(placed.back().top + placed.back().height, 300);
  // Compared with content_height and not with a fixed number, because rows not yet measured count
  // with an estimated height.
  EXPECT_EQ(state.scroll_offset(), state.content_height() - 300);

  // The user scrolling up leaves follow-tail; growth below no longer moves the view.
  state.scroll_by(-100);
  EXPECT_FALSE(state.following());
  const ScrollTop before = state.logical_scroll_top();
  rows.heights[49] = 900;
  state.remeasure(49, 50);
  state.layout(400, 300, rows.measure());
  EXPECT_EQ(state.logical_scroll_top(), before);
}

TEST(ListState, ScrollingStopsAtBothEnds) {
  Heights rows{std::vector<double>(20, 50.0), {}};
  ListState state = with_rows(20);
  state.layout(400, 300, rows.measure());
  state.scroll_by(-50);
  EXPECT_EQ(state.scroll_offset(), 0);
  state.scroll_by(10'000);
  // The layout must run before the offset is read: it measures the rows near the end, which until
  // then count with the estimate and not with 50 px.
  state.layout(400, 300, rows.measure());
  EXPECT_EQ(state.scroll_offset(), 1000 - 300);
  // Rows removed under the position bring it back inside the content.
  rows.heights.resize(8);
  // Eight rows of 50 px remain, 400 px in all, so the furthest offset falls from 700 to 100.
  state.splice(8, 12, 0);
  state.layout(400, 300, rows.measure());
  EXPECT_EQ(state.scroll_offset(), 400 - 300);
}

TEST(ListState, ScrollToEndLandsOnTheMeasuredEnd) {
  Heights rows{std::vector<double>(1'000, 10.0), {}};
  // The last row differs from the rest, so the end can only be right if that row is measured
  // before the view settles.
  rows.heights.back() = 400;
  ListState state = with_rows(1'000);
  state.layout(400, 300, rows.measure());
  state.scroll_to_end();
  const auto placed = state.layout(400, 300, rows.measure());
  EXPECT_EQ(placed.back().row, 999u);
  EXPECT_EQ(placed.back().top + placed.back().height, 300);
  // Going to the end is a single move and does not switch follow-tail on.
  EXPECT_FALSE(state.following());
}

TEST(ListState, ShortContentAlignsToTheBottomWhenAskedTo) {
  Heights rows{{40, 60}, {}};
  ListState state(Align::Bottom);
  state.splice(0, 0, 2);
  const auto placed = state.layout(400, 300, rows.measure());
  ASSERT_EQ(placed.size(), 2u);
  // The rows take 40 + 60 = 100 px of 300, so 200 px stay free above them and the second begins at
  // 240.
  EXPECT_EQ(placed[0].top, 200);
  EXPECT_EQ(placed[1].top, 240);
}

TEST(ListState, AWidthChangeMeasuresAgainAndRowIdsFollowContent) {
  Heights rows{std::vector<double>(10, 40.0), {}};
  ListState state = with_rows(10);
  state.layout(400, 300, rows.measure());
  const std::uint64_t id3 = state.row_id(3);
  state.splice(0, 0, 1);
  // The new first row shifts row 3 to 4, and its id moves along with it.
  EXPECT_EQ(state.row_id(4), id3);
  state.remeasure(4, 5);
  // Measuring again counts as changed content, so anything kept under the old id no longer
  // matches.
  EXPECT_NE(state.row_id(4), id3);

  // The state has held 11 rows since the splice, so heights needs its eleventh entry before layout
  // asks for row 10.
  rows.heights.insert(rows.heights.begin(), 40.0);
  state.layout(400, 300, rows.measure());
  rows.asked.clear();
  // Only the width differs from the layout before, so row 0 is asked for again because heights
  // belong to a width.
  state.layout(200, 300, rows.measure());
  EXPECT_TRUE(rows.asked.contains(0));
}

// Offsets and the row under a position agree with a plain running sum, across splices and
// re-measures in any order.
TEST(ListState, OffsetsMatchARunningSum) {
  // The fixed seed repeats the same edits on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> height(0, 90);
  Heights rows{{}, {}};
  ListState state;
  for (int step = 0; step < 200; ++step) {
    const std::size_t count = rows.heights.size();
    const std::size_t start = count == 0 ? 0 : random() % count;
    // start is below count, so the divisor is at least 1. At most 4 rows go, and always fewer than
    // remain from start, so a list that has rows never becomes empty again.
    const std::size_t removed = count == 0 ? 0 : random() % std::min<std::size_t>(5, count - start);
    const std::size_t inserted = random() % 6;
    rows.heights.erase(rows.heights.begin() + static_cast<std::ptrdiff_t>(start),
                       rows.heights.begin() + static_cast<std::ptrdiff_t>(start + removed));
    for (std::size_t i = 0; i < inserted; ++i)
      rows.heights.insert(rows.heights.begin() + static_cast<std::ptrdiff_t>(start),
                          height(random));
    state.splice(start, removed, inserted);
    // Nothing to check yet, and the remainders below would divide by zero.
    if (rows.heights.empty())
      continue;
    const std::size_t changed = random() % rows.heights.size();
    rows.heights[changed] = height(random);
    state.remeasure(changed, changed + 1);
    state.scroll_to({random() % rows.heights.size(), 0});
    state.layout(300, 10'000, rows.measure());
    double sum = 0;
    for (std::size_t row = 0; row < rows.heights.size(); ++row) {
      // Rows without bounds are skipped but still count in the sum.
      if (const auto bounds = state.row_bounds(row)) {
        EXPECT_NEAR(bounds->top, sum, 1e-6);
      }
      // 48 is the height the list assumes for a row it has not measured.
      sum += state.measured(row) ? rows.heights[row] : 48;
    }
    // The tolerance allows for rounding, as doubles added in a different order may differ in their
    // last digits.
    EXPECT_NEAR(state.content_height(), sum, 1e-6);
  }
}

}  // namespace
}  // namespace quorvel::virtual_list

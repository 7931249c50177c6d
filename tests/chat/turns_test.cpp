#include "chat/turns.h"

#include <gtest/gtest.h>

#include <vector>

#include "chat/history.h"

namespace quorvel::chat {
namespace {

// Ten rows of 100 px in a 300 px viewport; turns start at rows 0, 3 and 7.
struct Turns : ::testing::Test {
  virtual_list::ListState list;
  const std::vector<std::size_t> starts{0, 3, 7};

  void SetUp() override {
    list.splice(0, 0, 10);
    lay_out();
  }
  void lay_out() {
    list.layout(600, 300, [](std::size_t, double) { return 100.0; });
  }
  std::size_t at(virtual_list::ScrollTop top) {
    list.pause_following();
    list.scroll_to(top);
    lay_out();
    return current_turn(starts, list);
  }
};

TEST_F(Turns, FollowsTheTopOfTheView) {
  const struct {
    virtual_list::ScrollTop top;
    std::size_t turn;
  } cases[] = {
      {{0, 0}, 0},   // the very top
      {{0, 40}, 0},  // inside the first turn
      {{2, 99}, 0},  // the second turn is below the top yet
      {{3, 0}, 1},   // its row reached the top
      {{6, 50}, 1},  //
      {{7, 0}, 2},   // the last turn at the top: also the end of the list
  };
  for (const auto& one : cases)
    EXPECT_EQ(at(one.top), one.turn) << one.top.row << "+" << one.top.offset;
}

TEST_F(Turns, TheEndAndFollowingGiveTheLastTurn) {
  // The last row is fully in view while the top row belongs to the second turn.
  EXPECT_EQ(at({6, 100}), 2u);
  EXPECT_TRUE(at_history_end(list));
  list.set_follow_tail(true);
  list.scroll_to({1, 0});
  EXPECT_EQ(current_turn(starts, list), 2u);
  // A history with one turn, or none, still gives an index.
  EXPECT_EQ(current_turn(std::vector<std::size_t>{}, list), 0u);
  EXPECT_FALSE(shows_turn_navigator(1));
  EXPECT_TRUE(shows_turn_navigator(2));
}

}  // namespace
}  // namespace quorvel::chat

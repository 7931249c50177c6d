/*
 * Checks that a changed history reaches the virtual list with as few rows as possible measured
 * again, and how the scroll position behaves. A test fills a ListState with the old rows, lays it
 * out or scrolls it, applies the old and new keys, and then reads the list's state. The last test
 * covers when a list counts as scrolled to its end.
 */
#include "chat/history.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel::chat {
namespace {

// The list's keys of "key" or "key:hash" entries, over texts of their own.
class Keys {
 public:
  explicit Keys(const std::vector<std::string>& entries) {
    // The keys refer to the strings in texts_. Without the reserve, a growing vector would move
    // the strings and leave the earlier keys pointing at freed memory.
    texts_.reserve(entries.size());
    for (const auto& entry : entries) {
      const auto colon = entry.find(':');
      texts_.push_back(entry.substr(0, colon));
      // "message-2:1" becomes the key "message-2" with hash 1; an entry without a colon gets hash
      // 0.
      keys_.push_back(
          {texts_.back(), colon == std::string::npos ? 0 : std::stoull(entry.substr(colon + 1))});
    }
  }
  // A copy's keys would still refer to the texts of the original.
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  std::span<const RowKey> keys() const { return keys_; }

 private:
  std::vector<std::string> texts_;
  std::vector<RowKey> keys_;
};

struct Case {
  const char* name;
  std::vector<std::string> old_rows, new_rows;
  // Rows of the new list that must be measured again (inserted or changed).
  std::set<std::size_t> measured_again;
};

TEST(SyncHistoryRows, SplicesOnlyWhatChanged) {
  // Rows are matched by key, not by position: in "earlier page above" message-5 moves from row 1
  // to row 3 and keeps its height. The same key with another hash counts as changed and is
  // measured again.
  const std::vector<Case> cases{
      {"same rows", {"message-1", "tail"}, {"message-1", "tail"}, {}},
      {"new message before the tail",
       {"message-1", "tail"},
       {"message-1", "message-2", "tail"},
       {1}},
      {"last message grows",
       {"message-1", "message-2:1", "tail:1"},
       {"message-1", "message-2:2", "tail:2"},
       {1, 2}},
      {"earlier page above",
       {"earlier", "message-5", "tail"},
       {"earlier", "message-3", "message-4", "message-5", "tail"},
       {1, 2}},
      {"load row gone", {"earlier", "message-5", "tail"}, {"message-5", "tail"}, {}},
      {"every hash changes",
       {"message-1:1", "message-2:1", "tail:1"},
       {"message-1:2", "message-2:2", "tail:2"},
       {0, 1, 2}},
      {"a row replaced in the middle",
       {"message-1", "message-2", "message-3", "tail"},
       {"message-1", "message-9", "message-3", "tail"},
       {1}},
      {"from nothing", {}, {"message-1", "tail"}, {0, 1}},
      {"a repeated key", {"a", "a", "tail"}, {"a", "tail"}, {}},
  };
  for (const auto& test : cases) {
    virtual_list::ListState list;
    const Keys old_rows(test.old_rows);
    list.splice(0, 0, test.old_rows.size());
    // The viewport of 10,000 px holds all the old rows at 20 px, so every one is measured.
    // Whatever is unmeasured afterwards was caused by the change.
    list.layout(400, 10'000, [](std::size_t, double) { return 20.0; });
    // The temporary Keys lives until the end of this statement, long enough for the call that
    // reads its span.
    apply_history_rows(list, old_rows.keys(), Keys(test.new_rows).keys());
    ASSERT_EQ(list.row_count(), test.new_rows.size()) << test.name;
    std::set<std::size_t> unmeasured;
    for (std::size_t row = 0; row < list.row_count(); ++row)
      if (!list.measured(row))
        unmeasured.insert(row);
    EXPECT_EQ(unmeasured, test.measured_again) << test.name;
  }
}

TEST(SyncHistoryRows, AHistoryThatShowedOnlyTheTailStartsAtTheTop) {
  virtual_list::ListState list;
  const Keys tail({"tail"});
  list.splice(0, 0, 1);
  // Moves the position off the very top, so that the {0, 0} expected below has to come from the
  // change of rows.
  list.scroll_to({0, 5});
  apply_history_rows(list, tail.keys(), Keys({"message-1", "message-2", "tail"}).keys());
  EXPECT_EQ(list.logical_scroll_top(), (virtual_list::ScrollTop{0, 0}));

  // Following the tail, it stays at the end.
  virtual_list::ListState following;
  following.splice(0, 0, 1);
  following.set_follow_tail(true);
  apply_history_rows(following, tail.keys(), Keys({"message-1", "tail"}).keys());
  EXPECT_TRUE(following.following());
}

TEST(AtHistoryEnd, AllowsOnePixel) {
  struct End {
    double last_bottom;
    double viewport;
    bool expected;
  };
  // Ten rows of 50 px, the last row ends at 500 px; the viewport starts at 200 px.
  for (const auto& [bottom_gap, viewport, expected] :
       {End{0, 300, true}, End{1, 300, true}, End{2, 300, false}, End{0, 0, false}}) {
    virtual_list::ListState list;
    list.splice(0, 0, 10);
    // Row 4 at 50 px a row gives the 200 px start. With a gap of 1 the list is laid out 299 px
    // high and ends at 499, within the one pixel allowed; with a gap of 2 it ends at 498 and is no
    // longer at the end.
    list.scroll_to({4, 0});
    list.layout(400, viewport - bottom_gap, [](std::size_t, double) { return 50.0; });
    EXPECT_EQ(at_history_end(list), expected) << bottom_gap << " " << viewport;
  }
  // An empty list that was not laid out has no last row to compare with, so following the tail
  // decides.
  virtual_list::ListState empty;
  EXPECT_FALSE(at_history_end(empty));
  empty.set_follow_tail(true);
  EXPECT_TRUE(at_history_end(empty));
}

}  // namespace
}  // namespace quorvel::chat

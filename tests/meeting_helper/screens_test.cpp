/*
 * Checks how a screenshot gets its name from a time in seconds, its size in pixels, and a file
 * that no other screenshot has. The file test works in a folder named after the process id, so
 * runs side by side don't meet, and clears it before and after.
 */
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "screens.h"

namespace quorvel::meeting_helper {
namespace {

TEST(MeetingScreens, NamesAndSizes) {
  // 3725.4 s is 1 h, 2 min and 5 s with the fraction dropped. A negative time counts as zero, and
  // 360000 s is 100 h, so the hours may grow past two digits.
  EXPECT_EQ(shot_name(3725.4), "01.02.05");
  EXPECT_EQ(shot_name(307), "00.05.07");
  EXPECT_EQ(shot_name(-3), "00.00.00");
  EXPECT_EQ(shot_name(360000), "100.00.00");
  struct Case {
    double width, height;
    bool window;
    std::pair<int, int> pixels;
  };
  // The screen is stretched to 1600 wide: 900 * 1600 / 1440 = 1000. The 500x300 window doubles,
  // but 1000 doubled would pass 1600, so that one grows by 1.6 and 700 becomes 1120. A width of
  // 0.2 gives 1, not 0.
  for (const Case& c : {Case{1440, 900, false, {1600, 1000}}, Case{500, 300, true, {1000, 600}},
                        Case{1000, 700, true, {1600, 1120}}, Case{0.2, 10, true, {1, 10}}}) {
    EXPECT_EQ(shot_size(c.width, c.height, c.window), c.pixels) << c.width << "x" << c.height;
  }
}

TEST(MeetingScreens, AScreenshotNeverTakesAnExistingName) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quorvel-shots-" + std::to_string(::getpid())) / "new";
  std::filesystem::remove_all(folder.parent_path());
  // Neither the folder nor its parent exists yet, so the call has to make both. It returns an open
  // descriptor next to the path, for the caller to close.
  const auto first = create_shot_file(folder, "01.02.05");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.filename(), "01.02.05.jpg");
  ::close(first->second);
  // Two screenshots of the same second, taken at once, get two names.
  std::expected<std::pair<std::filesystem::path, int>, std::string> a, b;
  std::thread one([&] { a = create_shot_file(folder, "01.02.05"); });
  std::thread two([&] { b = create_shot_file(folder, "01.02.05"); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->first, b->first);
  // Either thread may get the 2, so the names are compared as a set.
  std::set<std::string> names{a->first.filename().string(), b->first.filename().string()};
  EXPECT_EQ(names, (std::set<std::string>{"01.02.05 2.jpg", "01.02.05 3.jpg"}));
  ::close(a->second);
  ::close(b->second);
  // A folder that cannot be made gives the file system's reason.
  std::ofstream(folder / "file") << "x";
  // "file" is a regular file, so no folder can be made below it.
  const auto blocked = create_shot_file(folder / "file" / "sub", "00.00.01");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace quorvel::meeting_helper

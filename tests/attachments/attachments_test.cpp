#include "attachments/attachments.h"

#include <gtest/gtest.h>

namespace quorvel::attachments {
namespace {

TEST(QuotedPaths, QuotesForTheShell) {
  EXPECT_EQ(quoted_paths({}), "");
  EXPECT_EQ(quoted_paths({"/tmp/a b.txt", "/tmp/it's"}), R"('/tmp/a b.txt' '/tmp/it'\''s')");
  EXPECT_EQ(quoted_paths({"/tmp/é$HOME"}), "'/tmp/é$HOME'");
  EXPECT_EQ(quoted_paths({"/tmp/ok", "/tmp/bad\nname"}).error().text(),
            "File names containing control characters cannot be inserted into a command.");
  EXPECT_EQ(quoted_paths({std::string("/tmp/\xff")}).error().text(),
            "This file name is not valid Unicode.");
}

}  // namespace
}  // namespace quorvel::attachments

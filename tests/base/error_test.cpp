/*
 * Checks how an error grows a chain of causes, where the newest context is the message and the
 * text joins every link.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Error, ContextGoesInFrontOfTheCause) {
  Error error = Error("disk full")
                    .context("Could not write workspace.json")
                    .context("Could not save workspace");
  EXPECT_EQ(error.message(), "Could not save workspace");
  EXPECT_EQ(error.text(), "Could not save workspace: Could not write workspace.json: disk full");
  // Outermost first, so the root cause stands at the back.
  ASSERT_EQ(error.chain().size(), 3u);
  EXPECT_EQ(error.chain().back(), "disk full");
}

TEST(Error, FromErrnoKeepsTheSystemSentenceAsCause) {
  Error error = Error::from_errno(ENOENT, "Could not open settings.json");
  EXPECT_EQ(error.message(), "Could not open settings.json");
  EXPECT_EQ(error.chain().size(), 2u);
  // Without a context the system sentence is the only link.
  EXPECT_EQ(Error::from_errno(ENOENT).chain().size(), 1u);
}

}  // namespace
}  // namespace quorvel

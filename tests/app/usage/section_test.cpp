/*
 * Clicks through the Usage section of the settings window while two linked fake executables and
 * one transcript in a temporary home supply its numbers. The fixture lays out the search path, the
 * canned answer and the transcript before the base SetUp runs, so they are in place for the first
 * visit. The test then waits for loading to end and compares the labels on screen with the number
 * of runs the fakes recorded.
 */
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/recorder.h"
#include "app/settings/settings.h"
#include "environment/environment.h"
#include "layout/layout.h"
#include "token_usage/corpus.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;

void append_file(const fs::path& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// The Usage section in the window, with the grok and agy fakes on the search path (the other
// agents not installed) and a Claude transcript in the home folder.
class UsageSection : public RootView {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put back the search path the process had, which later tests in the
    // same process would otherwise lose.
    merged_ = environment::PATH();
    fs::create_directories(temp.home() / "bin");
    for (const char* fake : {"grok", "agy"})
      fs::create_symlink(fs::path(QUORVEL_FIXTURES) / "limits" / fake, temp.home() / "bin" / fake);
    // The whole path is replaced, not extended, so an agent installed in some other folder of the
    // machine cannot join the reads.
    environment::replace_for_testing((temp.home() / "bin").string() + ":/usr/bin:/bin");
    ::setenv("QUORVEL_FAKE_LIMITS", temp.home().c_str(), 1);
    write_file(temp.home() / "grok.answer", R"({"status":"ok","usedPercent":40})");
    write_file(usage::claude_log(temp.home(), "p", "s.jsonl"),
               usage::claude_assistant(usage::rfc3339(now * 1000), "msg_1", "", "m",
                                       {.input = 1200, .output = 34}));
    RootView::SetUp();
    make_present();
    panes().add(layout::ViewKind::Terminal);
  }
  void TearDown() override {
    RootView::TearDown();
    environment::replace_for_testing(merged_);
    ::unsetenv("QUORVEL_FAKE_LIMITS");
  }
  layout::Layout& panes() { return view->workspaces().layout(); }
  QWidget* find(const char* id) const { return view->findChild<QWidget*>(QString::fromLatin1(id)); }
  void click(const char* id) {
    settle();
    QWidget* element = find(id);
    ASSERT_NE(element, nullptr) << id;
    ASSERT_TRUE(element->isVisible()) << id;
    QTest::mouseClick(element, Qt::LeftButton);
    settle();
  }
  bool wait_idle() {
    // Keeps the event loop turning for up to ten seconds and returns false on a timeout, so
    // callers have to assert the result.
    return QTest::qWaitFor([&] { return !view->settings().usage().loading(); }, 10'000);
  }
  std::size_t runs(const char* fake) const {
    // A fake's runs are counted as the newlines in its own file, such as grok.runs.
    const std::string lines = read_file(temp.home() / (std::string(fake) + ".runs"));
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  }

  std::string merged_;
};

TEST_F(UsageSection, TheFirstVisitReadsEverythingOnceAndRefreshReadsAgain) {
  view->execute(Command::ShowSettings{});
  click("Usage");
  const auto& usage = view->settings().usage();
  EXPECT_EQ(usage.fetches().size(), 4u);
  auto* refresh = static_cast<widgets::TextButton*>(find("refresh-usage"));
  ASSERT_TRUE(wait_idle());
  settle();
  EXPECT_EQ(refresh->label(), QStringLiteral("Refresh"));
  // The transcript holds 1200 input and 34 output tokens, and 1234 is shown as 1.23K.
  EXPECT_EQ(static_cast<QLabel*>(find("tokens-total"))->text(), QStringLiteral("1.23K"));
  EXPECT_TRUE(find("usage-grok-0")->isVisible());
  EXPECT_EQ(runs("grok"), 1u);
  EXPECT_EQ(runs("agy"), 1u);

  // Coming back starts nothing; Refresh starts every read and the scan again.
  click("Appearance");
  click("Usage");
  EXPECT_FALSE(usage.loading());
  append_file(
      usage::claude_log(temp.home(), "p", "s.jsonl"),
      usage::claude_assistant(usage::rfc3339(now * 1000), "msg_2", "", "m", {.input = 1000}));
  click("refresh-usage");
  ASSERT_TRUE(wait_idle());
  settle();
  EXPECT_EQ(runs("grok"), 2u);
  EXPECT_EQ(runs("agy"), 2u);
  // The appended message adds 1000 to 1234, so a rescan that counts both messages once shows
  // 2.23K.
  EXPECT_EQ(static_cast<QLabel*>(find("tokens-total"))->text(), QStringLiteral("2.23K"));

  // A month column chooses its month.
  click("tokens-month-0");
  EXPECT_TRUE(usage.tokens().month.has_value());
}

}  // namespace
}  // namespace quorvel::testing

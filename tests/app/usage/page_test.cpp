/*
 * Drives a real usage page over a real usage state, with log files and fake command-line tools
 * placed in a temporary home as the only input. A test writes its files first, refreshes so that
 * they are scanned, and then checks label texts, bar geometry, pixel colours and hover cards found
 * by object name. The page draws what the last synced frame gave it, so a change of state or clock
 * has to be followed by a sync before anything is checked. The clock stands at a fixed noon and
 * the time zone is UTC, which makes days, weeks and month names predictable.
 */
#include "app/settings/usage/page.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/settings/usage/usage.h"
#include "environment/environment.h"
#include "support/temp_home.h"
#include "token_usage/corpus.h"
#include "token_usage/zone.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings::usage {
namespace {

namespace corpus = testing::usage;
namespace fs = std::filesystem;
using testing::write_file;

// 2025-03-15 12:00 UTC, a Saturday.
constexpr std::int64_t kNow = 1742040000;

// Gives noon UTC of a day in 2025: tm_year counts from 1900 and tm_mon from 0, so March is passed
// as 3 and stored as 2. timegm reads the fields as UTC and returns seconds, hence the factor of
// 1000. Noon keeps each entry well away from a day boundary.
std::string at_day(int month, int day) {
  std::tm date{};
  date.tm_year = 125;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = 12;
  return corpus::rfc3339(static_cast<std::int64_t>(::timegm(&date)) * 1000);
}

// The page over a usage state that scans a temporary home, driven as the user drives it.
class UsagePageTest : public ::testing::Test {
 protected:
  // Keeps the search path as it was before the test, so the destructor can put it back for later
  // tests in the same process.
  UsagePageTest() : merged_(environment::PATH()) {
    shell.seconds = kNow;
    page.resize(900, 1600);
    page.show();
    // Only the fakes that a test installs are found.
    fs::create_directories(temp.home() / "bin");
    // The temporary directory comes first, so an installed fake wins over a system program of the
    // same name.
    environment::replace_for_testing((temp.home() / "bin").string() + ":/usr/bin:/bin");
    ::setenv("QUORVEL_FAKE_LIMITS", temp.home().c_str(), 1);
  }
  ~UsagePageTest() override {
    environment::replace_for_testing(merged_);
    ::unsetenv("QUORVEL_FAKE_LIMITS");
  }
  // Links the fixture rather than copying it. create_symlink throws if the name already exists, so
  // a test may install each fake once.
  void install(const char* name) {
    fs::create_symlink(fs::path(QUORVEL_FIXTURES) / "limits" / name, temp.home() / "bin" / name);
  }
  // The label must exist, as the result of the lookup is used unchecked; text() is the one that
  // tolerates a missing label.
  QColor colour_of(const char* id) const {
    return page.findChild<QLabel*>(QString::fromLatin1(id))->palette().color(QPalette::WindowText);
  }

  // Hands the page a fresh snapshot of the usage state and the clock, in place of the
  // application's own update.
  void sync() {
    page.sync(Frame{.tokens = usage.tokens(),
                    .fetches = usage.fetches(),
                    .loading = usage.loading(),
                    .now_ms = shell.now_ms(),
                    .look = Look{.palette = shell.palette(), .font_size = 14}});
  }
  // Presses Refresh and waits for the scan.
  void refresh() {
    // The page gets a current frame before the click, another while the scan runs, and a last one
    // with the result. The click reaches the usage state through the page's refresh action.
    sync();
    QTest::mouseClick(find("refresh-usage"), Qt::LeftButton);
    sync();
    // qWaitFor keeps processing events, so work finished on other threads can be delivered here. A
    // timeout leaves only this helper, not the calling test, and skips the last sync.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !usage.loading(); }, 10'000));
    sync();
  }
  // The element the user sees under `id` (a status row and a chart column share their agent's).
  QWidget* find(const char* id) const {
    const auto all = page.findChildren<QWidget*>(QString::fromLatin1(id));
    for (QWidget* each : all)
      if (each->isVisibleTo(&page))
        return each;
    // Falling back to a hidden match lets a test assert that an element exists but is not visible.
    // Null means that no element has this name at all.
    return all.isEmpty() ? nullptr : all.front();
  }
  QString text(const char* id) const {
    // Takes the first label of that name, visible or not. The placeholder makes a missing label
    // fail a comparison instead of crashing the test.
    auto* label = page.findChild<QLabel*>(QString::fromLatin1(id));
    return label ? label->text() : QStringLiteral("<none>");
  }
  // The hover card of `anchor`: title, total and each row as "label=value".
  std::vector<std::string> card(QWidget* anchor) {
    QHelpEvent hover(QEvent::ToolTip, anchor->rect().center(),
                     anchor->mapToGlobal(anchor->rect().center()));
    // Sent directly, so the card is requested without the usual hover delay or a real cursor.
    QApplication::sendEvent(anchor, &hover);
    std::vector<std::string> out;
    // The card lives in a window of its own, not under the page, so every top-level widget is
    // searched. Hidden ones are skipped, or a card closed earlier could be read again.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* panel = top->findChild<QWidget*>(QStringLiteral("token-breakdown"));
      if (!panel || !top->isVisible())
        continue;
      EXPECT_GE(panel->width(), 200);
      out.push_back(
          panel->findChild<QLabel*>(QStringLiteral("token-breakdown-title"))->text().toStdString());
      out.push_back(
          panel->findChild<QLabel*>(QStringLiteral("token-breakdown-total"))->text().toStdString());
      // Rows are numbered from 0 without gaps, so the first missing number ends the list.
      for (int i = 0;; ++i) {
        auto* row = panel->findChild<QWidget*>(QStringLiteral("token-breakdown-row-%1").arg(i));
        if (!row)
          break;
        out.push_back(
            row->findChild<QLabel*>(QStringLiteral("token-breakdown-label"))->text().toStdString() +
            "=" +
            row->findChild<QLabel*>(QStringLiteral("token-breakdown-value"))->text().toStdString());
      }
      // Leaves no open card behind for the next call to pick up.
      top->close();
    }
    return out;
  }

  std::string merged_;
  testing::TempHome temp;
  testing::Zone zone{"UTC0"};
  testing::FakeShell shell;
  Usage usage{shell};
  // The callbacks use the usage state, so the page is declared after it and is therefore destroyed
  // before it.
  UsagePage page{Actions{.refresh = [this] { usage.refresh_usage(); },
                         .choose_month = [this](std::size_t i) { usage.choose_month(i); }},
                 nullptr};
};

TEST_F(UsagePageTest, ShowsReadingUntilTheFirstScanAndThenTheMonthsFigures) {
  // March: Codex with six models, Claude with one; January: Claude only.
  std::string rollout = corpus::codex_meta(at_day(3, 2));
  // Each count entry carries the running total along with the turn's own tokens, so the total is
  // raised before it is written. The six turns add up to 14,000.
  std::uint64_t total = 0;
  const std::pair<const char*, std::uint64_t> models[] = {
      {"m-a", 5000}, {"m-b", 3000}, {"m-c", 3000}, {"m-d", 2000}, {"m-e", 700}, {"m-f", 300}};
  for (const auto& [model, n] : models) {
    rollout += corpus::codex_turn(at_day(3, 3), model);
    total += n;
    rollout += corpus::codex_count(at_day(3, 3), total, token_usage::Tokens{.input = n});
  }
  write_file(corpus::codex_log(temp.home(), "rollout-a.jsonl"), rollout);
  write_file(corpus::claude_log(temp.home(), "p", "s.jsonl"),
             corpus::claude_assistant(at_day(3, 4), "msg_1", "", "claude-x",
                                      {.input = 1000, .output = 1000}) +
                 corpus::claude_assistant(at_day(1, 4), "msg_2", "", "claude-x",
                                          {.input = 400, .output = 100}));

  sync();
  // Nothing has been scanned yet, so the page shows a message in place of figures.
  EXPECT_EQ(text("tokens-message"), QStringLiteral("Reading…"));
  EXPECT_FALSE(find("tokens-total")->isVisibleTo(&page));
  refresh();
  EXPECT_FALSE(usage.loading());
  EXPECT_EQ(static_cast<widgets::TextButton*>(find("refresh-usage"))->label(),
            QStringLiteral("Refresh"));

  EXPECT_EQ(text("tokens-month-name"), QStringLiteral("March 2025"));
  EXPECT_EQ(text("tokens-total"), QStringLiteral("16K"));
  // Columns run from 0, the oldest, to 5, the current month: with March at 5, January is 3 and
  // February 4.
  EXPECT_EQ(text("tokens-month-5-name"), QStringLiteral("Mar"));
  EXPECT_EQ(text("tokens-month-3-figure"), QStringLiteral("500"));
  EXPECT_EQ(find("tokens-month-5")->accessibleName(), QStringLiteral("March 2025: 16K tokens"));
  EXPECT_TRUE(text("tokens-footer").endsWith(QStringLiteral(" Updated 12:00")));
  EXPECT_EQ(card(find("tokens-total")),
            (std::vector<std::string>{"March 2025", "16K", "Codex=14K", "Claude=2K",
                                      "Antigravity=0", "Grok Build=Not counted"}));

  // Codex at the bottom, Claude above it, only the top one rounded; no segment without tokens.
  QWidget* codex = find("tokens-5-codex");
  QWidget* claude = find("tokens-5-claude");
  ASSERT_TRUE(codex->isVisibleTo(&page) && claude->isVisibleTo(&page));
  EXPECT_FALSE(find("tokens-5-antigravity")->isVisibleTo(&page));
  // Widget y coordinates grow downwards, so the upper segment has the smaller values.
  EXPECT_LT(claude->geometry().bottom(), codex->geometry().top());
  // The tallest month fills 140 pixels. Codex has 14,000 of March's 16,000 tokens, which is 122.5
  // and is cut to 122 by integer division.
  EXPECT_EQ(codex->height(), 140 * 14000 / 16000);
  EXPECT_EQ(codex->geometry().bottom(), 143);
  // Each agent in its own accent, the segment filled to its bottom corners.
  const auto pixel = [](QWidget* segment, int y) {
    return segment->grab().toImage().pixelColor(segment->width() / 2, y);
  };
  EXPECT_EQ(pixel(codex, codex->height() / 2), widgets::qcolor(shell.palette().workspace(1)));
  EXPECT_EQ(pixel(codex, codex->height() - 1), widgets::qcolor(shell.palette().workspace(1)));
  EXPECT_EQ(pixel(claude, claude->height() / 2), widgets::qcolor(shell.palette().workspace(2)));
  // Four models are named and the rest are summed: 700 and 300 make the 1K of the last row.
  EXPECT_EQ(card(codex), (std::vector<std::string>{"Codex · March 2025", "14K", "m-a=5K", "m-b=3K",
                                                   "m-c=3K", "m-d=2K", "2 more=1K"}));
  // Scaled against the tallest month, not its own: 140 * 500 / 16000 is cut to 4 pixels.
  EXPECT_EQ(find("tokens-3-claude")->height(), 140 * 500 / 16000);
  EXPECT_FALSE(find("tokens-4-codex")->isVisibleTo(&page));

  // Choosing January shows its figures; a chosen month that left the six falls back.
  QTest::mouseClick(find("tokens-month-3"), Qt::LeftButton);
  sync();
  EXPECT_EQ(text("tokens-month-name"), QStringLiteral("January 2025"));
  EXPECT_EQ(text("tokens-total"), QStringLiteral("500"));
  // 200 days after 15 March is 1 October, so the six columns now start in May and January is gone.
  // The page falls back to the current month, which has no tokens.
  shell.seconds = kNow + 200LL * 86400;
  sync();
  EXPECT_EQ(text("tokens-month-name"), QStringLiteral("October 2025"));
  EXPECT_EQ(text("tokens-total"), QStringLiteral("0"));
}

// One priced lookup sets the rate for all of Claude's: $1.00 for 2,000 tokens is $0.0005 each.
// Antigravity has no priced lookup, so its tokens count but add no dollars.
TEST_F(UsagePageTest, SavingsShowDollarsOnlyWhereARateIsKnown) {
  write_file(corpus::claude_log(temp.home(), "p", "s.jsonl"),
             corpus::claude_tool_result(at_day(3, 15), corpus::marker("2,000", "1.00")) +
                 corpus::claude_tool_result(at_day(3, 10), corpus::marker("1,000")) +
                 corpus::claude_tool_result(at_day(3, 9), corpus::marker("9")) +
                 corpus::claude_tool_result(at_day(2, 1), corpus::marker("500")));
  write_file(corpus::antigravity_log(temp.home(), "0a1b2c3d-1111-4222-8333-444455556666"),
             corpus::antigravity_tool(at_day(3, 14), corpus::marker("40")));
  refresh();

  EXPECT_EQ(text("mivok-saved-today-figure"), QStringLiteral("2K"));
  EXPECT_EQ(text("mivok-saved-today-worth"), QStringLiteral("$1.00"));
  // The week began on Monday the 10th, after Sunday's lookup.
  EXPECT_EQ(text("mivok-saved-this-week-figure"), QStringLiteral("3.04K"));
  EXPECT_EQ(text("mivok-saved-all-time-figure"), QStringLiteral("3.55K"));
  EXPECT_EQ(card(find("mivok-saved-this-week")),
            (std::vector<std::string>{"This week", "3.04K · $1.50", "Codex=0", "Claude=3K · $1.50",
                                      "Antigravity=40"}));
  // Tokens and dollars share one label on two lines. March has 3,049 tokens, and Claude's 3,009 of
  // them come to $1.5045, shown as $1.50.
  EXPECT_EQ(text("mivok-month-5-figure"), QStringLiteral("3.05K\n$1.50"));
  EXPECT_EQ(card(find("mivok-5-antigravity")),
            (std::vector<std::string>{"Antigravity · March 2025", "40"}));
  EXPECT_TRUE(find("mivok-price-note")->isVisibleTo(&page));
  EXPECT_EQ(text("mivok-price-note"),
            QStringLiteral("Priced at the rate your sessions pay for input, as Mivok reports it: "
                           "about $500.00 per million tokens for Claude."));
  EXPECT_FALSE(find("mivok-empty")->isVisibleTo(&page));
}

TEST_F(UsagePageTest, WithoutLookupsOrPricesThereAreNoDollars) {
  write_file(corpus::claude_log(temp.home(), "p", "s.jsonl"),
             corpus::claude_tool_result(at_day(3, 15), corpus::marker("700")));
  refresh();
  EXPECT_EQ(text("mivok-saved-today-figure"), QStringLiteral("700"));
  EXPECT_FALSE(find("mivok-saved-today-worth")->isVisibleTo(&page));
  EXPECT_EQ(text("mivok-month-5-figure"), QStringLiteral("700"));
  EXPECT_FALSE(find("mivok-price-note")->isVisibleTo(&page));
  EXPECT_EQ(card(find("mivok-saved-today")),
            (std::vector<std::string>{"Today", "700", "Codex=0", "Claude=700", "Antigravity=0"}));

  fs::remove_all(temp.home() / ".claude");
  // The ledger of saved token usage is in this directory, so it is removed along with the logs to
  // start from nothing.
  fs::remove_all(temp.quorvel_data());
  refresh();
  EXPECT_EQ(text("mivok-saved-all-time-figure"), QStringLiteral("0"));
  EXPECT_TRUE(find("mivok-empty")->isVisibleTo(&page));
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(find(("mivok-" + std::to_string(i) + "-claude").c_str())->isVisibleTo(&page));
}

TEST_F(UsagePageTest, ADamagedLedgerIsShownInBothCards) {
  // An unclosed brace is not valid JSON, so reading the ledger fails, while the scan still ends
  // and shows its time.
  write_file(temp.quorvel_data() / "token-usage.json", "{");
  refresh();
  EXPECT_TRUE(
      text("tokens-message").startsWith(QStringLiteral("Could not read saved token usage: ")));
  EXPECT_EQ(text("mivok-message"), text("tokens-message"));
  EXPECT_TRUE(text("tokens-footer").endsWith(QStringLiteral("Updated 12:00")));
}

TEST_F(UsagePageTest, TheFirstShowingStartsOneScanAndRefreshWaitsForIt) {
  usage.shown();
  sync();
  EXPECT_TRUE(usage.loading());
  auto* button = static_cast<widgets::TextButton*>(find("refresh-usage"));
  EXPECT_EQ(button->label(), QStringLiteral("Reading…"));
  EXPECT_TRUE(text("tokens-footer").endsWith(QStringLiteral("Reading logs…")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !usage.loading(); }, 10'000));
  // A scan shows as loading at once, as the first call did, so checking without a wait is enough
  // to prove that no second one started.
  usage.shown();
  EXPECT_FALSE(usage.loading());
}

TEST_F(UsagePageTest, AgentsWithoutWindowsSayWhyInARow) {
  install("grok");
  install("agy");
  write_file(temp.home() / ".grok" / "auth.json", "{}");
  write_file(temp.home() / "grok.answer", R"({"status":"error"})");
  write_file(temp.home() / "agy.answer", R"({"status":"SUCCESS","response":"no table"})");
  sync();
  // Hidden before the first read, and still hidden afterwards because no agent reports a window.
  EXPECT_FALSE(find("limits-closest")->isVisibleTo(&page));
  refresh();
  const theme::Palette palette = shell.palette();
  const QColor muted = widgets::qcolor(palette.text_muted);
  const QColor danger = widgets::qcolor(palette.danger);
  struct Row {
    const char* id;
    const char* message;
    QColor colour;
  };
  // An agent that is not installed is a plain state in the muted colour; one that is installed but
  // gives no usable answer is an error in the danger colour.
  const Row rows[] = {
      {"usage-codex", "Not installed on this computer.", muted},
      {"usage-claude", "Not installed on this computer.", muted},
      {"usage-grok", "Grok Build could not return its usage limit. Check its sign-in and refresh.",
       danger},
      {"usage-antigravity",
       "Antigravity could not return quota data. Check its CLI sign-in and refresh.", danger},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(find(row.id)->isVisibleTo(&page));
    const std::string message = std::string(row.id) + "-message";
    EXPECT_EQ(text(message.c_str()), QString::fromUtf8(row.message));
    EXPECT_EQ(colour_of(message.c_str()), row.colour);
  }
  EXPECT_FALSE(find("limits-closest")->isVisibleTo(&page));
  EXPECT_EQ(text("limits-status"), QStringLiteral("Updated 12:00"));
}

TEST_F(UsagePageTest, TheClosestWindowAndItsBars) {
  install("grok");
  install("agy");
  // Two windows at 95: the later one is the closest.
  write_file(temp.home() / "agy.answer",
             R"({"status":"SUCCESS","response":"Pro\tWeekly Remaining\t5%\t2025-03-15T14:30:00Z\n)"
             R"(Flash\t5-hour Remaining\t5%\nLite\tDaily Remaining\t10.4%"})");
  write_file(temp.home() / "grok.answer",
             R"({"status":"ok","usedPercent":90,"plan":"team_plus","period":"weekly"})");
  refresh();
  EXPECT_EQ(text("limits-closest"), QStringLiteral("95%"));
  EXPECT_EQ(colour_of("limits-closest"), widgets::qcolor(shell.palette().danger));
  EXPECT_EQ(text("limits-closest-window"), QStringLiteral("Antigravity Flash · 5-hour"));
  EXPECT_FALSE(find("usage-antigravity-3")) << "one bar per window";
  EXPECT_EQ(text("usage-antigravity-2-share"), QStringLiteral("90%"));
  // 10.4% remaining is 89.6% used, shown as 90% yet still muted, while Grok's exact 90 gets the
  // danger colour. The colour follows the unrounded share.
  EXPECT_EQ(colour_of("usage-antigravity-2-share"), widgets::qcolor(shell.palette().text_muted));
  EXPECT_EQ(colour_of("usage-grok-0-share"), widgets::qcolor(shell.palette().danger));
  // A full bar is 120 pixels high: 90% gives 108 here and 95% gives 114 below.
  EXPECT_EQ(find("usage-grok-0-fill")->height(), 108);
  QWidget* fill = find("usage-grok-0-fill");
  EXPECT_EQ(fill->grab().toImage().pixelColor(fill->width() / 2, fill->height() / 2),
            widgets::qcolor(shell.palette().workspace(3)));
  EXPECT_EQ(find("usage-antigravity-0-fill")->height(), 114);
  EXPECT_EQ(static_cast<QLabel*>(find("usage-grok-plan"))->toolTip(), QString());
  // The reset time is two and a half hours after the fixed noon, and its row has an empty value.
  // The next window's answer has no time, so its card has no such row.
  EXPECT_EQ(card(find("usage-antigravity-0")),
            (std::vector<std::string>{"Antigravity · Pro · Weekly", "95% used",
                                      "Resets in 2 h 30 min="}));
  EXPECT_EQ(card(find("usage-antigravity-1")),
            (std::vector<std::string>{"Antigravity · Flash · 5-hour", "95% used"}));

  // Quick refreshes start one read per agent.
  write_file(temp.home() / "grok.delay", "1");
  // Drops the runs recorded by the earlier refresh, so the file counts only those started from
  // here on.
  fs::remove(temp.home() / "grok.runs");
  sync();
  QTest::mouseClick(find("refresh-usage"), Qt::LeftButton);
  // Arrives while the delayed first read is still going, and must join it instead of starting
  // another.
  usage.refresh_usage();
  sync();
  EXPECT_EQ(text("limits-status"), QStringLiteral("Updating…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !usage.loading(); }, 10'000));
  EXPECT_EQ(testing::read_file(temp.home() / "grok.runs"), "run\n");
}

TEST_F(UsagePageTest, QuittingDoesNotWaitForAReadOrTheScan) {
  install("grok");
  write_file(temp.home() / "grok.delay", "30");
  write_file(temp.home() / "grok.answer", R"({"status":"ok","usedPercent":1})");
  // A separate state on the heap, so the test can destroy it in the middle of a read; the
  // fixture's own stays idle.
  auto reading = std::make_unique<Usage>(shell);
  reading->refresh_usage();
  // Waits until the fake has really started, as otherwise there would be no running read to end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(temp.home() / "grok.runs"); }, 5000));
  const auto start = std::chrono::steady_clock::now();
  reading.reset();
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
  // The fake is told to delay for 30, so finishing within three seconds shows that the read was
  // cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The result of the ended read goes nowhere.
  QTest::qWait(50);
}

// Missing, empty and unknown plans give no label. Otherwise underscores become spaces and words
// are capitalised, including a non-ASCII first letter; a double underscore keeps both spaces. Some
// names have a label of their own, such as every enterprise variant here.
TEST(PlanLabel, NamesPlansAsThePageShowsThem) {
  const std::pair<std::optional<std::string>, std::optional<QString>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"unknown", std::nullopt},
      {"promax", QStringLiteral("Pro Max")},
      {"prolite", QStringLiteral("Pro Lite")},
      {"pro_max", QStringLiteral("Pro Max")},
      {"team_plus", QStringLiteral("Team Plus")},
      {"self_serve_business_usage_based", QStringLiteral("Business")},
      {"enterprise_2024", QStringLiteral("Enterprise")},
      {"ent26", QStringLiteral("Enterprise")},
      {"max", QStringLiteral("Max")},
      {"éclair__x", QStringLiteral("Éclair  X")},
  };
  for (const auto& [plan, label] : cases)
    EXPECT_EQ(plan_label(plan), label) << plan.value_or("none");
}

}  // namespace
}  // namespace quorvel::app::settings::usage

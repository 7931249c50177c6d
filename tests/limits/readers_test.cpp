/*
 * Checks how the answers of four command-line tools become a Reading: limits, signed out, API key,
 * failed or unavailable. The first tests give the parsing functions fixed texts and a fixed clock,
 * and CodexExchange runs a scripted fake with ask_codex. The Readers fixture then calls the whole
 * readers, with fakes on the search path, sign-in files in a temporary home and, where the machine
 * has it, the real sandbox. Those readers use the real clock, so their sign-in files need times
 * near the present.
 */
#include "limits/readers.h"

#include <unistd.h>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "environment/environment.h"
#include "limits/resets.h"
#include "limits/seal.h"
#include "support/temp_home.h"
#include "token_usage/zone.h"

namespace quorvel::limits {

// Readings as their texts, for failure messages.
void PrintTo(const Reading& reading, std::ostream* out) {
  // GoogleTest finds this function by argument-dependent lookup, so it has to stand in
  // quorvel::limits and not in the unnamed namespace below.
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The choice must be made at compile time, since each branch reads members that other
        // alternatives lack. The last branch takes whatever is left, so a new alternative would
        // print as ApiKey until it gets its own.
        if constexpr (std::is_same_v<T, Limits>) {
          *out << "Limits{";
          for (const Window& window : value.windows)
            *out << "[" << window.name << " " << window.used << " "
                 << (window.resets_at ? std::to_string(*window.resets_at) : "-") << "]";
          *out << " plan " << value.plan.value_or("-") << "}";
        } else if constexpr (std::is_same_v<T, Failed> || std::is_same_v<T, Unavailable>) {
          *out << "Text{" << value.text << "}";
        } else if constexpr (std::is_same_v<T, SignedOut>) {
          *out << "SignedOut";
        } else {
          *out << "ApiKey";
        }
      },
      reading);
}

namespace {

namespace fs = std::filesystem;
using json::Dynamic;
using testing::read_file;
using testing::write_file;

// 2025-03-15 12:00:00 UTC.
constexpr std::int64_t kNow = 1742040000000;
// Instants and spans are in milliseconds, as kNow is; code that needs seconds divides by 1000.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// Encodes without padding. For "a" (97) the first digit is 97 >> 2 = 24, "Y"; the two bits left
// over, 01, are filled with zeros to 16, "Q", giving "YQ".
std::string base64url(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  // The bytes are taken as unsigned, because a negative char would set all the higher bits when
  // merged into `bits`.
  for (const unsigned char c : bytes) {
    // Digits already written stay in the upper bits and fall off the top in time; the mask with 63
    // keeps them out of later digits.
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kDigits[(bits >> count) & 63];
    }
  }
  // Two or four bits remain when the length is not a multiple of three.
  if (count > 0)
    out += kDigits[(bits << (6 - count)) & 63];
  return out;
}

// The fraction is fixed and does not come from `ms`. A time written for exactly seven days ago
// therefore reads 123 ms younger, and the test below still expects it to count as too old.
std::string utc(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm date{};
  ::gmtime_r(&seconds, &date);
  // std::tm counts years from 1900 and months from 0.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.123456Z", date.tm_year + 1900,
                     date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec);
}

// A Codex auth.json whose token expires at `expires` and that was refreshed at `refreshed`.
Dynamic codex_auth(std::int64_t expires, std::int64_t refreshed) {
  // Doubled braces are literal ones for fmt. The expiry claim is in seconds, hence the division.
  const std::string claims = fmt::format(R"({{"exp":{},"sub":"user"}})", expires / 1000);
  Dynamic auth;
  // The claims are the middle of three parts. The last part is just a word, so a sign-in can pass
  // as fresh without a valid signature.
  auth["tokens"]["access_token"] = "eyJhbGciOiJSUzI1NiJ9." + base64url(claims) + ".signature";
  auth["last_refresh"] = utc(refreshed);
  return auth;
}

// Two conditions must both hold: about an hour or more left on the token, and a refresh less than
// seven days ago. The cases lie close on either side of each bound while the other condition is
// met.
TEST(Codex, ASignInIsUsedOnlyWhileItNeedsNoRenewal) {
  struct Case {
    const char* name;
    Dynamic auth;
    bool fresh;
  };
  // This and the next sign-in are good except for one field, so a refusal can only come from that
  // field.
  Dynamic no_dot = codex_auth(kNow + 2 * kHour, kNow);
  no_dot["tokens"]["access_token"] = "nodots";
  Dynamic bad_refresh = codex_auth(kNow + 2 * kHour, kNow);
  bad_refresh["last_refresh"] = "2025-03-15";
  const Case cases[] = {
      {"valid 61 more minutes, refreshed 6 days ago",
       codex_auth(kNow + 61 * 60'000, kNow - 6 * kDay), true},
      {"valid 59 more minutes", codex_auth(kNow + 59 * 60'000, kNow - kDay), false},
      {"refreshed 7 days ago", codex_auth(kNow + 2 * kHour, kNow - 7 * kDay), false},
      {"refreshed 7 days less a second ago", codex_auth(kNow + 2 * kHour, kNow - 7 * kDay + 1000),
       true},
      {"a token without dots", no_dot, false},
      {"a short refresh time", bad_refresh, false},
      {"no file content", Dynamic(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codex_sign_in_fresh(c.auth, kNow), c.fresh) << c.name;
}

TEST(Codex, LimitsComeInTheirOrderWithTheirNames) {
  const Dynamic result = Dynamic::parse(R"({
    "rateLimitsByLimitId": {
      "review": {"limitId": "review", "limitName": "Code review", "planType": "unknown",
                 "primary": {"usedPercent": 12.5, "windowDurationMins": 1440}},
      "codex": {"limitId": "codex", "planType": "plus",
                "primary": {"usedPercent": 40, "windowDurationMins": 300, "resetsAt": 1700000000},
                "secondary": {"usedPercent": 7, "windowDurationMins": 10080}},
      "other": {"limitId": "other", "primary": {"usedPercent": "high"},
                "secondary": {"usedPercent": 3}}
    },
    "rateLimits": {"primary": {"usedPercent": 99}}})");
  // The codex entry comes first although the text lists it second, and its windows carry no
  // prefix. The review plan "unknown" is passed over, and a share given as text drops its window.
  // Reset times turn from seconds into milliseconds, and the single `rateLimits` with 99 is
  // ignored while the map has entries.
  EXPECT_EQ(parse_codex(result), Reading(Limits{{{"5-hour", 40, 1700000000000},
                                                 {"Weekly", 7, std::nullopt},
                                                 {"Code review · 1-day", 12.5, std::nullopt},
                                                 {"Limit", 3, std::nullopt}},
                                                "plus"}));
  // Without the map, the single entry supplies both the window and the plan.
  EXPECT_EQ(parse_codex(Dynamic::parse(R"({"rateLimits": {"primary": {"usedPercent": 9,
      "windowDurationMins": 90}, "planType": "pro"}})")),
            Reading(Limits{{{"90-minute", 9, std::nullopt}}, "pro"}));
  EXPECT_EQ(parse_codex(Dynamic::parse(R"({"rateLimitsByLimitId": {}})")),
            Reading(Failed{"Codex reported no limits."}));

  // The largest unit that divides evenly names the window: 1440 is a day and not 24 hours, while
  // 90 stays in minutes. A week has its own name, and an absent, zero or negative length is just
  // "Limit".
  const std::pair<std::optional<std::int64_t>, std::string> names[] = {
      {300, "5-hour"}, {10080, "Weekly"}, {std::nullopt, "Limit"}, {0, "Limit"},
      {-60, "Limit"},  {2880, "2-day"},   {1440, "1-day"},         {90, "90-minute"},
      {120, "2-hour"}, {4320, "3-day"}};
  for (const auto& [minutes, name] : names)
    EXPECT_EQ(window_name(minutes), name);
}

// The exchange with the fake app-server, answers scripted in order.
class CodexExchange : public testing::TempHomeTest {
 protected:
  // Each call overwrites the script, so one test can ask many times. The fake learns through the
  // environment which folder holds it.
  Reading ask(std::string answers, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    write_file(temp.home() / "codex.answers", answers);
    Command command{.program = fs::path(QUORVEL_FIXTURES) / "limits" / "codex"};
    command.env("QUORVEL_FAKE_LIMITS", temp.home().string());
    return ask_codex(command, limit);
  }
};

TEST_F(CodexExchange, TheAccountAndTheLimitsDecideTogether) {
  // Answers are matched by id: 2 is the account, 3 the limits. The newline ends each message and
  // must stay when the pieces are joined.
  const std::string limits =
      R"({"id":3,"result":{"rateLimits":{"planType":"plus","primary":{"usedPercent":5,"windowDurationMins":300}}}})"
      "\n";
  const std::string account_pro =
      R"({"id":2,"result":{"account":{"type":"chatgpt","planType":"pro"}}})"
      "\n";
  struct Case {
    const char* name;
    std::string answers;
    Reading reading;
  };
  // Order matters here. Limits complete the reading, so an account that comes after them no longer
  // changes the plan from "plus" to "pro". An account that is missing, failed or on an API key
  // decides the reading by itself, and a limits error means signed out only when it speaks of
  // logging in.
  const Case cases[] = {
      {"the account's plan wins", "not json\n{\"id\":1,\"result\":{}}\n" + account_pro + limits,
       Limits{{{"5-hour", 5, std::nullopt}}, "pro"}},
      {"limits before the account", limits + account_pro,
       Limits{{{"5-hour", 5, std::nullopt}}, "plus"}},
      {"an unknown account plan is ignored",
       R"({"id":2,"result":{"account":{"type":"chatgpt","planType":"unknown"}}})"
       "\n" +
           limits,
       Limits{{{"5-hour", 5, std::nullopt}}, "plus"}},
      {"an API key",
       R"({"id":2,"result":{"account":{"type":"apiKey"}}})"
       "\n" +
           limits,
       ApiKey{}},
      {"no account",
       R"({"id":2,"result":{"account":null}})"
       "\n",
       SignedOut{}},
      {"an account error",
       R"({"id":2,"error":{"message":"boom"}})"
       "\n",
       SignedOut{}},
      {"a sign-in error from the limits",
       R"({"id":3,"error":{"message":"Please Log In first"}})"
       "\n",
       SignedOut{}},
      {"another limits error",
       R"({"id":3,"error":{"message":"unsupported"}})"
       "\n",
       Failed{"This Codex can’t report its limits."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ask(c.answers), c.reading) << c.name;

  // The account alone does not finish the exchange, so the fake can stop, or stay silent, before
  // the limits arrive.
  write_file(temp.home() / "codex.exit", "");
  EXPECT_EQ(ask(account_pro), Reading(Failed{"Codex stopped before answering."}));
  // The marker has to go before the next call, which needs a fake that keeps running without
  // answering.
  fs::remove(temp.home() / "codex.exit");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(account_pro, std::chrono::milliseconds(300)),
            Reading(Failed{"Codex took too long to answer."}));
  // Three seconds allow for a slow machine but stay well under the default of ten, so this shows
  // that the 300 ms limit was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ask_codex(Command{.program = temp.home() / "missing"}),
            Reading(Failed{"Couldn’t run Codex."}));
}

TEST(Claude, ResetTimesAsUsageWritesThem) {
  // kNow is 12:00 UTC on Saturday 15 March 2025.
  const auto at = [](int month, int day, int hour, int minute, int year = 2025) {
    // Starting from zero leaves the seconds and the other fields defined; timegm then reads the
    // date as UTC whatever the machine's zone.
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    return static_cast<std::int64_t>(::timegm(&date)) * 1000;
  };
  // A time without a date means its next occurrence, with the present minute counted as today:
  // 12pm stays on the 15th, 11:59am moves to the 16th. A date without a year stays in this year
  // when it is less than a day past, as Mar 14, 3pm is by 21 hours, and otherwise moves on a year.
  // Impossible hours and days are refused, not carried over.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"5pm (UTC)", at(3, 15, 17, 0)},
      {"11:59am (UTC)", at(3, 16, 11, 59)},  // a minute ago: tomorrow's
      {"12am (UTC)", at(3, 16, 0, 0)},
      {"12pm (UTC)", at(3, 15, 12, 0)},
      {"13pm (UTC)", std::nullopt},
      {"3:30 pm (UTC)", at(3, 15, 15, 30)},
      {"23:15 (UTC)", at(3, 15, 23, 15)},
      {"24:00 (UTC)", std::nullopt},
      {"5pm (Europe/Paris)", std::nullopt},
      {"Mar 20, 3pm (UTC)", at(3, 20, 15, 0)},
      {"Mar 20 at 3pm (UTC)", at(3, 20, 15, 0)},
      {"Mar 14, 3pm (UTC)", at(3, 14, 15, 0)},        // within a day in the past
      {"Jan 5, 9:00am (UTC)", at(1, 5, 9, 0, 2026)},  // long past: next year
      {"Dec 31, 2026, 1am (UTC)", at(12, 31, 1, 0, 2026)},
      {"Feb 30, 1am (UTC)", std::nullopt},
      {"March 20, 3pm (UTC)", std::nullopt},
      {"(UTC)", std::nullopt},
  };
  for (const auto& [text, instant] : cases)
    EXPECT_EQ(claude_reset(text, at(3, 15, 12, 0)), instant) << text;
}

TEST(Claude, UsageTextsGiveOneWindowPerHeading) {
  // Building the answer as JSON escapes the line breaks inside the usage text.
  const auto answer = [](std::string_view result) {
    Dynamic out;
    out["type"] = "result";
    out["is_error"] = false;
    out["result"] = result;
    return out.dump();
  };
  const std::int64_t five_pm = kNow + 5 * kHour;
  struct Case {
    const char* name;
    std::string output;
    Reading reading;
  };
  // A share counts only on the heading's own line or the next one, so the 30% two lines below its
  // heading is dropped. A share above 100 is dropped as well, and with no window left the reading
  // is Unavailable. A login notice wins even when a share follows it.
  const Case cases[] = {
      {"session with its reset on the next line",
       answer("  Current session\n  █████▌    11% used\n  Resets 5pm (UTC)\n"),
       Limits{{{"5-hour", 11, five_pm}}, std::nullopt}},
      {"a week heading with everything on one line",
       answer("Current week (Opus): 45% used · resets Mar 20, 3pm (UTC)"),
       Limits{{{"Weekly (Opus)", 45, kNow + 5 * kDay + 3 * kHour}}, std::nullopt}},
      {"a heading whose next line has no share",
       answer("Current week\nnothing here\n30% used\r\nCurrent session: 2% used"),
       Limits{{{"5-hour", 2, std::nullopt}}, std::nullopt}},
      {"a share out of range", answer("Current week: 140% used"),
       Unavailable{"Quota data is unavailable. Run /usage in Claude Code. If you changed plans, "
                   "sign in to your current team there, then refresh."}},
      {"not logged in comes first",
       answer("Not logged in · Please run /login\nCurrent session: 5% used"), SignedOut{}},
      {"an error", R"({"is_error":true,"result":"oops"})",
       Failed{"Claude couldn’t return usage. "
              "Open Claude Code and run "
              "/usage, then refresh."}},
      {"no JSON", "Usage: claude [options]",
       Failed{"Claude couldn’t return usage. Open Claude Code and run /usage, then refresh."}},
      {"no result text", R"({"result":{"text":"x"}})",
       Failed{"Couldn’t read Claude’s usage response. Open Claude Code and run /usage, then "
              "refresh."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(claude_answer(c.output, kNow), c.reading) << c.name;
}

TEST(GrokAndAntigravity, AnswersAsReadings) {
  testing::TempHome temp;
  // The folder does not exist yet, and the answers up to the failed run are read without an
  // auth.json.
  const fs::path grok_home = temp.home() / ".grok";
  const auto grok = [&](std::string_view answer) {
    return grok_answer(std::string(answer), grok_home);
  };
  // A share above 100 is cut to 100, while a negative one further down leaves no limit at all.
  EXPECT_EQ(grok(R"({"status":"ok","usedPercent":130,"period":"weekly","plan":"SuperGrok",)"
                 R"("resetsAt":"2025-03-20T00:00:00Z"})"),
            Reading(Limits{{{"Weekly", 100, 1742428800000}}, "SuperGrok"}));
  // An unknown period is shown as it came; a missing one becomes "Monthly".
  EXPECT_EQ(grok(R"({"status":"ok","usedPercent":12,"period":"fortnightly"})"),
            Reading(Limits{{{"fortnightly", 12, std::nullopt}}, std::nullopt}));
  EXPECT_EQ(grok(R"({"status":"ok","usedPercent":12})"),
            Reading(Limits{{{"Monthly", 12, std::nullopt}}, std::nullopt}));
  EXPECT_EQ(grok(R"({"status":"ok","usedPercent":-1})"),
            Reading(Failed{"Grok Build reported no usage limit for this account."}));
  EXPECT_EQ(grok(R"({"status":"error"})"),
            Reading(Failed{"Grok Build could not return its usage limit. Check its sign-in and "
                           "refresh."}));
  // A run that failed counts as signed out while there is no auth.json, unlike the error status
  // above, which is a failure even without one.
  EXPECT_EQ(grok_answer(std::unexpected("It took too long to answer."), grok_home),
            Reading(SignedOut{}));
  // With the file in place, an unusable answer is a failure and no longer a sign-out, so this must
  // come after the check above.
  write_file(grok_home / "auth.json", "{}");
  EXPECT_EQ(grok("nonsense"), Reading(Failed{"Grok Build could not return its usage limit. "
                                             "Check its sign-in and refresh."}));

  const auto agy = [](std::string_view response) {
    Dynamic out;
    out["status"] = "SUCCESS";
    out["response"] = response;
    return antigravity_answer(out.dump());
  };
  // Rows are split by tabs, and what remains is turned into what is used: 100 - 85 = 15 and 100 -
  // 40.5 = 59.5. The ending " Remaining" is cut only with its capital letter. The header, the row
  // with 120% and the row with too few columns are dropped without spoiling the others.
  EXPECT_EQ(agy("Gemini 3 Pro\tWeekly Remaining\t85%\t2025-03-20T00:00:00Z\r\n"
                "header\tLabel\tRemaining\n"
                "Flash\t5-hour remaining\t 40.5% \n"
                "Bad\tDaily Remaining\t120%\n"
                "Short\tremaining"),
            Reading(Limits{{{"Gemini 3 Pro · Weekly", 15, 1742428800000},
                            {"Flash · 5-hour remaining", 59.5, std::nullopt}},
                           std::nullopt}));
  const Reading none{
      Failed{"Antigravity could not return quota data. Check its CLI sign-in and refresh."}};
  EXPECT_EQ(agy("nothing\there"), none);
  EXPECT_EQ(antigravity_answer(std::string(R"({"status":"ERROR","response":"x"})")), none);
  EXPECT_EQ(antigravity_answer(std::unexpected("Couldn't run it: gone")), none);
}

TEST(Resets, SaysWhenAWindowResets) {
  // The last case prints a local day and time, so the zone has to be fixed while the test runs.
  const testing::Zone zone("UTC0");
  // Under a second counts as now. Below an hour the minutes round up, so 59 min 30 s is 60; from
  // an hour on they round down, so a second short of a day is 23 h 59 min. The last case is noon
  // on the 15th plus 2 days, 2 hours and 5 minutes.
  const std::pair<std::int64_t, std::string> cases[] = {
      {999, "Resets now"},
      {-5000, "Resets now"},
      {1000, "Resets in 1 min"},
      {59 * 60'000 + 30'000, "Resets in 60 min"},
      {kHour, "Resets in 1 h 0 min"},
      {kDay - 1000, "Resets in 23 h 59 min"},
      {2 * kDay + 2 * kHour + 5 * 60'000, "Resets Mon 17 Mar, 14:05"},
  };
  for (const auto& [away, text] : cases)
    EXPECT_EQ(resets(kNow + away, kNow), text) << away;
}

// The readers through their fakes on the search path and the real sandbox.
class Readers : public testing::TempHomeTest {
 protected:
  // The old search path is taken before the body replaces it, as the destructor needs it.
  Readers() : merged_(environment::PATH()) {
    fs::create_directories(temp.home() / "bin");
    // The fakes' folder comes first, so they win over installed programs of the same name, while
    // system programs can still be found.
    environment::replace_for_testing((temp.home() / "bin").string() + ":/usr/bin:/bin");
    ::setenv("QUORVEL_FAKE_LIMITS", temp.home().c_str(), 1);
    // A temporary folder of its own lets left_in_tmp() see only what this test's readers leave.
    fs::create_directories(temp.home() / "tmp");
    ::setenv("TMPDIR", (temp.home() / "tmp").c_str(), 1);
  }
  // Runs before the base class is destroyed, so later tests do not inherit paths into this
  // temporary home.
  ~Readers() override {
    environment::replace_for_testing(merged_);
    ::unsetenv("QUORVEL_FAKE_LIMITS");
    ::unsetenv("TMPDIR");
  }
  // Each test picks the programs that exist for it. Installing one name twice in a test throws,
  // since the link is already there.
  void install(const char* name) {
    fs::create_symlink(fs::path(QUORVEL_FIXTURES) / "limits" / name, temp.home() / "bin" / name);
  }
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.home() / "tmp"))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Tests that need a working seal skip themselves when this is false.
  bool sandboxed() const { return ::access(sandbox_tool().c_str(), X_OK) == 0; }

  std::string merged_;
};

TEST_F(Readers, NotInstalledAndSignedOutComeBeforeAnyRun) {
  // An empty result means not installed. This needs a machine without these four programs in
  // /usr/bin or /bin.
  EXPECT_FALSE(codex());
  EXPECT_FALSE(claude());
  EXPECT_FALSE(grok());
  EXPECT_FALSE(antigravity());
  for (const char* name : {"codex", "claude", "grok", "agy"})
    install(name);
  // The sign-in state is built up step by step from here, and each step gets one check further: no
  // folder, a folder without its file, then a file that cannot be used.
  EXPECT_EQ(codex(), Reading(SignedOut{}));
  EXPECT_EQ(claude(), Reading(SignedOut{}));
  fs::create_directories(temp.home() / ".codex");
  EXPECT_EQ(codex(), Reading(Failed{"No Codex sign-in file here to check, so it wasn’t run."}));
  write_file(temp.home() / ".codex" / "auth.json", "not json");
  EXPECT_EQ(codex(), Reading(Failed{"Sign-in needs renewal. Run codex login on this computer, "
                                    "finish signing in, then refresh."}));
  // The reader compares this expiry with the real clock, for which kNow is already past.
  write_file(temp.home() / ".claude" / ".credentials.json",
             fmt::format(R"({{"claudeAiOauth":{{"expiresAt":{}}}}})", kNow));
  EXPECT_EQ(claude(),
            Reading(Failed{"Sign-in needs renewal. Open Claude on this computer, then refresh."}));
  EXPECT_EQ(grok(), Reading(SignedOut{}));
  // Where the sandbox does not hold, nothing is run.
  write_file(temp.home() / ".claude" / ".credentials.json", "{}");
  // The credentials just written name no expiry, so the sign-in check lets them through and the
  // missing sandbox is what stops the read.
  replace_sandbox_tool_for_testing(temp.home() / "no-such-tool");
  const Reading no_seal{
      Failed{"Can’t read it safely here: the sandbox (bubblewrap) wouldn’t hold."}};
  EXPECT_EQ(claude(), no_seal);
  replace_sandbox_tool_for_testing({});
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
  write_file(temp.home() / "agy.answer",
             R"({"status":"SUCCESS","response":"Pro\tWeekly Remaining\t70%"})");
  // 70% remaining becomes 30 used. This test never skips, so the reading is expected on machines
  // without the sandbox too.
  EXPECT_EQ(antigravity(), Reading(Limits{{{"Pro · Weekly", 30, std::nullopt}}, std::nullopt}));
}

TEST_F(Readers, CodexReadsUnderTheSealAndItsSignInStaysAsItWas) {
  if (!sandboxed())
    GTEST_SKIP() << "no " << sandbox_tool();
  install("codex");
  // codex() takes no time from outside, so the sign-in is dated from the real clock.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Five hours left and a refresh one day ago meet both conditions for a fresh sign-in. The text
  // is kept to compare the file byte for byte afterwards.
  const std::string auth = codex_auth(now + 5 * kHour, now - kDay).dump();
  write_file(temp.home() / ".codex" / "auth.json", auth);
  write_file(temp.home() / ".codex" / "config.toml", "model = \"gpt-5\"\n");
  write_file(
      temp.home() / "codex.answers",
      R"({"id":2,"result":{"account":{"type":"chatgpt","planType":"team_plus"}}})"
      "\n"
      R"({"id":3,"result":{"rateLimits":{"primary":{"usedPercent":61,"windowDurationMins":300}}}})"
      "\n");
  EXPECT_EQ(codex(), Reading(Limits{{{"5-hour", 61, std::nullopt}}, "team_plus"}));
  EXPECT_EQ(read_file(temp.home() / ".codex" / "auth.json"), auth);
  EXPECT_EQ(read_file(temp.home() / ".codex" / "config.toml"), "model = \"gpt-5\"\n");
  EXPECT_FALSE(fs::exists(temp.home() / "codex.leaked"));
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});

  // The same read step by step: its own CODEX_HOME is writable while the seal lives.
  auto seal = Seal::make();
  ASSERT_TRUE(seal);
  const auto home = seal->folder("codex");
  Command command = Seal::command(seal->open(), temp.home() / "bin" / "codex");
  command.env("CODEX_HOME", home->string());
  // The reading is not needed; the run matters only for the file it leaves in its folder. That
  // file is looked for while `seal` is still in scope.
  ask_codex(command);
  EXPECT_TRUE(fs::exists(*home / "written"));
}

TEST_F(Readers, ClaudeGetsACopyWithoutItsRefreshTokenAndAnImitationKeychain) {
  if (!sandboxed())
    GTEST_SKIP() << "no " << sandbox_tool();
  install("claude");
  // The refresh token is there to be held back: the fake's answer reports below whether it
  // arrived.
  const std::string credentials =
      fmt::format(R"({{"claudeAiOauth":{{"accessToken":"a","refreshToken":"r","expiresAt":{},)"
                  R"("subscriptionType":"max"}}}})",
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                          .count() +
                      5 * kHour);
  write_file(temp.home() / ".claude" / ".credentials.json", credentials);
  // The fake fills in the marks, and because a week heading's brackets become part of the window
  // name, the reading shows what it saw inside the seal. The \n stays an escape in the raw string
  // and turns into a line break only when the JSON is parsed.
  write_file(temp.home() / "claude.answer",
             R"({"type":"result","is_error":false,"result":"Current session: 95% used\n)"
             R"(Current week (@KEYCHAIN@ @REFRESH@ @TZ@): 20% used"})");
  // The plan "max" comes from the credentials file, as the answer names none.
  EXPECT_EQ(
      claude(),
      Reading(Limits{{{"5-hour", 95, std::nullopt}, {"Weekly (44 absent UTC)", 20, std::nullopt}},
                     "max"}));
  // The refresh token was left out of the copy only; the user's own file must keep it.
  EXPECT_EQ(read_file(temp.home() / ".claude" / ".credentials.json"), credentials);
  EXPECT_FALSE(fs::exists(temp.home() / "claude.leaked"));
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::limits

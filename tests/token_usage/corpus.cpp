/*
 * Generates synthetic agent session logs under a home folder, together with the token totals a
 * correct reader should find in them. The Writer draws sessions from one seeded generator, builds
 * each log as JSON lines with the free functions below, and records the expected numbers as it
 * goes. Some lines are deliberately left out of the token totals, such as repeated reports or
 * copied turns, so a reader that counts them disagrees with the result. Since the generator is
 * shared, adding, removing or reordering a draw changes everything generated after it.
 * append_claude later extends existing logs and returns just the added amounts, which Totals::add
 * can merge into the first result.
 */
#include "token_usage/corpus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

namespace quorvel::testing::usage {

namespace fs = std::filesystem;
using agent::Provider;
using token_usage::saturating_add;
using token_usage::Tokens;

namespace {

// Quotes text as a JSON string, escaping quotes, backslashes and newlines. Other bytes are copied
// as they are, so UTF-8 passes through, and callers must not pass other control characters.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// A time as the logs write it: an RFC 3339 text in quotes, or a number as it is.
std::string time_value(std::string_view time) {
  // A leading digit or minus sign without a `T` marks a number: 1700000000000 is written bare,
  // while 2025-03-07T10:00:00.000Z is quoted. Empty text becomes an empty JSON string.
  if (!time.empty() && (time.front() == '-' || (time.front() >= '0' && time.front() <= '9')) &&
      time.find('T') == std::string_view::npos)
    return std::string(time);
  return json_text(time);
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps the size on disk
// equal to the byte count recorded in the totals.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path.string());
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Adds to the end of a log. Unlike write_bytes it creates no folders, so the parent must already
// exist.
void append_bytes(const fs::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr)
    throw std::runtime_error("cannot append to " + path.string());
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserting from the right keeps the remaining positions valid: 1234567 becomes 1234,567 and
  // then 1,234,567. The index is signed so that it can drop to zero or below and end the loop for
  // short numbers.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// Uses the machine's time zone, while the logs carry UTC, so a saving can be filed under a
// different date than the one in its timestamp.
std::string local_day(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string month_of(const std::tm& now, int back) {
  // Counting months from year 0 lets the subtraction cross a year boundary: January 2025 with back
  // = 1 gives 24299, which is year 2024, remainder 11, so 2024-12.
  int index = (now.tm_year + 1900) * 12 + now.tm_mon - back;
  return fmt::format("{:04}-{:02}", index / 12, index % 12 + 1);
}

// Midnight UTC of a day of the month `back` months before `now`.
std::int64_t day_start(const std::tm& now, int back, int day) {
  const int index = (now.tm_year + 1900) * 12 + now.tm_mon - back;
  std::tm date{};
  date.tm_year = index / 12 - 1900;
  date.tm_mon = index % 12;
  date.tm_mday = day;
  // timegm reads the fields as UTC; mktime would apply the local zone and shift the result.
  return static_cast<std::int64_t>(::timegm(&date)) * 1000;
}

// Models are picked by a random number modulo the array size, so adding or reordering names
// changes what a given seed produces.
constexpr std::array<std::string_view, 4> kCodexModels = {"gpt-5-codex", "gpt-5", "gpt-5-mini",
                                                          "o4-mini"};
constexpr std::array<std::string_view, 6> kClaudeModels = {
    "claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5",
    "claude-sonnet-4",   "claude-opus-4",   "claude-3-7-sonnet"};
constexpr std::array<std::string_view, 2> kAntigravityModels = {"gemini-3-pro", "gemini-3-flash"};

// Holds the state of one generation: the random stream, the filler text and the running totals.
// Options are kept by reference and must outlive the object. Use each Writer for a single run,
// since run() moves the totals out.
class Writer {
 public:
  Writer(const fs::path& home, const Options& options, const std::tm& now)
      : home_(home), options_(options), now_(now), random_(options.seed) {
    constexpr std::array<std::string_view, 16> kWords = {
        "the",  "parser", "reads", "a",     "line", "of",   "tokens", "and",
        "then", "each",   "file",  "moves", "into", "view", "while",  "tests"};
    // Building one large pool of words up front lets later messages be cut from it as slices
    // instead of being assembled word by word.
    while (filler_.size() < 256 * 1024) {
      filler_ += kWords[random_() % kWords.size()];
      filler_ += ' ';
    }
  }

  // The three groups run in a fixed order because they share the random stream and the counter
  // behind large_text.
  Totals run() {
    for (std::size_t i = 0; i < options_.codex; ++i)
      codex(i);
    for (std::size_t i = 0; i < options_.claude; ++i)
      claude(i);
    for (std::size_t i = 0; i < options_.antigravity; ++i)
      antigravity();
    if (options_.quirks && options_.antigravity > 0) {
      // Looks like a conversation but is not one.
      std::string log = antigravity_planner(rfc3339(day_start(now_, 0, 3)), "gemini-3-pro",
                                            ClaudeUsage{.input = 1000, .output = 100});
      // The file still adds to the log, line and byte counts through write(), but its tokens never
      // reach count().
      write(antigravity_log(home_, "not-a-conversation"), log, false);
    }
    return std::move(totals_);
  }

 private:
  // Both ends are included: between(2, 27) has 26 outcomes, and the largest remainder, 25, gives
  // 27. The high end must not be below the low one.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + random_() % (high - low + 1);
  }
  // A share of 0 is never true, yet it still uses up a draw. Callers that test quirks first skip
  // the draw when quirks are off, so that option also shifts the random stream.
  bool chance(double share) {
    return std::uniform_real_distribution<double>(0, 1)(random_) < share;
  }
  // Returns a slice of half to one and a half times the average: 50 to 151 bytes for 100. The view
  // points into filler_, which does not change after construction, so it stays valid as long as
  // the Writer.
  std::string_view text(std::size_t average) {
    const std::size_t size =
        std::min<std::size_t>(between(average / 2, average * 3 / 2 + 1), filler_.size() - 1);
    const std::size_t at = random_() % (filler_.size() - size);
    return std::string_view(filler_).substr(at, size);
  }
  // Text for a tool result without a marker. When large is set, every large_every-th request,
  // counted across the three providers, gets an oversized one; large_every must then be nonzero.
  std::string large_text() {
    if (options_.large == 0 || ++calls_ % options_.large_every != 0)
      return std::string(text(options_.filler));
    std::string out;
    // Slices vary in length, so the result reaches the wanted size and usually ends somewhat over
    // it. The 200 KiB limit keeps requests within reach of the 256 KiB pool.
    while (out.size() < options_.large)
      out += text(std::min<std::size_t>(options_.large - out.size(), 200 * 1024));
    return out;
  }
  // A session's first instant: a day 2..27 of one of the six months, 02:00 to 10:00 UTC.
  std::int64_t session_start(int& back) {
    // The month offset is handed back so that the caller can file the tokens under the same month.
    // Days 2 to 27 exist in every month and lie far enough from its ends that a time-zone shift
    // does not move a session into another month.
    back = static_cast<int>(random_() % 6);
    return day_start(now_, back, static_cast<int>(between(2, 27))) +
           static_cast<std::int64_t>(between(2 * 3600, 10 * 3600)) * 1000;
  }
  void count(Provider agent, const std::string& month, std::string_view model,
             const Tokens& tokens) {
    // Leaving here keeps the map indexing below from creating an entry for a call without tokens.
    if (tokens.empty())
      return;
    totals_.summary[month][agent][std::string(model)].add(tokens);
  }
  // A marker for a tool result now and then, counted into the totals.
  std::string lookup(Provider agent, std::int64_t at, bool counted) {
    // An empty result tells the caller that there is no marker and that it should write other
    // output instead.
    if (!chance(options_.lookups))
      return {};
    const std::uint64_t saved = between(1, 60'000);
    std::string worth;
    // About half the markers carry a price, drawn in whole cents to avoid rounding: 5 becomes 0.05
    // and 250 becomes 2.50. Only these enter the priced sums, as tokens first and cents second.
    if (chance(0.5)) {
      const std::uint64_t cents = between(0, 250);
      worth = fmt::format("{}.{:02}", cents / 100, cents % 100);
      if (counted) {
        auto& priced = totals_.priced[agent];
        priced.first += saved;
        priced.second += cents;
      }
    }
    // Markers copied from a parent session arrive with counted false: they look the same in the
    // log but must leave the totals alone.
    if (counted) {
      auto& day = totals_.saved[local_day(at)][agent];
      day = saturating_add(day, saved);
    }
    return "Read through the index.\n" + marker(with_commas(saved), worth) + "\n";
  }
  // Records the size and line count of the plain text even when the file is stored compressed, so
  // the totals describe what a reader sees after decompression. Every log line ends in a newline,
  // so counting newlines counts lines.
  void write(const fs::path& path, const std::string& log, bool compressed) {
    ++totals_.logs;
    totals_.bytes += log.size();
    totals_.lines += static_cast<std::uint64_t>(std::count(log.begin(), log.end(), '\n'));
    if (compressed)
      write_bytes(fs::path(path.string() + ".zst"), zstd(log));
    else
      write_bytes(path, log);
  }

  // Builds one session whose usage reports carry both a running total and the last call's usage.
  // Reports name no model, so each belongs to the model of the latest turn line before it.
  void codex(std::size_t index) {
    int back = 0;
    std::int64_t at = session_start(back);
    const std::string month = month_of(now_, back);
    const bool forked = chance(options_.forked);
    // A forked session names its parent in the first line, which is the sign that the turns that
    // follow may be copies.
    std::string log = codex_meta(rfc3339(at), forked ? "0199aaaa-parent" : "");
    std::uint64_t total = 0;
    std::string model;
    if (forked) {
      // The parent's turns, copied: none of them counts again.
      model = "gpt-5";
      log += codex_turn(rfc3339(at - 60'000), model);
      for (int i = 0; i < 3; ++i) {
        const Tokens last{.input = 5000, .cached = 1000, .output = 300, .reasoning = 100};
        // Each copied report adds 5000 input and 300 output; cached and reasoning tokens are not
        // added on top. After three reports the running total is 15,900.
        total += 5300;
        log += codex_count(rfc3339(at - 50'000 + i * 10'000), total, last);
        if (std::string saved = lookup(Provider::Codex, at, false); !saved.empty())
          log += codex_output(rfc3339(at - 40'000), saved);
      }
      total += 10;
      // Brings the running total to 15,910 half a second after the session starts. It too stays
      // out of the totals; the session's own calls begin at least two seconds in and continue from
      // this running total.
      log += codex_count(rfc3339(at + 500), total, Tokens{.input = 10});
    }
    // With quirks on, sessions 3, 10, 17 and so on start without a turn line. Their first calls
    // are counted under an empty model name, or under the parent's model if forked, until a later
    // turn names one.
    const bool model_first = !options_.quirks || index % 7 != 3;
    const std::size_t calls = between(options_.calls / 2, options_.calls * 3 / 2 + 1);
    for (std::size_t call = 0; call < calls; ++call) {
      at += static_cast<std::int64_t>(between(2, 30)) * 1000;
      if ((call == 0 && model_first) || (call > 0 && chance(0.15))) {
        model = kCodexModels[random_() % kCodexModels.size()];
        log += codex_turn(rfc3339(at), model);
      }
      log += codex_message(rfc3339(at), text(options_.filler));
      // Braced initialisers run left to right, so the draws happen in field order. Cached stays at
      // 900 or less, below the smallest input of 1000, because it is a part of the input.
      const Tokens last{.input = between(1000, 90'000),
                        .cached = between(0, 900),
                        .output = between(10, 6000),
                        .reasoning = between(0, 3000)};
      total += last.input + last.output;
      log += codex_count(rfc3339(at), total, last);
      count(Provider::Codex, month, model, last);
      // Repeats the same report 10 ms later with an unchanged running total. It is not counted, so
      // a reader that adds up every report gets too much.
      if (options_.quirks && chance(0.2))
        log += codex_count(rfc3339(at + 10), total, last);
      const std::string saved = lookup(Provider::Codex, at, true);
      log += codex_output(rfc3339(at), saved.empty() ? large_text() : saved);
    }
    const bool archived = chance(options_.archived);
    const bool compressed = chance(options_.compressed);
    const std::int64_t start = day_start(now_, back, 1);
    // The date in the name is the first of the month rather than the session's day; the index
    // keeps names apart within a run.
    const std::string name =
        fmt::format("rollout-{}-{:05}.jsonl", rfc3339(start).substr(0, 10), index);
    // Active logs go into a folder for their own year and month, cut from the YYYY-MM text;
    // codex_log would put them all under one fixed date.
    write(archived ? codex_log(home_, name, true)
                   : home_ / ".codex" / "sessions" / month.substr(0, 4) / month.substr(5, 2) / name,
          log, compressed);
  }

  // Builds one session in which each answer may be spread over several lines that repeat the same
  // usage. The usage is counted once per answer, whatever the number of lines.
  void claude(std::size_t index) {
    int back = 0;
    std::int64_t at = session_start(back);
    const std::string month = month_of(now_, back);
    std::string log = claude_user(rfc3339(at), text(options_.filler));
    const std::size_t calls = between(options_.calls / 2, options_.calls * 3 / 2 + 1);
    for (std::size_t call = 0; call < calls; ++call) {
      at += static_cast<std::int64_t>(between(2, 30)) * 1000;
      const std::string model(kClaudeModels[random_() % kClaudeModels.size()]);
      const ClaudeUsage usage{.input = between(1, 20),
                              .cache_creation = between(0, 8000),
                              .cache_read = between(0, 60'000),
                              .output = between(1, 4000),
                              .thinking = between(0, 500)};
      // An answer without ids gets a single line, since repeated lines could not be recognised as
      // the same message.
      const bool anonymous = options_.quirks && chance(0.05);
      const std::string id =
          anonymous ? "" : fmt::format("msg_{:x}_{}_{}", options_.seed, index, call);
      const std::string request =
          anonymous ? "" : fmt::format("req_{:x}_{}_{}", options_.seed, index, call);
      // One line per content block, each with the message's whole usage.
      const std::size_t blocks = anonymous ? 1 : between(1, 3);
      for (std::size_t block = 0; block < blocks; ++block)
        log += claude_assistant(rfc3339(at), id, request, model, usage, text(options_.filler / 2));
      // The log lists fresh, cache-creation and cache-read input separately, while Tokens wants
      // one input that includes them: 10 + 2000 + 30,000 gives an input of 32,010, of which 30,000
      // is cached.
      count(Provider::Claude, month, model,
            Tokens{.input = usage.input + usage.cache_creation + usage.cache_read,
                   .cached = usage.cache_read,
                   .output = usage.output,
                   .reasoning = usage.thinking});
      // Lines with the `<synthetic>` model carry usage but belong to no real call, so they are
      // left out of the totals.
      if (options_.quirks && chance(0.05))
        log += claude_assistant(rfc3339(at), fmt::format("msg_synthetic_{}_{}", index, call), "",
                                "<synthetic>", ClaudeUsage{.input = 500, .output = 50});
      // Here the usage sits on a user line, outside the message, and must not be counted.
      if (options_.quirks && chance(0.05))
        log += fmt::format(
            "{{\"type\":\"user\",\"message\":{{\"role\":\"user\",\"content\":\"fine\"}},"
            "\"usage\":{{\"input_tokens\":900,\"output_tokens\":90}},\"timestamp\":{}}}\n",
            json_text(rfc3339(at)));
      const std::string saved = lookup(Provider::Claude, at, true);
      log += claude_tool_result(rfc3339(at), saved.empty() ? large_text() : saved);
    }
    // Sessions are spread over at most 40 project folders, so sessions 0 and 40 share one. The
    // seed in the file name keeps runs with different seeds from overwriting each other.
    write(claude_log(home_, fmt::format("-home-dev-project-{}", index % 40),
                     fmt::format("{:08x}-session-{:05}.jsonl", options_.seed, index)),
          log, false);
  }

  // Builds one conversation with a single usage line per call. Cache reads are added to the input
  // for the totals; there is no cache-creation figure in this format.
  void antigravity() {
    int back = 0;
    std::int64_t at = session_start(back);
    const std::string month = month_of(now_, back);
    std::string log = antigravity_user(rfc3339(at), text(options_.filler));
    const std::size_t calls = between(options_.calls / 2, options_.calls * 3 / 2 + 1);
    for (std::size_t call = 0; call < calls; ++call) {
      at += static_cast<std::int64_t>(between(2, 30)) * 1000;
      const std::string model(kAntigravityModels[random_() % kAntigravityModels.size()]);
      const ClaudeUsage usage{.input = between(100, 40'000),
                              .cache_read = between(0, 20'000),
                              .output = between(10, 5000),
                              .thinking = between(0, 900)};
      log += antigravity_planner(rfc3339(at), model, usage);
      count(Provider::Antigravity, month, model,
            Tokens{.input = usage.input + usage.cache_read,
                   .cached = usage.cache_read,
                   .output = usage.output,
                   .reasoning = usage.thinking});
      // Repeats the usage on a line without a model, which is not counted.
      if (options_.quirks && chance(0.1))
        log += antigravity_planner(rfc3339(at), "", usage);
      const std::string saved = lookup(Provider::Antigravity, at, true);
      log += antigravity_tool(rfc3339(at), saved.empty() ? large_text() : saved);
    }
    // Two separate statements fix the order of the draws. The masks cut them to the 8-4-4-4-12
    // digits of a UUID, with the literal 4 and 8 marking version and variant, so the folder looks
    // like a real conversation, unlike the decoy written by run().
    const std::uint64_t a = random_();
    const std::uint64_t b = random_();
    const std::string folder = fmt::format(
        "{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", static_cast<std::uint32_t>(a),
        static_cast<unsigned>((a >> 32) & 0xffff), static_cast<unsigned>((a >> 48) & 0xfff),
        static_cast<unsigned>(b & 0xfff), (b >> 12) & 0xffffffffffffULL);
    write(antigravity_log(home_, folder), log, false);
  }

  fs::path home_;
  // A reference, not a copy: the caller's options must stay alive during the run.
  const Options& options_;
  std::tm now_;
  std::mt19937_64 random_;
  std::string filler_;
  // Counts requests to large_text, and moves only while large output is enabled.
  std::size_t calls_ = 0;
  Totals totals_;
};

}  // namespace

// First line of a session. The parent id is written only when given, so its presence marks a fork.
// The inner timestamp is always quoted, while the outer one may be a bare number. Doubled braces
// in these format strings produce single ones.
std::string codex_meta(std::string_view time, std::string_view forked_from) {
  std::string payload =
      fmt::format("\"id\":\"0199bbbb-session\",\"timestamp\":{}", json_text(time));
  if (!forked_from.empty())
    payload += fmt::format(",\"forked_from_id\":{}", json_text(forked_from));
  return fmt::format(
      "{{\"timestamp\":{},\"type\":\"session_meta\",\"payload\":{{{},\"cwd\":\"/home/dev/"
      "project\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.50.0\"}}}}\n",
      time_value(time), payload);
}

std::string codex_turn(std::string_view time, std::string_view model) {
  return fmt::format(
      "{{\"timestamp\":{},\"type\":\"turn_context\",\"payload\":{{\"cwd\":\"/home/dev/project\","
      "\"approval_policy\":\"on-request\",\"model\":{},\"effort\":\"medium\"}}}}\n",
      time_value(time), json_text(model));
}

// The running total fills both the input and the total field of the cumulative part. The total of
// the last call is input plus output, since cached and reasoning tokens are shown as details and
// not added again.
std::string codex_count(std::string_view time, std::uint64_t total, const Tokens& last) {
  return fmt::format(
      "{{\"timestamp\":{},\"type\":\"event_msg\",\"payload\":{{\"type\":\"token_count\","
      "\"info\":{{\"total_token_usage\":{{\"input_tokens\":{},\"total_tokens\":{}}},"
      "\"last_token_usage\":{{\"input_tokens\":{},\"cached_input_tokens\":{},"
      "\"output_tokens\":{},\"reasoning_output_tokens\":{},\"total_tokens\":{}}},"
      "\"model_context_window\":272000}},\"rate_limits\":null}}}}\n",
      time_value(time), total, total, last.input, last.cached, last.output, last.reasoning,
      last.input + last.output);
}

std::string codex_output(std::string_view time, std::string_view output) {
  return fmt::format(
      "{{\"timestamp\":{},\"type\":\"response_item\",\"payload\":{{\"type\":"
      "\"function_call_output\",\"call_id\":\"call_1\",\"output\":{}}}}}\n",
      time_value(time), json_text(output));
}

std::string codex_message(std::string_view time, std::string_view text) {
  return fmt::format(
      "{{\"timestamp\":{},\"type\":\"response_item\",\"payload\":{{\"type\":\"message\","
      "\"role\":\"assistant\",\"content\":[{{\"type\":\"output_text\",\"text\":{}}}]}}}}\n",
      time_value(time), json_text(text));
}

// An empty id or request id leaves its field out altogether, as does a thinking count of zero, so
// a reader meets absent fields rather than empty ones.
std::string claude_assistant(std::string_view time, std::string_view id,
                             std::string_view request_id, std::string_view model,
                             const ClaudeUsage& usage, std::string_view text) {
  std::string out =
      "{\"parentUuid\":null,\"isSidechain\":false,\"userType\":\"external\","
      "\"cwd\":\"/home/dev/project\",\"sessionId\":\"5f3c\",\"version\":\"1.0.0\","
      "\"type\":\"assistant\",\"message\":{";
  if (!id.empty())
    out += fmt::format("\"id\":{},", json_text(id));
  out += fmt::format(
      "\"type\":\"message\",\"role\":\"assistant\",\"model\":{},\"content\":[{{\"type\":"
      "\"text\",\"text\":{}}}],\"stop_reason\":null,\"usage\":{{\"input_tokens\":{},"
      "\"cache_creation_input_tokens\":{},\"cache_read_input_tokens\":{},\"output_tokens\":{}",
      json_text(model), json_text(text), usage.input, usage.cache_creation, usage.cache_read,
      usage.output);
  if (usage.thinking != 0)
    out += fmt::format(",\"output_tokens_details\":{{\"thinking_tokens\":{}}}", usage.thinking);
  // A plain string, not a format string, so both braces are written: one closes the usage, the
  // other the message. What follows belongs to the outer object.
  out += "}}";
  if (!request_id.empty())
    out += fmt::format(",\"requestId\":{}", json_text(request_id));
  out += fmt::format(",\"uuid\":\"a1\",\"timestamp\":{}}}\n", time_value(time));
  return out;
}

std::string claude_user(std::string_view time, std::string_view text) {
  return fmt::format(
      "{{\"parentUuid\":null,\"cwd\":\"/home/dev/project\",\"sessionId\":\"5f3c\",\"version\":"
      "\"1.0.0\",\"type\":\"user\",\"message\":{{\"role\":\"user\",\"content\":{}}},\"uuid\":"
      "\"u1\",\"timestamp\":{}}}\n",
      json_text(text), time_value(time));
}

// The text sits inside a content array on a line of type user, so a marker from lookup() has to be
// found at that depth.
std::string claude_tool_result(std::string_view time, std::string_view content) {
  return fmt::format(
      "{{\"parentUuid\":\"a1\",\"cwd\":\"/home/dev/project\",\"sessionId\":\"5f3c\","
      "\"version\":\"1.0.0\",\"type\":\"user\",\"message\":{{\"role\":\"user\",\"content\":[{{"
      "\"tool_use_id\":\"toolu_1\",\"type\":\"tool_result\",\"content\":{}}}]}},\"uuid\":\"u2\","
      "\"timestamp\":{}}}\n",
      json_text(content), time_value(time));
}

// Usage fields lie directly on the line instead of in a nested object. An empty model omits the
// field, and the cache_creation value is ignored.
std::string antigravity_planner(std::string_view created_at, std::string_view model,
                                const ClaudeUsage& usage) {
  std::string out = "{\"type\":\"PLANNER_RESPONSE\",\"source\":\"MODEL\",";
  if (!model.empty())
    out += fmt::format("\"model\":{},", json_text(model));
  out += fmt::format(
      "\"content\":\"Planned the next step.\",\"input_tokens\":{},\"cache_read_tokens\":{},"
      "\"output_tokens\":{},\"thinking_tokens\":{},\"created_at\":{}}}\n",
      usage.input, usage.cache_read, usage.output, usage.thinking, time_value(created_at));
  return out;
}

std::string antigravity_user(std::string_view created_at, std::string_view text) {
  return fmt::format(
      "{{\"type\":\"USER_INPUT\",\"source\":\"USER\",\"content\":{},\"created_at\":{}}}\n",
      json_text(text), time_value(created_at));
}

std::string antigravity_tool(std::string_view created_at, std::string_view content) {
  return fmt::format(
      "{{\"type\":\"VIEW_FILE\",\"source\":\"MODEL\",\"content\":{},\"created_at\":{}}}\n",
      json_text(content), time_value(created_at));
}

// Formats a saving from ready-made text: `1,234` and `0.05` end in `1,234 worth $0.05`, and an
// empty worth drops the price. The space after the escaped bytes also ends the last hex escape.
std::string marker(std::string_view count, std::string_view worth) {
  std::string out = fmt::format("[mivok] tokens saved \xE2\x89\x88 {}", count);
  if (!worth.empty())
    out += fmt::format(" worth ${}", worth);
  return out;
}

// Writes UTC with milliseconds, so 0 gives 1970-01-01T00:00:00.000Z. The time must not be
// negative, because the remainder would carry a minus sign. The first ten characters are the date,
// which codex() cuts out for file names.
std::string rfc3339(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

std::string zstd(std::string_view bytes) {
  // The bound is the worst case for this input size, so compression cannot run out of room; the
  // buffer is cut to the real size afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size))
    throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

fs::path codex_log(const fs::path& home, std::string_view name, bool archived) {
  if (archived)
    return home / ".codex" / "archived_sessions" / name;
  // Uses one fixed day folder, for callers that need a valid location and do not care about the
  // date.
  return home / ".codex" / "sessions" / "2025" / "03" / "07" / name;
}

fs::path claude_log(const fs::path& home, std::string_view project, std::string_view name) {
  return home / ".claude" / "projects" / project / name;
}

// The file name is the same for every conversation; only the folder tells them apart.
fs::path antigravity_log(const fs::path& home, std::string_view folder) {
  return home / ".gemini" / "antigravity-cli" / "brain" / folder / ".system_generated" / "logs" /
         "transcript.jsonl";
}

// Merges another result entry by entry, creating months, agents and models that are new here.
// Token savings stop at the maximum instead of wrapping round.
void Totals::add(const Totals& more) {
  for (const auto& [month, agents] : more.summary)
    for (const auto& [agent, models] : agents)
      for (const auto& [model, tokens] : models)
        summary[month][agent][model].add(tokens);
  for (const auto& [day, agents] : more.saved)
    for (const auto& [agent, tokens] : agents)
      saved[day][agent] = saturating_add(saved[day][agent], tokens);
  for (const auto& [agent, priced_sum] : more.priced) {
    priced[agent].first += priced_sum.first;
    priced[agent].second += priced_sum.second;
  }
  logs += more.logs;
  lines += more.lines;
  bytes += more.bytes;
}

// An empty month or a missing agent means no filter on that level. The sum takes input and output
// only, since cached tokens are already part of the input.
std::uint64_t Totals::tokens(std::string_view month, std::optional<Provider> agent) const {
  std::uint64_t sum = 0;
  for (const auto& [key, agents] : summary) {
    if (!month.empty() && key != month)
      continue;
    for (const auto& [provider, models] : agents) {
      if (agent && provider != *agent)
        continue;
      for (const auto& [model, counts] : models)
        sum = saturating_add(sum, saturating_add(counts.input, counts.output));
    }
  }
  return sum;
}

Totals write_corpus(const fs::path& home, const Options& options, const std::tm& now) {
  // The temporary Writer lives until the end of this statement, so its reference to the options
  // stays valid throughout the run.
  return Writer(home, options, now).run();
}

// Adds calls to logs already on disk and returns only what was added. The ids are built from the
// seed and the call number, so a second round needs another seed to count as new messages.
Totals append_claude(const fs::path& home, std::size_t lines, const std::tm& now,
                     std::uint64_t seed) {
  std::vector<fs::path> logs;
  std::error_code error;
  // With an error code instead of exceptions, a missing projects folder simply ends the loop. The
  // visiting order is up to the file system, so the logs chosen can differ between machines.
  for (auto it = fs::recursive_directory_iterator(home / ".claude" / "projects", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".jsonl")
      logs.push_back(it->path());
  }
  Totals added;
  // Also protects the modulo by the number of logs further down.
  if (logs.empty())
    return added;
  std::mt19937_64 random(seed);
  const std::string month = month_of(now, 0);
  // Noon UTC in the middle of the month stays in that month in every time zone.
  const std::int64_t at = day_start(now, 0, 14) + 12 * 3600 * 1000;
  // Each appended call is two lines: the answer and its tool result.
  const std::size_t calls = std::max<std::size_t>(lines / 2, 1);
  // Spreads the calls over the logs: 100 logs and 10 calls give a step of 10. With fewer logs than
  // calls the step is 1 and the index wraps round.
  const std::size_t step = std::max<std::size_t>(logs.size() / calls, 1);
  // Gathering the text per log first means each file is opened once, however many calls it
  // receives.
  std::map<fs::path, std::string> appended;
  for (std::size_t call = 0; call < calls; ++call) {
    const fs::path& log = logs[(call * step) % logs.size()];
    const ClaudeUsage usage{.input = 3 + random() % 10,
                            .cache_creation = random() % 4000,
                            .cache_read = random() % 30'000,
                            .output = 1 + random() % 2000};
    const std::string model(kClaudeModels[random() % kClaudeModels.size()]);
    std::string& text = appended[log];
    text += claude_assistant(rfc3339(at), fmt::format("msg_more_{:x}_{}", seed, call),
                             fmt::format("req_more_{:x}_{}", seed, call), model, usage);
    text += claude_tool_result(rfc3339(at), "appended output of the tool");
    added.summary[month][Provider::Claude][model].add(
        Tokens{.input = usage.input + usage.cache_creation + usage.cache_read,
               .cached = usage.cache_read,
               .output = usage.output});
    added.lines += 2;
  }
  for (const auto& [log, text] : appended) {
    append_bytes(log, text);
    // Only lines and bytes grow; the log count stays zero because no file is created, which keeps
    // it right after a merge.
    added.bytes += text.size();
  }
  return added;
}

}  // namespace quorvel::testing::usage

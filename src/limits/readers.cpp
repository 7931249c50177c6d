/*
 * Finds out how much of a usage allowance is spent by running four command-line programs and
 * reading what they print. The entry points look the program up, giving an empty result if it
 * isn't installed, then build a command and hand its output to a parser that makes a Reading:
 * windows with a percentage used and a reset time, or a reason why there are none. Codex and
 * Claude have their stored sign-in checked first and run inside a Seal with a private
 * configuration folder, while the other two run directly. Codex is spoken to over pipes, line by
 * line; the rest are run once and their whole output is parsed. Instants are milliseconds since
 * the epoch in UTC, and the parsers that compare against the present take it as an argument.
 */
#include "limits/readers.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "agent_records/item.h"
#include "base/boost_process.h"
#include "base/folders.h"
#include "base/process.h"
#include "base/utf8.h"
#include "environment/environment.h"
#include "limits/platform.h"

namespace quorvel::limits {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bp = boost::process::v2;
using json::Dynamic;

const std::string_view kNoSeal =
    "Can’t read it safely here: the sandbox (bubblewrap) wouldn’t hold.";

namespace {

constexpr std::string_view kPrivateFolder = "Couldn’t prepare a private folder for the read.";
// Given before Codex is started, when codex_sign_in_fresh turns the stored sign-in down.
constexpr std::string_view kCodexRenewal =
    "Sign-in needs renewal. Run codex login on this computer, finish signing in, then refresh.";
constexpr std::string_view kClaudeNoUsage =
    "Claude couldn’t return usage. Open Claude Code and run /usage, then refresh.";
// Covers both output that isn't JSON while a sign-in file exists and JSON whose status isn't "ok".
constexpr std::string_view kGrokNoAnswer =
    "Grok Build could not return its usage limit. Check its sign-in and refresh.";
constexpr std::string_view kAntigravityNoAnswer =
    "Antigravity could not return quota data. Check its CLI sign-in and refresh.";

// Wall-clock time, since it is compared with expiry and refresh instants stored in sign-in files.
// The deadline in ask_codex uses the steady clock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// stat follows links, so a link to a missing file counts as absent, as does a path that can't be
// examined.
bool present(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The error-code overload keeps a failed lookup from throwing; it simply reads as "not a folder".
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The program on the merged search path, as an existing regular file.
std::optional<fs::path> installed(std::string_view name) {
  auto found = environment::find_program(name);
  if (!found)
    return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*found, error))
    return std::nullopt;
  return *found;
}

// A variable that is set but empty counts as unset. Its value is taken as it stands, without a
// check that the folder exists, so callers test that where it matters. With CODEX_HOME unset, the
// result is ".codex" under the home folder.
std::optional<fs::path> home_of(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
    return fs::path(value);
  const auto home = folders::home();
  if (!home)
    return std::nullopt;
  return *home / fallback;
}

// Returns a copy, so the text outlives the parsed document it was taken from.
std::string cut(std::string_view text, std::size_t characters) {
  return std::string(utf8::prefix(text, characters));
}

const Dynamic* member(const Dynamic* value, std::string_view key) {
  return json::member(value, key);
}

// A null pointer stands for a missing member and gives no text, so lookups can be nested without a
// test at each step. The view points into the value and must not outlive it.
std::optional<std::string_view> text_of(const Dynamic* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// The JSON library keeps large positive numbers as unsigned, so those above INT64_MAX are refused
// here instead of wrapping to a negative. A number written as 300.0 is a float and is refused too.
std::optional<std::int64_t> integer_of(const Dynamic* value) {
  if (value == nullptr || !value->is_number_integer())
    return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

// Takes integers and floats alike, so 42 and 42.5 both work for a percentage.
std::optional<double> number_of(const Dynamic* value) {
  if (value == nullptr || !value->is_number())
    return std::nullopt;
  return value->get<double>();
}

// Changes ASCII letters alone, which leaves the bytes of multi-byte UTF-8 characters intact.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  return utf8::trim(text);
}

// Lines split at line feeds, a carriage return before each dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text. "a\r\nb\n" gives "a" and "b": a final line feed adds no
  // empty line, but blank lines in between are kept.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<Dynamic> parse_json(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  Dynamic value = Dynamic::parse(text, nullptr, false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

// Base64 of a token's payload: "+" and "-" for 62, "/" and "_" for 63, bits left over dropped.
std::optional<std::string> decode_base64(std::string_view text) {
  // Six bits come in per character and a byte goes out once eight are waiting. For "TW", 12 bits
  // arrive, the top eight give "M" and four stay behind. Padding "=" is not in the alphabet and
  // fails the whole text, so the caller strips it first.
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+' || c == '-')
      value = 62;
    else if (c == '/' || c == '_')
      value = 63;
    else
      return std::nullopt;
    // Old bits shift out of the top of the unsigned value harmlessly: at most 12 are ever pending,
    // and the mask below picks out the byte wanted.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Hour, minute and second are not checked here, so callers bound them first. One o'clock on the
// second day of the epoch gives 86,400,000 + 3,600,000 = 90,000,000.
std::optional<std::int64_t> utc_instant(int year, unsigned month, unsigned day, unsigned hour,
                                        unsigned minute, unsigned second = 0) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  // Refuses days the calendar doesn't have, such as 30 February.
  if (!date.ok())
    return std::nullopt;
  const auto midnight = sys_days(date).time_since_epoch();
  return duration_cast<milliseconds>(midnight).count() +
         (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * 1000;
}

// from_chars doesn't take a leading plus, so one is dropped first. The whole text must be digits:
// "", "+", "-1", "12x" and numbers too large for unsigned all give nothing.
std::optional<unsigned> whole(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// "%Y-%m-%dT%H:%M:%S" in UTC.
std::optional<std::int64_t> parse_utc_seconds(std::string_view text) {
  // The length test comes first, as it makes the fixed positions below valid to index.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto part = [&](std::size_t at, std::size_t length) {
    return whole(text.substr(at, length));
  };
  const auto year = part(0, 4);
  const auto month = part(5, 2);
  const auto day = part(8, 2);
  const auto hour = part(11, 2);
  const auto minute = part(14, 2);
  const auto second = part(17, 2);
  // A second of 60 is let through for leap seconds; 23:59:60 comes out as midnight of the next
  // day.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  return utc_instant(static_cast<int>(*year), *month, *day, *hour, *minute, *second);
}

// A channel of the lines a program writes, filled by a plain reader thread.
struct Lines {
  // Guards both the queue and the closed flag. The reader thread and ask_codex share ownership of
  // the struct, so whichever finishes last frees it.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // Set after the last line has been queued, so an empty queue with this set means that nothing
  // more will come.
  bool closed = false;
};

}  // namespace

// The exact matches come before the division tests, or 10080 would be named "7-day". Otherwise the
// largest unit that divides evenly is used: 2880 gives "2-day", 120 "2-hour" and 90 "90-minute". A
// missing, zero or negative length is just "Limit".
std::string window_name(std::optional<std::int64_t> minutes) {
  if (minutes == 300)
    return "5-hour";
  if (minutes == 10080)
    return "Weekly";
  if (!minutes || *minutes <= 0)
    return "Limit";
  if (*minutes % 1440 == 0)
    return fmt::format("{}-day", *minutes / 1440);
  if (*minutes % 60 != 0)
    return fmt::format("{}-minute", *minutes);
  return fmt::format("{}-hour", *minutes / 60);
}

// Overwrites the plan even with an empty one, so a caller that wants to keep a plan already found
// must not pass nothing. Readings other than Limits pass through unchanged.
Reading with_plan(Reading reading, std::optional<std::string> plan) {
  if (auto* limits = std::get_if<Limits>(&reading))
    limits->plan = std::move(plan);
  return reading;
}

// Decides from the stored file alone whether Codex can be run without its sign-in needing renewal.
// The token is three parts joined by dots, and the middle one is base64 JSON holding the expiry.
// Its signature is not checked, as the claim serves just to choose between running and asking for
// a new login. Anything missing or unreadable counts as not fresh.
bool codex_sign_in_fresh(const Dynamic& auth, std::int64_t now) {
  const auto token = text_of(member(member(&auth, "tokens"), "access_token"));
  if (!token)
    return false;
  const std::size_t dot = token->find('.');
  if (dot == std::string_view::npos)
    return false;
  std::string_view payload = token->substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  // decode_base64 fails on "=", so padding has to go before the call.
  while (payload.ends_with('='))
    payload.remove_suffix(1);
  const auto bytes = decode_base64(payload);
  if (!bytes)
    return false;
  const auto claims = parse_json(*bytes);
  if (!claims)
    return false;
  const auto expires = integer_of(member(&*claims, "exp"));
  // The expiry is in seconds and now in milliseconds. The 3'600'000 is one hour, and a token with
  // exactly an hour left is already refused.
  if (!expires || *expires > INT64_MAX / 1000 || *expires * 1000 - 3'600'000 <= now)
    return false;
  const auto refreshed = text_of(member(&auth, "last_refresh"));
  if (!refreshed || refreshed->size() < 19)
    return false;
  // The first 19 characters end at the seconds, so a fraction or zone suffix is ignored and the
  // time is read as UTC.
  const auto at = parse_utc_seconds(utf8::prefix(*refreshed, 19));
  // Seven days are 604'800'000 ms, so a refresh exactly that old is too old.
  return at && now - *at <= 604'799'999;
}

// Turns the answer to the rate limit request into windows. The map by limit id is preferred, and
// the single "rateLimits" object is used when the map yields nothing. The pointers gathered refer
// into the given value, so nothing may change it meanwhile.
Reading parse_codex(const Dynamic& result) {
  std::vector<const Dynamic*> limits;
  if (const Dynamic* by_id = member(&result, "rateLimitsByLimitId"); by_id && by_id->is_object())
    for (const auto& [key, value] : by_id->items())
      limits.push_back(&value);
  if (limits.empty())
    if (const Dynamic* one = member(&result, "rateLimits"); one && one->is_object())
      limits.push_back(one);
  const auto is_codex = [](const Dynamic* limit) {
    return text_of(member(limit, "limitId")) == "codex";
  };
  // Puts the main limit first and keeps the others in order. This sets the order of the windows
  // and also whose plan wins below, since the first one found is kept.
  std::stable_partition(limits.begin(), limits.end(), is_codex);

  Limits out;
  for (const Dynamic* limit : limits) {
    std::string prefix;
    // Windows of the main limit carry no prefix. Another limit named "Extra" with a 300-minute
    // window becomes "Extra · 5-hour".
    if (!is_codex(limit))
      if (const auto name = text_of(member(limit, "limitName")))
        prefix = cut(*name, 40) + " · ";
    for (const char* which : {"primary", "secondary"}) {
      const Dynamic* window = member(limit, which);
      const auto used = number_of(member(window, "usedPercent"));
      // Without a percentage there is nothing to show, so a missing or null window is passed over.
      if (!used)
        continue;
      // Given in seconds and stored in milliseconds. The bounds are tested before multiplying so
      // that the product can't overflow; a value outside them costs the window its reset time, not
      // its place.
      const auto reset = integer_of(member(window, "resetsAt"));
      out.windows.push_back({prefix + window_name(integer_of(member(window, "windowDurationMins"))),
                             *used,
                             reset && *reset <= INT64_MAX / 1000 && *reset >= INT64_MIN / 1000
                                 ? std::optional(*reset * 1000)
                                 : std::nullopt});
    }
    if (!out.plan)
      if (const auto plan = text_of(member(limit, "planType")); plan && *plan != "unknown")
        out.plan = cut(*plan, 30);
  }
  if (out.windows.empty())
    return Failed{"Codex reported no limits."};
  return out;
}

// Sends every request at once, then takes answers as they come, matched by id, until the reading
// is settled. The blocking reads happen on a separate thread, so this one can keep watching the
// deadline and the stop flag. Exceptions on this thread end as a Failed reading.
Reading ask_codex(const Command& command, std::chrono::milliseconds limit) {
  try {
    asio::io_context context(1);
    asio::writable_pipe to_child(context);
    asio::readable_pipe from_child(context);
    boost::system::error_code error;
    std::vector<std::string> environment = process::environment_with(command.set, command.remove);
    // An empty folder in the command means the current one.
    const bp::process_start_dir folder{
        (command.folder.empty() ? fs::current_path() : command.folder).string()};
    // The program gets its own process group so that whatever it starts can be ended along with
    // it. Its error stream is discarded, as nothing here reads it.
    bp::process child = process::start(
        context.get_executor(), error, bp::filesystem::path(command.program.string()),
        command.arguments, bp::process_stdio{to_child, from_child, nullptr}, folder,
        bp::process_environment(environment), process::NewProcessGroup{},
        process::UnblockBrokenPipe{});
    if (error)
      return Failed{"Couldn’t run Codex."};

    // One JSON message per line; doubled braces are how the formatter writes a single one. The
    // "initialized" message has no id because it is a notification and gets no answer.
    const std::string requests =
        fmt::format(R"({{"id":1,"method":"initialize","params":{{"clientInfo":{{"name":"quorvel",)"
                    R"("title":"Quorvel","version":"{}"}}}}}})"
                    "\n"
                    R"({{"method":"initialized"}})"
                    "\n"
                    R"({{"id":2,"method":"account/read","params":{{"refreshToken":false}}}})"
                    "\n"
                    R"({{"id":3,"method":"account/rateLimits/read"}})"
                    "\n",
                    QUORVEL_VERSION);
    // Has to come before the write: if the child has already exited, writing raises SIGPIPE, which
    // by default would end this process. The write error itself can be ignored, since the reader
    // then meets the end of the output and the reading says that Codex stopped.
    process::block_broken_pipe_signal();
    boost::system::error_code ignored;
    asio::write(to_child, asio::buffer(requests), ignored);

    // The reader owns the descriptor, not an object of this call's context: it may outlive the
    // call when something the program started keeps the pipe open.
    auto lines = std::make_shared<Lines>();
    // The thread is detached later, so it captures no reference to a local: it holds a share of
    // the lines and a plain descriptor number, which it closes itself.
    std::thread reader([lines, fd = from_child.release()] {
      std::string pending;
      char chunk[8192];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came; this is not the end of the output.
        if (n < 0 && errno == EINTR)
          continue;
        if (n > 0)
          pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may bring several lines or part of one. Whole lines are queued and the rest
        // waits in pending, so {"id": followed by 2} and a line feed arrives as a single line. A
        // last piece without a line feed is never queued.
        while ((end = pending.find('\n')) != std::string::npos) {
          std::lock_guard lock(lines->mutex);
          lines->queue.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
          lines->changed.notify_one();
        }
        // Tested after whole lines are taken out, so the size bounds one unfinished line and not
        // the output as a whole.
        if (n <= 0 || pending.size() > kMaxAnswer)
          break;
      }
      ::close(fd);
      // Closing is announced under the lock and with a wake-up, so a waiting decide sees it at
      // once.
      std::lock_guard lock(lines->mutex);
      lines->closed = true;
      lines->changed.notify_one();
    });

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<std::string> plan;
    // Returns on the first message that settles the matter. The account answer can settle it alone
    // when there is no account or an API key is in use; otherwise it supplies the plan and the
    // loop goes on to the limits.
    const auto decide = [&]() -> Reading {
      for (;;) {
        std::unique_lock lock(lines->mutex);
        // In short waits, so that a stop is seen.
        while (!lines->changed.wait_for(lock, std::chrono::milliseconds(50),
                                        [&] { return !lines->queue.empty() || lines->closed; })) {
          // Reached after 50 ms with neither a line nor the end of output. A requested stop gives
          // the same reading as a passed deadline.
          if (std::chrono::steady_clock::now() >= deadline ||
              (command.stop != nullptr && command.stop->load()))
            return Failed{"Codex took too long to answer."};
        }
        // The wait ended with nothing queued, so the output is closed. Looking at the queue and
        // not the flag lets lines that came before the end still be handled.
        if (lines->queue.empty())
          return Failed{"Codex stopped before answering."};
        const std::string line = std::move(lines->queue.front());
        lines->queue.pop_front();
        // Released before parsing so that the reader can go on queueing.
        lock.unlock();
        const auto message = parse_json(line);
        // Output that isn't a JSON object is skipped, and so, further down, are messages with
        // other ids, such as the reply to "initialize", or with none.
        if (!message || !message->is_object())
          continue;
        const auto id = integer_of(member(&*message, "id"));
        if (id == 2) {
          const Dynamic* account = member(member(&*message, "result"), "account");
          if (member(&*message, "error") != nullptr || account == nullptr || !account->is_object())
            return SignedOut{};
          if (text_of(member(account, "type")) == "apiKey")
            return ApiKey{};
          // Held until the limits arrive, as this answer carries no windows.
          if (const auto type = text_of(member(account, "planType")); type && *type != "unknown")
            plan = cut(*type, 30);
        } else if (id == 3) {
          if (const Dynamic* failure = member(&*message, "error")) {
            // Errors are told apart by their wording: one that mentions signing in means signed
            // out, any other that limits can't be had. The match is on parts of words, so "sign"
            // also finds "signed".
            const std::string text = lower(text_of(member(failure, "message")).value_or(""));
            for (const char* word : {"auth", "log in", "login", "sign"})
              if (text.find(word) != std::string::npos)
                return SignedOut{};
            return Failed{"This Codex can’t report its limits."};
          }
          // Stands in for a missing result, which parse_codex then reports as having no limits.
          static const Dynamic kNull;
          const Dynamic* result = member(&*message, "result");
          Reading reading = parse_codex(result ? *result : kNull);
          // The account's plan replaces one found among the limits. Without the test for a plan,
          // with_plan would wipe that one out.
          if (plan && std::holds_alternative<Limits>(reading))
            reading = with_plan(std::move(reading), plan);
          return reading;
        }
      }
    };
    Reading reading = decide();
    // Input is closed and the group ended before the thread is let go. It is detached and not
    // joined because a process outside the group could still hold the pipe open and keep the read
    // waiting.
    to_child.close(ignored);
    process::end_group(child);
    reader.detach();
    return reading;
  } catch (const std::exception&) {
    return Failed{"Couldn’t run Codex."};
  }
}

// The checks run from cheapest to costliest, and nothing is started until the stored sign-in has
// passed. An empty result means not installed; a missing configuration folder means signed out.
std::optional<Reading> codex(const std::atomic<bool>* stop) {
  const auto program = installed("codex");
  if (!program)
    return std::nullopt;
  const auto home = home_of("CODEX_HOME", ".codex");
  if (!home || !is_folder(*home))
    return SignedOut{};
  const fs::path auth = *home / "auth.json";
  if (!present(auth))
    return Failed{"No Codex sign-in file here to check, so it wasn’t run."};
  // A file that can't be read as JSON becomes a null value, which fails the freshness test and so
  // asks for a new login.
  if (!codex_sign_in_fresh(json_file(auth).value_or(Dynamic()), now_ms()))
    return Failed{std::string(kCodexRenewal)};
  auto seal = Seal::make();
  if (!seal)
    return Failed{std::string(platform::kNoSeal)};
  const auto folder = seal->folder("codex");
  if (!folder)
    return Failed{std::string(kPrivateFolder)};
  // Links, not copies: Codex may renew its tokens, and the sandbox keeps it from writing them.
  for (const char* name : {"auth.json", "config.toml"}) {
    std::error_code error;
    // Gives an absolute path with links resolved, so the new link works from another folder. It
    // fails for a file that doesn't exist, which is how a missing config.toml is skipped.
    const fs::path target = fs::canonical(*home / name, error);
    if (error)
      continue;
    fs::create_symlink(target, *folder / name, error);
    if (error)
      return Failed{std::string(kPrivateFolder)};
  }
  Command command = Seal::command(seal->open(), *program);
  command.stop = stop;
  // The credentials store is set to "file" to match the auth.json linked above.
  command.arg("app-server")
      .arg("--disable")
      .arg("plugins")
      .arg("-c")
      .arg("cli_auth_credentials_store=\"file\"");
  command.folder = seal->open();
  // Configuration, database and temporary files are pointed at the seal's own folders, since the
  // sandbox refuses writes elsewhere.
  command.env("CODEX_HOME", folder->string())
      .env("CODEX_SQLITE_HOME", folder->string())
      .env("TMPDIR", seal->open().string());
  // Set just where the bundle exists, as naming a missing file could leave the program without
  // certificates to check against.
  if (present("/etc/ssl/cert.pem"))
    command.env("SSL_CERT_FILE", "/etc/ssl/cert.pem");
  return ask_codex(command);
}

// Reads times such as "3pm (UTC)", "Jan 5 at 3:30pm (UTC)" and "Jan 5, 2030, 3pm (UTC)". The text
// is split at its last space into date and clock, and missing parts are filled in from now.
// Whatever doesn't fit gives nothing, so a window merely lacks its reset time.
std::optional<std::int64_t> claude_reset(std::string_view text, std::int64_t now) {
  text = trim(text);
  constexpr std::string_view kZone = "(UTC)";
  // Other zones are refused because the clock is taken as UTC below; claude() sets TZ so that the
  // program prints it that way.
  if (text.size() <= 4 || !text.ends_with(kZone))
    return std::nullopt;
  std::string body(trim(text.substr(0, text.size() - kZone.size())));
  // Joins "3:30 pm" into "3:30pm", or the last space would cut the clock in two.
  for (const char* marker : {" am", " pm"}) {
    for (std::size_t at; (at = body.find(marker)) != std::string::npos;)
      body.erase(at, 1);
  }
  std::string_view time = body;
  std::optional<std::string_view> date;
  if (const std::size_t space = body.rfind(' '); space != std::string::npos) {
    time = std::string_view(body).substr(space + 1);
    std::string_view before = std::string_view(body).substr(0, space);
    // The word goes before the commas, so "Jan 5, at" is reduced to "Jan 5," and then to "Jan 5".
    while (before.ends_with(" at"))
      before.remove_suffix(3);
    while (before.ends_with(','))
      before.remove_suffix(1);
    date = before;
  }
  std::string clock = lower(time);
  enum class Half { None, Am, Pm } half = Half::None;
  if (clock.ends_with("pm")) {
    half = Half::Pm;
    clock.resize(clock.size() - 2);
  } else if (clock.ends_with("am")) {
    half = Half::Am;
    clock.resize(clock.size() - 2);
  }
  const std::size_t colon = clock.find(':');
  const auto hour_read = whole(std::string_view(clock).substr(0, colon));
  const auto minute_read = colon == std::string::npos
                               ? std::optional(0u)
                               : whole(std::string_view(clock).substr(colon + 1));
  if (!hour_read || !minute_read || *minute_read > 59)
    return std::nullopt;
  unsigned hour = *hour_read;
  if (half != Half::None) {
    if (hour > 12)
      return std::nullopt;
    // Twelve wraps to zero before the half day is added: 12am gives 0, 12pm gives 12 and 3pm gives
    // 15.
    hour = hour % 12 + (half == Half::Pm ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const auto today = year_month_day(floor<days>(sys_time<milliseconds>(milliseconds(now))));
  if (!date) {
    const auto at =
        utc_instant(static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                    static_cast<unsigned>(today.day()), hour, *minute_read);
    if (!at)
      return std::nullopt;
    // Without a date the next such time is meant. The text has no seconds, so the minute under way
    // still counts as today: at 15:00:30 "3pm" is today, at 15:01:00 it is tomorrow.
    return now < *at + 60'000 ? *at : *at + 86'400'000;
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = *date;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(" ,");
    // A comma followed by a space leaves an empty piece between them, which is dropped.
    if (end != 0)
      pieces.push_back(rest.substr(0, end));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (pieces.size() < 2)
    return std::nullopt;
  // Month names must match exactly, so "January" or "jan" gives no time.
  const auto month = std::find(kMonths.begin(), kMonths.end(), pieces[0]);
  const auto day = whole(pieces[1]);
  if (month == kMonths.end() || !day)
    return std::nullopt;
  const unsigned month_number = static_cast<unsigned>(month - kMonths.begin()) + 1;
  if (pieces.size() >= 3) {
    std::string_view year_text = pieces[2];
    int year = 0;
    if (year_text.starts_with('+'))
      year_text.remove_prefix(1);
    const auto [end, error] =
        std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
    if (year_text.empty() || error != std::errc() || end != year_text.data() + year_text.size())
      return std::nullopt;
    return utc_instant(year, month_number, *day, hour, *minute_read);
  }
  const int year = static_cast<int>(today.year());
  const auto at = utc_instant(year, month_number, *day, hour, *minute_read);
  if (!at)
    return std::nullopt;
  // With no year, the current one is tried first. A date more than a day past is taken to be next
  // year's, so "Jan 2" read in late December lands a few days ahead, while a reset some hours ago
  // stays where it is.
  if (*at < now - 86'400'000)
    return utc_instant(year + 1, month_number, *day, hour, *minute_read);
  return at;
}

// Walks the lines with two pieces of state: the heading still waiting for its percentage, and
// whether the last non-empty line made a window. The percentage may follow the heading's colon or
// stand on a later line, and the reset time may follow it or start the next line. "Current
// session: 42% used · resets 3pm (UTC)" makes one "5-hour" window at 42 with its reset.
std::vector<Window> claude_windows(std::string_view text, std::int64_t now) {
  std::vector<Window> windows;
  std::optional<std::string> heading;
  bool last_made = false;
  for (std::string_view line : lines_of(text)) {
    line = trim(line);
    if (line.empty())
      continue;
    const std::size_t colon = line.find(':');
    const std::string_view head = line.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    bool matched = true;
    if (head == "Current session") {
      heading = "5-hour";
    } else if (head == "Current week") {
      heading = "Weekly";
    } else if (constexpr std::string_view kWeek = "Current week (";
               head.starts_with(kWeek) && head.size() > kWeek.size() && head.ends_with(')')) {
      // Keeps what stands in the brackets: "Current week (all models)" becomes "Weekly (all
      // models)".
      heading =
          "Weekly (" + std::string(head.substr(kWeek.size(), head.size() - kWeek.size() - 1)) + ")";
    } else {
      matched = false;
    }
    std::string_view content = line;
    if (matched) {
      // A new heading cuts the tie to the window before it, so a "Resets" line that follows can't
      // be given to the wrong one.
      last_made = false;
      content = trim(rest);
      if (content.empty())
        continue;
    }
    // The flag is set right after a window is added, so back() has something to return.
    if (content.size() > 6 && content.starts_with("Resets ") && last_made) {
      windows.back().resets_at = claude_reset(content.substr(7), now);
      last_made = false;
      continue;
    }
    last_made = false;
    if (!heading)
      continue;
    const std::size_t used_at = content.find("% used");
    std::optional<double> used;
    if (used_at != std::string_view::npos) {
      // The number is the last word before the sign, so other words may come ahead of it.
      const auto words = utf8::words(content.substr(0, used_at));
      if (!words.empty())
        used = decimal(words.back());
    }
    // decimal also reads "inf" and "nan", hence the test for a finite number. The heading is
    // dropped with the line, so a later percentage isn't filed under it.
    if (!used || !std::isfinite(*used) || *used < 0 || *used > 100) {
      heading.reset();
      continue;
    }
    // Six is the length of "% used", which was found if this point is reached.
    std::string_view after = content.substr(used_at + 6);
    for (;;) {
      if (after.starts_with(' ') || after.starts_with(','))
        after.remove_prefix(1);
      else if (after.starts_with("·"))
        after.remove_prefix(std::string_view("·").size());
      else
        break;
    }
    std::optional<std::int64_t> resets;
    if (after.size() >= 7 && after.starts_with("resets "))
      resets = claude_reset(after.substr(7), now);
    windows.push_back({cut(*heading, 60), *used, resets});
    heading.reset();
    last_made = true;
  }
  return windows;
}

// The signed-out wording is looked for before the error flag, because such a message may itself be
// marked as an error and deserves the clearer reading. Text that was read but holds no window is
// Unavailable, not Failed.
Reading claude_answer(std::string_view output, std::int64_t now) {
  const auto answer = parse_json(output);
  if (!answer)
    return Failed{std::string(kClaudeNoUsage)};
  const auto result = text_of(member(&*answer, "result"));
  const auto signed_out = [](std::string_view text) {
    return lower(text).find("not logged in") != std::string::npos ||
           text.find("Please run /login") != std::string_view::npos;
  };
  if (result && signed_out(*result))
    return SignedOut{};
  // Just a true boolean counts; a missing flag or one of another type doesn't stop the reading.
  if (const Dynamic* error = member(&*answer, "is_error");
      error && error->is_boolean() && error->get<bool>())
    return Failed{std::string(kClaudeNoUsage)};
  if (!result)
    return Failed{
        "Couldn’t read Claude’s usage response. Open Claude Code and run /usage, then refresh."};
  std::vector<Window> windows = claude_windows(*result, now);
  if (!windows.empty())
    return Limits{std::move(windows), std::nullopt};
  return Unavailable{
      "Quota data is unavailable. Run /usage in Claude Code. If you changed plans, sign in to "
      "your current team there, then refresh."};
}

// The present is passed in from before the run, so reset times are worked out from the moment it
// began.
Reading ask_claude(const Command& command, std::int64_t now) {
  auto output = run(command, {}, std::chrono::seconds(60));
  if (!output)
    return Failed{std::move(output.error())};
  return claude_answer(*output, now);
}

// A missing credentials file doesn't stop the run; the program then reports for itself whether it
// is signed in. The expiry check is skipped in that case too.
std::optional<Reading> claude(const std::atomic<bool>* stop) {
  const auto program = installed("claude");
  if (!program)
    return std::nullopt;
  const auto config = home_of("CLAUDE_CONFIG_DIR", ".claude");
  if (!config || !is_folder(*config))
    return SignedOut{};
  // No Keychain here: the sign-in is the credentials file.
  std::optional<Dynamic> credentials = json_file(*config / ".credentials.json");
  // Points into credentials, which therefore has to stay unchanged until the copy below is made.
  const Dynamic* oauth = credentials ? member(&*credentials, "claudeAiOauth") : nullptr;
  if (oauth != nullptr && !oauth->is_object())
    oauth = nullptr;
  std::optional<std::string> plan;
  if (oauth != nullptr) {
    const auto expires = integer_of(member(oauth, "expiresAt"));
    // Already in milliseconds, unlike the Codex token. With an hour or less left the program isn't
    // run, since it is given no means to renew.
    if (expires && now_ms() >= *expires - 3'600'000)
      return Failed{"Sign-in needs renewal. Open Claude on this computer, then refresh."};
    if (const auto type = text_of(member(oauth, "subscriptionType")))
      plan = cut(*type, 30);
  }
  auto seal = Seal::make();
  if (!seal)
    return Failed{std::string(platform::kNoSeal)};
  const auto folder = seal->folder("claude");
  const auto bin = folder ? seal->folder("bin") : std::nullopt;
  // A small script that prints nothing and exits with 44. Being first on the PATH set below, it
  // answers when the program looks up "security" by name; mode 0700 makes it runnable.
  if (!folder || !bin || !private_file(*bin / "security", "#!/bin/sh\nexit 44\n", 0700))
    return Failed{std::string(kPrivateFolder)};
  if (oauth != nullptr) {
    Dynamic copy = *oauth;
    // Taken out of the copy so that the run can't use up the refresh token and leave the user's
    // own sign-in with a spent one. The original file isn't touched.
    copy.erase("refreshToken");
    Dynamic wrapped = Dynamic::object();
    wrapped["claudeAiOauth"] = std::move(copy);
    if (!private_file(*folder / ".credentials.json", wrapped.dump()))
      return Failed{std::string(kPrivateFolder)};
  }
  Command command = Seal::command(seal->open(), *program);
  command.stop = stop;
  command.arg("-p").arg("/usage").arg("--output-format").arg("json");
  command.arg("--no-session-persistence")
      .arg("--setting-sources")
      .arg("")
      .arg("--strict-mcp-config");
  command.folder = seal->open();
  // The private bin folder must come first in PATH to be found before the system's tools, and TZ
  // must be UTC because claude_reset accepts no other zone.
  command.env("CLAUDE_CONFIG_DIR", folder->string())
      .env("PATH", bin->string() + ":" + environment::PATH())
      .env("TZ", "UTC")
      .env("TMPDIR", seal->open().string());
  command.remove.push_back("CLAUDE_SECURESTORAGE_CONFIG_DIR");
  return with_plan(ask_claude(command, now_ms()), std::move(plan));
}

// A failed run and output that isn't JSON are treated alike, and the presence of the sign-in file
// then decides between signed out and failed.
Reading grok_answer(const std::expected<std::string, std::string>& output,
                    const fs::path& grok_home) {
  const auto answer = output ? parse_json(*output) : std::nullopt;
  if (!answer) {
    if (!present(grok_home / "auth.json"))
      return SignedOut{};
    return Failed{std::string(kGrokNoAnswer)};
  }
  if (text_of(member(&*answer, "status")) != "ok")
    return Failed{std::string(kGrokNoAnswer)};
  const auto used = number_of(member(&*answer, "usedPercent"));
  // There is no upper bound here: usage beyond the allowance is valid and is capped when the
  // window is made, so 130 shows as 100.
  if (!used || !std::isfinite(*used) || *used < 0)
    return Failed{"Grok Build reported no usage limit for this account."};
  // Stays "Monthly" when the period is missing or isn't text. A period with an unfamiliar name is
  // shown as given, shortened to 40 characters.
  std::string name = "Monthly";
  if (const auto period = text_of(member(&*answer, "period"))) {
    if (*period == "daily")
      name = "Daily";
    else if (*period == "weekly")
      name = "Weekly";
    else if (*period == "monthly")
      name = "Monthly";
    else
      name = cut(*period, 40);
  }
  std::optional<std::int64_t> resets;
  if (const auto at = text_of(member(&*answer, "resetsAt")))
    resets = agent::parse_rfc3339(*at);
  Limits limits{{Window{name, std::min(*used, 100.0), resets}}, std::nullopt};
  if (const auto plan = text_of(member(&*answer, "plan")))
    limits.plan = cut(*plan, 40);
  return limits;
}

// Runs the program directly, without a seal or a look at its sign-in beforehand. The configuration
// folder matters just for telling signed out from failed afterwards.
std::optional<Reading> grok(const std::atomic<bool>* stop) {
  const auto program = installed("grok");
  if (!program)
    return std::nullopt;
  Command command{.program = *program, .stop = stop};
  command.arg("usage").arg("--json");
  return grok_answer(run(command, {}, std::chrono::seconds(35)),
                     home_of("GROK_HOME", ".grok").value_or(fs::path()));
}

// The JSON holds a text table with tabs between columns: name, description, percentage left and,
// optionally, reset time. A row "Model A", "Daily Remaining", "30%" becomes the window "Model A ·
// Daily" with 70 used. Rows that don't fit are skipped, and the reading fails if none are left.
Reading antigravity_answer(const std::expected<std::string, std::string>& output) {
  const auto answer = output ? parse_json(*output) : std::nullopt;
  const auto response = answer ? text_of(member(&*answer, "response")) : std::nullopt;
  if (!answer || text_of(member(&*answer, "status")) != "SUCCESS" || !response)
    return Failed{std::string(kAntigravityNoAnswer)};
  Limits limits;
  for (const std::string_view line : lines_of(*response)) {
    std::vector<std::string_view> columns;
    std::string_view rest = line;
    for (;;) {
      const std::size_t tab = rest.find('\t');
      columns.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos)
        break;
      rest.remove_prefix(tab + 1);
    }
    if (columns.size() < 3)
      continue;
    const std::string_view percent = trim(columns[2]);
    // Also passes over heading rows, whose third column doesn't end in a percent sign.
    if (!percent.ends_with('%'))
      continue;
    const auto remaining = decimal(percent.substr(0, percent.size() - 1));
    if (!remaining || *remaining < 0 || *remaining > 100)
      continue;
    // The figure is turned round below, which is right just for an amount left, so the description
    // has to say so. Any case is accepted here, but the ending is cut from the name when written
    // exactly " Remaining".
    if (lower(columns[1]).find("remaining") == std::string::npos)
      continue;
    std::string_view description = columns[1];
    while (description.ends_with(" Remaining"))
      description.remove_suffix(std::string_view(" Remaining").size());
    std::optional<std::int64_t> resets;
    if (columns.size() > 3)
      resets = agent::parse_rfc3339(trim(columns[3]));
    // The table gives what is left and a window holds what is used, hence the subtraction.
    limits.windows.push_back(
        {std::string(columns[0]) + " · " + std::string(description), 100 - *remaining, resets});
  }
  if (limits.windows.empty())
    return Failed{std::string(kAntigravityNoAnswer)};
  return limits;
}

// Like grok(), runs without a seal; a failed run goes to the parser, which turns it into a
// reading.
std::optional<Reading> antigravity(const std::atomic<bool>* stop) {
  const auto program = installed("agy");
  if (!program)
    return std::nullopt;
  Command command{.program = *program, .stop = stop};
  command.arg("usage").arg("--json");
  return antigravity_answer(run(command, {}, std::chrono::seconds(35)));
}

}  // namespace quorvel::limits

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/document.h"
#include "limits/seal.h"

// Each agent's plan limits, read from its own program. A reader gives nothing when the program
// is not installed. Blocking: a background thread only.
namespace quorvel::limits {

struct Window {
  std::string name;
  // Percent of the window's allowance used.
  double used = 0;
  // When the window resets, ms since the epoch.
  std::optional<std::int64_t> resets_at;
  bool operator==(const Window&) const = default;
};

struct Limits {
  std::vector<Window> windows;
  std::optional<std::string> plan;
  bool operator==(const Limits&) const = default;
};
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct ApiKey {
  bool operator==(const ApiKey&) const = default;
};
// The program answered but has no plan figures; the text says what to do.
struct Unavailable {
  std::string text;
  bool operator==(const Unavailable&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
using Reading = std::variant<Limits, SignedOut, ApiKey, Unavailable, Failed>;

// "5-hour", "Weekly", "2-day", "90-minute", "2-hour", or "Limit" without a length.
std::string window_name(std::optional<std::int64_t> minutes);
// A `Limits` reading with `plan` in place of its own; any other reading as it is.
Reading with_plan(Reading reading, std::optional<std::string> plan);

// Each ends its program early once `stop` is set.
std::optional<Reading> codex(const std::atomic<bool>* stop = nullptr);
std::optional<Reading> claude(const std::atomic<bool>* stop = nullptr);
std::optional<Reading> grok(const std::atomic<bool>* stop = nullptr);
std::optional<Reading> antigravity(const std::atomic<bool>* stop = nullptr);

// Whether a Codex sign-in file's token stays valid for more than an hour and was refreshed
// within the last seven days.
bool codex_sign_in_fresh(const json::Dynamic& auth, std::int64_t now_ms);
// The account and limits exchange with `codex app-server`.
Reading ask_codex(const Command& command,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
// The windows of the "result" of a limits answer.
Reading parse_codex(const json::Dynamic& result);

// One print-mode run of Claude's /usage.
Reading ask_claude(const Command& command, std::int64_t now_ms);
// What a /usage run printed, as a reading.
Reading claude_answer(std::string_view output, std::int64_t now_ms);
// The windows of a /usage text.
std::vector<Window> claude_windows(std::string_view text, std::int64_t now_ms);
// A reset time as /usage writes it under TZ=UTC ("5pm (UTC)", "Jan 5, 3:30pm (UTC)").
std::optional<std::int64_t> claude_reset(std::string_view text, std::int64_t now_ms);

// What `grok usage --json` answered (or why it gave nothing), as a reading.
Reading grok_answer(const std::expected<std::string, std::string>& output,
                    const std::filesystem::path& grok_home);
// What `agy usage --json` answered, as a reading.
Reading antigravity_answer(const std::expected<std::string, std::string>& output);

}  // namespace quorvel::limits

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/provider.h"

namespace quorvel::eta {

// Instants are milliseconds since the Unix epoch; durations are milliseconds.
using Millis = std::int64_t;

// What a progress line ("⏱ 40% · ~6m left · Fixing the tests") says.
struct ProgressLine {
  std::string label;
  Millis left = 0;  // more than 0, at most 24 hours
  std::uint8_t percent = 0;
  bool operator==(const ProgressLine&) const = default;
};

struct Estimate {
  enum Kind : std::uint8_t { kRemaining = 0, kOver = 1, kElapsed = 2 };
  std::uint8_t kind = kRemaining;
  bool has_percent = false;
  std::uint8_t percent = 0;
  Millis duration = 0;  // time left, the overrun, or the time spent, by kind

  // "~6m left · 40%", "Over by 3m", "12m so far".
  std::string label() const;
  bool operator==(const Estimate&) const = default;
};

// The progress line last seen in a running turn.
struct Progress {
  std::string item;  // the agent message that carried it
  Millis seen = 0;   // when it was first seen
  std::string label;
  Millis left = 0;
  std::uint8_t percent = 0;
  bool operator==(const Progress&) const = default;
};

// The measurement of one chat's running turn.
struct Live {
  std::optional<Millis> start;
  std::optional<Progress> progress;
  bool operator==(const Live&) const = default;
};

// One task of a plan. Status as the orchestration records number it: 0 Pending, 1 Running,
// 2 NeedsYou, 3 Completed, 4 Cancelled, 5 Superseded.
struct Task {
  std::optional<Millis> planned;
  std::optional<Millis> measured;
  std::vector<std::size_t> dependencies;
  std::optional<Estimate> live;  // the worker's running turn
  Millis spent = 0;
  std::uint8_t status = 0;
};

std::optional<ProgressLine> line(std::string_view text);
// The last progress line of a message.
std::optional<ProgressLine> last(std::string_view text);
// The message without its progress lines (unchanged when it has none).
std::string strip(std::string_view text);
// "1h 20m", "90s", "1.5 hours": more than 0 and at most 24 hours, or nothing.
std::optional<Millis> duration(std::string_view text);

// Follows the chat's running turn in `live`; cleared when the turn is not running.
void track(Live& live, bool running, std::span<const agent::Item> items, Millis now);

// What past work took. Built once per run: `add` every chat, then `finish`.
struct History {
  std::vector<Millis> task_durations;
  std::map<agent::Provider, std::vector<std::pair<Millis, Millis>>> turns;   // (end, duration)
  std::map<agent::Provider, std::vector<std::pair<Millis, double>>> ratios;  // (end, ratio)

  static constexpr std::size_t kKept = 50;

  void add(agent::Provider provider, std::span<const agent::Item> items);
  // For a worker chat whose task is completed: the time from its first user message to the
  // completion of its last agent message that has one, when that is later.
  void add_task(std::span<const agent::Item> items);
  // Sorts turns and ratios by end and keeps the newest `kKept` of each provider.
  void finish();

  Estimate agent(agent::Provider provider, const Live& live, std::span<const agent::Item> items,
                 Millis now) const;
  // The time until the whole plan is done, or nothing when it cannot be told.
  std::optional<Millis> plan(std::span<const Task> tasks) const;
};

}  // namespace quorvel::eta

/*
 * Runs the plan-limit reads and the token scan as background jobs and keeps their latest results
 * for the page. `refresh_usage` marks a piece of work busy before starting it, so a repeated call
 * skips what is still running. The completion clears the mark, stores the outcome with its time
 * and asks for a frame.
 */
#include "app/settings/usage/usage.h"

#include <algorithm>
#include <ctime>

#include <QObject>

#include "app/shell.h"
#include "ui/background/job.h"

namespace quorvel::app::settings::usage {

std::optional<std::tm> local_time(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  // Division truncates toward zero, so times before the epoch need rounding down: -1 ms gives 0
  // with remainder -1, and becomes second -1.
  if (ms % 1000 < 0)
    --seconds;
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr)
    return std::nullopt;
  return local;
}

Usage::Usage(Shell& shell) : shell_(shell), guard_(std::make_unique<QObject>()) {}

Usage::~Usage() {
  // Each job holds its own share of the flag, so it can still read it after this object is gone.
  stop_->store(true);
}

namespace {

std::optional<limits::Reading> read_limits(agent::Provider agent, const std::atomic<bool>* stop) {
  switch (agent) {
    case agent::Provider::Codex:
      return limits::codex(stop);
    case agent::Provider::Claude:
      return limits::claude(stop);
    case agent::Provider::Cursor:
      return limits::grok(stop);
    case agent::Provider::Antigravity:
      return limits::antigravity(stop);
  }
  return std::nullopt;
}

}  // namespace

bool Usage::loading() const {
  return tokens_.busy || std::any_of(fetches_.begin(), fetches_.end(),
                                     [](const auto& entry) { return entry.second.busy; });
}

void Usage::refresh_usage() {
  for (const agent::Provider agent : kLimitOrder) {
    // Indexing creates the entry, and a map that is no longer empty keeps `shown` from starting
    // the work again.
    Fetch& fetch = fetches_[agent];
    if (fetch.busy)
      continue;
    fetch.busy = true;
    background::run_job(
        guard_.get(), [agent, stop = stop_] { return read_limits(agent, stop.get()); },
        [this, agent](std::optional<limits::Reading> reading) {
          Fetch& done = fetches_[agent];
          done.busy = false;
          // An empty reading still fills the outer optional, which keeps "read, nothing found"
          // apart from "never read".
          done.reading = std::move(reading);
          done.at = shell_.now_ms();
          shell_.notify();
        });
  }
  if (!tokens_.busy) {
    tokens_.busy = true;
    background::run_job(
        guard_.get(), [stop = stop_] { return token_usage::scan_tokens(stop.get()); },
        [this](std::expected<token_usage::Figures, std::string> figures) {
          tokens_.busy = false;
          if (figures) {
            tokens_.result = std::move(figures->summary);
            tokens_.saved = std::move(figures->saved);
            tokens_.rates = std::move(figures->rates);
          } else {
            tokens_.result = std::move(figures.error());
          }
          tokens_.at = shell_.now_ms();
          shell_.notify();
        });
  }
  // This frame shows the busy marks, before any result is in.
  shell_.notify();
}

void Usage::choose_month(std::uint64_t position) {
  const auto now = local_time(shell_.now_ms());
  if (!now)
    return;
  const auto months = token_usage::recent_months(*now);
  // Keeps the month itself, not its position, so the choice stays put when a new month shifts the
  // list.
  if (position < months.size())
    tokens_.month = months[position];
}

void Usage::shown() {
  if (fetches_.empty())
    refresh_usage();
}

}  // namespace quorvel::app::settings::usage

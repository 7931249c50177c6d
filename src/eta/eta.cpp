/*
 * Reads progress lines out of agent messages and turns them, together with a record of past work,
 * into estimates of the time left. line() parses one line of text; last() and strip() apply it to
 * a whole message. track() keeps the line found in a running turn in a Live, which
 * History::agent() then corrects with past turns of the same provider. A History is filled by
 * add() and add_task() and put in order by finish(), after which agent() and plan() read it
 * without changing it. Estimate::label() words the result.
 */
#include "eta/eta.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quorvel::eta {
namespace {

constexpr std::string_view kStopwatch = "\u23F1";
constexpr std::string_view kVariation = "\uFE0F";
constexpr std::string_view kDot = "\u00B7";
constexpr Millis kDay = 86'400'000;

std::string_view trim(std::string_view text) {
  return utf8::trim(text);
}

// Gives at least one piece: empty text yields one empty piece. The pieces are views into `text`,
// which must outlive them. The separator must not be empty, or the scan would not advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out = split(text, "\n");
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (!out[i].empty() && out[i].back() == '\r')
      out[i].remove_suffix(1);
  return out;
}

bool strip_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix))
    return false;
  text.remove_suffix(suffix.size());
  return true;
}

// Takes whole numbers from 0 to 100 with at most one plus sign: "+040" gives 40, while "101",
// "4.5" and "+" give nothing.
std::optional<std::uint8_t> percent(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Leading zeros go first, so the length test limits the value: "0040" passes as "40", "1000"
  // fails, and what is left fits an int.
  std::size_t start = text.find_first_not_of('0');
  std::string_view digits = start == std::string_view::npos ? "0" : text.substr(start);
  if (digits.size() > 3)
    return std::nullopt;
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value > 100)
    return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Needs at least one value, which the callers check first. An even count averages the middle two:
// 9, 1, 4, 2 gives (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Only the newest user message counts. If it has no time, or one later than `now`, the result is
// nothing rather than an older message's time, and callers fall back to `now`.
std::optional<Millis> newest_user_time(std::span<const agent::Item> items, Millis now) {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->kind == "userMessage")
      return it->timestamp && *it->timestamp <= now ? it->timestamp : std::nullopt;
  return std::nullopt;
}

// D(M) of a whole number of minutes.
std::string minutes(Millis m) {
  // `m` counts minutes here in spite of its type: 120 gives "2h" and 80 gives "1h 20m".
  if (m < 60)
    return fmt::format("{}m", m);
  if (m % 60 == 0)
    return fmt::format("{}h", m / 60);
  return fmt::format("{}h {}m", m / 60, m % 60);
}

}  // namespace

// "**⏱ 40% · ~6m left · Fixing the tests**" gives percent 40, left 360,000 and the label "Fixing
// the tests". The first two must parse or the line is refused; the label may be absent.
std::optional<ProgressLine> line(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == '`' || text.front() == '*'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == '`' || text.back() == '*'))
    text.remove_suffix(1);
  if (!text.starts_with(kStopwatch))
    return std::nullopt;
  text.remove_prefix(kStopwatch.size());
  while (text.starts_with(kVariation))
    text.remove_prefix(kVariation.size());
  std::vector<std::string_view> parts = split(text, kDot);
  if (parts.size() < 2)
    return std::nullopt;
  std::string_view done = trim(parts[0]);
  if (!strip_suffix(done, "%"))
    return std::nullopt;
  auto value = percent(trim(done));
  std::string_view left = trim(parts[1]);
  if (!value || !strip_suffix(left, "left"))
    return std::nullopt;
  left = trim(left);
  while (left.starts_with('~'))
    left.remove_prefix(1);
  auto time = duration(left);
  if (!time)
    return std::nullopt;
  ProgressLine out{.label = {}, .left = *time, .percent = *value};
  // All parts after the second are label, joined again so that a label holding a dot survives:
  // "A·B" comes out as "A · B".
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (i > 2)
      out.label += " · ";
    out.label += trim(parts[i]);
  }
  return out;
}

std::optional<ProgressLine> last(std::string_view text) {
  if (text.find(kStopwatch) == std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> all = lines(text);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto found = line(*it))
      return found;
  return std::nullopt;
}

std::string strip(std::string_view text) {
  if (text.find(kStopwatch) == std::string_view::npos)
    return std::string(text);
  std::vector<std::string_view> kept;
  bool any = false;
  for (std::string_view each : lines(text)) {
    if (line(each))
      any = true;
    else
      kept.push_back(each);
  }
  // The split has dropped carriage returns by now, so the original text is returned to keep such a
  // message the same byte for byte.
  if (!any)
    return std::string(text);
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i)
      joined += '\n';
    joined += kept[i];
  }
  return std::string(trim(joined));
}

// Adds up pairs of number and unit: "1h 20m" is 3,600,000 + 1,200,000 = 4,800,000. A number
// without a unit is refused.
std::optional<Millis> duration(std::string_view text) {
  text = trim(text);
  auto skip_space = [&] {
    while (!text.empty()) {
      std::size_t at = 0;
      if (!utf8::is_whitespace(utf8::next(text, at)))
        break;
      text.remove_prefix(at);
    }
  };
  double total = 0;
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
      ++n;
    if (n == 0)
      return std::nullopt;
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + n, number);
    // The scan lets several dots through, but from_chars stops before the second, so "1.2.3" fails
    // on `end`.
    if (error != std::errc() || end != text.data() + n)
      return std::nullopt;
    text.remove_prefix(n);
    skip_space();
    std::string unit;
    while (!text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
           static_cast<unsigned char>(text.front()) < 0x80) {
      unit.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text.front()))));
      text.remove_prefix(1);
    }
    skip_space();
    double scale = 0;
    if (unit == "h" || unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours")
      scale = 3'600'000;
    else if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" ||
             unit == "minutes")
      scale = 60'000;
    else if (unit == "s" || unit == "sec" || unit == "secs" || unit == "second" ||
             unit == "seconds")
      scale = 1'000;
    else
      return std::nullopt;
    total += number * scale;
  }
  // The range is checked before the cast, which is undefined for a value too large for Millis.
  // Empty text arrives here with 0 and gives nothing.
  double rounded = std::round(total);
  if (!(rounded > 0) || rounded > double(kDay))
    return std::nullopt;
  return static_cast<Millis>(rounded);
}

// Meant for repeated calls with the same `live`: the start is fixed by the first call of a running
// turn and kept until a call with `running` false.
void track(Live& live, bool running, std::span<const agent::Item> items, Millis now) {
  if (!running) {
    live = Live{};
    return;
  }
  if (!live.start)
    live.start = newest_user_time(items, now).value_or(now);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind != "agentMessage")
      continue;
    // A completed agent message ends the search and leaves `live` as it is, so lines further back
    // are not picked up.
    if (it->completed_at)
      return;
    if (it->timestamp && *it->timestamp < *live.start)
      continue;
    auto found = last(it->text);
    if (!found)
      continue;
    // The same line read again keeps its first `seen`. For an item without a timestamp a new one
    // would be `now`, and the countdown in agent() would start over at each call.
    if (live.progress && live.progress->item == it->id &&
        live.progress->percent == found->percent && live.progress->left == found->left &&
        live.progress->label == found->label)
      return;
    Millis seen = std::max(*live.start, std::min(it->timestamp.value_or(now), now));
    live.progress = Progress{.item = it->id,
                             .seen = seen,
                             .label = found->label,
                             .left = found->left,
                             .percent = found->percent};
    return;
  }
}

void History::add(agent::Provider provider, std::span<const agent::Item> items) {
  // A plain pair rather than an optional: GCC 12 misreads the optional's state here.
  Millis asked = 0;
  bool has_asked = false;
  std::optional<std::pair<ProgressLine, Millis>> progress;
  for (const agent::Item& item : items) {
    if (item.kind == "userMessage") {
      if (item.timestamp) {
        asked = *item.timestamp;
        has_asked = true;
      }
      progress.reset();
    } else if (item.kind == "agentMessage") {
      if (!progress && item.timestamp)
        if (auto found = last(item.text))
          progress = std::pair(*found, *item.timestamp);
      if (item.completed_at) {
        Millis end = *item.completed_at;
        if (has_asked && asked < end)
          turns[provider].emplace_back(end, end - asked);
        // The ratio is real time over promised time: 6m promised and 9m taken gives 540,000 /
        // 360,000 = 1.5. Promises under 30 seconds are left out, as a small divisor inflates the
        // ratio.
        if (progress && progress->first.percent < 100 && progress->first.left >= 30'000 &&
            progress->second < end)
          ratios[provider].emplace_back(
              end, double(end - progress->second) / double(progress->first.left));
        progress.reset();
        has_asked = false;
      }
    }
  }
}

void History::add_task(std::span<const agent::Item> items) {
  auto first = std::ranges::find(items, std::string_view("userMessage"), &agent::Item::kind);
  if (first == items.end() || !first->timestamp)
    return;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind == "agentMessage" && it->completed_at) {
      if (*it->completed_at > *first->timestamp)
        task_durations.push_back(*it->completed_at - *first->timestamp);
      return;
    }
  }
}

void History::finish() {
  auto keep = [](auto& map) {
    for (auto& [provider, list] : map) {
      // add() works chat by chat, so the ends arrive out of order. Sorting puts the oldest in
      // front, where the surplus is cut: of 53 entries the first 3 go.
      std::ranges::stable_sort(list, {}, &std::decay_t<decltype(list[0])>::first);
      if (list.size() > kKept)
        list.erase(list.begin(), list.end() - kKept);
    }
  };
  keep(turns);
  keep(ratios);
}

Estimate History::agent(agent::Provider provider, const Live& live,
                        std::span<const agent::Item> items, Millis now) const {
  Millis start = live.start ? *live.start : newest_user_time(items, now).value_or(now);
  Millis elapsed = std::max<Millis>(0, now - start);
  if (!live.progress) {
    auto it = turns.find(provider);
    // Only turns that outlasted the time spent so far can tell how much is left. With past turns
    // of 4, 6 and 10 minutes and 5 elapsed, the median of 6 and 10 is 8, so 3 remain.
    std::vector<double> longer;
    if (it != turns.end())
      for (const auto& [end, taken] : it->second)
        if (taken > elapsed)
          longer.push_back(double(taken));
    if (!longer.empty() && it->second.size() > 2)
      return Estimate{.kind = Estimate::kRemaining,
                      .duration = static_cast<Millis>(median(longer)) - elapsed};
    return Estimate{.kind = Estimate::kElapsed, .duration = elapsed};
  }
  const Progress& progress = *live.progress;
  double left = double(progress.left);
  if (auto it = ratios.find(provider); it != ratios.end() && it->second.size() > 2) {
    std::vector<double> values;
    for (const auto& [end, ratio] : it->second)
      values.push_back(ratio);
    left *= std::clamp(median(values), 0.25, 4.0);
  }
  double p = progress.percent;
  // The pace extends the speed so far: 40% after 4 minutes means 60 * 4 / 40 = 6 minutes more. At
  // 0% it cannot be divided out, so the promise stands in.
  double pace = p != 0 ? (100 - p) * double(std::max<Millis>(0, progress.seen - start)) / p : left;
  // The pace weighs more as the work advances: at 40%, a promise of 10 minutes and a pace of 6
  // give 0.6 * 10 + 0.4 * 6 = 8.4, less the time since the line was seen.
  Millis result = static_cast<Millis>((1 - p / 100) * left + (p / 100) * pace) -
                  std::max<Millis>(0, now - progress.seen);
  if (progress.percent == 100 || result >= 0)
    return Estimate{.kind = Estimate::kRemaining,
                    .has_percent = true,
                    .percent = progress.percent,
                    .duration = std::max<Millis>(0, result)};
  return Estimate{.kind = Estimate::kOver, .duration = -result};
}

// Simulates the remaining work, counted from now: the first pass places finished and running
// tasks, the second hands pending ones to workers in list order. One unfinished task that cannot
// be timed makes the whole answer nothing.
std::optional<Millis> History::plan(std::span<const Task> tasks) const {
  if (tasks.empty())
    return std::nullopt;
  std::vector<double> paces, measured;
  for (const Task& task : tasks) {
    if (task.measured && task.planned && *task.planned > 0)
      paces.push_back(double(*task.measured) / double(*task.planned));
    if (task.measured)
      measured.push_back(double(*task.measured));
  }
  double r = std::clamp(paces.empty() ? 1.0 : median(paces), 0.25, 4.0);
  std::optional<Millis> typical;
  if (!measured.empty())
    typical = static_cast<Millis>(median(measured));
  else if (task_durations.size() > 2)
    typical = static_cast<Millis>(
        median(std::vector<double>(task_durations.begin(), task_durations.end())));
  auto size = [&](const Task& task) -> std::optional<Millis> {
    if (task.planned)
      return static_cast<Millis>(r * double(*task.planned));
    return typical;
  };

  std::vector<std::optional<Millis>> finish(tasks.size());
  std::vector<Millis> workers;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    if (task.status >= 3) {
      finish[i] = 0;
    } else if (task.status == 2) {
      return std::nullopt;
    } else if (task.status == 1) {
      if (task.live && task.live->kind == Estimate::kRemaining) {
        finish[i] = task.live->duration;
      } else {
        auto base = size(task);
        if (!base)
          return std::nullopt;
        // A running task past its expected length still gets a minute: 10 minutes expected and 12
        // spent gives 60,000, not a negative time.
        finish[i] = std::max<Millis>(60'000, *base - task.spent);
      }
      workers.push_back(*finish[i]);
    }
  }
  // Each entry is the time at which a worker becomes free. Every running task holds one, and idle
  // workers fill the list up to three.
  while (workers.size() < 3)
    workers.push_back(0);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    if (task.status != 0)
      continue;
    Millis ready = 0;
    for (std::size_t dependency : task.dependencies) {
      // Ends are worked out in list order, so a dependency must stand before its task.
      if (dependency >= i || !finish[dependency])
        return std::nullopt;
      ready = std::max(ready, *finish[dependency]);
    }
    // The worker free earliest takes the task but waits for its dependencies: free at 0, with the
    // task ready at 10 minutes and 5 long, it is busy until 15.
    auto worker = std::ranges::min_element(workers);
    auto length = size(task);
    if (!length)
      return std::nullopt;
    *worker = std::max(*worker, ready) + *length;
    finish[i] = *worker;
  }
  Millis latest = 0;
  for (const auto& each : finish)
    latest = std::max(latest, each.value_or(0));
  return latest + 60'000;
}

std::string Estimate::label() const {
  // Rounds up: 60,001 gives 2 and 0 gives 0, hence the floor of 1 for an overrun. Time spent is
  // rounded down instead.
  auto up = [](Millis d) { return (d + 59'999) / 60'000; };
  switch (kind) {
    case kRemaining: {
      std::string time = duration < 60'000 ? "<1m" : "~" + minutes(up(duration));
      return has_percent ? fmt::format("{} left · {}%", time, percent) : time + " left";
    }
    case kOver:
      return "Over by " + minutes(std::max<Millis>(1, up(duration)));
    default:
      return duration < 60'000 ? "<1m so far" : minutes(duration / 60'000) + " so far";
  }
}

}  // namespace quorvel::eta

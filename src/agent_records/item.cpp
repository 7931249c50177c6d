/*
 * Turns an agent's JSON items into `Item` records, keeps a list of them up to date and makes short
 * labels for them. `Item::from_remote` builds a record from the JSON; `upsert` replaces or appends
 * it by id, filling gaps from the old record through `merge`. `complete_turn` stamps the answer
 * that `turn_answer` finds, and `Item::time_label` prefers that stamp over the start time. Times
 * are held as milliseconds since 1970 in UTC and become local in the label alone. The search for a
 * turn's answer relies on the order of the list.
 */
#include "agent_records/item.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quorvel::agent {

namespace {

using json::Dynamic;

// Gives null for a non-object too, so lookups can be chained without checking each level. The
// pointer goes into `object` and lasts no longer than it.
const Dynamic* member(const Dynamic& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A member that is a string; a missing or mistyped one counts as absent.
std::optional<std::string_view> text_member(const Dynamic& object, const char* key) {
  const Dynamic* value = member(object, key);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::string text_or_empty(const Dynamic& object, const char* key) {
  return std::string(text_member(object, key).value_or(""));
}

const Dynamic* array_member(const Dynamic& object, const char* key) {
  const Dynamic* value = member(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// Empty leading pieces vanish, as no line break goes before the first text: "", "a", "b" gives
// "a\nb".
void join_line(std::string& out, std::string_view piece) {
  if (!out.empty())
    out += '\n';
  out += piece;
}

bool is_blank(std::string_view text) {
  return utf8::trim(text).empty();
}

// A type not handled here falls back to the command itself. A read with an empty name and the path
// "src/a.c" gives "Read src/a.c"; with neither member it gives "Read file".
std::string action_label(const Dynamic& action) {
  const auto type = text_member(action, "type").value_or("");
  const auto non_empty = [&](const char* key) -> std::optional<std::string_view> {
    auto text = text_member(action, key);
    if (text && text->empty())
      return std::nullopt;
    return text;
  };
  if (type == "read") {
    auto what = non_empty("name");
    if (!what)
      what = text_member(action, "path");
    return fmt::format("Read {}", what.value_or("file"));
  }
  if (type == "search") {
    const auto query = non_empty("query");
    return query ? fmt::format("Search for {}", *query) : "Search files";
  }
  if (type == "listFiles") {
    const auto path = non_empty("path");
    return path ? fmt::format("List files in {}", *path) : "List project files";
  }
  return fmt::format("Run {}", text_member(action, "command").value_or("command"));
}

std::string command_description(const Dynamic& item) {
  for (const char* key : {"description", "title"}) {
    const auto text = text_member(item, key);
    if (text && !is_blank(*text))
      return short_description(*text);
  }
  std::vector<std::string> labels;
  if (const Dynamic* actions = array_member(item, "commandActions")) {
    for (const auto& action : *actions) {
      auto label = action_label(action);
      // Repeated labels are dropped, so two reads of "a.c" and a search for "x" give "Read a.c ·
      // Search for x".
      if (std::find(labels.begin(), labels.end(), label) == labels.end())
        labels.push_back(std::move(label));
    }
  }
  // Without actions this is empty, and `Item::command_label` then falls back to the command text.
  return short_description(fmt::format("{}", fmt::join(labels, " · ")));
}

// The item's text by kind; none when the kind is not one this reads or a user message has no
// content list.
std::optional<std::string> remote_text(std::string_view kind, const Dynamic& item) {
  if (kind == "plan" || kind == "agentMessage")
    return text_or_empty(item, "text");
  if (kind == "reasoning") {
    std::string text;
    if (const Dynamic* summary = array_member(item, "summary")) {
      for (const auto& part : *summary) {
        if (part.is_string())
          join_line(text, part.get_ref<const std::string&>());
      }
    }
    return text;
  }
  if (kind == "webSearch")
    return std::string(text_member(item, "query").value_or("Searching the web"));
  if (kind == "fileChange") {
    std::string text;
    bool first = true;
    if (const Dynamic* changes = array_member(item, "changes")) {
      for (const auto& change : *changes) {
        if (!first)
          text += '\n';
        first = false;
        text += text_or_empty(change, "path");
        text += '\n';
        text += text_or_empty(change, "diff");
      }
    }
    return text;
  }
  if (kind == "userMessage") {
    const Dynamic* content = array_member(item, "content");
    if (content == nullptr)
      return std::nullopt;
    std::string text;
    bool first = true;
    for (const auto& part : *content) {
      // Parts without text add no line break; an empty text part does count, unlike in
      // `join_line`.
      if (const auto piece = text_member(part, "text")) {
        if (!first)
          text += '\n';
        first = false;
        text += *piece;
      }
    }
    return text;
  }
  if (kind == "mcpToolCall") {
    std::string text = text_or_empty(item, "server") + " / " + text_or_empty(item, "tool");
    if (const Dynamic* error = member(item, "error")) {
      if (const auto message = text_member(*error, "message"))
        text += fmt::format("\n{}", *message);
    }
    return text;
  }
  // The command must stay first: `Item::command_label` shows the first line of this text.
  if (kind == "commandExecution")
    return text_or_empty(item, "command") + "\n" + text_or_empty(item, "aggregatedOutput");
  return std::nullopt;
}

// Formats a time as "5 Mar · 2:07 PM" in the local zone; none when it cannot be converted or
// leaves the year limits.
std::optional<std::string> local_time(std::int64_t milliseconds) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down where division rounds towards zero: -1 ms gives 0 with remainder -1, so second -1,
  // not 0.
  std::int64_t seconds = milliseconds / 1000;
  if (milliseconds % 1000 < 0)
    --seconds;
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The zone may have changed since the last label; reading it again stats the zone file, so a
  // history of thousands of labels looks at most once a second.
  static std::atomic<std::int64_t> zone_read{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  // Of threads arriving together, the one whose exchange succeeds calls `tzset`. `last == 0` lets
  // the first call through even if the steady clock is still below 1000.
  if (std::int64_t last = zone_read.load(std::memory_order_relaxed);
      (last == 0 || now - last >= 1000) && zone_read.compare_exchange_strong(last, now))
    ::tzset();
  // Calendar dates end at year 262143 either way, as the usual date libraries have it.
  if (::localtime_r(&time, &local) == nullptr || local.tm_year + 1900 > 262143 ||
      local.tm_year + 1900 < -262143)
    return std::nullopt;
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {} · {}:{:02} {}", local.tm_mday, kMonths[local.tm_mon], hour,
                     local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years start in March here, which
// puts the leap day at their end. 1970-01-01 falls in year 1969: era 4, year of era 369, day of
// year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // A negative year is shifted before the division, which rounds towards zero: January of year 0
  // counts as year -1 and must land in era -1, keeping `year_of_era` within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Five months from March hold 153 days; the rounding gives each month its start, such as (153 +
  // 2) / 5 = 31 for April.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// `month` must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Reads left to right through the shared position `at`, then checks the ranges, and gives
// milliseconds since 1970 in UTC. A zone is required, and text left over at the end gives none.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  std::size_t at = 0;
  // Takes exactly `digits` digits, or fails and leaves `at` where it was.
  const auto number = [&](std::size_t digits) -> std::optional<unsigned> {
    if (at + digits > text.size())
      return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9')
        return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += digits;
    return value;
  };
  const auto expect = [&](std::string_view choices) {
    if (at < text.size() && choices.find(text[at]) != std::string_view::npos) {
      ++at;
      return true;
    }
    return false;
  };
  const auto year = number(4);
  if (!year || !expect("-"))
    return std::nullopt;
  const auto month = number(2);
  if (!month || !expect("-"))
    return std::nullopt;
  const auto day = number(2);
  if (!day || !expect("Tt "))
    return std::nullopt;
  const auto hour = number(2);
  if (!hour || !expect(":"))
    return std::nullopt;
  const auto minute = number(2);
  if (!minute || !expect(":"))
    return std::nullopt;
  const auto second = number(2);
  if (!second)
    return std::nullopt;
  std::int64_t fraction_ms = 0;
  if (expect(".")) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the third are cut, not rounded, and missing ones are filled up below: ".5"
      // gives 500, ".1239" gives 123.
      if (at - start < 3)
        fraction_ms = fraction_ms * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start)
      return std::nullopt;
    for (std::size_t digits = at - start; digits < 3; ++digits)
      fraction_ms *= 10;
  }
  std::int64_t offset = 0;
  if (!expect("Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
      return std::nullopt;
    const bool behind = text[at++] == '-';
    const auto offset_hours = number(2);
    if (!offset_hours || !expect(":"))
      return std::nullopt;
    const auto offset_minutes = number(2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59)
      return std::nullopt;
    // The offset is subtracted later to reach UTC: 12:00:00+02:00 has offset 7200 and becomes
    // 10:00:00.
    offset = static_cast<std::int64_t>(*offset_hours * 3600 + *offset_minutes * 60);
    if (behind)
      offset = -offset;
  }
  // The month is tested before `days_in_month` uses it as an index. Second 60 is let through for
  // leap seconds and comes out as the first second of the next minute.
  if (at != text.size() || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  // The fraction counts forward before 1970 too: 1969-12-31T23:59:59.5Z is -1 * 1000 + 500 = -500.
  return seconds * 1000 + fraction_ms;
}

// A number is taken as milliseconds already, a string as RFC 3339. Fractional numbers, other types
// and values above the signed range give none.
std::optional<std::int64_t> timestamp(const Dynamic& value) {
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string())
    return parse_rfc3339(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Needs a string `type`, a text that `remote_text` can read for it, and a string `id`; otherwise
// there is no item. Times and images are extras: unreadable ones are left out and the item stays.
std::optional<Item> Item::from_remote(const Dynamic& remote) {
  const auto kind = text_member(remote, "type");
  if (!kind)
    return std::nullopt;
  auto text = remote_text(*kind, remote);
  if (!text)
    return std::nullopt;
  const auto id = text_member(remote, "id");
  if (!id)
    return std::nullopt;
  Item item;
  item.id = *id;
  item.kind = *kind;
  item.text = std::move(*text);
  item.status = text_or_empty(remote, "status");
  if (const Dynamic* started = member(remote, "timestamp"))
    item.timestamp = agent::timestamp(*started);
  if (const Dynamic* completed = member(remote, "completedAt"))
    item.completed_at = agent::timestamp(*completed);
  if (const Dynamic* content = array_member(remote, "content")) {
    for (const auto& part : *content) {
      const auto path = text_member(part, "path");
      if (text_member(part, "type") == "localImage" && path)
        item.images.emplace_back(*path);
    }
  }
  // Must be made from the JSON here, as the command actions are not kept in the item.
  if (item.kind == "commandExecution")
    item.description = command_description(remote);
  return item;
}

// A queued user message gives "Sent · Waiting for agent · 5 Mar · 2:07 PM". Kinds without a
// wording of their own get no prefix while they have just a start time.
std::optional<std::string> Item::time_label() const {
  const auto shown = completed_at ? completed_at : timestamp;
  if (!shown)
    return std::nullopt;
  auto time = local_time(*shown);
  if (!time)
    return std::nullopt;
  std::string_view prefix;
  if (kind == "userMessage") {
    prefix = status == "sending"  ? "Sending · "
             : status == "queued" ? "Sent · Waiting for agent · "
                                  : "Asked · ";
  } else if (kind == "questionAnswer") {
    prefix = "Answered · ";
  } else if (completed_at) {
    prefix = "Completed · ";
  }
  return std::string(prefix) + *time;
}

// A stored description wins; otherwise the first line of the text is used, so "ls -l\r\nfile"
// gives "Run ls -l". Empty text gives "Run command".
std::string Item::command_label() const {
  if (!description.empty())
    return short_description(description);
  std::string_view line = "command";
  if (!text.empty()) {
    line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r'))
      line.remove_suffix(1);
  }
  return short_description(fmt::format("Run {}", line));
}

bool Item::background_running() const {
  return (kind == "backgroundTask" || kind == "backgroundShell") && status == "running";
}

// Puts text on one line of at most 100 code points, adding "…" when more follows. Runs of white
// space become one space: " a \n b " gives "a b".
std::string short_description(std::string_view text) {
  constexpr std::size_t kLimit = 100;
  std::string out;
  std::size_t count = 0;
  bool space = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = utf8::next(text, at);
    if (utf8::is_whitespace(c)) {
      // The space is held back until a visible character follows, so trailing white space is not
      // written and brings no "…" after exactly 100 characters.
      space = !out.empty();
      continue;
    }
    if (space) {
      if (count == kLimit)
        return out + "…";
      out += ' ';
      ++count;
      space = false;
    }
    if (count == kLimit)
      return out + "…";
    out.append(text.substr(start, at - start));
    ++count;
  }
  return out;
}

// The new item wins, but an empty description, empty images and missing times are filled from the
// old one; kind, text and status are replaced even by empty values. The filling must come before
// the last move, which overwrites `old`.
void merge(Item& old, Item item) {
  if (item.description.empty())
    item.description = std::move(old.description);
  if (item.images.empty())
    item.images = std::move(old.images);
  if (!item.timestamp)
    item.timestamp = old.timestamp;
  if (!item.completed_at)
    item.completed_at = old.completed_at;
  old = std::move(item);
}

// An item with a known id keeps its place, since `turn_answer` depends on the order; a new one
// goes to the end.
void upsert(std::vector<Item>& items, Item item) {
  for (auto& old : items) {
    if (old.id == item.id) {
      merge(old, std::move(item));
      return;
    }
  }
  items.push_back(std::move(item));
}

// Searches backwards and stops at a user message, so the answer of an earlier turn is not taken
// for this one: userMessage, agentMessage, commandExecution gives 1; userMessage, agentMessage,
// userMessage gives none.
std::optional<std::size_t> turn_answer(std::span<const Item> items) {
  for (std::size_t i = items.size(); i > 0; --i) {
    if (items[i - 1].kind == "userMessage")
      return std::nullopt;
    if (items[i - 1].kind == "agentMessage")
      return i - 1;
  }
  return std::nullopt;
}

void complete_turn(std::vector<Item>& items, std::optional<std::int64_t> time) {
  // Replaces an earlier completion time; without `time` the answer's own start time stands in.
  if (const auto answer = turn_answer(items))
    items[*answer].completed_at = time ? time : items[*answer].timestamp;
}

Result<> read(json::Value value, Item& out) {
  out = Item{};
  // Values given as an array are matched by the order of these calls, so reordering them changes
  // the format.
  return json::ObjectReader("Item")
      .required("id", out.id)
      .required("kind", out.kind)
      .required("text", out.text)
      .required("status", out.status)
      .optional("description", out.description)
      .optional("timestamp", out.timestamp)
      .optional("completed_at", out.completed_at)
      .optional("images", out.images)
      .positional()
      .read_from(value);
}

void write(json::Writer& out, const Item& item) {
  out.begin_object();
  out.member("id", item.id);
  out.member("kind", item.kind);
  out.member("text", item.text);
  out.member("status", item.status);
  out.member("description", item.description);
  out.member("timestamp", item.timestamp);
  out.member("completed_at", item.completed_at);
  out.member("images", item.images);
  out.end_object();
}

// Gives the index just past the item, which equals `items.size()` for the last one. No id and an
// unknown id give the same empty result.
std::optional<std::size_t> after_item(std::span<const Item> items,
                                      const std::optional<std::string>& id) {
  if (!id)
    return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == *id)
      return i + 1;
  return std::nullopt;
}

}  // namespace quorvel::agent

/*
 * Recognises and unpacks the marked-up text found in agent logs: skill blocks, timestamps, UUIDs,
 * pasted content, and local commands with their output. The functions keep no state and answer
 * with false or an empty optional when the text does not have the expected form. The time parser
 * is built from small readers that take a view by reference and cut off what they matched, so
 * their calls must follow the order of the text. stamped_time first rewrites the UTC offset into
 * the fixed form that parse_local_time accepts.
 */
#include "log/text.h"

#include <array>
#include <cctype>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/fields.h"
#include "log/log.h"

namespace quorvel::log {

namespace {

// A prefix test without regard to case; nothing checks that the word ends there. True also means
// that text is at least as long as word, so a caller may cut that many bytes off.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size())
    return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

// A name from the list, full or by its first three letters, without regard to case; its index.
template <std::size_t N>
std::optional<int> name(std::string_view& text, const std::array<std::string_view, N>& names) {
  // Full names go first: if the three-letter forms were tried at once, "Monday" would match as
  // "Mon" and leave "day" in front of the comma the caller expects.
  for (std::size_t i = 0; i < N; ++i) {
    if (starts_with_word(text, names[i])) {
      text.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (starts_with_word(text, names[i].substr(0, 3))) {
      text.remove_prefix(3);
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Takes at most max_digits digits and leaves further ones in the text, where the caller's next
// check meets them. With too few digits the text stays untouched. The callers ask for six digits
// at most, so the int cannot overflow.
std::optional<int> number(std::string_view& text, std::size_t min_digits, std::size_t max_digits) {
  std::size_t n = 0;
  int value = 0;
  while (n < text.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(text[n]))) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n < min_digits)
    return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool literal(std::string_view& text, char c) {
  if (text.empty() || text.front() != c)
    return false;
  text.remove_prefix(1);
  return true;
}

void spaces(std::string_view& text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
}

// The order matters, as the index is used as a value: Monday is 0, and a month's number is its
// index plus one.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// "%A, %b %e, %Y, %I:%M %p %:z", with the weekday checked against the date.
std::optional<std::int64_t> parse_local_time(std::string_view text) {
  using namespace std::chrono;
  const auto weekday = name(text, kWeekdays);
  if (!weekday || !literal(text, ','))
    return std::nullopt;
  spaces(text);
  const auto month = name(text, kMonths);
  if (!month)
    return std::nullopt;
  spaces(text);
  const auto day = number(text, 1, 2);
  if (!day || !literal(text, ','))
    return std::nullopt;
  spaces(text);
  const auto year = number(text, 4, 6);
  if (!year || !literal(text, ','))
    return std::nullopt;
  spaces(text);
  const auto hour = number(text, 1, 2);
  if (!hour || *hour < 1 || *hour > 12 || !literal(text, ':'))
    return std::nullopt;
  const auto minute = number(text, 1, 2);
  if (!minute || *minute > 59)
    return std::nullopt;
  spaces(text);
  bool pm = false;
  if (starts_with_word(text, "PM"))
    pm = true;
  else if (!starts_with_word(text, "AM"))
    return std::nullopt;
  // One of the two marks matched just above, so at least two characters are there to cut.
  text.remove_prefix(2);
  spaces(text);
  if (text.empty() || (text.front() != '+' && text.front() != '-'))
    return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const auto offset_hours = number(text, 2, 2);
  if (!offset_hours || !literal(text, ':'))
    return std::nullopt;
  const auto offset_minutes = number(text, 2, 2);
  // The offset must end the text; anything left over refuses the whole time.
  if (!offset_minutes || *offset_minutes > 59 || !text.empty())
    return std::nullopt;

  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month + 1),
                            std::chrono::day(*day)};
  // Refuses dates the calendar does not have, such as February 30, before the conversion to days.
  if (!date.ok())
    return std::nullopt;
  const sys_days days(date);
  // Monday is 0 in the table, ISO weekday 1.
  if (std::chrono::weekday(days).iso_encoding() != static_cast<unsigned>(*weekday + 1))
    return std::nullopt;
  // On a 12-hour clock 12 stands for 0, hence the remainder: 12 AM gives 0, 12 PM gives 12 and 11
  // PM gives 23.
  const auto local = days + hours(*hour % 12 + (pm ? 12 : 0)) + minutes(*minute);
  // Local time is ahead of UTC by a positive offset, so the offset is subtracted. Saturday, Dec
  // 26, 2026, 11:06 PM +01:00 becomes 22:06 UTC, or 1798322760000 milliseconds.
  const auto utc = local - sign * (hours(*offset_hours) + minutes(*offset_minutes));
  return duration_cast<milliseconds>(utc.time_since_epoch()).count();
}

// True for an empty text as well; the caller checks the length first.
bool hex(std::string_view text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// Wants the 8-4-4-4-12 layout: a hyphen at the four listed positions and a hex digit, of either
// case, elsewhere. The version digit is not looked at.
bool hyphenated(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

bool white_space_free(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (utf8::is_whitespace(utf8::next(text, at)))
      return false;
  }
  return true;
}

}  // namespace

bool is_skill_context(std::string_view text) {
  text = fields::trim(text);
  constexpr std::string_view open = "<skill>";
  constexpr std::string_view close = "</skill>";
  if (text.size() < open.size() + close.size() || !text.starts_with(open) || !text.ends_with(close))
    return false;
  auto inside =
      fields::trim_start(text.substr(open.size(), text.size() - open.size() - close.size()));
  if (!inside.starts_with("<name>"))
    return false;
  const auto name_end = inside.find("</name>");
  if (name_end == std::string_view::npos)
    return false;
  // The numbers 6 and 7 here and below are the lengths of the opening and closing marks, which are
  // the same for name and path.
  const auto skill_name = fields::trim(inside.substr(6, name_end - 6));
  auto after = fields::trim_start(inside.substr(name_end + 7));
  if (!after.starts_with("<path>"))
    return false;
  const auto path_end = after.find("</path>");
  if (path_end == std::string_view::npos)
    return false;
  const auto skill_path = fields::trim(after.substr(6, path_end - 6));
  // The separator is part of the test, so a bare "SKILL.md" or a file called "MYSKILL.md" does not
  // count. What follows the path element is not examined.
  return !skill_name.empty() &&
         (skill_path.ends_with("/SKILL.md") || skill_path.ends_with("\\SKILL.md"));
}

std::optional<std::int64_t> stamped_time(std::string_view text) {
  constexpr std::string_view open = "<timestamp>";
  const auto begin = text.find(open);
  if (begin == std::string_view::npos)
    return std::nullopt;
  const auto end = text.find("</timestamp>", begin + open.size());
  if (end == std::string_view::npos)
    return std::nullopt;
  const auto inner = text.substr(begin + open.size(), end - begin - open.size());
  const auto utc = inner.rfind(" (UTC");
  if (utc == std::string_view::npos)
    return std::nullopt;
  // Skips the five characters of " (UTC"; for "(UTC+1:00)" this leaves "+1:00)", then hours "1"
  // and minutes "00". A plain "(UTC)" has no colon and gives none.
  auto offset = inner.substr(utc + 5);
  if (!offset.ends_with(')'))
    return std::nullopt;
  offset.remove_suffix(1);
  const auto colon = offset.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  auto hours = offset.substr(0, colon);
  const auto minutes = offset.substr(colon + 1);
  char sign = '+';
  if (!hours.empty() && (hours.front() == '+' || hours.front() == '-')) {
    sign = hours.front();
    hours.remove_prefix(1);
  }
  // At most nine digits, all checked beforehand, so std::stol below can neither overflow nor
  // throw.
  if (hours.empty() || hours.size() > 9 || !std::all_of(hours.begin(), hours.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  const long value = std::stol(std::string(hours));
  if (value == 0)
    sign = '+';
  // parse_local_time wants exactly two digits of offset hours, so "+1:00" is padded to "+01:00".
  // Hours of three digits or more fail there.
  const std::string time_text =
      fmt::format("{} {}{:02}:{}", inner.substr(0, utc), sign, value, minutes);
  return parse_local_time(time_text);
}

bool is_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:"))
    return hyphenated(text.substr(9));
  // The braced form is the 36 hyphenated characters plus two braces.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return hyphenated(text.substr(1, 36));
  if (text.size() == 32)
    return hex(text);
  return hyphenated(text);
}

std::optional<std::string> unwrap_pasted(std::string_view text) {
  constexpr std::string_view open = "<pasted_content id=\"";
  std::string out;
  bool found = false;
  for (;;) {
    const auto begin = text.find(open);
    if (begin == std::string_view::npos)
      break;
    const auto id_start = begin + open.size();
    const auto id_end = text.find("\">", id_start);
    if (id_end == std::string_view::npos)
      break;
    const auto id = text.substr(id_start, id_end - id_start);
    // The closing mark repeats the id, so a wrapper with another id inside the content does not
    // end this one. The content is copied without being searched again, so such an inner wrapper
    // stays as it is.
    const std::string close = fmt::format("</pasted_content id=\"{}\">", id);
    const auto content_start = id_end + 2;
    const auto end = text.find(close, content_start);
    // An unclosed wrapper ends the search; it and everything after it are copied unchanged below.
    if (end == std::string_view::npos)
      break;
    auto content = text.substr(content_start, end - content_start);
    // Only line feeds are removed, which keeps the indentation of the content's first line.
    while (content.starts_with('\n'))
      content.remove_prefix(1);
    while (content.ends_with('\n'))
      content.remove_suffix(1);
    out.append(text.substr(0, begin));
    out.append(content);
    text.remove_prefix(end + close.size());
    found = true;
  }
  if (!found)
    return std::nullopt;
  // Adds what follows the last wrapper: "a ", the content "b" and " c" join to "a b c".
  out.append(text);
  return std::string(fields::trim(out));
}

std::optional<std::string> local_command_output(std::string_view text) {
  text = fields::trim(text);
  for (const auto stream : {"stdout", "stderr"}) {
    const std::string open = fmt::format("<local-command-{}>", stream);
    const std::string close = fmt::format("</local-command-{}>", stream);
    // The element must be the whole trimmed text, and both marks must name the same stream. An
    // empty element gives an empty string, not none.
    if (text.size() >= open.size() + close.size() && text.starts_with(open) &&
        text.ends_with(close))
      return std::string(
          fields::trim(text.substr(open.size(), text.size() - open.size() - close.size())));
  }
  return std::nullopt;
}

std::optional<std::string> command_text(std::string_view text) {
  text = fields::trim(text);
  if (text.empty())
    return std::nullopt;
  std::optional<std::string_view> command_name;
  std::string_view arguments;
  // Each round takes one element off the front, in whatever order they come; any other text
  // between them makes the whole text not a command. If an element is repeated, the last one
  // counts.
  while (!text.empty()) {
    std::string_view element;
    for (const std::string_view candidate : {"command-name", "command-message", "command-args"}) {
      if (text.size() > candidate.size() + 1 && text[0] == '<' &&
          text.substr(1, candidate.size()) == candidate && text[candidate.size() + 1] == '>') {
        element = candidate;
        break;
      }
    }
    if (element.empty())
      return std::nullopt;
    const std::string close = fmt::format("</{}>", element);
    // The element's name plus "<" and ">".
    const auto inside = element.size() + 2;
    const auto end = text.find(close, inside);
    if (end == std::string_view::npos)
      return std::nullopt;
    const auto content = text.substr(inside, end - inside);
    // A command-message element is accepted but its content is dropped.
    if (element == "command-name")
      command_name = content;
    else if (element == "command-args")
      arguments = content;
    text = fields::trim_start(text.substr(end + close.size()));
  }
  // The name needs a slash and at least one more character, without white space. "/add" with the
  // arguments "a b" gives "/add a b"; with empty arguments no space is added.
  if (!command_name || command_name->size() < 2 || !command_name->starts_with('/') ||
      !white_space_free(*command_name))
    return std::nullopt;
  std::string out(*command_name);
  if (!arguments.empty()) {
    out += ' ';
    out += arguments;
  }
  return out;
}

}  // namespace quorvel::log

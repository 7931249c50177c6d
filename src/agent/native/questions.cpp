/*
 * Turns the multiple-choice prompts that Codex, Claude Code and Antigravity draw in a terminal
 * into JSON questions, and answers them with key presses in that terminal. parse() splits the
 * screen text and passes it to the provider's reader, which yields a Menu, or nothing when the
 * layout does not fit. request() derives an id from the question and the latest user message.
 * answer() compares that id after every reread of the screen, so it stops once another question
 * has taken the place of the one being answered. Nothing is kept between calls: the state is the
 * Menu last read and the cursor row answer() tracks.
 */
#include "agent/native/questions.h"

// GCC 12 takes the frames of inlined asio coroutines for mismatched allocations.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "base/siphash.h"
#include "base/utf8.h"

namespace quorvel::agent::native::questions {

namespace {

using Lines = std::vector<std::string_view>;
using namespace std::chrono_literals;

// Compared with trailing full stops removed, so "Type something." counts too. Another label on the
// free-text row of a multi-select question is taken as text already entered there.
constexpr std::string_view kTypeSomething = "Type something";

// The lines are views into `text`, which must outlive them. "a\r\nb" gives "a" and "b", a final
// newline adds an empty last line, and empty text gives one empty line, so the result is never
// empty.
Lines split(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// Drops leading characters that are in `set`.
std::string_view drop_leading(std::string_view text, std::initializer_list<char32_t> set) {
  while (!text.empty()) {
    std::size_t at = 0;
    const char32_t c = utf8::next(text, at);
    if (std::find(set.begin(), set.end(), c) == set.end())
      break;
    text.remove_prefix(at);
  }
  return text;
}

// Empty text gives 0, which equals none of the cursor marks and boxes it is compared with.
char32_t first_char(std::string_view text) {
  std::size_t at = 0;
  return text.empty() ? 0 : utf8::next(text, at);
}

std::string_view without_trailing_stops(std::string_view text) {
  while (text.ends_with('.'))
    text.remove_suffix(1);
  return text;
}

// parse() rejects a blank screen through this before it calls a reader, which is why the Claude
// readers dereference the result unchecked.
std::optional<std::size_t> last_non_empty(const Lines& lines) {
  for (std::size_t i = lines.size(); i > 0; --i)
    if (!utf8::trim(lines[i - 1]).empty())
      return i - 1;
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// "1. label": the drawn number and the rest, trimmed.
std::optional<std::pair<std::size_t, std::string_view>> numbered(std::string_view text) {
  // The first ". " has to end the number, so "See 1. above" is no option. Neither is a bare "1.",
  // since the callers trim the space after it.
  const std::size_t stop = text.find(". ");
  if (stop == std::string_view::npos)
    return std::nullopt;
  std::string_view digits = text.substr(0, stop);
  // std::from_chars accepts no plus sign, so "+2. Yes" would otherwise fail; this way it reads
  // like "2. Yes".
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole prefix must be a number of at least 1: letters, a minus sign, zero and an
  // overflowing value are all refused. "3. No" yields index 2.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number < 1)
    return std::nullopt;
  return std::pair{number - 1, utf8::trim(text.substr(stop + 2))};
}

// The whole line must be "Next" apart from the cursor mark, so a line such as "Next week" does not
// pass for the button.
bool reads_next(std::string_view line) {
  return utf8::trim(drop_leading(utf8::trim(line), {U'\u276F'})) == "Next";
}

std::string joined(const Lines& lines, std::size_t from, std::size_t to, std::string_view glue) {
  std::string out;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    if (i > from)
      out += glue;
    out += lines[i];
  }
  return out;
}

// The check shared by Codex and Claude Code's question form: the drawn options match the
// expected ones, and the cursor and ticks are read.
std::optional<Menu> common_check(json::Dynamic question, const Lines& lines, std::size_t start,
                                 const json::Dynamic& expected, bool multi) {
  const std::size_t count = expected.size();
  if (count == 0)
    return std::nullopt;
  // Both sides have their whitespace collapsed, so a question wrapped over several terminal lines
  // still matches. A missing or non-string question becomes empty text, which is found on any
  // screen.
  const std::string screen = compact(joined(lines, start, lines.size(), "\n"));
  const auto asked = question.find("question");
  const std::string text = asked != question.end() && asked->is_string()
                               ? compact(asked->get<std::string>())
                               : std::string();
  if (!contains(screen, text))
    return std::nullopt;

  Menu menu;
  std::optional<std::size_t> cursor;
  std::set<std::size_t> seen;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view trimmed = utf8::trim(lines[i]);
    // The "Next" row carries no number, so option_line() cannot report it. With three options the
    // free-text row is 3 and a cursor on "Next" is recorded as 4.
    if (multi && first_char(trimmed) == U'\u276F' && reads_next(trimmed))
      cursor = count + 1;
    const auto row = option_line(lines[i]);
    if (!row)
      continue;
    // Rows numbered past the free-text row do not belong to the question; with three options,
    // reading ends at index 4.
    if (row->index > count)
      break;
    if (row->index < count) {
      const std::string wanted = compact(expected[row->index]["label"].get<std::string>());
      // Only the start has to match, because the drawn row may continue after the label. One wrong
      // label rejects the whole screen: answering counts arrow keys by these indices, so a shifted
      // list would select the wrong row.
      if (!compact(row->label).starts_with(wanted))
        return std::nullopt;
      seen.insert(row->index);
      if (row->ticked)
        menu.ticked.insert(row->index);
    } else if (multi) {
      const std::string_view typed = without_trailing_stops(row->label);
      if (typed != kTypeSomething)
        menu.typed = std::string(row->label);
      if (row->ticked)
        menu.ticked.insert(row->index);
    }
    if (row->selected)
      cursor = row->index;
  }
  // All options must have been seen, each counted once even if drawn twice, and the cursor must be
  // known. Without either, the distance to a row could not be worked out.
  if (seen.size() != count || !cursor)
    return std::nullopt;
  question["options"] = expected;
  question["multiSelect"] = multi;
  menu.question = std::move(question);
  menu.cursor = *cursor;
  return menu;
}

// The screen supplies only the question's number and the cursor; text and options come from
// `pending`, so without it there is no menu.
std::optional<Menu> codex(const Lines& lines, const std::optional<json::Dynamic>& pending) {
  const auto last = last_non_empty(lines);
  if (!last || !contains(lines[*last], "enter to submit answer"))
    return std::nullopt;
  // Searching from the bottom finds the question drawn last, not one further up in the visible
  // text.
  for (std::size_t i = lines.size(); i > 0; --i) {
    const std::string_view trimmed = utf8::trim(lines[i - 1]);
    if (trimmed.size() < 9 || !trimmed.starts_with("Question "))
      continue;
    const std::string_view rest = trimmed.substr(9);
    // "Question 2/3" gives 2, which picks element 1 of the logged questions.
    const std::string_view first = utf8::trim(rest.substr(0, rest.find('/')));
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), number);
    if (first.empty() || error != std::errc() || end != first.data() + first.size() || number < 1)
      return std::nullopt;
    if (!pending || !pending->is_object())
      return std::nullopt;
    const auto all = pending->find("questions");
    if (all == pending->end() || !all->is_array() || all->size() < number)
      return std::nullopt;
    json::Dynamic question = (*all)[number - 1];
    if (!question.is_object())
      return std::nullopt;
    const auto options = question.find("options");
    if (options == question.end() || !options->is_array())
      return std::nullopt;
    // The agent wrote these options itself: matching and answering need each one's label.
    const bool labelled =
        std::all_of(options->begin(), options->end(), [](const json::Dynamic& option) {
          if (!option.is_object())
            return false;
          const auto label = option.find("label");
          return label != option.end() && label->is_string();
        });
    if (!labelled)
      return std::nullopt;
    const json::Dynamic expected = *options;
    // `i` is one past the "Question" line, so the check starts directly below it.
    return common_check(std::move(question), lines, i, expected, false);
  }
  return std::nullopt;
}

// Reads the page that lists the given answers before they are submitted, and offers it as a
// question of its own with two options.
std::optional<Menu> claude_review(std::string_view screen, const Lines& lines) {
  if (!contains(screen, "\u2190  ") || !contains(screen, "\u2714 Submit"))
    return std::nullopt;
  const auto last = last_non_empty(lines);
  const auto cancel = option_line(lines[*last]);
  // "Cancel" as the second option must be the last text on the screen, so a review page with other
  // output below it is not taken for the current one.
  if (!cancel || cancel->index != 1 || cancel->label != "Cancel")
    return std::nullopt;
  std::optional<std::size_t> review, ready;
  // There is no break here: when the heading appears more than once, the lowest one counts.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (utf8::trim(lines[i]) == "Review your answers")
      review = i;
  if (!review)
    return std::nullopt;
  for (std::size_t i = *review + 1; i < lines.size(); ++i) {
    if (utf8::trim(lines[i]) == "Ready to submit your answers?") {
      ready = i;
      break;
    }
  }
  if (!ready)
    return std::nullopt;
  std::vector<OptionLine> rows;
  for (std::size_t i = *ready + 1; i < lines.size(); ++i)
    if (auto row = option_line(lines[i]))
      rows.push_back(std::move(*row));
  // Exactly these two rows may follow the prompt; anything else means the layout is not the one
  // the key presses are meant for.
  if (rows.size() != 2 || rows[0].label != "Submit answers" || rows[1].label != "Cancel")
    return std::nullopt;
  const auto selected =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.selected; });
  if (selected == rows.end())
    return std::nullopt;
  Menu menu;
  menu.cursor = selected->index;
  menu.question = json::Dynamic::object();
  menu.question["id"] = "review";
  menu.question["header"] = "Review answers";
  menu.question["question"] = std::string(utf8::trim(joined(lines, *review + 1, *ready, "\n"))) +
                              "\n\nReady to submit your answers?";
  // Makes answer() refuse everything but the two labels. "multiSelect" is left out, which answer()
  // reads as false, so one choice followed by Enter completes the page.
  menu.question["allowCustom"] = false;
  menu.question["options"] = json::Dynamic::array(
      {json::Dynamic{{"label", "Submit answers"}}, json::Dynamic{{"label", "Cancel"}}});
  return menu;
}

// Holds empty and ticked boxes alike, because it serves to strip them and to spot the header line.
// Whether a row is ticked is decided in option_line().
constexpr std::initializer_list<char32_t> kBoxes = {U'\u2610', U'\u2611', U'\u2612', U'\u2713',
                                                    U'\u2714'};

// Builds the question from the screen alone, with no help from the session log, then runs it
// through common_check() for the cursor and ticks.
std::optional<Menu> claude_form(std::string_view screen, const Lines& lines) {
  // Either sign is enough: text typed by the user replaces the placeholder, and then only the
  // "Next" row still shows that this is a form.
  if (!contains(screen, kTypeSomething) && std::none_of(lines.begin(), lines.end(), reads_next))
    return std::nullopt;
  const auto last = last_non_empty(lines);
  if (!contains(lines[*last], "Esc to cancel") || !contains(lines[*last], "to select"))
    return std::nullopt;
  std::optional<std::size_t> header;
  for (std::size_t i = lines.size(); i > 0 && !header; --i) {
    const char32_t c = first_char(utf8::trim(lines[i - 1]));
    // The box is looked for after trimming, but the arrow must stand at the very left edge of the
    // line.
    if (std::find(kBoxes.begin(), kBoxes.end(), c) != kBoxes.end() ||
        lines[i - 1].starts_with("\u2190  "))
      header = i - 1;
  }
  if (!header)
    return std::nullopt;
  std::optional<std::size_t> first;
  for (std::size_t i = *header + 1; i < lines.size() && !first; ++i)
    if (const auto row = option_line(lines[i]); row && row->index == 0)
      first = i;
  if (!first)
    return std::nullopt;

  // Everything between the header and the first option is the question; its wrapped lines are
  // joined with single spaces and blank ones dropped.
  std::string text;
  for (std::size_t i = *header + 1; i < *first; ++i) {
    const std::string_view trimmed = utf8::trim(lines[i]);
    if (trimmed.empty())
      continue;
    if (!text.empty())
      text += ' ';
    text += trimmed;
  }
  if (text.empty())
    return std::nullopt;

  // The nearest numbered row above "Next" is the free-text row, whatever it says. With "1. A", "2.
  // B", "3. my own" and "Next", `stop` becomes 2, so "my own" is not mistaken for a third option.
  std::optional<std::size_t> stop;
  for (std::size_t i = *first; i < lines.size() && !stop; ++i) {
    if (!reads_next(lines[i]))
      continue;
    for (std::size_t above = i; above > *first && !stop;) {
      --above;
      if (const auto row = option_line(lines[above]))
        stop = row->index;
    }
    if (!stop) {
      if (const auto row = option_line(lines[*first]))
        stop = row->index;
    }
  }

  json::Dynamic options = json::Dynamic::array();
  for (std::size_t i = *first; i < lines.size(); ++i) {
    if (const auto row = option_line(lines[i])) {
      // Without a "Next" row `stop` is empty and equals no index, so the placeholder alone ends
      // the list.
      if (without_trailing_stops(row->label) == kTypeSomething || row->index == stop)
        break;
      // Numbers must run on without gaps or repeats, since an option's position in the array is
      // also its row on the screen.
      if (row->index != options.size())
        return std::nullopt;
      options.push_back(json::Dynamic{{"label", row->label}, {"description", ""}});
    } else if (!options.empty()) {
      // Unnumbered lines below an option continue its description; compact() removes the space
      // that the first of them would otherwise begin with.
      auto& description = options.back()["description"];
      description =
          compact(description.get<std::string>() + " " + std::string(utf8::trim(lines[i])));
    }
  }
  // Judged by the first row only, from the brackets drawn there, before option_line() strips them.
  const bool multi = contains(lines[*first], "[ ]") || contains(lines[*first], "[\u2714]");
  const std::string_view header_text = utf8::trim(lines[*header]);
  json::Dynamic question = json::Dynamic::object();
  question["id"] = "answer";
  question["question"] = text;
  // A line starting with the arrow holds no single title, so the header stays empty; otherwise the
  // title is what follows the box.
  question["header"] = header_text.starts_with("\u2190")
                           ? std::string()
                           : std::string(utf8::trim(drop_leading(header_text, kBoxes)));
  question["multiSelect"] = multi;
  question["options"] = options;
  return common_check(std::move(question), lines, *header + 1, options, multi);
}

// Recognises a permission prompt by its key hints, its consecutive numbered rows and an option
// that refuses.
std::optional<Menu> antigravity(const Lines& lines) {
  std::optional<std::size_t> navigate;
  for (std::size_t i = lines.size(); i > 0 && !navigate; --i)
    if (contains(lines[i - 1], "Navigate"))
      navigate = i - 1;
  if (!navigate || *navigate == 0)
    return std::nullopt;
  // The cancel hint may be on the "Navigate" line or on one below it.
  bool cancels = false;
  for (std::size_t i = *navigate; i < lines.size(); ++i)
    cancels = cancels || contains(lines[i], "esc to cancel");
  if (!cancels)
    return std::nullopt;
  // Walks up from the hints, so the first option nearest to them starts the list and numbered
  // lists further up are ignored.
  std::optional<std::size_t> first;
  for (std::size_t i = *navigate; i > 0 && !first; --i)
    if (const auto row = agy_option(lines[i - 1]); row && row->index == 0)
      first = i - 1;
  if (!first)
    return std::nullopt;

  json::Dynamic options = json::Dynamic::array();
  std::optional<std::size_t> cursor;
  bool refusal = false;
  for (std::size_t i = *first; i < *navigate; ++i) {
    const auto row = agy_option(lines[i]);
    if (!row)
      continue;
    if (row->index != options.size())
      return std::nullopt;
    std::string lower = row->label;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    // A label that starts with "No" or contains "deny" in any letter case marks a permission
    // prompt; a numbered list without one is not offered to the chat.
    refusal = refusal || row->label.starts_with("No") || contains(lower, "deny");
    if (row->selected)
      cursor = row->index;
    options.push_back(json::Dynamic{{"label", row->label}});
  }
  if (options.size() < 2 || !refusal || !cursor)
    return std::nullopt;
  std::size_t start = *first >= 12 ? *first - 12 : 0;
  for (std::size_t i = *first; i > 0; --i) {
    if (utf8::trim_start(lines[i - 1]).starts_with("\u25CF")) {
      start = i - 1;
      break;
    }
  }
  Menu menu;
  menu.cursor = *cursor;
  menu.question = json::Dynamic::object();
  menu.question["id"] = "permission";
  menu.question["header"] = "Antigravity permission";
  menu.question["question"] = std::string(utf8::trim(joined(lines, start, *first, "\n")));
  menu.question["options"] = options;
  menu.question["allowCustom"] = false;
  return menu;
}

}  // namespace

std::string compact(std::string_view text) {
  std::string out;
  for (const auto word : utf8::words(text)) {
    if (!out.empty())
      out += ' ';
    out += word;
  }
  return out;
}

std::optional<OptionLine> option_line(std::string_view line) {
  std::string_view text = utf8::trim(line);
  OptionLine row;
  const char32_t first = first_char(text);
  row.selected = first == U'\u276F' || first == U'\u203A';
  text = utf8::trim(drop_leading(text, {U'\u276F', U'\u203A'}));
  const auto parts = numbered(text);
  if (!parts)
    return std::nullopt;
  row.index = parts->first;
  std::string_view rest = parts->second;
  for (const std::string_view tick : {"\u2611", "\u2612", "\u2713", "\u2714", "[x]", "[\u2714]"})
    row.ticked = row.ticked || rest.starts_with(tick);
  rest = utf8::trim(drop_leading(rest, kBoxes));
  for (const std::string_view box : {"[ ]", "[x]", "[\u2714]"}) {
    if (rest.starts_with(box)) {
      rest.remove_prefix(box.size());
      break;
    }
  }
  row.label = std::string(utf8::trim(rest));
  return row;
}

// This interface marks its cursor with ">", and `ticked` stays false because its rows are not
// searched for boxes.
std::optional<OptionLine> agy_option(std::string_view line) {
  std::string_view text = utf8::trim(line);
  OptionLine row;
  row.selected = text.starts_with('>');
  while (text.starts_with('>'))
    text.remove_prefix(1);
  const auto parts = numbered(utf8::trim(text));
  if (!parts)
    return std::nullopt;
  row.index = parts->first;
  row.label = std::string(parts->second);
  return row;
}

std::optional<Menu> parse(Provider provider, std::string_view screen,
                          const std::optional<json::Dynamic>& pending_question) {
  const Lines lines = split(screen);
  if (!last_non_empty(lines))
    return std::nullopt;
  switch (provider) {
    case Provider::Codex:
      return codex(lines, pending_question);
    case Provider::Cursor:
      return std::nullopt;
    case Provider::Claude:
      // The review page is tried first, and the form reader runs only when it does not match.
      if (auto review = claude_review(screen, lines))
        return review;
      return claude_form(screen, lines);
    case Provider::Antigravity:
      return antigravity(lines);
  }
  return std::nullopt;
}

json::Dynamic request(const Menu& menu, std::span<const Item> items) {
  base::SipHash13 hash;
  // Cursor, ticks and typed text stay out of the hash, so the id holds while answer() moves about
  // and toggles rows.
  hash.write(menu.question.dump());
  // Separates the question from what follows; the byte 0xFF does not occur in UTF-8 text.
  hash.write_u8(0xFF);
  const auto last = std::find_if(items.rbegin(), items.rend(),
                                 [](const Item& item) { return item.kind == "userMessage"; });
  if (last == items.rend()) {
    // The leading 0 or 1 keeps "no user message yet" apart from a message with any id.
    hash.write_u64(0);
  } else {
    hash.write_u64(1);
    hash.write_text(last->id);
  }
  json::Dynamic made = json::Dynamic::object();
  made["id"] = fmt::format("native-question-{:x}", hash.finish());
  made["questions"] = json::Dynamic::array({menu.question});
  return made;
}

namespace {

// move_to() is a plain function that returns an awaitable, so it needs a finished one for the case
// where no key is due.
boost::asio::awaitable<Result<>> nothing() {
  co_return Result<>{};
}

}  // namespace

boost::asio::awaitable<Result<json::Dynamic>> current(Screen& screen, std::span<const Item> items) {
  auto read = co_await screen.read();
  if (!read)
    co_return std::unexpected(read.error());
  if (!*read)
    co_return json::Dynamic();
  co_return request(**read, items);
}

boost::asio::awaitable<Result<>> move_to(Screen& screen, std::size_t from, std::size_t to) {
  if (from == to)
    return nothing();
  const std::string key = to < from ? "up" : "down";
  // Going from row 1 to row 4 sends "down" three times. Equal rows never get here, so the key list
  // is not empty.
  return screen.keys(std::vector<std::string>(to < from ? from - to : to - from, key));
}

namespace {

// The values index the names in press(), so both must keep the same order.
enum class Key : std::uint8_t { space, enter, tab };

// Not a coroutine: GCC 12 cannot keep a string literal's array in a coroutine frame.
boost::asio::awaitable<Result<>> press(Screen& screen, Key key) {
  constexpr std::array<std::string_view, 3> names{"space", "enter", "tab"};
  return screen.keys({std::string(names[static_cast<std::size_t>(key)])});
}

// Moves the cursor and keeps the row it is believed to stand on.
boost::asio::awaitable<Result<>> go(Screen& screen, std::size_t& cursor, std::size_t to) {
  auto moved = co_await move_to(screen, cursor, to);
  if (moved)
    cursor = to;
  co_return moved;
}

std::string request_id(const Menu& menu, std::span<const Item> items) {
  return request(menu, items)["id"].get<std::string>();
}

}  // namespace

// Works in stages: check the request against the screen, select rows, read the screen again, enter
// free text, submit, then wait for the question to go. `params`, `screen` and the storage behind
// `items` are held by reference and must outlive the coroutine.
boost::asio::awaitable<Result<json::Dynamic>> answer(const json::Dynamic& params, Screen& screen,
                                                     Provider provider,
                                                     std::span<const Item> items) {
  // The log is read before the screen because a Codex menu is built from the question pending in
  // that log.
  if (auto pulled = co_await screen.pull(); !pulled)
    co_return fail(pulled.error());
  auto read = co_await screen.read();
  if (!read)
    co_return fail(read.error());
  if (!*read)
    co_return fail(
        "This question is no longer active. Check the latest question before answering.");
  const Menu menu = std::move(**read);
  const std::string wanted_id = request_id(menu, items);
  const auto asked = params.find("requestId");
  if (asked == params.end() || *asked != json::Dynamic(wanted_id))
    co_return fail(
        "The question changed before your answer was sent. Review the current question.");

  const json::Dynamic& question = menu.question;
  const std::string id = question.value("id", "");
  // Points into `params`. The expected shape is "answers", then the question's id, then "answers"
  // with a list of strings.
  const json::Dynamic* given = nullptr;
  if (const auto all = params.find("answers"); all != params.end() && all->is_object()) {
    if (const auto mine = all->find(id); mine != all->end() && mine->is_object()) {
      if (const auto list = mine->find("answers"); list != mine->end())
        given = &*list;
    }
  }
  if (given == nullptr || !given->is_array())
    co_return fail("No answer was supplied");
  if (given->empty())
    co_return fail("Choose an answer before continuing.");
  const bool multi = question.value("multiSelect", false);
  if (!multi && given->size() > 1)
    co_return fail("This question accepts one answer.");

  const json::Dynamic& options = question["options"];
  const std::size_t count = options.size();
  // A set, so the same label given twice selects its row once. Text that equals no label exactly
  // is kept as free text.
  std::set<std::size_t> wanted;
  std::vector<std::string> free;
  for (const auto& one : *given) {
    if (!one.is_string())
      co_return fail("Invalid answer");
    const std::string text = one.get<std::string>();
    bool matched = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (options[i].value("label", "") == text) {
        wanted.insert(i);
        matched = true;
        break;
      }
    }
    if (matched)
      continue;
    if (utf8::trim(text).empty())
      co_return fail("Your answer is empty.");
    free.push_back(text);
  }
  // Free text is allowed unless the question says otherwise: a missing "allowCustom" counts as
  // permission.
  if (!free.empty() && question.contains("allowCustom") && question["allowCustom"] == false)
    co_return fail("Choose one of the available answers.");

  std::size_t cursor = menu.cursor;
  if (multi) {
    // Space flips a tick, so only rows that differ are visited. With 0 and 2 ticked and 1 and 2
    // wanted, rows 0 and 1 are toggled and 2 is left alone.
    std::set<std::size_t> toggles;
    std::set_symmetric_difference(menu.ticked.begin(), menu.ticked.end(), wanted.begin(),
                                  wanted.end(), std::inserter(toggles, toggles.end()));
    for (const std::size_t row : toggles) {
      if (auto moved = co_await go(screen, cursor, row); !moved)
        co_return fail(moved.error());
      if (auto pressed = co_await press(screen, Key::space); !pressed)
        co_return fail(pressed.error());
    }
  } else {
    // With no label matched the single answer is free text, and its row comes directly after the
    // options.
    const std::size_t target = wanted.empty() ? count : *wanted.begin();
    if (auto moved = co_await go(screen, cursor, target); !moved)
      co_return fail(moved.error());
  }

  // Accepted keys do not prove that the interface followed them, so the cursor and ticks are read
  // back before anything is typed or submitted.
  auto selected = co_await screen.read();
  if (!selected)
    co_return fail(selected.error());
  if (!*selected || request_id(**selected, items) != wanted_id || (*selected)->cursor != cursor)
    co_return fail("The question changed while selecting an answer. Nothing was submitted.");
  if (multi && (*selected)->ticked != wanted)
    co_return fail("The CLI selection changed. Review the question before submitting.");

  std::string typed;
  // Several free answers share the one text row: "a" and "b" are typed as "a, b".
  for (const auto& text : free)
    typed += (typed.empty() ? "" : ", ") + text;
  if (!free.empty()) {
    // Codex gets Tab from the row already selected, the others need the cursor on the free-text
    // row. For a single choice it is there already and no key is sent.
    if (provider == Provider::Codex) {
      if (auto pressed = co_await press(screen, Key::tab); !pressed)
        co_return fail(pressed.error());
    } else if (auto moved = co_await go(screen, cursor, count); !moved) {
      co_return fail(moved.error());
    }
    if (auto sent = co_await screen.send(typed); !sent)
      co_return fail(sent.error());
  }

  if (!multi) {
    // After free text no Enter is added here; send() was the last input for a single choice.
    if (free.empty()) {
      if (auto pressed = co_await press(screen, Key::enter); !pressed)
        co_return fail(pressed.error());
    }
  } else {
    auto before = co_await screen.read();
    if (!before)
      co_return fail(before.error());
    if (!*before)
      co_return fail("The multi-select question changed before submission.");
    if (request_id(**before, items) != wanted_id)
      co_return fail("The question changed before submission.");
    std::set<std::size_t> expected = wanted;
    if (!free.empty()) {
      // An absent `typed`, meaning the placeholder is still drawn, also differs from the text and
      // ends the attempt.
      if ((*before)->typed != typed)
        co_return fail("The custom answer was not entered as expected.");
      expected.insert(count);
      // Enter ticks the free-text row when typing has not done so. On a ticked row it is left out,
      // and the next read verifies the outcome either way.
      if (!(*before)->ticked.contains(count)) {
        if (auto pressed = co_await press(screen, Key::enter); !pressed)
          co_return fail(pressed.error());
      }
    }
    auto last = co_await screen.read();
    if (!last)
      co_return fail(last.error());
    if (!*last)
      co_return fail("The question changed before confirmation.");
    if (request_id(**last, items) != wanted_id || (*last)->ticked != expected)
      co_return fail("The selections changed before confirmation.");
    // Taken from the screen because typing and Enter may have moved the cursor, and the distance
    // to "Next" is counted from it.
    cursor = (*last)->cursor;
    if (auto moved = co_await go(screen, cursor, count + 1); !moved)
      co_return fail(moved.error());
    if (auto pressed = co_await press(screen, Key::enter); !pressed)
      co_return fail(pressed.error());
  }

  // Confirmed once the question has stayed away for 300 ms, or another one replaced it.
  const auto deadline = screen.now() + 10s;
  std::optional<std::chrono::steady_clock::time_point> gone_since;
  while (screen.now() < deadline) {
    if (auto pulled = co_await screen.pull(); !pulled)
      co_return fail(pulled.error());
    auto shown = co_await screen.read();
    if (!shown)
      co_return fail(shown.error());
    // A single read without the question is not enough, as the screen may be caught halfway
    // through a redraw. The time of the first such read is kept.
    if (!*shown) {
      if (!gone_since)
        gone_since = screen.now();
      if (screen.now() - *gone_since >= 300ms)
        co_return json::Dynamic::object();
    } else if (request_id(**shown, items) != wanted_id) {
      // A different id means the interface has moved on, for example to the next question of the
      // same form, so the answer was taken.
      co_return json::Dynamic::object();
    } else {
      // The question is back, so the 300 ms start again from its next disappearance.
      gone_since.reset();
    }
    co_await screen.sleep(100ms);
  }
  // The keys were already sent by now, so the answer may still have arrived; this failure does not
  // mean that nothing was submitted.
  co_return fail("The CLI has not confirmed your answer. Check Terminal before trying again.");
}

}  // namespace quorvel::agent::native::questions

/*
 * Reads an agent's task table out of Markdown. parse walks the parser's events once, collects
 * cells into rows and, at the end of each table, asks form_of whether the header is a known one;
 * tables with other headers are ignored. read_table then builds the proposal, taking the goal from
 * the text above the table and, for the form without an instructions column, the instructions from
 * the numbered list below it. The first refusal ends the walk, and a message with no task table
 * gives nothing.
 */
#include "orchestration/plan/plan.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "eta/eta.h"
#include "json/read.h"
#include "markdown/parse.h"
#include "orchestration/lines.h"

namespace quorvel::orchestration::plan {
namespace {

using markdown::EventKind;
using markdown::TagKind;

// Which optional columns the table has. The first four columns are the same in every form, and
// where there is an estimate it is the fifth; read_table indexes cells by position and relies on
// this.
enum class Form : std::uint8_t { Six, WithEstimates, WithInstructions };

// Names are in lower case because form_of lowers the header cell before comparing. Their order is
// the required column order.
constexpr std::array<std::string_view, 6> kSix = {"#",          "task",     "skill",
                                                  "depends on", "estimate", "instructions"};
constexpr std::array<std::string_view, 5> kWithEstimates = {"#", "task", "skill", "depends on",
                                                            "estimate"};
constexpr std::array<std::string_view, 5> kWithInstructions = {"#", "task", "skill", "depends on",
                                                               "instructions"};

std::unexpected<std::string> refuse(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// Unicode lower case as far as it can decide a match: the headers are ASCII, and apart from A-Z
// only the Kelvin sign lowers to an ASCII letter. Any other character keeps the cell unmatched.
std::string lowered(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  std::size_t at = 0;
  while (at < cell.size()) {
    const char32_t c = utf8::next(cell, at);
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (c == U'\u212A')
      out += 'k';
    else
      utf8::append(out, c);
  }
  return out;
}

// Count, order and names must all match. A header with a column missing or swapped makes the table
// an ordinary one, which is skipped and not refused.
std::optional<Form> form_of(const std::vector<std::string>& header) {
  const auto matches = [&](const auto& names) {
    if (header.size() != names.size())
      return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (lowered(header[i]) != names[i])
        return false;
    }
    return true;
  };
  if (matches(kSix))
    return Form::Six;
  if (matches(kWithEstimates))
    return Form::WithEstimates;
  if (matches(kWithInstructions))
    return Form::WithInstructions;
  return std::nullopt;
}

// An optional "+" and ASCII digits, nothing else, within 64 bits.
std::optional<std::uint64_t> number(std::string_view cell) {
  // from_chars does not take a plus sign itself. "+3" reads as 3, while "+", "++3" and "-1" give
  // nothing.
  if (cell.starts_with('+'))
    cell.remove_prefix(1);
  if (cell.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // The end check rejects trailing characters, so "3a" is not read as 3.
  if (ec != std::errc() || end != cell.data() + cell.size())
    return std::nullopt;
  return value;
}

// Ignores the case of A-Z in `cell` only; `word` must be given in lower case.
bool is_word(std::string_view cell, std::string_view word) {
  if (cell.size() != word.size())
    return false;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    char c = cell[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i])
      return false;
  }
  return true;
}

// The position of a name is taken as the enum value, so the names must stay in the enum's order.
// The match is exact, including case.
std::optional<Skill> skill_named(std::string_view cell) {
  const auto& names = json::Enum<Skill>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (cell == names[i])
      return static_cast<Skill>(i);
  }
  return std::nullopt;
}

// "Independent" gives an empty list and "1, 3" gives 1 and 3. An empty piece, as in "1," or an
// empty cell, makes the whole cell unreadable. Whether the numbers refer to earlier tasks is not
// checked here.
std::optional<std::vector<std::size_t>> dependencies(std::string_view cell) {
  if (is_word(cell, "independent"))
    return std::vector<std::size_t>{};
  std::vector<std::size_t> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = cell.find(',', at);
    const std::string_view piece =
        cell.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    const std::optional<std::uint64_t> read = number(utf8::trim(piece));
    if (!read)
      return std::nullopt;
    out.push_back(static_cast<std::size_t>(*read));
    if (comma == std::string_view::npos)
      return out;
    at = comma + 1;
  }
}

// An estimate that cannot be read is left out and does not refuse the table.
std::optional<std::uint32_t> minutes(std::string_view cell) {
  while (cell.starts_with('~'))
    cell.remove_prefix(1);
  const std::optional<eta::Millis> millis = eta::duration(cell);
  if (!millis)
    return std::nullopt;
  // Rounds up to whole minutes: 90 seconds is 90000 ms, and 149999 / 60000 gives 2.
  return static_cast<std::uint32_t>((*millis + 59999) / 60000);
}

// The text of one numbered-list item from its source, without its number and its indent.
std::string item_text(std::string_view source) {
  const std::size_t break_at = source.find('\n');
  std::string_view first = source.substr(0, break_at);
  if (break_at != std::string_view::npos && first.ends_with('\r'))
    first.remove_suffix(1);
  const std::size_t line_size = first.size();
  first = utf8::trim_start(first);
  std::size_t digits = 0;
  while (digits < first.size() && first[digits] >= '0' && first[digits] <= '9')
    ++digits;
  if (digits > 0 && digits < first.size() && (first[digits] == '.' || first[digits] == ')'))
    first = utf8::trim_start(first.substr(digits + 1));
  // The width of everything before the item's words. For "1. Build" that is 8 - 5 = 3, so later
  // lines lose up to three spaces and anything indented deeper keeps the remainder. The "\r" was
  // removed before measuring so that it does not widen the indent.
  const std::size_t indent = line_size - first.size();
  std::string out(first);
  if (break_at != std::string_view::npos) {
    std::size_t at = break_at + 1;
    std::string_view line;
    while (next_line(source, at, line)) {
      std::size_t spaces = 0;
      while (spaces < indent && spaces < line.size() && line[spaces] == ' ')
        ++spaces;
      out += '\n';
      out += line.substr(spaces);
    }
  }
  return std::string(utf8::trim(out));
}

// The items of the first top-level numbered list in `text`.
std::vector<std::string> numbered_items(std::string_view text) {
  std::vector<std::string> items;
  markdown::Parser parser(text, markdown::Extensions::Gfm);
  std::size_t depth = 0;
  bool ordered = false;
  while (std::optional<markdown::Event> e = parser.next()) {
    if (e->kind == EventKind::Start && e->tag == TagKind::List) {
      // Only a numbered list has a start number. A bullet list that comes first is passed over and
      // the search goes on.
      if (depth == 0)
        ordered = parser.tag().start.has_value();
      ++depth;
    } else if (e->kind == EventKind::End && e->tag == TagKind::List) {
      // `depth` keeps items of nested lists from counting as tasks of their own. The walk stops
      // when the first numbered list closes, so later lists add nothing.
      if (depth > 0 && --depth == 0 && ordered)
        break;
    } else if (e->kind == EventKind::Start && e->tag == TagKind::Item && depth == 1 && ordered) {
      const std::size_t end = std::min(e->range.end, text.size());
      const std::size_t start = std::min(e->range.start, end);
      items.push_back(item_text(text.substr(start, end - start)));
    }
  }
  return items;
}

// Looks upwards from the end of `text`, skipping blank lines; the first line with words must be
// the goal. Any other line in between gives nothing, whereas a bare "Goal:" gives an empty string.
std::optional<std::string> goal_before(std::string_view text) {
  const std::vector<std::string_view> before = lines(text);
  for (std::size_t i = before.size(); i-- > 0;) {
    const std::string_view line = utf8::trim(before[i]);
    if (line.empty())
      continue;
    if (!line.starts_with("Goal:"))
      return std::nullopt;
    return std::string(utf8::trim(line.substr(5)));
  }
  return std::nullopt;
}

struct Table {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::vector<std::string>> rows;  // the header first
};

// Turns a recognised table into a proposal.
Reading<Proposal> read_table(std::string_view text, Table& table, Form form,
                             const std::optional<Proposal>& earlier) {
  // parse passes only tables that have a header row, so this cannot wrap below zero.
  const std::size_t body_rows = table.rows.size() - 1;
  std::vector<std::string> items;
  if (form == Form::WithEstimates) {
    items = numbered_items(text.substr(std::min(table.end, text.size())));
    // Equal counts are what make items[r - 1] valid for every row below.
    if (items.size() != body_rows)
      return refuse(
          "After the task table, give each task's instructions as a numbered list, one item per "
          "task in order.");
  }
  // Only recognised tables reach this point, so a second task table is refused even if it is well
  // formed, while other tables may stand beside it.
  if (earlier)
    return refuse("Return exactly one task table.");
  std::optional<std::string> goal = goal_before(text.substr(0, std::min(table.start, text.size())));
  if (!goal)
    return refuse("Put Goal: followed by the agreed outcome immediately before the task table.");
  Proposal out{.goal = std::move(*goal), .tasks = {}};
  const std::size_t columns = table.rows.front().size();
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    std::vector<std::string>& row = table.rows[r];
    // A row with a different number of cells than the header is refused as misnumbered. Past this
    // check, cells 0 to 4 exist, since each form has at least five columns.
    const std::optional<std::uint64_t> n = row.size() == columns ? number(row[0]) : std::nullopt;
    // out.tasks grows by one per row, so rows numbered 1, 2, 4 fail at the third, where 3 is
    // expected.
    if (!n || *n != out.tasks.size() + 1)
      return refuse("Number tasks consecutively starting at 1.");
    Assignment task;
    const std::optional<Skill> skill = skill_named(row[2]);
    if (!skill)
      return refuse("Use fw-build, fw-review, fw-refine or fw-lab in the Skill column.");
    task.skill = *skill;
    task.depends_on = dependencies(row[3]);
    if (!task.depends_on)
      return refuse("Depends on must be Independent or comma-separated earlier task numbers.");
    // In the form without estimates the fifth cell holds the instructions.
    if (form != Form::WithInstructions)
      task.minutes = minutes(row[4]);
    task.title = std::move(row[1]);
    // Where there is an instructions column it is the last one. The list items count from 0 and
    // the rows from 1, because row 0 is the header.
    task.instructions =
        form == Form::WithEstimates ? std::move(items[r - 1]) : std::move(row.back());
    out.tasks.push_back(std::move(task));
  }
  return out;
}

}  // namespace

Reading<Proposal> parse(std::string_view text) {
  std::optional<Proposal> found;
  markdown::Parser parser(text, markdown::Extensions::Gfm);
  std::optional<Table> table;
  std::vector<std::string> row;
  std::string cell;
  std::vector<std::string> links;  // destinations of the links open in the current cell
  bool in_cell = false;
  while (std::optional<markdown::Event> e = parser.next()) {
    // Outside a table only the start of one matters; `table` holds a value from that event until
    // the table ends.
    if (!table) {
      if (e->kind == EventKind::Start && e->tag == TagKind::Table)
        table = Table{.start = e->range.start, .end = e->range.end, .rows = {}};
      continue;
    }
    switch (e->kind) {
      case EventKind::Start:
        if (e->tag == TagKind::TableHead || e->tag == TagKind::TableRow) {
          row.clear();
        } else if (e->tag == TagKind::TableCell) {
          // A table that interrupts a paragraph is reported from the paragraph's start, so the
          // table is taken to begin on the line of its first header cell.
          if (table->rows.empty() && row.empty()) {
            const std::size_t at = std::min(e->range.start, text.size());
            const std::size_t line_end = text.rfind('\n', at == 0 ? 0 : at - 1);
            table->start = at == 0 || line_end == std::string_view::npos ? 0 : line_end + 1;
          }
          cell.clear();
          links.clear();
          in_cell = true;
        } else if (e->tag == TagKind::Link && in_cell) {
          links.push_back(std::string(parser.tag().destination()));
        }
        break;
      case EventKind::End:
        // The destination follows the link's words, so "[spec](a.md)" becomes "spec (a.md)" and
        // the instructions keep the address.
        if (e->tag == TagKind::Link && in_cell && !links.empty()) {
          cell += " (";
          cell += links.back();
          cell += ')';
          links.pop_back();
        } else if (e->tag == TagKind::TableCell) {
          row.emplace_back(utf8::trim(cell));
          in_cell = false;
        } else if (e->tag == TagKind::TableHead || e->tag == TagKind::TableRow) {
          table->rows.push_back(std::move(row));
          // A moved-from vector has no guaranteed content, and the first-cell test relies on an
          // empty row.
          row = {};
        } else if (e->tag == TagKind::Table) {
          if (!table->rows.empty()) {
            if (const std::optional<Form> form = form_of(table->rows.front())) {
              Reading<Proposal> read = read_table(text, *table, *form, found);
              if (!read)
                return read;
              // The outer layer is the success just checked; the inner one is set because
              // read_table either refuses or returns a proposal.
              found = std::move(**read);
            }
          }
          table.reset();
        }
        break;
      case EventKind::Text:
      case EventKind::Code:
        // Text and code spans add their text alone; other markup, such as emphasis, falls to the
        // default case and leaves no trace in the cell.
        if (in_cell)
          cell += e->text;
        break;
      case EventKind::SoftBreak:
      case EventKind::HardBreak:
        if (in_cell)
          cell += ' ';
        break;
      default:
        break;
    }
  }
  return found;
}

}  // namespace quorvel::orchestration::plan

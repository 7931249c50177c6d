/*
 * Reads the structured answers agents put in their replies: results, worker actions, task lists
 * and recovery messages. `block` finds a named fenced block, `read_body` parses its JSON with the
 * matching reader, and each public function then checks the rules the JSON shape can't express.
 * Every reading ends in one of three ways: a value, nothing when the reply holds no such answer,
 * or a refusal sentence. Results and task lists also have a form without a fenced block, and it
 * goes through equivalent checks.
 */
#include "orchestration/blocks.h"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "json/document.h"
#include "json/read.h"
#include "orchestration/lines.h"
#include "orchestration/plan/plan.h"

namespace quorvel::orchestration {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::size_t kMaxTasks = 20;
constexpr std::size_t kMaxTitle = 120;
// Counted in bytes, while `kMaxTitle` counts characters.
constexpr std::size_t kMaxInstructions = 16000;

std::unexpected<std::string> refuse(std::string sentence) {
  return std::unexpected(std::move(sentence));
}

std::string_view strip_stars(std::string_view text) {
  while (!text.empty() && text.front() == '*')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '*')
    text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The block bodies accept their fields as an object or, in the same order, as an array.
Result<> read_report(json::Value value, Report& out) {
  // `read_block` serves several types, so its bare name can't be passed to `read_body`; this
  // wrapper picks the Report one.
  return read_block(value, out);
}

// The order of the field calls is also the order of the array form, so swapping them changes what
// `[action, task]` means.
Result<> read_control(json::Value value, Control& out) {
  out = Control{};
  return json::ObjectReader("Control")
      .required("action", out.action)
      .optional("task", out.task)
      .positional()
      .refuse_unknown()
      .read_from(value);
}

// An array whose elements `read_one` takes, for the lists inside block bodies.
template <typename T, typename F>
Result<> read_list(json::Value list, std::vector<T>& out, F read_one) {
  // The first bad element ends the read and leaves the list partly filled; `read_body` then throws
  // the whole value away.
  if (!list.is_array())
    return fail(list.error(json::invalid_type(list, "a sequence")));
  out.clear();
  out.reserve(list.size());
  for (const json::Value element : list.elements()) {
    if (auto done = read_one(element, out.emplace_back()); !done)
      return done;
  }
  return {};
}

Result<> read_proposal(json::Value value, Proposal& out) {
  out = Proposal{};
  std::vector<Assignment>& tasks = out.tasks;
  return json::ObjectReader("Proposal")
      .required("goal", out.goal)
      .required_with("tasks",
                     [&tasks](json::Value list) {
                       return read_list(list, tasks, [](json::Value element, Assignment& task) {
                         return read_block(element, task);
                       });
                     })
      .positional()
      .refuse_unknown()
      .read_from(value);
}

Result<> read_message(json::Value value, WorkerMessage& out) {
  out = WorkerMessage{};
  return json::ObjectReader("WorkerMessage")
      .required("task", out.task)
      .required("message", out.message)
      .positional()
      .refuse_unknown()
      .read_from(value);
}

Result<> read_recovery(json::Value value, Recovery& out) {
  out = Recovery{};
  std::vector<WorkerMessage>& messages = out.messages;
  return json::ObjectReader("Recovery")
      .required_with(
          "messages",
          [&messages](json::Value list) { return read_list(list, messages, read_message); })
      .positional()
      .refuse_unknown()
      .read_from(value);
}

// Whether `body` is one JSON value that `read` takes; the reader's detail is dropped.
template <typename T, typename F>
std::optional<T> read_body(std::string_view body, F read) {
  // Broken JSON and JSON of the wrong shape both come back as nothing, and each caller words its
  // own refusal.
  auto document = json::Document::parse_borrowed(body);
  if (!document)
    return std::nullopt;
  T out{};
  if (!read(document->root(), out))
    return std::nullopt;
  return out;
}

Reading<Report> checked_report(std::string_view body) {
  std::optional<Report> read = read_body<Report>(body, read_report);
  if (!read)
    return refuse("The worker's result is invalid. Ask it to correct the result.");
  // A blank summary passes the JSON reader, so it is caught here.
  if (utf8::trim(read->summary).empty())
    return refuse("The worker must summarize its result.");
  return read;
}

// A line with ":" split into its key (stars at the ends dropped, lower-cased) and its value.
struct KeyLine {
  std::string key;
  std::string_view value;
};

// Splits at the first colon. "**Result:** Completed" gives key "result" and value "Completed".
// Stars at the end of a value stay, so a line that is bold as a whole leaves them for the caller.
// `value` is a view into `line`.
std::optional<KeyLine> key_line(std::string_view line) {
  const std::string_view trimmed = utf8::trim(line);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  KeyLine out;
  out.key = ascii_lower(utf8::trim(strip_stars(trimmed.substr(0, colon))));
  std::string_view value = utf8::trim(trimmed.substr(colon + 1));
  while (!value.empty() && value.front() == '*')
    value.remove_prefix(1);
  out.value = utf8::trim(value);
  return out;
}

Reading<Proposal> checked(Proposal proposal) {
  if (utf8::trim(proposal.goal).empty())
    return refuse("The task list needs a goal.");
  // This limit also keeps the `seen` array below large enough.
  if (proposal.tasks.empty() || proposal.tasks.size() > kMaxTasks)
    return refuse("Use between 1 and 20 focused tasks.");
  for (std::size_t n = 1; n <= proposal.tasks.size(); ++n) {
    const Assignment& task = proposal.tasks[n - 1];
    if (task.depends_on) {
      for (const std::size_t d : *task.depends_on) {
        // Tasks are numbered from 1. Pointing only backwards rules out cycles, and it means task 1
        // can list no dependency at all.
        if (d < 1 || d > n - 1)
          return refuse(fmt::format(
              "Task {} must depend only on earlier task numbers; use [] for independent work.", n));
      }
      // Every entry is now below n, which is at most 20.
      std::array<bool, kMaxTasks> seen{};
      for (const std::size_t d : *task.depends_on) {
        if (std::exchange(seen[d], true))
          return refuse(fmt::format("Task {} repeats a dependency.", n));
      }
    }
    if (utf8::trim(task.title).empty() || utf8::length(task.title) > kMaxTitle)
      return refuse("Each task needs a short title.");
    if (utf8::trim(task.instructions).empty() || task.instructions.size() > kMaxInstructions)
      return refuse("Each task needs bounded instructions and acceptance criteria.");
  }
  return proposal;
}

}  // namespace

// Gives the text between the fence lines, joined by newlines with none at the end. An opening
// fence without a closing one is refused, and so is a second block of the same name. An empty
// block gives an empty string, which differs from no block.
Reading<std::string> block(std::string_view text, std::string_view name) {
  std::string fence(kFence);
  fence += name;
  // A quick way out for replies without the fence. A longer name with the same beginning passes
  // here but fails the whole-line comparison below.
  if (text.find(fence) == std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> body;
  std::size_t at = 0;
  std::string_view line;
  while (next_line(text, at, line)) {
    if (utf8::trim(line) != fence)
      continue;
    if (body)
      return refuse(fmt::format(
          "More than one {} block was returned. Ask the agent for one final block.", name));
    std::string lines_of_body;
    bool closed = false;
    bool first = true;
    // Shares `at` with the outer loop, which therefore goes on after the closing fence and never
    // takes body lines for an opening one.
    while (next_line(text, at, line)) {
      if (utf8::trim(line) == kFence) {
        closed = true;
        break;
      }
      // A flag rather than a test for an empty string, so that a blank first line keeps its
      // newline.
      if (!std::exchange(first, false))
        lines_of_body += '\n';
      lines_of_body += line;
    }
    if (!closed)
      return refuse("The agent's structured response is incomplete.");
    body = std::move(lines_of_body);
  }
  return body;
}

// Tries three forms in turn: the fenced block, a bare JSON object with or without its label line,
// and the readable lines. Once a fenced block is found its verdict is final, with no fallback to
// the other forms.
Reading<Report> report(std::string_view text) {
  Reading<std::string> found = block(text, "quorvel-result");
  if (!found)
    return std::unexpected(std::move(found.error()));
  if (*found)
    return checked_report(**found);
  constexpr std::string_view kLabel = "quorvel-result\n";
  const std::string_view trimmed = utf8::trim(text);
  const std::string_view candidate =
      trimmed.starts_with(kLabel) ? trimmed.substr(kLabel.size()) : trimmed;
  // A bare object that does not read is no result; the readable form may still be there.
  if (candidate.starts_with('{') && read_body<Report>(candidate, read_report))
    return checked_report(candidate);
  return readable_report(text);
}

Reading<Report> readable_report(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  std::size_t result_line = all.size();
  std::optional<KeyLine> result;
  // Searches from the end, so the last "Result:" line counts and earlier ones in the text are
  // ignored. Sections are read only below it.
  for (std::size_t i = all.size(); i-- > 0;) {
    std::optional<KeyLine> key = key_line(all[i]);
    if (key && key->key == "result") {
      result_line = i;
      result = std::move(key);
      break;
    }
  }
  if (!result)
    return std::nullopt;
  Report out;
  // Drops the stars that `key_line` leaves at the end: "**Result: Completed**" arrives here as
  // "Completed**".
  const std::string status = ascii_lower(strip_stars(result->value));
  if (status == "completed")
    out.status = Outcome::Completed;
  else if (status == "blocked")
    out.status = Outcome::Blocked;
  else
    return refuse("The worker must report Result: Completed or Result: Blocked.");

  // The positions are used as indexes further down: 0 summary, 1 changes, 2 checks.
  constexpr std::array<std::string_view, 3> kSections = {"summary", "changes", "checks"};
  std::array<std::vector<std::string>, 3> sections;
  std::array<bool, 3> started{};
  std::optional<std::size_t> current;
  // Uses `*current`, so it may be called only once a section has begun.
  const auto add_item = [&](std::string_view item) {
    while (!item.empty() && (item.front() == '-' || item.front() == '*' || item.front() == ' '))
      item.remove_prefix(1);
    item = utf8::trim(item);
    if (!item.empty())
      sections[*current].emplace_back(item);
  };
  for (std::size_t i = result_line + 1; i < all.size(); ++i) {
    const std::string_view line = utf8::trim(all[i]);
    std::optional<KeyLine> key = key_line(line);
    std::optional<std::size_t> section;
    for (std::size_t s = 0; key && s < kSections.size(); ++s) {
      if (key->key == kSections[s])
        section = s;
    }
    if (section) {
      // Seeing a section twice is refused rather than merged.
      if (started[*section])
        return refuse("The worker repeated a result section.");
      started[*section] = true;
      current = section;
      // Text after the colon is the section's first item; a bare "Checks:" adds none and takes its
      // items from the lines below.
      add_item(key->value);
    } else if (current) {
      // A line with an unrelated key, such as "Tests: 4 passed" under Checks, is kept whole as an
      // item. Lines between the result and the first section are dropped.
      add_item(line);
    }
  }
  for (std::size_t s = 0; s < kSections.size(); ++s) {
    // A heading without items counts as missing, so a worker that changed nothing has to say so.
    if (!started[s] || sections[s].empty())
      return refuse("The worker must include its summary, changes and actual checks.");
  }
  std::vector<std::string>& changes = sections[1];
  // "Changes: None." is a single item that becomes "none" without its dots and empties the list.
  // Beside other items the word stays as an entry.
  if (changes.size() == 1) {
    std::string_view only = changes.front();
    while (!only.empty() && only.back() == '.')
      only.remove_suffix(1);
    if (ascii_lower(only) == "none")
      changes.clear();
  }
  for (std::size_t i = 0; i < sections[0].size(); ++i) {
    if (i)
      out.summary += '\n';
    out.summary += sections[0][i];
  }
  out.changed_files = std::move(changes);
  out.checks = std::move(sections[2]);
  return out;
}

Reading<Control> control(std::string_view text) {
  Reading<std::string> found = block(text, "quorvel-control");
  if (!found)
    return std::unexpected(std::move(found.error()));
  if (!*found)
    return std::nullopt;
  std::optional<Control> read = read_body<Control>(**found, read_control);
  if (!read)
    return refuse("The worker action is invalid. Ask the orchestrator to correct it.");
  // An absent task doesn't equal 0, so only an explicit zero is refused.
  if (read->task == 0u)
    return refuse("Task numbers start at 1.");
  // Other actions pass with or without a task number; this function doesn't demand one.
  if (read->task && (read->action == Action::Pause || read->action == Action::Resume))
    return refuse("Pause and resume apply to the entire task list.");
  return read;
}

// Accepts a table or a JSON block and puts both through `checked`. An error in the table is
// returned before the block is looked for.
Reading<Proposal> proposal(std::string_view text) {
  Reading<Proposal> table = plan::parse(text);
  if (!table)
    return table;
  Reading<std::string> found = block(text, "quorvel-plan");
  if (!found)
    return std::unexpected(std::move(found.error()));
  if (*table && *found)
    return refuse("Return one task list, not both a table and JSON.");
  if (*table)
    return checked(std::move(**table));
  if (!*found)
    return std::nullopt;
  std::optional<Proposal> read = read_body<Proposal>(**found, read_proposal);
  if (!read)
    return refuse("The task list is invalid. Ask the orchestrator to correct it.");
  return checked(std::move(*read));
}

// Checks its own messages first and then makes sure the reply holds nothing else to act on.
// `control` and `proposal` don't look for a recovery block, so the ban on combinations is enforced
// only here.
Reading<std::vector<WorkerMessage>> recovery(std::string_view text) {
  Reading<std::string> found = block(text, "quorvel-recovery");
  if (!found)
    return std::unexpected(std::move(found.error()));
  if (!*found)
    return std::nullopt;
  std::optional<Recovery> read = read_body<Recovery>(**found, read_recovery);
  if (!read)
    return refuse("Invalid worker recovery.");
  if (read->messages.empty())
    return refuse("Specify a worker and recovery instructions.");
  std::set<std::uint64_t> used;
  for (const WorkerMessage& message : read->messages) {
    // `insert` reports false for a number already in the set, which catches a task addressed
    // twice.
    if (message.task == 0 || !used.insert(message.task).second)
      return refuse("Use each one-based task number once.");
    if (utf8::trim(message.message).empty())
      return refuse("Recovery instructions cannot be empty.");
  }
  constexpr std::string_view kCombination =
      "Return recovery instructions, a worker action, or a plan, not a combination.";
  // A malformed worker action also stops the recovery, with that action's own refusal.
  if (Reading<Control> other = control(text); !other)
    return std::unexpected(std::move(other.error()));
  else if (*other)
    return refuse(std::string(kCombination));
  // Covers plans written as a table as well, since `proposal` reads both forms.
  if (Reading<Proposal> other = proposal(text); !other)
    return std::unexpected(std::move(other.error()));
  else if (*other)
    return refuse(std::string(kCombination));
  return std::move(read->messages);
}

}  // namespace quorvel::orchestration

/*
 * Cuts a command's output out of terminal rows and carries such runs inside a message. echo_row
 * finds the row where the command was typed; output takes the rows after it, strips the prompt
 * that follows a finished command, and trims and shortens the rest. attach appends the runs to a
 * message behind kMarker, and split uses the same marker to recover the message and count the
 * runs.
 */
#include "command_runs/command_runs.h"

#include <algorithm>

#include "base/utf8.h"

namespace quorvel::command_runs {

namespace {

bool blank(std::string_view row) {
  return utf8::trim(row).empty();
}

// Leading blanks stay, so indentation survives. The subtraction needs trim to return a view into
// the same text.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty())
    return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The last `count` characters of a text.
std::string_view last_chars(std::string_view text, std::size_t count) {
  const std::size_t total = utf8::length(text);
  if (total <= count)
    return text;
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < total - count; ++skipped)
    utf8::next(text, at);
  return text.substr(at);
}

}  // namespace

std::optional<std::size_t> echo_row(const std::vector<std::string>& rows,
                                    std::string_view command) {
  // One line ending goes, "\n" before "\r" so that "\r\n" is covered. Of a command with several
  // lines only the last is searched for.
  std::string_view last = command;
  if (last.ends_with('\n'))
    last.remove_suffix(1);
  if (last.ends_with('\r'))
    last.remove_suffix(1);
  if (const std::size_t newline = last.rfind('\n'); newline != std::string_view::npos)
    last = last.substr(newline + 1);
  // The row also holds the prompt, so only its end is compared, and 24 characters keep the needle
  // short.
  const std::string_view needle = last_chars(utf8::trim(last), 24);
  if (needle.empty())
    return std::nullopt;
  for (std::size_t i = 0; i < rows.size() && i < 12; ++i)
    if (trim_end(rows[i]).ends_with(needle))
      return i;
  return std::nullopt;
}

std::string output(const std::vector<std::string>& rows, std::string_view command,
                   const std::vector<std::string>& prompt_rows, bool final,
                   const std::optional<std::filesystem::path>& cwd) {
  std::vector<std::string_view> context, out;
  if (const auto echo = echo_row(rows, command)) {
    context.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(*echo));
    out.assign(rows.begin() + static_cast<std::ptrdiff_t>(*echo) + 1, rows.end());
  } else if (rows.size() >= 2) {
    // Without an echo the first row is taken for the command's own and dropped.
    out.assign(rows.begin() + 1, rows.end());
  }

  if (final) {
    // The last row of a finished run is the new prompt's input line. The loop below removes the
    // prompt's upper rows: from "~/app", "$ make", "ok", "~/app", "$ " the context is "~/app", and
    // only "ok" remains.
    if (!out.empty())
      out.pop_back();
    const bool from_context = std::any_of(context.begin(), context.end(),
                                          [](std::string_view row) { return !blank(row); });
    std::vector<std::string_view> compare;
    if (from_context) {
      compare = context;
    } else if (!prompt_rows.empty()) {
      // The last prompt row is left out because its counterpart was just popped.
      compare.assign(prompt_rows.begin(), prompt_rows.end() - 1);
    }
    std::optional<std::string> name;
    if (cwd)
      name = utf8::lossy(cwd->filename().string());
    while (!compare.empty() && !out.empty()) {
      const std::string_view row = compare.back();
      const bool same = trim_end(out.back()) == trim_end(row);
      // Rows seen above this command's echo are enough proof of a prompt. Rows from prompt_rows
      // must also be blank or contain the folder's name, so that equal output is less easily cut.
      const bool trusted = from_context || blank(row) ||
                           (name && !name->empty() && row.find(*name) != std::string_view::npos);
      if (!same || !trusted)
        break;
      out.pop_back();
      compare.pop_back();
    }
  }

  while (!out.empty() && blank(out.front()))
    out.erase(out.begin());
  while (!out.empty() && blank(out.back()))
    out.pop_back();
  std::string text;
  std::size_t first = 0;
  if (out.size() > 200) {
    // Of 250 rows the first 50 are dropped and the marker line says so.
    first = out.size() - 200;
    text = "[" + std::to_string(first) + " earlier lines not shown]\n";
  }
  for (std::size_t i = first; i < out.size(); ++i) {
    if (i > first)
      text += '\n';
    text += trim_end(out[i]);
  }
  return text;
}

std::string attach(std::string_view message, const std::vector<Run>& runs) {
  std::string text(message);
  if (runs.empty())
    return text;
  text += "\n\n";
  text += kMarker;
  for (const auto& run : runs) {
    std::size_t longest = 0, current = 0;
    for (const char c : run.output) {
      current = c == '`' ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    // The fence is one longer than the longest run of backticks in the output, and at least three,
    // so the output cannot close it early.
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    text += "\n\n$ " + run.command + "\n" + fence + "text\n" +
            (blank(run.output) ? std::string("(no output)") : run.output) + "\n" + fence;
  }
  return text;
}

std::pair<std::string, std::size_t> split(std::string_view text) {
  const std::string head = "\n\n" + std::string(kMarker);
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos)
    return {std::string(text), 0};
  std::size_t count = 0;
  // The search starts at the marker, so blocks that look alike in the message itself are not
  // counted.
  for (std::size_t from = at; (from = text.find("\n\n$ ", from)) != std::string_view::npos;
       from += 4)
    ++count;
  return {std::string(text.substr(0, at)), count};
}

}  // namespace quorvel::command_runs

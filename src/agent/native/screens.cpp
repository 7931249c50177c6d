/*
 * Judges what an agent's terminal shows by matching fixed words and box-drawing marks in the
 * screen text. The text is cut into lines, and each provider has its own test for a waiting
 * composer, which input_ready picks. startup_activity looks for menus and notices, mostly near the
 * bottom, and resume_ready joins both answers with a check for signs of running work. Nothing is
 * kept between calls here, so each answer rests on the screen passed in.
 */
#include "agent/native/screens.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "agent/antigravity/integration.h"
#include "base/utf8.h"

namespace quorvel::agent::native {

namespace {

// Lines split at line feeds; a carriage return before one belongs to the separator.
std::vector<std::string_view> lines_of(std::string_view screen) {
  // The views point into `screen` and are valid only while its text lives. The result is never
  // empty: "a\r\nb\n" gives "a", "b" and "".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = screen.find('\n', start);
    std::string_view line =
        screen.substr(start, feed == std::string_view::npos ? feed : feed - start);
    if (feed != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos)
      break;
    start = feed + 1;
  }
  return lines;
}

std::string_view trim_end(std::string_view text) {
  // Trimming both ends and keeping the start gives the end-trimmed text.
  const std::string_view both = utf8::trim(text);
  // Blank text must leave here, since the pointer subtraction below needs a view that lies inside
  // `text`.
  if (both.empty())
    return {};
  const auto begin = static_cast<std::size_t>(both.data() - text.data());
  return text.substr(0, begin + both.size());
}

std::string_view strip_prefixes(std::string_view text,
                                std::initializer_list<std::string_view> marks) {
  // Passes repeat until no mark matches, so the marks may come in any order: numbered_option's set
  // turns "❯❯> 2. No" into " 2. No". A space ends the run, and an empty mark would loop for ever.
  for (bool again = true; again;) {
    again = false;
    for (auto mark : marks) {
      if (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        again = true;
      }
    }
  }
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, so arrows and other multi-byte characters still match afterwards.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool codex_ready(const std::vector<std::string_view>& lines) {
  // The lowest line with the prompt mark decides; lines higher up with the same mark are never
  // reached.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string_view start = utf8::trim_start(lines[i]);
    if (!start.starts_with("›"))
      continue;
    const std::string_view composer = utf8::trim(strip_prefixes(start, {"›"}));
    if (!composer.empty() && !composer.starts_with("Ask Codex "))
      return false;
    // "Ready" counts only from the composer line down, so the same word in the conversation above
    // has no effect.
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (contains(lines[j], "Ready"))
        return true;
    }
    return false;
  }
  return false;
}

bool claude_ready(const std::vector<std::string_view>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!utf8::trim_start(lines[i]).starts_with("❯"))
      continue;
    // The rule directly above tells the composer from other lines that start with this mark. On
    // the first line there is nothing above, so the answer is false.
    return i > 0 && utf8::trim_start(lines[i - 1]).starts_with("─");
  }
  return false;
}

bool grok_ready(const std::vector<std::string_view>& all) {
  std::vector<std::string_view> lines;
  for (auto line : all)
    lines.push_back(utf8::trim(line));
  // Of 40 lines, those from index 28 to 39 stay. Blank lines at the end count towards the 12.
  if (lines.size() > 12)
    lines.erase(lines.begin(), lines.end() - 12);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.starts_with("│"))
      continue;
    if (!utf8::trim_start(strip_prefixes(line, {"│"})).starts_with("❯"))
      continue;
    if (!lines[i - 1].starts_with("╭"))
      continue;
    // The top border must be directly above the prompt line, but the bottom one may be further
    // down, so a composer several lines high passes.
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].starts_with("╰"))
        return true;
    }
  }
  return false;
}

// "12. Text" after any cursor marks: an unsigned decimal (optional "+") before the first ". ".
bool numbered_option(std::string_view text) {
  const std::string_view rest = utf8::trim(strip_prefixes(text, {">", "❯", "›"}));
  const std::size_t dot = rest.find(". ");
  if (dot == std::string_view::npos)
    return false;
  std::string_view number = rest.substr(0, dot);
  // from_chars accepts no plus sign, so it goes first; a lone "+" is then empty and fails.
  if (number.starts_with('+'))
    number.remove_prefix(1);
  if (number.empty())
    return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The digits must fill everything before the ". ": "12" passes, "3a" stops early, and a number
  // too large for 64 bits gives an error.
  return error == std::errc() && end == number.data() + number.size();
}

}  // namespace

std::optional<std::string> unframed(std::string_view line) {
  std::string_view text = utf8::trim(line);
  if (text.starts_with("╭") || text.starts_with("╰"))
    return std::nullopt;
  text = strip_prefixes(text, {"│"});
  // "│ Yes │" gives "Yes", and "│ │" gives an empty string, which callers must keep apart from the
  // none of a border.
  while (text.ends_with("│"))
    text.remove_suffix(std::string_view("│").size());
  return std::string(utf8::trim(text));
}

bool input_ready(Provider provider, std::string_view screen) {
  const auto lines = lines_of(screen);
  switch (provider) {
    case Provider::Codex:
      return codex_ready(lines);
    case Provider::Claude:
      return claude_ready(lines);
    case Provider::Cursor:
      return grok_ready(lines);
    case Provider::Antigravity:
      return antigravity::input_ready(screen);
  }
  return false;
}

std::optional<std::string> startup_activity(Provider provider, std::string_view screen) {
  if (provider == Provider::Cursor &&
      contains(screen, "Do you trust the contents of this directory?") &&
      contains(screen, "Yes, proceed") && contains(screen, "No, quit"))
    return "blocked";
  const auto lines = lines_of(screen);
  if (provider == Provider::Antigravity) {
    const auto trimmed = lines_of(trim_end(screen));
    // Trailing blank rows are cut first, so they don't use up the four lines. The start is clamped
    // because an unsigned subtraction would wrap on a shorter screen.
    for (std::size_t i = trimmed.size() > 4 ? trimmed.size() - 4 : 0; i < trimmed.size(); ++i) {
      const auto line = trimmed[i];
      if (contains(line, "↑/↓ Navigate") ||
          (contains(line, "Navigate") && (contains(line, "Confirm") || contains(line, "diff") ||
                                          contains(line, "Amend") || contains(line, "enter"))))
        return "blocked";
    }
  }
  // The region: the last 24 lines, bottom up, up to a box border; kept top down.
  std::vector<std::string> region;
  const std::size_t first = lines.size() > 24 ? lines.size() - 24 : 0;
  for (std::size_t i = lines.size(); i-- > first;) {
    auto text = unframed(lines[i]);
    if (!text)
      break;
    region.insert(region.begin(), std::move(*text));
  }
  std::size_t numbered = 0;
  bool selected = false;
  for (const auto& line : region) {
    if (!numbered_option(line))
      continue;
    ++numbered;
    if (line.starts_with("›") || line.starts_with("❯") || line.starts_with(">"))
      selected = true;
  }
  // "› 1. Yes" over "2. No" counts two with a cursor and blocks. A numbered list without a cursor
  // mark, as in a reply, does not.
  if (numbered >= 2 && selected)
    return "blocked";

  std::optional<std::size_t> hints;
  for (std::size_t i = region.size(); i-- > 0;) {
    if (!region[i].empty()) {
      hints = i;
      break;
    }
  }
  if (hints) {
    const std::string bottom = lower(region[*hints]);
    // The lowest line with text must name Enter together with Esc or the arrows; only then is a
    // cursor line looked for above it.
    if (*hints > 0 && contains(bottom, "enter") &&
        (contains(bottom, "esc") || contains(bottom, "↓") || contains(bottom, "↑") ||
         contains(bottom, "arrow keys"))) {
      for (std::size_t i = *hints; i-- > 0;) {
        const std::string_view line = region[i];
        if (!line.starts_with("›") && !line.starts_with("❯") && !line.starts_with("▶"))
          continue;
        if (utf8::trim(strip_prefixes(line, {"›", "❯", "▶"})).empty())
          continue;
        // A cursor line right under a rule is taken for the composer, so the search goes on
        // upwards.
        if (i == 0 || !std::string_view(region[i - 1]).starts_with("─"))
          return "blocked";
      }
    }
    if (contains(bottom, "press enter to continue") || contains(bottom, "press enter to confirm"))
      return "blocked";
  }
  if (provider == Provider::Codex) {
    for (const auto& line : region) {
      if (line.starts_with("Updating Codex via") || line.starts_with("==> Updating Codex CLI from"))
        return "updating";
    }
  }
  return std::nullopt;
}

bool resume_ready(Provider provider, std::string_view screen) {
  if (!input_ready(provider, screen) || startup_activity(provider, screen))
    return false;
  if (provider == Provider::Cursor && grok::working(screen))
    return false;
  const auto lines = lines_of(screen);
  // Blank rows at the end count towards these eight lines, unlike in grok::working, which trims
  // them first.
  for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
    if (contains(lines[i], "esc to interrupt") || contains(lines[i], "esc to stop"))
      return false;
  }
  return true;
}

}  // namespace quorvel::agent::native

namespace quorvel::agent::grok {

bool working(std::string_view screen) {
  std::string_view text = screen;
  {
    const std::string_view both = utf8::trim(text);
    text =
        both.empty() ? std::string_view() : text.substr(0, both.data() - text.data() + both.size());
  }
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', start);
    lines.push_back(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed == std::string_view::npos)
      break;
    start = feed + 1;
  }
  for (std::size_t i = lines.size(), seen = 0; i-- > 0 && seen < 8; ++seen) {
    std::string_view line = lines[i];
    if (line.find("Ctrl+c:cancel") != std::string_view::npos)
      return true;
    // Padding after "[stop]" would defeat ends_with, so the line is trimmed at its end first.
    const std::string_view both = utf8::trim(line);
    const std::string_view end =
        both.empty() ? std::string_view() : line.substr(0, both.data() - line.data() + both.size());
    if (end.ends_with("[stop]"))
      return true;
  }
  return false;
}

}  // namespace quorvel::agent::grok

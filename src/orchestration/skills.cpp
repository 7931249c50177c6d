/*
 * Turns a typed skill command into what an agent is sent: the program's own command when one of
 * its folders holds the skill, otherwise an instruction to read a `SKILL.md` followed by the
 * argument. Lookups walk ordered lists of folders, and the first one that holds the skill decides.
 * The rest works in the other direction: it recognises injected skill text in a transcript, and
 * matches text read back from an agent with the text sent, allowing for what each provider changes
 * on the way. Nothing is cached, so a skill installed meanwhile is found by the next call.
 */
#include "orchestration/skills.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/folders.h"
#include "base/utf8.h"
#include "orchestration/install.h"

namespace quorvel::orchestration {

namespace fs = std::filesystem;

// An id is both the word typed after the slash and the name of the folder under a skill root, so a
// changed id has to change in the installed folders too.
const std::array<SkillInfo, 10> SKILLS{{
    {"fennow-guide", "Guide", "Suggests which Fennow skill or workflow to use next."},
    {"fennow-init", "Init",
     "Sets up or refreshes the repository\u2019s Fennow workflow and checks."},
    {"fw-compass", "Compass", "Maps or resumes an uncertain effort that spans several sessions."},
    {"fw-refine", "Refine", "Stress-tests an idea, requirement or plan before you act."},
    {"fw-lab", "Lab", "Prototypes or diagrams an answer to a design question first."},
    {"fw-plan", "Plan", "Turns agreed ideas into an implementation brief or delivery tickets."},
    {"fw-build", "Build", "Implements agreed work, fixes bugs and verifies the result."},
    {"fw-review", "Review", "Reviews changes for correctness, requirements and standards."},
    {"fw-pr", "PR", "Writes the pull request description from the real changes and evidence."},
    {"fw-retro", "Retro", "Looks back at recent sessions for evidence-backed improvements."},
}};

namespace {

// The order is kept by skill_roots and decides which copy of a skill is used when several folders
// have one.
constexpr std::array<std::string_view, 4> kAgentFolders{".agents/skills", ".claude/skills",
                                                        ".codex/skills", ".cursor/skills"};

bool known(std::string_view id) {
  for (const auto& skill : SKILLS)
    if (skill.id == id)
      return true;
  return false;
}

std::string_view prefix(agent::Provider provider) {
  return provider == agent::Provider::Codex ? "$" : "/";
}

// The error_code overload makes a missing or unreadable folder count as "not installed" instead of
// throwing.
bool installed(const fs::path& root, std::string_view id) {
  std::error_code error;
  return fs::is_regular_file(root / id / "SKILL.md", error);
}

// An empty argument adds no trailing space.
std::string with_argument(std::string head, std::string_view argument) {
  if (!argument.empty()) {
    head += ' ';
    head += argument;
  }
  return head;
}

bool same_words(std::string_view a, std::string_view b) {
  return utf8::words(a) == utf8::words(b);
}

// A line that only names a pasted image file, as Claude Code replaces it by a marker.
bool names_image(std::string_view line) {
  std::string_view text = utf8::trim(line);
  // Each end is stripped on its own, so a path with a single or mismatched quote still counts.
  while (!text.empty() && (text.front() == '"' || text.front() == '\''))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\''))
    text.remove_suffix(1);
  std::string lower(text);
  // ASCII lowering is enough, since it only serves the comparison with the ASCII endings below:
  // "/tmp/Shot.PNG" passes.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  // Only a path from the root or the home folder counts, so the line "shot.png" stays text. Spaces
  // within the path do not matter, because just the first character and the ending are looked at.
  if (lower.size() <= 3 || (lower.front() != '/' && lower.front() != '~'))
    return false;
  for (const std::string_view end : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
    if (lower.ends_with(end))
      return true;
  return false;
}

std::string without_image_lines(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  // `<=` lets the loop visit the empty line after a final newline, so "a\n" comes out as "a\n" and
  // not as "a".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return is dropped only before a newline; one at the very end of the text stays.
    if (line.ends_with('\r') && end < text.size())
      line.remove_suffix(1);
    if (!names_image(line)) {
      // The newline goes before every kept line but the first, so a dropped image line leaves no
      // blank line: "/tmp/a.png\nfix this" becomes "fix this".
      if (!first)
        out += '\n';
      out += line;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

// "[Image #12] look" becomes " look", while "[Image #]" and an unclosed "[Image #1" are kept as
// they are.
std::string without_image_markers(std::string_view text) {
  constexpr std::string_view marker = "[Image #";
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t found = text.find(marker, at);
    if (found == std::string_view::npos)
      break;
    std::size_t digits = found + marker.size();
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
      ++digits;
    const bool whole =
        digits > found + marker.size() && digits < text.size() && text[digits] == ']';
    out += text.substr(at, found - at);
    if (whole) {
      at = digits + 1;
    } else {
      // The search resumes right after the copied prefix, so the characters that follow it are
      // copied with the next piece and the loop still moves forward.
      out += marker;
      at = found + marker.size();
    }
  }
  out += text.substr(std::min(at, text.size()));
  return out;
}

}  // namespace

// Leading whitespace is allowed, and the id must match the catalogue exactly, case included.
// "/fw-plan  add login " gives the id "fw-plan" and the argument "add login"; "/tmp/a.png" gives
// nothing.
std::optional<SkillCommand> skill_command(std::string_view text) {
  text = utf8::trim_start(text);
  if (!text.starts_with('/'))
    return std::nullopt;
  text.remove_prefix(1);
  std::size_t at = 0;
  std::size_t word_end = text.size();
  std::size_t rest = text.size();
  while (at < text.size()) {
    const std::size_t before = at;
    // Whole code points are decoded, so whitespace beyond ASCII can end the id too. `before` marks
    // the end of the id and `at` the start of the rest; without whitespace both stay at the end
    // and the argument is empty.
    if (utf8::is_whitespace(utf8::next(text, at))) {
      word_end = before;
      rest = at;
      break;
    }
  }
  const std::string_view word = text.substr(0, word_end);
  if (!known(word))
    return std::nullopt;
  return SkillCommand{std::string(word), std::string(utf8::trim(text.substr(rest)))};
}

std::vector<fs::path> skill_roots(const std::optional<fs::path>& working) {
  std::vector<fs::path> roots;
  if (working)
    for (const auto folder : kAgentFolders)
      roots.push_back(*working / folder);
  // Without a home folder, or without Fennow's own, the list is merely shorter.
  if (const auto home = folders::home())
    for (const auto folder : kAgentFolders)
      roots.push_back(*home / folder);
  if (const auto fennow = install::skills_folder())
    roots.push_back(*fennow);
  return roots;
}

// The first root with the file settles the matter: if that file is empty or unreadable the call
// fails, and later roots are not tried.
Result<std::string> skill_from_roots(std::string_view id, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (!installed(root, id))
      continue;
    // The path goes into a message for another program, so it must not depend on this process's
    // current folder.
    const fs::path file = fs::absolute(root / id / "SKILL.md");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // This catches a failed open. An empty file leaves `in` good and is caught by the next check.
    if (!in && !in.eof())
      return fail(
          Error::from_errno(errno).context(fmt::format("Could not read {}", file.string())));
    // The content is read only for this check; the message carries the path, not the text.
    if (utf8::trim(content.view()).empty())
      return fail(fmt::format("Fennow skill {} is empty: {}", id, file.string()));
    return fmt::format("Use /{}: read {} and its applicable supporting references before acting.",
                       id, file.string());
  }
  return fail(fmt::format(
      "Fennow skill {} is missing. Check automatic setup in Settings \u2192 Agents, then retry "
      "your message.",
      id));
}

Result<std::string> skill_context(std::string_view id, const std::optional<fs::path>& working) {
  return skill_from_roots(id, skill_roots(working));
}

// Unlike skill_roots, this lists only folders for the one provider, so a hit here means its own
// command can be used. A skill found elsewhere has to be handed over as a read instruction.
std::vector<fs::path> native_skill_roots(agent::Provider provider,
                                         const std::optional<fs::path>& working,
                                         const std::optional<fs::path>& home) {
  using agent::Provider;
  std::vector<std::string_view> folders;
  switch (provider) {
    case Provider::Codex:
      folders = {".agents/skills"};
      break;
    case Provider::Cursor:
      folders = {".agents/skills", ".claude/skills", ".cursor/skills"};
      break;
    case Provider::Claude:
      folders = {".claude/skills"};
      break;
    case Provider::Antigravity:
      folders = {".agents/skills"};
      break;
  }
  std::vector<fs::path> roots;
  // The working folder comes first, so a project's copy precedes the one in the home folder.
  // Antigravity gets no home entry here because its home folders have other names and are added
  // below.
  for (const auto& base : {working, provider == Provider::Antigravity ? std::nullopt : home}) {
    if (!base)
      continue;
    for (const auto folder : folders)
      roots.push_back(*base / folder);
  }
  if (provider == Provider::Antigravity && home) {
    for (const std::string_view folder :
         {".gemini/config/skills", ".gemini/antigravity-cli/skills", ".gemini/skills"})
      roots.push_back(*home / folder);
  }
  return roots;
}

Result<std::string> skill_invocation(agent::Provider provider, std::string_view id,
                                     std::string_view argument,
                                     const std::optional<fs::path>& working) {
  const auto native = native_skill_roots(provider, working, folders::home());
  for (const auto& root : native) {
    if (!installed(root, id))
      continue;
    // Only the command is sent, yet the file is read first, so an empty or unreadable `SKILL.md`
    // is reported here. skill_from_roots walks the same list and stops at the same root.
    if (auto checked = skill_from_roots(id, native); !checked)
      return fail(checked.error());
    return native_skill_command(provider, id, argument);
  }
  // Reached when no native folder has the skill. This wider search takes in the other providers'
  // folders and Fennow's: a skill that is only in `.claude/skills` reaches Codex this way.
  auto context = skill_context(id, working);
  if (!context)
    return context;
  return *context + "\n\n" + std::string(argument);
}

// For Codex, "fw-plan" with "add login" gives "$fw-plan add login"; the other providers get
// "/fw-plan add login".
std::string native_skill_command(agent::Provider provider, std::string_view id,
                                 std::string_view argument) {
  return with_argument(std::string(prefix(provider)) + std::string(id), argument);
}

bool is_skill_context(std::string_view text) {
  text = utf8::trim(text);
  // 15 is the length of both tags together, 7 and 8. Checking it first keeps the tags from
  // overlapping and the subtraction below from wrapping around.
  if (text.size() < 15 || !text.starts_with("<skill>") || !text.ends_with("</skill>"))
    return false;
  std::string_view inner = utf8::trim_start(text.substr(7, text.size() - 15));
  if (!inner.starts_with("<name>"))
    return false;
  const std::size_t name_end = inner.find("</name>");
  if (name_end == std::string_view::npos)
    return false;
  const std::string_view name = utf8::trim(inner.substr(6, name_end - 6));
  // The path must follow the name directly, with nothing but whitespace between them. What comes
  // after the path is not examined.
  std::string_view after = utf8::trim_start(inner.substr(name_end + 7));
  if (!after.starts_with("<path>"))
    return false;
  const std::size_t path_end = after.find("</path>");
  if (path_end == std::string_view::npos)
    return false;
  const std::string_view path = utf8::trim(after.substr(6, path_end - 6));
  // Both separators are accepted, so Windows paths pass. The name only has to be non-empty; it is
  // not looked up in the catalogue.
  return !name.empty() && (path.ends_with("/SKILL.md") || path.ends_with("\\SKILL.md"));
}

bool same_native_message(agent::Provider provider, std::string_view sent, std::string_view read) {
  using agent::Provider;
  if (utf8::trim(sent) == utf8::trim(read))
    return true;
  switch (provider) {
    case Provider::Codex:
      return false;
    case Provider::Cursor:
      // Both texts must be catalogue commands before the looser comparison by words applies, so
      // ordinary messages still need an exact match.
      return skill_command(sent) && skill_command(read) && same_words(sent, read);
    case Provider::Antigravity: {
      // The echo may carry a "/plan " in front: "/plan add login" matches a sent "add login".
      const std::string_view echoed = utf8::trim(read);
      return echoed.starts_with("/plan ") && utf8::trim(echoed.substr(6)) == utf8::trim(sent);
    }
    case Provider::Claude: {
      std::string expanded(sent);
      // Tabs may come back as four spaces. The expanded text is kept for the image comparison
      // below.
      if (expanded.find('\t') != std::string::npos) {
        std::string spaced;
        for (const char c : expanded)
          spaced += c == '\t' ? std::string(4, ' ') : std::string(1, c);
        if (utf8::trim(spaced) == utf8::trim(read))
          return true;
        expanded = std::move(spaced);
      }
      // Without a marker in the echo no image was replaced, so the texts really differ.
      if (read.find("[Image #") == std::string_view::npos)
        return false;
      // Image lines go from one side and markers from the other: "/tmp/a.png\nfix this" and
      // "[Image #1] fix this" both reduce to "fix this". Comparing words ignores the space the
      // marker leaves behind.
      return same_words(without_image_lines(expanded), without_image_markers(read));
    }
  }
  return false;
}

}  // namespace quorvel::orchestration

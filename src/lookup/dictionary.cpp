/*
 * Turns a selected word into a short definition, using WordNet's wn program as one source. define
 * checks the selection, asks the Dictionary it is given and passes the raw answer through clean.
 * WordNet::definition produces such an answer by running the program and handing its output to
 * parse_overview. Where there is nothing to show, an empty optional is returned.
 */
#include "lookup/dictionary.h"

#include <vector>

#include "base/utf8.h"
#include "environment/environment.h"
#include "lookup/run.h"

namespace quorvel::lookup {
namespace {

constexpr std::size_t kOutputLimit = 1 << 20;

bool has_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (utf8::is_whitespace(utf8::next(text, at)))
      return true;
  return false;
}

// "1. (42) dog, domestic dog -- (a member of the genus Canis; ...)" gives the gloss.
std::string_view gloss(std::string_view sense) {
  std::size_t dash = sense.find(" -- ");
  if (dash == std::string_view::npos)
    return utf8::trim(sense);
  std::string_view rest = utf8::trim(sense.substr(dash + 4));
  // The size test comes first because front and back must not be called on an empty view.
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')')
    rest = rest.substr(1, rest.size() - 2);
  return rest;
}

}  // namespace

WordNet::WordNet(std::filesystem::path program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::unique_ptr<WordNet> WordNet::find() {
  auto program = environment::find_program("wn");
  if (!program)
    return nullptr;
  return std::make_unique<WordNet>(*program);
}

std::optional<std::string> WordNet::definition(std::string_view word) {
  // `wn` reads its options after the word; a word that reads as one is refused.
  if (word.empty() || word.front() == '-' || has_whitespace(word))
    return std::nullopt;
  auto output = run(program_, {std::string(word), "-over"}, {}, limit_, kOutputLimit);
  if (!output)
    return std::nullopt;
  return parse_overview(*output);
}

std::optional<std::string> parse_overview(std::string_view output) {
  std::string out;
  int sense = 0;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos)
      end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    constexpr std::string_view kOverview = "Overview of ";
    if (line.starts_with(kOverview)) {
      // "Overview of noun dog" leaves "noun dog", of which the part up to the space becomes
      // "noun:". The count restarts for each part of speech.
      std::string_view rest = line.substr(kOverview.size());
      std::string_view part = rest.substr(0, rest.find(' '));
      if (!out.empty())
        out += ' ';
      out += part;
      out += ':';
      sense = 0;
      continue;
    }
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
      ++digits;
    // Sense lines are told by leading digits followed by ". "; headings and blank lines fail this
    // and are skipped.
    if (digits == 0 || !line.substr(digits).starts_with(". "))
      continue;
    out += ' ';
    // The number written is this function's own count, not the one read from the line.
    out += std::to_string(++sense);
    out += ". ";
    out += gloss(line.substr(digits + 2));
  }
  // The count is also 0 when just the last part of speech had no senses, so the text is searched
  // for the ". " that an earlier numbered sense would have left.
  if (sense == 0 && out.find(". ") == std::string::npos)
    return std::nullopt;
  return out;
}

std::string clean(std::string_view definition) {
  std::string out;
  bool in_tag = false, space = false;
  for (std::size_t at = 0; at < definition.size();) {
    std::size_t from = at;
    char32_t c = utf8::next(definition, at);
    if (in_tag) {
      // A "<" that is never closed drops the rest of the definition.
      in_tag = c != '>';
      continue;
    }
    if (c == '<') {
      in_tag = true;
      space = true;
      continue;
    }
    if (utf8::is_whitespace(c)) {
      space = true;
      continue;
    }
    // The space is written only when another character follows, so a run of white space and tags
    // gives one space, and none at either end: "a <b> c" becomes "a c".
    if (space && !out.empty())
      out += ' ';
    space = false;
    out.append(definition.substr(from, at - from));
  }
  std::string trimmed(utf8::trim(out));
  // Counted in characters, not bytes; the added "…" comes on top of the 320.
  if (utf8::length(trimmed) > kDefinitionCharacters)
    trimmed = std::string(utf8::prefix(trimmed, kDefinitionCharacters)) + "…";
  return trimmed;
}

std::optional<std::string> define(std::string_view selection, Dictionary& dictionary) {
  std::string_view word = utf8::trim(selection);
  // Checked before the dictionary is asked, so a long or multi-word selection does not start a
  // look-up.
  if (word.empty() || has_whitespace(word) || utf8::length(word) > kSelectionLimit)
    return std::nullopt;
  auto raw = dictionary.definition(word);
  if (!raw)
    return std::nullopt;
  std::string text = clean(*raw);
  // A definition made up of nothing but markup and white space ends here.
  if (text.empty())
    return std::nullopt;
  return text;
}

}  // namespace quorvel::lookup

/*
 * Builds the look-up panel in two steps: open fills in the definition and identifier, and found
 * adds the code search's places later. The searching flag links them, set when there is an
 * identifier and cleared by found.
 */
#include "lookup/lookup.h"

#include "base/utf8.h"

namespace quorvel::lookup {
namespace {

bool has_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (utf8::is_whitespace(utf8::next(text, at)))
      return true;
  return false;
}

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> identifier(std::string_view selection) {
  std::string_view text = utf8::trim(selection);
  // The limit counts bytes here, whereas define counts characters.
  if (text.empty() || text.size() > kSelectionLimit || has_whitespace(text))
    return std::nullopt;
  // Cuts after the last colon or dot; "value." leaves an empty part, refused below along with
  // single letters and names starting with an underscore.
  std::size_t cut = text.find_last_of(":.");
  std::string_view part = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (part.size() < 2 || !ascii_letter(part.front()))
    return std::nullopt;
  for (char c : part)
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_')
      return std::nullopt;
  return std::string(part);
}

Panel open(std::string_view selection, Dictionary* dictionary) {
  Panel panel{.selection = std::string(selection)};
  // A null dictionary just leaves the definition empty.
  if (dictionary)
    panel.definition = define(selection, *dictionary);
  panel.identifier = identifier(selection);
  panel.searching = panel.identifier.has_value();
  return panel;
}

void found(Panel& panel, std::vector<Place> places) {
  panel.places = std::move(places);
  panel.searching = false;
}

}  // namespace quorvel::lookup

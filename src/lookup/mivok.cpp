/*
 * Asks an external index program where a symbol is defined and turns its JSON reply into places.
 * mivok_places vets the identifier, has run() capture the program's output and hands that to
 * parse_places, which needs only the reply text. A reply that cannot be used gives an empty list
 * and an unsuitable group is skipped, so the caller gets no reason for either.
 */
#include "lookup/mivok.h"

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lookup/run.h"

namespace quorvel::lookup {
namespace {

// 16 MiB. run() drops what comes after it, and JSON cut short normally no longer parses, so an
// oversized reply gives no places.
constexpr std::size_t kReplyLimit = 16 << 20;

// The result points into `value` and lasts only as long as the parsed reply does.
const nlohmann::json* at(const nlohmann::json& value, const char* pointer) {
  try {
    nlohmann::json::json_pointer path(pointer);
    return value.contains(path) ? &value.at(path) : nullptr;
  } catch (const nlohmann::json::exception&) {
    return nullptr;  // a member of the wrong type counts as missing
  }
}

// "L42-L50" gives 42; no digits, or too many, give 1.
std::uint32_t line_of_span(std::string_view span) {
  while (span.starts_with('L'))
    span.remove_prefix(1);
  std::size_t start = 0;
  while (start < span.size() && !(span[start] >= '0' && span[start] <= '9'))
    ++start;
  std::size_t end = start;
  while (end < span.size() && span[end] >= '0' && span[end] <= '9')
    ++end;
  std::uint32_t line = 0;
  auto [ptr, error] = std::from_chars(span.data() + start, span.data() + end, line);
  // "4294967296" does not fit 32 bits: from_chars reports an error and leaves `line` at 0, so 1 is
  // returned instead.
  return start == end || error != std::errc() ? 1 : line;
}

}  // namespace

std::vector<Place> parse_places(std::string_view reply, const std::filesystem::path& root,
                                std::string_view identifier) {
  std::vector<Place> places;
  // The last argument turns exceptions off; broken JSON comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return places;
  auto groups = value.find("groups");
  if (groups == value.end() || !groups->is_array())
    return places;
  for (const nlohmann::json& group : *groups) {
    if (!group.is_object())
      continue;
    const nlohmann::json* name = at(group, "/symbol/name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>() != identifier)
      continue;
    // The group's own path wins. When it is an empty string the symbol's path is not tried, and
    // the group is skipped below.
    const nlohmann::json* path = group.contains("path") && group["path"].is_string()
                                     ? &group["path"]
                                     : at(group, "/symbol/path");
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
      continue;
    const std::string& reported = path->get_ref<const std::string&>();
    std::uint32_t line = 1;
    const nlohmann::json* hit = at(group, "/hits/0/line");
    // A negative, fractional or too large line falls through to the symbol's span, so 4294967296
    // cannot wrap to 0.
    if (hit && hit->is_number_unsigned() &&
        hit->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      line = hit->get<std::uint32_t>();
    } else if (const nlohmann::json* span = at(group, "/symbol/span"); span && span->is_string()) {
      line = line_of_span(span->get_ref<const std::string&>());
    }
    std::filesystem::path full(reported);
    places.push_back(Place{.path = full.is_absolute() ? full : root / full,
                           .label = fmt::format("{}:{}", reported, line),
                           .line = line});
    // Tested after adding, so skipped groups do not use up the limit.
    if (places.size() == kMaxPlaces)
      break;
  }
  return places;
}

std::vector<Place> mivok_places(const std::filesystem::path& program,
                                const std::filesystem::path& root, std::string_view identifier,
                                std::chrono::milliseconds limit) {
  // The symbol goes on the command line as one argument; one that reads as an option is refused.
  if (identifier.empty() || identifier.front() == '-' || !program.is_absolute())
    return {};
  auto reply =
      run(program,
          {"grep", "--fixed", "--json", "--no-refresh", std::string(identifier), root.string()},
          root, limit, kReplyLimit);
  // The exit status is not known here: output of a program that ended with a failure is parsed
  // like any other.
  if (!reply)
    return {};
  return parse_places(*reply, root, identifier);
}

}  // namespace quorvel::lookup

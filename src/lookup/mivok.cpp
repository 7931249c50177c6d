#include "lookup/mivok.h"

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/process.h"
#include "base/stop.h"
#include "environment/environment.h"
#include "lookup/run.h"

namespace quorvel::lookup {
namespace {

constexpr std::size_t kReplyLimit = 16 << 20;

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
  return start == end || error != std::errc() ? 1 : line;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Git's trimmed output on success.
Result<std::string> git(const std::filesystem::path& folder, std::vector<std::string> arguments,
                        const Stop& stop) {
  Result<std::filesystem::path> program = environment::find_program("git");
  if (!program)
    return std::unexpected(std::move(program.error()));
  const std::string what = "git " + arguments.front();
  Result<Ended> ended = run_until({*program, std::move(arguments), folder, {}, 1 << 20}, stop);
  if (!ended)
    return std::unexpected(std::move(ended.error()).context(fmt::format("Could not run {}", what)));
  if (ended->status != 0)
    return fail(fmt::format("{} failed", what));
  return trimmed(ended->out);
}

// Appends "/mivok/" to the exclude file, on a line of its own.
Result<> exclude_index(const std::filesystem::path& file) {
  Result<std::optional<std::string>> read = read_if_exists(file);
  std::string text = read && *read ? std::move(**read) : std::string();
  if (!text.empty() && !text.ends_with('\n'))
    text += '\n';
  text += "/mivok/\n";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return fail(
        Error::from_code(error, fmt::format("Could not create {}", file.parent_path().string())));
  return atomic_write(file, text, {.mode = 0644});
}

}  // namespace

std::vector<Place> parse_places(std::string_view reply, const std::filesystem::path& root,
                                std::string_view identifier) {
  std::vector<Place> places;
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
    const nlohmann::json* path = group.contains("path") && group["path"].is_string()
                                     ? &group["path"]
                                     : at(group, "/symbol/path");
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
      continue;
    const std::string& reported = path->get_ref<const std::string&>();
    std::uint32_t line = 1;
    const nlohmann::json* hit = at(group, "/hits/0/line");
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
  if (!reply)
    return {};
  return parse_places(*reply, root, identifier);
}

Result<> build_index(const std::filesystem::path& program, const std::filesystem::path& folder,
                     const Stop& stop) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(program, error))
    return fail("Mivok is not installed");
  Result<std::string> top = git(folder, {"rev-parse", "--show-toplevel"}, stop);
  if (!top)
    return std::unexpected(std::move(top.error()));
  const std::filesystem::path root = *top;
  if (!git(root, {"check-ignore", "-q", "mivok/"}, stop)) {
    Result<std::string> exclude =
        git(folder, {"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"}, stop);
    if (!exclude)
      return std::unexpected(std::move(exclude.error()));
    if (Result<> written = exclude_index(*exclude); !written)
      return written;
  }
  const Launch mivok{
      program,
      {"build", "--no-gitignore", "--no-ignore", root.string()},
      {},
      process::environment_with({{"PATH", environment::PATH()}, {"DO_NOT_TRACK", "1"}}),
      0};
  Result<Ended> ended = run_until(mivok, stop);
  if (!ended)
    return std::unexpected(std::move(ended.error()).context("Mivok could not be started"));
  if (ended->status != 0)
    return fail(fmt::format("Mivok could not index {}", root.string()));
  return {};
}

}  // namespace quorvel::lookup

/*
 * Keeps the counts of the session logs, stores them as JSON and adds them up into the tables of
 * the usage page. Each log has a record in `files` for the tokens used and one in `mivok` for the
 * tokens saved. `summary` is built from the first map, `saved` and `rates` from the second. The
 * `read` and `write` functions mirror each other, so a member added or renamed in one must change
 * in the other. Sums stop at the largest count instead of wrapping.
 */
#include "token_usage/ledger.h"

#include <ctime>

#include <fmt/format.h>

#include "base/atomic_file.h"

namespace quorvel::token_usage {

namespace fs = std::filesystem;

namespace {

std::optional<std::tm> local_date(std::int64_t time) {
  // Flooring division, so that an instant just before the epoch lands on its own day.
  std::int64_t seconds = time / 1000;
  if (time % 1000 < 0)
    --seconds;
  // Where `time_t` is narrower than 64 bits the value could be cut to another date, so it must
  // survive the conversion unchanged.
  const auto whole = static_cast<std::time_t>(seconds);
  if (static_cast<std::int64_t>(whole) != seconds)
    return std::nullopt;
  std::tm local{};
  // Fails when the year does not fit the `tm` fields. It fills the caller's own buffer, which lets
  // several threads ask at once.
  if (::localtime_r(&whole, &local) == nullptr)
    return std::nullopt;
  return local;
}

// An object whose keys are unique, each value read by `read_entry`.
template <typename V, typename ReadEntry>
Result<> read_unique(json::Value value, std::map<std::string, V>& out, ReadEntry read_entry) {
  // On failure `out` keeps the entries read before the bad one, so callers must not use it then.
  if (!value.is_object())
    return fail(value.error(json::invalid_type(value, "a map")));
  out.clear();
  for (const json::Member member : value.members()) {
    V entry{};
    if (auto done = read_entry(member.value(), entry); !done)
      return done;
    // `emplace` leaves an existing entry alone and reports it, which turns a repeated key into an
    // error at its second place instead of losing counts silently.
    if (!out.emplace(std::string(member.key().string()), std::move(entry)).second)
      return fail(member.key().error(json::duplicate_field(member.key().string())));
  }
  return {};
}

Result<> read_models(json::Value value, std::map<std::string, Tokens>& out) {
  return json::read_unique_keys(value, out);
}

Result<> read_months(json::Value value, Months& out) {
  return read_unique(value, out, read_models);
}

Result<> read_progress_map(json::Value value, std::map<std::string, Progress>& out) {
  return read_unique(value, out,
                     [](json::Value entry, Progress& progress) { return read(entry, progress); });
}

}  // namespace

void Tokens::add(const Tokens& other) {
  input = saturating_add(input, other.input);
  cached = saturating_add(cached, other.cached);
  output = saturating_add(output, other.output);
  reasoning = saturating_add(reasoning, other.reasoning);
}

// `tm` counts years from 1900 and months from 0. Padding with zeros makes the text order of the
// keys the order of the dates for four-digit years.
std::optional<std::string> month_key(std::int64_t time) {
  const auto date = local_date(time);
  if (!date)
    return std::nullopt;
  return fmt::format("{:04}-{:02}", date->tm_year + 1900, date->tm_mon + 1);
}

// The day is that of the local time zone, so one instant may fall on different days on machines in
// different zones.
std::optional<std::string> day_key(std::int64_t time) {
  const auto date = local_date(time);
  if (!date)
    return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", date->tm_year + 1900, date->tm_mon + 1, date->tm_mday);
}

void Progress::add(std::int64_t time, const std::string& model_name, const Tokens& tokens) {
  // Checked before the maps are touched, since looking up a month or model creates its entry.
  if (tokens.empty())
    return;
  const auto month = month_key(time);
  if (!month)
    return;
  months[*month][model_name].add(tokens);
}

Result<Ledger> Ledger::load(const fs::path& path) {
  auto text = read_if_exists(path);
  if (!text)
    return fail(std::move(text.error()));
  // The fresh ledger has `mivok_reading` 0, so the next scan counts as a change and the file gets
  // written.
  if (!*text)
    return Ledger{};
  // The first star opens the result, the second the optional text inside it.
  return json::parse_as<Ledger>(**text);
}

Result<> Ledger::save(const fs::path& path) const {
  if (!path.has_parent_path())
    return fail("Token usage has no folder");
  if (auto made = create_private_folder(path.parent_path()); !made)
    return made;
  // The whole text is made before the file is touched, so a failure here leaves the old ledger in
  // place.
  auto text = json::to_text(*this, json::Style::Compact);
  if (!text)
    return fail(std::move(text.error()));
  return atomic_write(path, *text);
}

Summary Ledger::summary() const {
  Summary out;
  for (const auto& [key, progress] : files) {
    for (const auto& [month, models] : progress.months) {
      // The agent comes from the record, not from the log's key. Logs that share month, agent and
      // model are added together.
      auto& agent = out[month][progress.provider];
      for (const auto& [model, tokens] : models)
        agent[model].add(tokens);
    }
  }
  return out;
}

Saved Ledger::saved() const {
  Saved out;
  for (const auto& [key, progress] : mivok) {
    for (const auto& [day, tokens] : progress.saved) {
      auto& sum = out[day][progress.provider];
      sum = saturating_add(sum, tokens);
    }
  }
  return out;
}

// Sums tokens and cents over all logs of an agent before dividing, so large look-ups weigh more
// than small ones. 30 cents for 100,000 tokens give 0.30 / 100,000 = 0.000003 dollars per token.
Rates Ledger::rates() const {
  struct Priced {
    std::uint64_t tokens = 0;
    std::uint64_t cents = 0;
  };
  std::map<agent::Provider, Priced> priced;
  for (const auto& [key, progress] : mivok) {
    auto& sum = priced[progress.provider];
    sum.tokens = saturating_add(sum.tokens, progress.priced_tokens);
    sum.cents = saturating_add(sum.cents, progress.priced_cents);
  }
  Rates out;
  for (const auto& [provider, sum] : priced) {
    // An agent without priced tokens gets no rate, which also avoids dividing by zero.
    if (sum.tokens > 0)
      out[provider] = static_cast<double>(sum.cents) / 100.0 / static_cast<double>(sum.tokens);
  }
  return out;
}

Result<> read(json::Value value, Tokens& out) {
  // Starts from zeros, so nothing from an earlier use of `out` survives in members that the text
  // lacks.
  out = Tokens{};
  return json::ObjectReader("Tokens")
      .optional("input", out.input)
      .optional("cached", out.cached)
      .optional("output", out.output)
      .optional("reasoning", out.reasoning)
      .read_from(value);
}

Result<> read(json::Value value, Progress& out) {
  // `write` leaves out empty savings and zero prices, and the fresh record supplies those values
  // again.
  out = Progress{};
  return json::ObjectReader("Progress")
      .optional("provider", out.provider)
      .optional("size", out.size)
      .optional("modified", out.modified)
      .optional("offset", out.offset)
      .optional("model", out.model)
      .optional("total", out.total)
      .optional("copied_until", out.copied_until)
      .optional("message", out.message)
      .optional_with("months",
                     [&out](json::Value months) { return read_months(months, out.months); })
      .optional_with("saved",
                     [&out](json::Value saved) { return json::read_unique_keys(saved, out.saved); })
      .optional("priced_tokens", out.priced_tokens)
      .optional("priced_cents", out.priced_cents)
      .read_from(value);
}

Result<> read(json::Value value, Ledger& out) {
  // A ledger without `mivok_reading` keeps 0 there, which makes the next scan drop and recount
  // `mivok`.
  out = Ledger{};
  return json::ObjectReader("Ledger")
      .optional_with("files",
                     [&out](json::Value files) { return read_progress_map(files, out.files); })
      .optional_with("mivok",
                     [&out](json::Value mivok) { return read_progress_map(mivok, out.mivok); })
      .optional("mivok_reading", out.mivok_reading)
      .read_from(value);
}

void write(json::Writer& out, const Tokens& tokens) {
  out.begin_object();
  out.member("input", tokens.input);
  out.member("cached", tokens.cached);
  out.member("output", tokens.output);
  out.member("reasoning", tokens.reasoning);
  out.end_object();
}

void write(json::Writer& out, const Progress& progress) {
  out.begin_object();
  out.member("provider", progress.provider);
  out.member("size", progress.size);
  out.member("modified", progress.modified);
  out.member("offset", progress.offset);
  out.member("model", progress.model);
  out.member("total", progress.total);
  out.member("copied_until", progress.copied_until);
  out.member("message", progress.message);
  out.member("months", progress.months);
  // The token pass never fills these last three members, so leaving them out keeps the records in
  // `files` short.
  if (!progress.saved.empty())
    out.member("saved", progress.saved);
  if (progress.priced_tokens != 0)
    out.member("priced_tokens", progress.priced_tokens);
  // Tested apart from the tokens, because a tiny price can round to 0 cents while its tokens are
  // counted.
  if (progress.priced_cents != 0)
    out.member("priced_cents", progress.priced_cents);
  out.end_object();
}

void write(json::Writer& out, const Ledger& ledger) {
  out.begin_object();
  out.member("files", ledger.files);
  out.member("mivok", ledger.mivok);
  out.member("mivok_reading", ledger.mivok_reading);
  out.end_object();
}

}  // namespace quorvel::token_usage

/*
 * Builds the command line of a Claude Code run and turns the catalogues that Claude Code and Grok
 * Build send into Model records. The argument side reads a SavedSession and gives back plain
 * strings. The catalogue side reads JSON through the tolerant helpers of fields.h, so a missing or
 * mistyped member costs one entry or one property, and a catalogue without a list gives an empty
 * vector. Both catalogue readers keep the order of the list and skip an entry that lacks a string
 * id or display name. No state is kept between calls.
 */
#include "agent/cli/command_line.h"

#include <algorithm>

#include "agent/cli/fields.h"

namespace quorvel::agent::cli {

// ReadOnly and Plan share one value, so the mode can't be read back from the result. The views
// point at string literals and stay valid for the whole run.
std::string_view claude_mode(Permissions mode) {
  switch (mode) {
    case Permissions::ReadOnly:
    case Permissions::Plan:
      return "plan";
    case Permissions::Ask:
      return "manual";
    case Permissions::AutoReview:
      return "auto";
    case Permissions::FullAccess:
      return "bypassPermissions";
    case Permissions::AcceptEdits:
      return "acceptEdits";
    case Permissions::DontAsk:
      return "dontAsk";
  }
  // Reached only by a value that no case names; it is treated like Ask.
  return "manual";
}

std::vector<std::string> claude_args(const SavedSession& session, std::string_view id,
                                     bool resume) {
  std::vector<std::string> args = {"--print",
                                   "--input-format",
                                   "stream-json",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--permission-mode",
                                   std::string(claude_mode(session.permissions)),
                                   "--permission-prompt-tool",
                                   "stdio"};
  // The id is joined to its flag too: "abc" gives "--resume=abc" when resuming and
  // "--session-id=abc" when starting.
  args.push_back((resume ? "--resume=" : "--session-id=") + std::string(id));
  // An empty model or effort adds no flag at all.
  if (!session.model.empty())
    args.push_back("--model=" + session.model);
  if (!session.effort.empty())
    args.push_back("--effort=" + session.effort);
  // The settings travel as JSON text in an argument of their own, for example {"fastMode":true}.
  // The member is written when fast mode is off as well, as false.
  json::Dynamic settings = json::Dynamic::object();
  settings["fastMode"] = session.fast;
  args.push_back("--settings");
  args.push_back(settings.dump());
  // Started only for its catalogue or a check, Claude Code gets no tools.
  if (!session.cwd) {
    args.push_back("--tools");
    // This empty string is the value of --tools; without it the flag would end the list with
    // nothing after it.
    args.emplace_back();
  }
  return args;
}

std::vector<Model> claude_models(const json::Dynamic& answer) {
  std::vector<Model> models;
  const auto& list = field(answer, "models");
  if (!list.is_array())
    return models;
  for (const auto& entry : list) {
    const auto& value = field(entry, "value");
    const auto& name = field(entry, "displayName");
    if (!value.is_string() || !name.is_string())
      continue;
    Model model;
    model.model = value.get<std::string>();
    model.display_name = name.get<std::string>();
    model.description = text_or(field(entry, "description"));
    if (const auto& levels = field(entry, "supportedEffortLevels"); levels.is_array()) {
      for (const auto& level : levels) {
        if (level.is_string())
          model.supported_reasoning_efforts.push_back(
              {.reasoning_effort = level.get<std::string>()});
      }
    }
    // "medium" wins wherever it is offered, otherwise the first level does: low, medium, high
    // gives "medium", and high, max gives "high". With no levels the field keeps its initial
    // value. This reference points into `model`, so it must not be used after the move below.
    const auto& efforts = model.supported_reasoning_efforts;
    if (std::any_of(efforts.begin(), efforts.end(),
                    [](const Effort& effort) { return effort.reasoning_effort == "medium"; }))
      model.default_reasoning_effort = "medium";
    else if (!efforts.empty())
      model.default_reasoning_effort = efforts.front().reasoning_effort;
    // Claude Code's list carries no separate mark for this: the default is the entry whose value
    // is the word "default".
    model.is_default = model.model == "default";
    model.supports_fast_mode = is_true(field(entry, "supportsFastMode"));
    models.push_back(std::move(model));
  }
  return models;
}

namespace {

// 200000 reads "200k", 2000000 "2m"; thousands are cut, not rounded.
std::string context_label(std::uint64_t tokens) {
  // Only whole millions take the "m": 1000000 gives "1m", but 1500000 gives "1500k".
  if (tokens >= 1'000'000 && tokens % 1'000'000 == 0)
    return std::to_string(tokens / 1'000'000) + "m";
  return std::to_string(tokens / 1'000) + "k";
}

}  // namespace

// The catalogue sits one level deeper than in claude_models: the outer "models" object holds both
// the list and the id of the current model, while most details of an entry are under its "_meta".
std::vector<Model> grok_models(const json::Dynamic& answer) {
  std::vector<Model> models;
  const auto& catalogue = field(answer, "models");
  const auto& available = field(catalogue, "availableModels");
  if (!available.is_array())
    return models;
  const auto current = catalogue.find("currentModelId");
  for (const auto& entry : available) {
    const auto& id = field(entry, "modelId");
    const auto& name = field(entry, "name");
    if (!id.is_string() || !name.is_string())
      continue;
    const auto& meta = field(entry, "_meta");
    Model model;
    model.model = id.get<std::string>();
    model.display_name = name.get<std::string>();
    model.description = text_or(field(entry, "description"));
    const auto& efforts = field(meta, "reasoningEfforts");
    if (efforts.is_array()) {
      for (const auto& effort : efforts) {
        if (const auto& value = field(effort, "value"); value.is_string())
          model.supported_reasoning_efforts.push_back(
              {.reasoning_effort = value.get<std::string>()});
      }
    }
    // A non-empty result means that `efforts` is an array, so the search below runs over its
    // entries. The first entry marked as default decides; if none is marked, or its value is not a
    // string, the model's own "reasoningEffort" is taken, or empty text when that is no string.
    if (!model.supported_reasoning_efforts.empty()) {
      const auto marked = std::find_if(efforts.begin(), efforts.end(), [](const auto& effort) {
        return is_true(field(effort, "default"));
      });
      if (marked != efforts.end() && field(*marked, "value").is_string())
        model.default_reasoning_effort = field(*marked, "value").get<std::string>();
      else
        model.default_reasoning_effort = text_or(field(meta, "reasoningEffort"));
    }
    // `id` is known to be a string, so a missing, null or numeric current id marks no model as
    // default.
    model.is_default = current != catalogue.end() && *current == id;
    if (const auto& options = field(meta, "modelOptions"); options.is_array()) {
      model.supports_fast_mode =
          std::any_of(options.begin(), options.end(),
                      [](const auto& option) { return field(option, "id") == "fast"; });
    }
    if (const auto& windows = field(meta, "contextWindows"); windows.is_array()) {
      for (const auto& window : windows) {
        // Negative numbers must be left out before the unsigned read below: -1 would wrap to
        // 18446744073709551615 and be labelled "18446744073709551k". Fractions and other types are
        // skipped too.
        const bool whole = window.is_number_unsigned() ||
                           (window.is_number_integer() && window.get<std::int64_t>() >= 0);
        if (whole)
          model.context_windows.push_back(context_label(window.get<std::uint64_t>()));
      }
    }
    models.push_back(std::move(model));
  }
  return models;
}

}  // namespace quorvel::agent::cli

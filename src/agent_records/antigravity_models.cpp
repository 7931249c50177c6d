/*
 * Turns a plain text model listing into model records, folding ids that differ in their effort
 * suffix alone into one entry. `models` cuts the output into lines, lets `variant` split each id,
 * and then either starts an entry or adds the effort to the one already there. Lines without a tab
 * are skipped.
 */
#include "agent_records/antigravity_models.h"

#include "base/utf8.h"

namespace quorvel::agent::antigravity {

std::optional<std::pair<std::string, std::string>> variant(std::string_view id) {
  const auto dash = id.rfind('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const auto effort = id.substr(dash + 1);
  // Compares the whole last piece: "m-1-xhigh" gives "m-1" and "xhigh", not "high"; "m-1" gives
  // nothing, as "1" is no effort.
  for (std::string_view known : {"low", "medium", "high", "xhigh", "max"}) {
    if (effort == known)
      return std::pair{std::string(id.substr(0, dash)), std::string(effort)};
  }
  return std::nullopt;
}

std::vector<Model> models(std::string_view output) {
  std::vector<Model> out;
  while (!output.empty()) {
    const auto feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    output = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = utf8::trim(line);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos)
      continue;
    const std::string_view id = line.substr(0, tab);
    std::string_view display = line.substr(tab + 1);
    std::string model(id);
    std::optional<std::string> effort;
    if (auto split = variant(id)) {
      model = std::move(split->first);
      effort = std::move(split->second);
      // A variant's last bracket is cut, so "M One (High)" becomes "M One"; the name of an id
      // without effort keeps its brackets.
      if (const auto bracket = display.rfind(" ("); bracket != std::string_view::npos)
        display = display.substr(0, bracket);
    }
    auto known = std::find_if(out.begin(), out.end(),
                              [&](const Model& entry) { return entry.model == model; });
    if (known != out.end()) {
      // Later lines add efforts alone; display name and default effort stay those of the first
      // line.
      auto& efforts = known->supported_reasoning_efforts;
      if (effort && std::none_of(efforts.begin(), efforts.end(), [&](const Effort& entry) {
            return entry.reasoning_effort == *effort;
          })) {
        efforts.push_back(Effort{.reasoning_effort = *effort});
      }
      continue;
    }
    Model entry{.model = std::move(model), .display_name = std::string(display)};
    if (effort) {
      entry.default_reasoning_effort = *effort;
      entry.supported_reasoning_efforts.push_back(Effort{.reasoning_effort = *effort});
    }
    entry.is_default = out.empty();
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quorvel::agent::antigravity

/*
 * Reads, writes and queries the records of a provider's model catalogue. Each read overload resets
 * its output before an ObjectReader fills it, so a reused object keeps nothing from an earlier
 * read, and the write overloads emit the same keys. The model record nests the effort and tier
 * records. model_list_params builds the request for one page of the catalogue.
 */
#include "agent_records/model.h"

namespace quorvel::agent {

bool Model::supports_fast() const {
  if (supports_fast_mode)
    return true;
  // The id must match exactly; a tier named "Priority" would not count.
  for (const auto& tier : service_tiers) {
    if (tier.id == "priority")
      return true;
  }
  return false;
}

// The comparison is exact, and an empty list also yields the default: with "low" and "high"
// offered and "low" as default, "max" gives "low". The result refers into this model, so it must
// not outlive the model or a change to its strings.
const std::string& Model::effort(std::string_view requested) const {
  for (const auto& offered : supported_reasoning_efforts) {
    if (offered.reasoning_effort == requested)
      return offered.reasoning_effort;
  }
  return default_reasoning_effort;
}

Result<> read(json::Value value, Effort& out) {
  out = Effort{};
  // The order of these calls is part of the format, since positional() also accepts an array of
  // the fields in this order.
  return json::ObjectReader("Effort")
      .required("reasoningEffort", out.reasoning_effort)
      .required("description", out.description)
      .positional()
      .read_from(value);
}

Result<> read(json::Value value, ServiceTier& out) {
  out = ServiceTier{};
  return json::ObjectReader("ServiceTier").required("id", out.id).positional().read_from(value);
}

Result<> read(json::Value value, Model& out) {
  out = Model{};
  return json::ObjectReader("Model")
      .required("model", out.model)
      .required("displayName", out.display_name)
      .required("description", out.description)
      .required("defaultReasoningEffort", out.default_reasoning_effort)
      .required("supportedReasoningEfforts", out.supported_reasoning_efforts)
      .optional("isDefault", out.is_default)
      .optional("supportsFastMode", out.supports_fast_mode)
      .optional("serviceTiers", out.service_tiers)
      .optional("contextWindows", out.context_windows)
      .positional()
      .read_from(value);
}

void write(json::Writer& out, const Effort& effort) {
  out.begin_object();
  out.member("reasoningEffort", effort.reasoning_effort);
  out.member("description", effort.description);
  out.end_object();
}

void write(json::Writer& out, const ServiceTier& tier) {
  out.begin_object();
  out.member("id", tier.id);
  out.end_object();
}

void write(json::Writer& out, const Model& model) {
  out.begin_object();
  out.member("model", model.model);
  out.member("displayName", model.display_name);
  out.member("description", model.description);
  out.member("defaultReasoningEffort", model.default_reasoning_effort);
  out.member("supportedReasoningEfforts", model.supported_reasoning_efforts);
  out.member("isDefault", model.is_default);
  out.member("supportsFastMode", model.supports_fast_mode);
  out.member("serviceTiers", model.service_tiers);
  out.member("contextWindows", model.context_windows);
  out.end_object();
}

json::Dynamic model_list_params(const json::Dynamic* cursor) {
  json::Dynamic params = json::Dynamic::object();
  params["limit"] = 100;
  params["includeHidden"] = false;
  // The first page carries no "cursor" key at all, rather than a null one.
  if (cursor)
    params["cursor"] = *cursor;
  return params;
}

}  // namespace quorvel::agent

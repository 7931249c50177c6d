#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent {

// One reasoning effort a model offers.
struct Effort {
  std::string reasoning_effort;
  std::string description;
  bool operator==(const Effort&) const = default;
};

struct ServiceTier {
  std::string id;
  bool operator==(const ServiceTier&) const = default;
};

// One model of a provider's catalogue; its JSON keys mirror the agent protocol (camelCase).
struct Model {
  std::string model;
  std::string display_name;
  std::string description;
  std::string default_reasoning_effort;
  std::vector<Effort> supported_reasoning_efforts;
  bool is_default = false;
  bool supports_fast_mode = false;
  std::vector<ServiceTier> service_tiers;
  std::vector<std::string> context_windows;

  // Fast mode, or a "priority" service tier.
  bool supports_fast() const;
  // The requested effort when the model offers it, else its default effort.
  const std::string& effort(std::string_view requested) const;
  bool operator==(const Model&) const = default;
};

Result<> read(json::Value value, Effort& out);
Result<> read(json::Value value, ServiceTier& out);
Result<> read(json::Value value, Model& out);
void write(json::Writer& out, const Effort& effort);
void write(json::Writer& out, const ServiceTier& tier);
void write(json::Writer& out, const Model& model);

// The params of a "model/list" request for one page of the catalogue, after `cursor` if given.
json::Dynamic model_list_params(const json::Dynamic* cursor = nullptr);

}  // namespace quorvel::agent

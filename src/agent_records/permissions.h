#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "agent_records/provider.h"
#include "json/read.h"

namespace quorvel::agent {

// The permission mode of an agent session; each provider accepts some of them.
enum class Permissions : std::uint8_t {
  ReadOnly,
  Ask,
  AutoReview,
  FullAccess,
  AcceptEdits,
  Plan,
  DontAsk,
};

// The label a provider shows for a mode ("Plan" for Claude's read-only).
std::string_view name(Permissions mode, Provider provider);
// Whether the provider accepts the mode.
bool supported(Permissions mode, Provider provider);
// The modes a provider's picker offers, in its order. Grok Build's list offers two modes that it
// does not accept; choosing them changes nothing.
std::span<const Permissions> permission_list(Provider provider);

}  // namespace quorvel::agent

template <>
struct quorvel::json::Enum<quorvel::agent::Permissions> {
  static constexpr std::string_view type = "Permissions";
  static constexpr std::array<std::string_view, 7> names = {
      "readOnly", "ask", "autoReview", "fullAccess", "acceptEdits", "plan", "dontAsk"};
  static constexpr bool one_key_form = true;
};

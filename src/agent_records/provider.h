#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/read.h"

namespace quorvel::agent {

// The agents. The order is significant: maps keyed by provider are written in it.
enum class Provider : std::uint8_t { Codex, Cursor, Claude, Antigravity };

inline constexpr std::array<Provider, 4> kProviders = {Provider::Codex, Provider::Cursor,
                                                       Provider::Claude, Provider::Antigravity};

// The name shown to the user ("Grok Build" for Cursor).
std::string_view display_name(Provider provider);

}  // namespace quorvel::agent

template <>
struct quorvel::json::Enum<quorvel::agent::Provider> {
  static constexpr std::string_view type = "Provider";
  static constexpr std::array<std::string_view, 4> names = {"Codex", "Cursor", "Claude",
                                                            "Antigravity"};
  static constexpr bool one_key_form = true;
};

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent_records/provider.h"

// Judgements on the visible text of an agent's terminal: plain functions of the provider and the
// screen, which never fail. Any thread.
namespace quorvel::agent::native {

// The composer is empty and the interface waits for typing.
bool input_ready(Provider provider, std::string_view screen);
// A restarted agent can take its first message.
bool resume_ready(Provider provider, std::string_view screen);
// "blocked" for a start-up screen or menu that needs the user, "updating" while Codex updates
// itself, none otherwise.
std::optional<std::string> startup_activity(Provider provider, std::string_view screen);
// The text of a line inside a box frame; none at the frame's top or bottom border.
std::optional<std::string> unframed(std::string_view line);

}  // namespace quorvel::agent::native

namespace quorvel::agent::grok {

// Grok Build shows that it is working.
bool working(std::string_view screen);

}  // namespace quorvel::agent::grok

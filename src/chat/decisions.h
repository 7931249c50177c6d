#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chat/chats.h"

// The decision a chat waits on the user for, as the inbox and the chat rows show it.
namespace quorvel::chat {

// The decision waiting for the user in one chat.
struct Decision {
  std::string prompt;
  std::optional<std::int64_t> since;  // milliseconds since the Unix epoch
  bool plan = false;                  // opening it shows the Tasks view

  // How long it has waited at `now` (milliseconds): "Just now", "5m waiting", "2h waiting",
  // "3d waiting"; none without a time.
  std::optional<std::string> waiting(std::int64_t now) const;
  bool operator==(const Decision&) const = default;
};

// What the chat waits on the user for, when it needs the user: its front request, its agent's
// state, its notice or connection error, its plan, its worker's task or an unconfirmed message.
// `has_tab` tells whether a chat's tab is in any workspace. Main thread only.
std::optional<Decision> decision(std::uint64_t chat, const Chats& chats,
                                 const std::function<bool(std::uint64_t)>& has_tab);

}  // namespace quorvel::chat

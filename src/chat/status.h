#pragma once

#include <cstdint>
#include <string_view>

// Kept free of Qt so that the sidebar's list rules, which are plain data, can use it.
namespace quorvel::chat {

// The status shown on rows, cards and badges.
enum class AgentStatus : std::uint8_t {
  Ready = 0,
  Running = 1,
  NeedsYou = 2,
  Replied = 3,
  Done = 4,
  Closed = 5,
  Offline = 6,
  Archived = 7,
};

// "Ready", "Running", "Needs You", "Replied", "Done", "Closed", "Offline", "Archived".
constexpr std::string_view label(AgentStatus status) {
  switch (status) {
    case AgentStatus::Ready:
      return "Ready";
    case AgentStatus::Running:
      return "Running";
    case AgentStatus::NeedsYou:
      return "Needs You";
    case AgentStatus::Replied:
      return "Replied";
    case AgentStatus::Done:
      return "Done";
    case AgentStatus::Closed:
      return "Closed";
    case AgentStatus::Offline:
      return "Offline";
    case AgentStatus::Archived:
      return "Archived";
  }
  return {};
}

}  // namespace quorvel::chat

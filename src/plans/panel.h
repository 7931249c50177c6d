#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plans/plans.h"

// What the Tasks panel shows of the plan the user is looking at, rebuilt every frame from the
// records. Main thread only.
namespace quorvel::plans {

// What a button of the panel does.
enum class Click : std::uint8_t {
  Approve,
  RejectAll,
  Pause,
  StopAll,
  ArchiveAll,
  ArchiveOrchestrator,
  Revise,
  ToggleDetails,
  RejectTask,
  OpenWorker,
  StopTask,
  DoneWorker,
  ArchiveWorker,
};

struct Button {
  std::string id;  // keyed buttons add their task position
  std::string label;
  std::string tooltip;
  bool primary = false;
  bool enabled = true;
  Click click = Click::Approve;
  bool operator==(const Button&) const = default;
};

struct Row {
  std::size_t position = 0;
  std::string header;  // "1. Title"
  std::string title;
  std::string status;  // "Queued · Independent"
  std::string label;   // the header's accessible label
  bool attention = false;
  bool expanded = false;
  std::optional<std::uint64_t> worker;
  std::vector<Button> buttons;
  std::optional<std::string> blocker;
  std::optional<std::string> result;
  std::vector<std::string> details;  // changes, checks, the worker's notice or problem
  std::optional<std::string> problem;
  std::string instructions;
  bool operator==(const Row&) const = default;
};

struct Earlier {
  std::string text;
  std::string tooltip;
  bool operator==(const Earlier&) const = default;
};

struct Panel {
  // No coordinator in view: the one line the panel shows.
  std::optional<std::string> hint;
  std::optional<std::uint64_t> coordinator;
  std::string heading;
  std::vector<Button> buttons;
  std::optional<std::string> describe;  // "Describe the outcome in chat to propose tasks."
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<std::string> review;
  std::optional<std::string> goal;
  std::optional<std::string> empty;
  std::vector<Row> rows;
  std::vector<Earlier> earlier;
  bool operator==(const Panel&) const = default;
};

using Expanded = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// `can_archive`: whether the coordinator may be archived now.
Panel panel(const Plans& plans, Window& window, const Expanded& expanded, bool can_archive);

}  // namespace quorvel::plans

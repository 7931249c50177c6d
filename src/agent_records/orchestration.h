#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

// The records of an orchestration, kept inside the coordinator's and the workers' saved chats.
// Main thread only, like the saved chats that hold them.

namespace quorvel::orchestration {

enum class Status : std::uint8_t { Pending, Running, NeedsYou, Completed, Cancelled, Superseded };
enum class Skill : std::uint8_t { Build, Review, Refine, Lab };
enum class Outcome : std::uint8_t { Completed, Blocked };
// A retirement of a worker chat that a control asked for.
enum class Retirement : std::uint8_t { Done, Archive };
// The action of a control block; never stored.
enum class Action : std::uint8_t { Stop, Pause, Resume, Done, Archive };

// How a status is shown to users and agents: "Queued", "Working", "Needs you", ...
std::string_view label(Status status);

// What a worker is given; also one task of a proposal.
struct Assignment {
  std::string title;
  std::string instructions;
  Skill skill = Skill::Build;
  // One-based numbers of the prerequisite tasks. None: every earlier task; empty: independent.
  std::optional<std::vector<std::size_t>> depends_on;
  // The task table's estimate; never saved. `propose` keeps it in `Task::minutes`.
  std::optional<std::uint32_t> minutes;
  bool operator==(const Assignment&) const = default;
};

// A worker's result.
struct Report {
  Outcome status = Outcome::Completed;
  std::string summary;
  std::vector<std::string> changed_files;
  std::vector<std::string> checks;
  bool operator==(const Report&) const = default;
};

struct Task {
  Assignment assignment;
  std::optional<std::uint64_t> worker;  // the worker chat, once dispatched
  Status status = Status::Pending;
  std::optional<Report> result;
  std::optional<Retirement> retirement;
  bool archived = false;
  bool blocker_notified = false;
  std::optional<std::uint32_t> minutes;
  bool operator==(const Task&) const = default;
};

// A proposed plan, read from a plan block or a task table.
struct Proposal {
  std::string goal;
  std::vector<Assignment> tasks;
  bool operator==(const Proposal&) const = default;
};

// The coordinator's plan. The rules take positions inside `tasks` (zero-based) and must only
// be given positions of existing tasks.
struct Orchestrator {
  std::string goal;
  std::vector<Task> tasks;
  std::vector<Task> previous;
  bool approved = false;
  bool paused = false;
  bool summary_sent = false;
  std::optional<std::string> last_message;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  bool archive_requested = false;

  // Positions of the task's prerequisites, in stored order. An entry that names no earlier
  // task gives a position not below `index`, which is never satisfied.
  std::vector<std::size_t> dependencies(std::size_t index) const;
  // Every prerequisite is Completed.
  bool dependencies_ready(std::size_t index) const;
  // A direct or indirect earlier prerequisite is Cancelled, so the task can never start.
  bool dependency_cancelled(std::size_t index) const;
  // Installs a new proposed plan in place of the current tasks.
  void propose(Proposal proposal);

  bool operator==(const Orchestrator&) const = default;
};

// The link from a worker chat to its coordinator.
struct Worker {
  std::uint64_t parent = 0;
  Skill skill = Skill::Build;
  std::optional<std::string> last_message;
  bool operator==(const Worker&) const = default;
};

// Unknown keys are skipped in Orchestrator, Task and Worker and refused in Assignment and
// Report; a missing optional key reads as its default.
Result<> read(json::Value value, Assignment& out);
Result<> read(json::Value value, Report& out);
// The same records as agents write them in their blocks, where an array of the fields in order
// stands for the object.
Result<> read_block(json::Value value, Assignment& out);
Result<> read_block(json::Value value, Report& out);
Result<> read(json::Value value, Task& out);
Result<> read(json::Value value, Orchestrator& out);
Result<> read(json::Value value, Worker& out);

// Keys in declared order; none is written as null, except `Task::minutes` and
// `Assignment::depends_on`, which are left out, and `Assignment::minutes`, never written.
void write(json::Writer& out, const Assignment& assignment);
void write(json::Writer& out, const Report& report);
void write(json::Writer& out, const Task& task);
void write(json::Writer& out, const Orchestrator& orchestrator);
void write(json::Writer& out, const Worker& worker);

}  // namespace quorvel::orchestration

namespace quorvel::json {

template <>
struct Enum<orchestration::Status> {
  static constexpr std::string_view type = "Status";
  static constexpr std::array<std::string_view, 6> names = {"Pending",   "Running",   "NeedsYou",
                                                            "Completed", "Cancelled", "Superseded"};
};

template <>
struct Enum<orchestration::Skill> {
  static constexpr std::string_view type = "Skill";
  static constexpr std::array<std::string_view, 4> names = {"fw-build", "fw-review", "fw-refine",
                                                            "fw-lab"};
};

template <>
struct Enum<orchestration::Outcome> {
  static constexpr std::string_view type = "Outcome";
  static constexpr std::array<std::string_view, 2> names = {"completed", "blocked"};
};

template <>
struct Enum<orchestration::Retirement> {
  static constexpr std::string_view type = "Retirement";
  static constexpr std::array<std::string_view, 2> names = {"Done", "Archive"};
};

template <>
struct Enum<orchestration::Action> {
  static constexpr std::string_view type = "Action";
  static constexpr std::array<std::string_view, 5> names = {"stop", "pause", "resume", "done",
                                                            "archive"};
};

}  // namespace quorvel::json

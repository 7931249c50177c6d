#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_runs/watch.h"

namespace quorvel::app {
class Quorvel;
}
namespace quorvel::app::chat {
struct Chat;
}

namespace quorvel::app::chat::controls_ui {

// The run in progress of one chat; never persisted.
struct CommandRun {
  using Clock = std::chrono::steady_clock;
  std::string id;
  std::string command;
  std::vector<std::string> prompt_rows;
  std::vector<std::string> screen;
  std::optional<std::string> cwd;
  Clock::time_point started;
  Clock::time_point changed;
  std::uint64_t terminal = 0;
  std::optional<command_runs::Watch> watcher;
  std::uint64_t recorded = 0;
  std::uint32_t idle_reports = 0;
  bool busy_seen = false;
  bool shown = false;
};

// The commands a chat runs in terminal tabs: typed, followed until they end, kept as
// "userCommand" items whose output goes out with the next message. State of the runs lives
// here, their records in the hub's chats. Main thread only.
class CommandRuns final {
 public:
  explicit CommandRuns(Quorvel& root);
  ~CommandRuns();

  // "Run in terminal" on a command taken from agent text: cleaned to what will be typed, and a
  // command of several lines is confirmed first.
  void request_run(std::uint64_t chat, std::string_view text);
  void run_in_chat(std::uint64_t chat, std::string command);
  void start_command_run(std::uint64_t chat, std::string command,
                         std::optional<std::uint64_t> terminal);
  void finish_command_run(std::uint64_t chat);
  void show_run_terminal(std::uint64_t chat);
  void hide_chat_command(std::uint64_t chat);
  void discard_run_outputs(std::uint64_t chat);

  const std::map<std::uint64_t, CommandRun>& runs() const { return runs_; }

 private:
  // One poll of the chat's run; false when polling should stop.
  bool poll(std::uint64_t chat);
  // Stops following the chat's run, which is left "detached" in its terminal; false without one.
  bool abandon(std::uint64_t chat);
  void schedule_poll(std::uint64_t chat);
  // The chat, when it is live and takes input.
  bool open_chat(std::uint64_t chat) const;

  Quorvel& root_;
  std::map<std::uint64_t, CommandRun> runs_;
};

}  // namespace quorvel::app::chat::controls_ui

namespace quorvel::app::chat::controls_ui {
// The history's outputs row: what goes with the next message, or none.
std::optional<std::string> outputs_note(const Chat& chat);
}  // namespace quorvel::app::chat::controls_ui

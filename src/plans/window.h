#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_records/saved_chat.h"
#include "chat/record.h"
#include "layout/layout.h"
#include "preferences/preferences.h"

// What the plan decisions ask of the window: the chats, the layouts, and everything that sends,
// stops, saves or shows. The application adapts its subsystems to it; tests record it. Main
// thread only.
namespace quorvel::plans {

// A layout that may take a worker tab: the active workspace's, or a stored one.
struct Place {
  layout::Layout* layout = nullptr;
  bool closed = false;
};

class Window {
 public:
  virtual ~Window() = default;

  // The live chat of that id, or none.
  virtual chat::Record* live(std::uint64_t chat) = 0;
  // The retired saved chat of that id, or none.
  virtual const agent::SavedChat* retired(std::uint64_t chat) const = 0;
  // Every live chat's id, ascending.
  virtual std::vector<std::uint64_t> live_chats() const = 0;
  // Every chat's id, live and retired, ascending.
  virtual std::vector<std::uint64_t> all_chats() const = 0;
  virtual std::string composer_text(std::uint64_t chat) const = 0;
  // The chat of the focused agent tab of the active workspace.
  virtual std::optional<std::uint64_t> active_agent() const = 0;
  // The active workspace's layout first, then the stored ones.
  virtual std::vector<Place> layouts() = 0;
  virtual bool has_store() const = 0;
  // The agent the user chose for a skill, by the skill's name.
  virtual std::optional<preferences::SkillAgent> skill_agent(std::string_view skill) const = 0;

  // Saves the workspace; false when it failed (the window has said why).
  virtual bool persist() = 0;
  // Types `text` into the chat's composer and sends it as the user would.
  virtual void send(std::uint64_t chat, const std::string& text) = 0;
  virtual void stop(std::uint64_t chat) = 0;
  // Marks the chat done at `at` (seconds since the epoch).
  virtual void mark_done(std::uint64_t chat, std::int64_t at) = 0;
  // Archives a chat: its connection shut down, its transient state cleared, flagged archived.
  virtual void retire(std::uint64_t chat) = 0;
  virtual bool can_request_archive(std::uint64_t chat) const = 0;
  virtual void connect(std::uint64_t chat) = 0;
  // Turns agent tabs into live chats from the saved chats.
  virtual void sync_agents() = 0;
  virtual void insert_saved(std::uint64_t chat, agent::SavedChat saved) = 0;
  // Shows the Tasks panel, optionally with one task row expanded.
  virtual void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> expand) = 0;
  virtual void forget_expanded(std::uint64_t coordinator) = 0;
  virtual void set_composer(std::uint64_t chat, const std::string& text) = 0;
  virtual std::int64_t now() const = 0;
  virtual void notify() = 0;
};

}  // namespace quorvel::plans

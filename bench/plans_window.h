/*
 * Answers the questions of plans::Window from public members that a bench fills by hand, and turns
 * its requests into counters or nothing. A bench first puts records into `chats`, then calls
 * list_chats(), since the chat lists come from `ids` while single lookups go straight to the map.
 * The counters start at 0 and are never reset here, so a bench can check at its end that nothing
 * was asked for.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plans/window.h"

// The window the plans' benches hand the decisions: chats in memory, one layout, and counts of
// the saves, sends and redraws asked for.
namespace quorvel::bench {

class PlansWindow final : public plans::Window {
 public:
  // An unknown id gives null. A returned pointer stays good while other chats are added, as map
  // entries don't move.
  chat::Record* live(std::uint64_t chat) override {
    auto it = chats.find(chat);
    return it == chats.end() ? nullptr : &it->second;
  }
  const agent::SavedChat* retired(std::uint64_t) const override { return nullptr; }
  std::vector<std::uint64_t> live_chats() const override { return ids; }
  std::vector<std::uint64_t> all_chats() const override { return ids; }
  std::string composer_text(std::uint64_t) const override { return {}; }
  std::optional<std::uint64_t> active_agent() const override { return focused; }
  // The place points at this window's own `layout`, so it must not outlive the window.
  std::vector<plans::Place> layouts() override { return {{&layout, false}}; }
  bool has_store() const override { return true; }
  std::optional<preferences::SkillAgent> skill_agent(std::string_view) const override {
    return std::nullopt;
  }
  // Reports success, so a caller sees each counted save as done.
  bool persist() override {
    ++saves;
    return true;
  }
  void send(std::uint64_t, const std::string&) override { ++sends; }
  void stop(std::uint64_t) override {}
  void mark_done(std::uint64_t, std::int64_t) override {}
  void retire(std::uint64_t) override {}
  bool can_request_archive(std::uint64_t) const override { return true; }
  void connect(std::uint64_t) override {}
  void sync_agents() override {}
  void insert_saved(std::uint64_t, agent::SavedChat) override {}
  void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>>) override {}
  void forget_expanded(std::uint64_t) override {}
  void set_composer(std::uint64_t, const std::string&) override {}
  // Time stands still at 0, which keeps runs repeatable.
  std::int64_t now() const override { return 0; }
  void notify() override { ++notifies; }

  // Fills `ids` from `chats`, once they are all in.
  void list_chats() {
    // Appends without clearing, so a second call would list every chat twice.
    for (const auto& [id, chat] : chats)
      ids.push_back(id);
  }

  std::map<std::uint64_t, chat::Record> chats;
  std::vector<std::uint64_t> ids;
  std::optional<std::uint64_t> focused;
  layout::Layout layout = layout::Layout::initial();
  int saves = 0, sends = 0, notifies = 0;
};

}  // namespace quorvel::bench

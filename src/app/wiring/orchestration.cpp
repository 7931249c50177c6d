/*
 * Gives the orchestration its view of the chats, the layouts and the workbench, all reached
 * through one borrowed root reference. Most calls pass straight to the chat hub, while the rest
 * combine its live and saved maps, gather layouts, or pair two calls whose order matters. Nothing
 * is cached here, so answers follow the current state, and the returned pointers refer to objects
 * owned by the subsystems.
 */
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/orchestration/neighbours.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class OrchestrationWiring final : public OrchestrationNeighbours {
 public:
  explicit OrchestrationWiring(Quorvel& root) : root_(root) {}

  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  Result<std::string> session_context(std::uint64_t chat) const override {
    return root_.hub().session_context(chat);
  }
  std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const override {
    return root_.hub().roster_member(tab);
  }

  quorvel::chat::Record* live_chat(std::uint64_t chat) override {
    return root_.hub().plan_record(chat);
  }
  // Looks in the saved map alone, so a chat that is merely live gives null. The pointer leads into
  // the map's own entry and must not be kept past that entry's removal.
  const agent::SavedChat* retired_chat(std::uint64_t chat) const override {
    const auto& saved = root_.hub().saved();
    const auto found = saved.find(chat);
    return found == saved.end() ? nullptr : &found->second;
  }
  std::vector<std::uint64_t> live_chats() const override {
    std::vector<std::uint64_t> out;
    for (const auto& [id, chat] : root_.hub().chats())
      out.push_back(id);
    return out;
  }
  // Joins the live and saved ids and sorts them, so live 7 and 3 with saved 5 gives 3, 5, 7.
  // Nothing removes duplicates: an id held in both maps would come out twice.
  std::vector<std::uint64_t> all_chats() const override {
    std::vector<std::uint64_t> out = live_chats();
    for (const auto& [id, chat] : root_.hub().saved())
      out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // An unknown or merely saved chat gives an empty string, which the caller cannot tell from an
  // empty composer.
  std::string composer_text(std::uint64_t chat) const override {
    const auto& chats = root_.hub().chats();
    const auto found = chats.find(chat);
    return found == chats.end() ? std::string() : found->second.composer_text();
  }
  std::optional<std::uint64_t> active_agent() const override { return root_.hub().active_agent(); }
  std::vector<plans::Place> layouts() override {
    workspaces::Workspaces& w = root_.workspaces();
    // The open layout comes first and is marked as not closed without asking the workspace. Stored
    // layout i follows at position i + 1 with its own closed flag.
    std::vector<plans::Place> out{{&w.layout(), false}};
    for (std::size_t i = 0; i < w.inactive_workspaces().size(); ++i)
      out.push_back({&w.stored_layout(i), w.inactive_workspaces()[i].info.closed});
    return out;
  }
  bool has_store() const override { return root_.store().has_value(); }
  void send_typed(std::uint64_t chat, const std::string& text) override {
    // The send call takes no text, so the message has to be in the composer before it runs.
    // Whatever the composer held until then is replaced.
    root_.hub().set_composer(chat, text);
    root_.hub().send_agent_message(chat, std::nullopt);
  }
  void stop_agent(std::uint64_t chat) override { root_.hub().stop_agent(chat); }
  void mark_agent_done(std::uint64_t chat, std::int64_t at) override {
    root_.hub().mark_agent_done(chat, at);
  }
  void retire_agent(std::uint64_t chat) override { root_.hub().retire_agent(chat); }
  bool can_request_archive(std::uint64_t chat) const override {
    return root_.hub().can_request_archive(chat);
  }
  void connect_chat(std::uint64_t chat) override { root_.hub().connect_chat(chat); }
  void sync_agents() override { root_.hub().sync_agents(); }
  void insert_saved(std::uint64_t chat, agent::SavedChat saved) override {
    root_.hub().insert_saved(chat, std::move(saved));
  }
  void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> row) override {
    // The panel is switched even without a row, in which case the expanded rows stay as they are.
    root_.workbench().show_inspector_view(Panel::Tasks);
    if (row)
      root_.workbench().expand_task(row->first, row->second);
  }
  void forget_expanded(std::uint64_t coordinator) override {
    root_.workbench().forget_expanded_tasks(coordinator);
  }
  void set_composer(std::uint64_t chat, const std::string& text) override {
    root_.hub().set_composer(chat, text);
    // The text is set whether or not the chat has a composer widget; the focus moves when there is
    // one.
    if (QWidget* composer = root_.hub().columns().composer_widget(chat))
      composer->setFocus(Qt::OtherFocusReason);
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<OrchestrationNeighbours> orchestration_neighbours(Quorvel& root) {
  return std::make_unique<OrchestrationWiring>(root);
}

}  // namespace quorvel::app

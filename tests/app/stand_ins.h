#pragma once

#include <string>
#include <vector>

#include "app/chat/sessions.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/workspaces/workspaces.h"

// Stand-ins for the root view's subsystems that pass every call on to the real ones; a test's
// fake overrides the few calls it records or answers.
namespace quorvel::testing {

// The calls the fakes of one test saw, across subsystems, in order.
using CallLog = std::vector<std::string>;

class ForwardingShell : public app::Shell {
 public:
  ForwardingShell(app::Shell& real, app::Quorvel& root) : real_(real), root_(root) {}

  void notify() override { real_.notify(); }
  void focus_active() override { real_.focus_active(); }
  bool persist_workspace() override { return real_.persist_workspace(); }
  void save_draft_later() override { real_.save_draft_later(); }
  void save_preferences() override { real_.save_preferences(); }
  void set_notice(std::string text) override { real_.set_notice(std::move(text)); }
  std::int64_t now() const override { return real_.now(); }
  app::Timers& timers() const override { return real_.timers(); }
  const preferences::Preferences& preferences() const override { return real_.preferences(); }
  preferences::Preferences& edit_preferences() override { return real_.edit_preferences(); }
  theme::Palette palette() const override { return real_.palette(); }
  QWidget* window() const override { return real_.window(); }
  const app::Dialogs& dialogs() const override { return real_.dialogs(); }

 protected:
  app::Shell& real_;
  app::Quorvel& root_;
};

class ForwardingSessions : public app::chat::Sessions {
 public:
  ForwardingSessions(app::chat::Sessions& real, app::Quorvel& root) : real_(real), root_(root) {}

  void sync_agents() override { real_.sync_agents(); }
  app::chat::AgentStatus agent_status(std::uint64_t chat) const override {
    return real_.agent_status(chat);
  }
  std::optional<app::chat::Decision> decision(std::uint64_t chat) const override {
    return real_.decision(chat);
  }
  bool agent_working(std::uint64_t chat) const override { return real_.agent_working(chat); }
  void toggle_agent_fast() override { real_.toggle_agent_fast(); }
  void pick_agent_option(std::uint32_t row) override { real_.pick_agent_option(row); }
  void reconnect_chat(std::uint64_t chat) override { real_.reconnect_chat(chat); }
  std::vector<std::uint64_t> offline_chats() const override { return real_.offline_chats(); }
  void connect_chat(std::uint64_t chat) override { real_.connect_chat(chat); }
  void toggle_agent_controls(std::uint64_t chat) override { real_.toggle_agent_controls(chat); }
  void hide_chat_command(std::uint64_t chat) override { real_.hide_chat_command(chat); }
  void send_agent_message(std::uint64_t chat, std::optional<std::string> text) override {
    real_.send_agent_message(chat, text);
  }
  void stop_agent(std::uint64_t chat) override { real_.stop_agent(chat); }
  void archive_agent(std::uint64_t chat) override { real_.archive_agent(chat); }
  void mark_agent_done(std::uint64_t chat, std::int64_t now) override {
    real_.mark_agent_done(chat, now);
  }
  void close_agent_session(std::uint64_t chat) override { real_.close_agent_session(chat); }
  void resume_agent(std::uint64_t chat) override { real_.resume_agent(chat); }
  void answer_agent(std::uint64_t chat, std::uint8_t answer) override {
    real_.answer_agent(chat, answer);
  }
  void agent_answer_option(std::uint64_t chat, std::uint32_t question,
                           std::uint32_t option) override {
    real_.agent_answer_option(chat, question, option);
  }
  void use_agent_idea(std::uint64_t chat, std::uint8_t idea) override {
    real_.use_agent_idea(chat, idea);
  }
  void browse_chat_files(std::uint64_t chat) override { real_.browse_chat_files(chat); }
  void show_run_terminal(std::uint64_t chat) override { real_.show_run_terminal(chat); }
  void discard_run_outputs(std::uint64_t chat) override { real_.discard_run_outputs(chat); }
  void connect_settings_agent(agent::Provider provider) override {
    real_.connect_settings_agent(provider);
  }
  void run_agent_setup(agent::Provider provider, app::Setup setup) override {
    real_.run_agent_setup(provider, setup);
  }
  bool close_agent(std::uint64_t pane, std::uint64_t chat) override {
    return real_.close_agent(pane, chat);
  }
  void handoff_chat_draft(std::uint64_t chat) override { real_.handoff_chat_draft(chat); }
  void reveal_agent_input(std::uint64_t chat) override { real_.reveal_agent_input(chat); }
  void sync_chat_suggestion(std::uint64_t chat) override { real_.sync_chat_suggestion(chat); }
  std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t chat) const override {
    return real_.agent_terminal(chat);
  }
  void sync_cli_draft(std::uint64_t tab, bool typed) override { real_.sync_cli_draft(tab, typed); }
  bool archive_done_agents(std::int64_t now) override { return real_.archive_done_agents(now); }
  app::chat::AgentDetails workspace_agent_details(const layout::Tab& tab) const override {
    return real_.workspace_agent_details(tab);
  }
  std::pair<std::string, std::optional<std::string>> settings_agent_status(
      agent::Provider provider) const override {
    return real_.settings_agent_status(provider);
  }
  agent::SavedChat new_chat(agent::Provider provider) const override {
    return real_.new_chat(provider);
  }
  bool can_request_archive(std::uint64_t chat) const override {
    return real_.can_request_archive(chat);
  }
  void toggle_dictation(std::uint64_t chat) override { real_.toggle_dictation(chat); }
  void load_agent_history(std::uint64_t chat) override { real_.load_agent_history(chat); }
  void open_workspace_page(std::uint64_t workspace, app::PageKind page) override {
    real_.open_workspace_page(workspace, page);
  }
  void toggle_workspace_search() override { real_.toggle_workspace_search(); }
  void refresh_archive() override { real_.refresh_archive(); }
  void retire_board_agent(std::uint64_t chat, bool immediate) override {
    real_.retire_board_agent(chat, immediate);
  }

 protected:
  app::chat::Sessions& real_;
  app::Quorvel& root_;
};

}  // namespace quorvel::testing

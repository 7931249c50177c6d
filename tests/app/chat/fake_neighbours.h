/*
 * Implements the Neighbours interface from plain public members, so a test can drive the chats
 * with no window around them. Questions are answered from `layout`, `workspace`, `project` and
 * `user`, which the test sets directly. Requests a test may want to check are appended, stored or
 * counted in members it reads afterwards, and the others do nothing. Recording is not doing: a tab
 * in `closed_tabs` is still in `layout`, and `tab_open` goes on answering true for it until the
 * test changes the layout itself.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/chat/neighbours.h"
#include "layout/layout.h"
#include "profile/profile.h"

namespace quorvel::testing {

// The chats' neighbours for a hub built without the root view: one workspace with a layout and
// a project folder the test sets, no runtime (agents connect headless), no terminals and no
// orchestration. It keeps what the chats asked of it.
class FakeNeighbours final : public app::chat::Neighbours {
 public:
  std::vector<app::chat::AgentTab> agent_tabs() const override {
    std::vector<app::chat::AgentTab> out;
    // Goes through the panes under the root, so agent tabs in a split are found as well. Each one
    // gets the same `project`, as there is a single workspace.
    for (const layout::Pane* pane : layout.root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind == layout::ViewKind::Agent)
          out.push_back({tab.id, tab.name, project});
    return out;
  }
  std::optional<app::chat::Home> home_of(std::uint64_t chat) const override {
    // Looks for the id among the tabs of any kind, so a terminal's id has a home here too.
    if (!layout.contains(chat))
      return std::nullopt;
    return app::chat::Home{workspace, "project", project};
  }
  const layout::Layout& shown_layout() const override { return layout; }
  std::uint64_t shown_workspace() const override { return workspace; }
  bool meetings_shown() const override { return false; }
  bool first_run() const override { return false; }
  bool tab_open(std::uint64_t tab) const override { return layout.contains(tab); }
  std::optional<std::string> tab_title(std::uint64_t tab) const override {
    // A null pointer means the layout has no such tab, and becomes an empty optional.
    const layout::Tab* found = layout.tab(tab);
    return found ? std::optional<std::string>(found->title()) : std::nullopt;
  }
  void title_tab(std::uint64_t chat, const std::string& name, const std::string& title) override {
    // A second call for the same chat replaces the first, so a test sees the latest pair. The tab
    // in `layout` keeps its title.
    titles[chat] = {name, title};
  }
  void close_chat_tab(std::uint64_t chat) override { closed_tabs.push_back(chat); }
  void switch_workspace(std::uint64_t) override {}
  bool renaming() const override { return false; }
  std::optional<std::uint64_t> open_run_terminal(std::uint64_t) override { return std::nullopt; }
  void type_in_new_terminal(const std::string& command) override { typed.push_back(command); }

  // The interface wants a reference, so the empty optional has to be a member: a temporary would
  // be gone before the caller read it.
  const std::optional<core::Config>& runtime() const override { return no_runtime; }
  void sync_terminals() override {}
  terminal::Session* terminal(std::uint64_t) const override { return nullptr; }
  QWidget* terminal_view(std::uint64_t) const override { return nullptr; }
  bool place_terminal(std::uint64_t, QWidget*) override { return false; }

  std::optional<chat::AgentStatus> orchestration_status(std::uint64_t) const override {
    return std::nullopt;
  }
  std::optional<std::string> worker_send_error(std::uint64_t) const override {
    return std::nullopt;
  }
  void worker_started(std::uint64_t) override {}
  void turn_finished(std::uint64_t, bool) override {}
  void worker_stopped(std::uint64_t) override {}
  void worker_control_failed(std::uint64_t, const std::string&) override {}
  void request_orchestrator_archive(std::uint64_t) override {}
  std::optional<std::int64_t> orchestration_completed_at(std::uint64_t) const override {
    return std::nullopt;
  }

  const profile::Profile& profile() const override { return user; }
  const std::optional<QImage>& profile_photo() const override { return photo; }
  // Empty unless a test fills it; `profile_photo` hands out a reference to this very member.
  std::optional<QImage> photo;
  void refresh_project() override { ++project_refreshes; }
  void chat_updated(std::uint64_t) override {}
  void open_path(const std::string&) override {}
  void put_documents_away() override {}
  std::vector<std::filesystem::path> meeting_folders() const override { return {}; }

  void execute(const app::Command& command) override { commands.push_back(command); }
  void on_activate(widgets::Control*, app::Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  void check_spelling(text_field::TextField&) override {}

  layout::Layout layout = layout::Layout::initial();
  std::uint64_t workspace = 1;
  std::optional<std::filesystem::path> project;
  profile::Profile user;
  std::optional<core::Config> no_runtime;
  std::map<std::uint64_t, std::pair<std::string, std::string>> titles;
  std::vector<std::uint64_t> closed_tabs;
  std::vector<std::string> typed;
  std::vector<app::Command> commands;
  int project_refreshes = 0;
};

}  // namespace quorvel::testing

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host.h"
#include "app/meeting/meeting.h"
#include "app/meeting/neighbours.h"
#include "ui/widgets/control.h"

namespace quorvel::app::meeting {

// The window's command dispatcher as the page's controls reach it: it records each command and
// hands a meeting action to the meetings under test.
class FakeMeetingHost final : public Host {
 public:
  void execute(const Command& command) override {
    ran.push_back(command);
    if (meetings)
      meetings->run_command(command);
  }
  void on_activate(widgets::Control* control, Command command) override {
    control->set_command([this, command] { execute(command); });
  }
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  Meetings* meetings = nullptr;
  std::vector<Command> ran;
};

// The window around the meeting notes, as far as a test needs it: one Meetings workspace that
// exists once it was gone to, the capture executable and data folder the test names, and a
// record of the chats, moves and opened files asked for.
class FakeNeighbours final : public Neighbours {
 public:
  Host& host() override { return fake_host; }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces{palette, false, std::nullopt, std::nullopt};
  }
  bool meetings_workspace_active() const override { return active; }
  bool meetings_workspace_exists() const override { return active; }
  void go_to_meetings_workspace(const std::filesystem::path& folder) override {
    active = true;
    project = folder;
  }
  void point_meetings_workspace_at(const std::filesystem::path& folder) override {
    project = folder;
  }
  std::optional<std::uint64_t> first_listed_workspace() const override { return listed; }
  void switch_workspace(std::uint64_t workspace) override {
    active = false;
    switched.push_back(workspace);
  }
  std::optional<std::filesystem::path> capture_helper() const override { return helper; }
  Result<std::filesystem::path> data_folder() const override { return data; }
  bool settings_showing() const override { return false; }
  void close_settings() override {}
  void close_workspace_page() override { page_open = false; }
  void open_meetings_board() override {
    ++boards;
    page_open = true;
  }
  bool workspace_page_open() const override { return page_open; }
  void save_notes_document() override {}
  void load_documents() override {}
  void put_documents_away() override {}
  void open_path(const std::filesystem::path& path) override { opened.push_back(path); }
  void sync_chat_titles() override {}
  void move_meeting_links(const std::filesystem::path& from,
                          const std::filesystem::path& to) override {
    moved.emplace_back(from, to);
  }
  std::optional<agent::Provider> active_chat_provider() const override { return std::nullopt; }
  void open_meeting_chat(agent::Provider, std::optional<std::uint64_t> workspace,
                         const std::filesystem::path&, const std::string& prompt) override {
    chats.emplace_back(workspace, prompt);
  }
  std::vector<PlanCandidate> plan_candidates() const override { return plan; }

  FakeMeetingHost fake_host;
  bool active = false;
  std::optional<std::filesystem::path> project;
  std::optional<std::filesystem::path> helper;
  std::filesystem::path data;
  int boards = 0;
  bool page_open = false;
  std::vector<std::filesystem::path> opened;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
  std::vector<std::pair<std::optional<std::uint64_t>, std::string>> chats;
  std::vector<PlanCandidate> plan;
  std::optional<std::uint64_t> listed;
  std::vector<std::uint64_t> switched;
};

}  // namespace quorvel::app::meeting

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent_records/saved_chat.h"
#include "app/search/neighbours.h"
#include "layout/layout.h"

namespace quorvel::testing {

// The workspaces and chats as the search sees them, as the test lays them out: the first
// workspace is the one on screen.
class FakeSearchNeighbours final : public app::search::Neighbours {
 public:
  struct Workspace {
    std::uint64_t id = 0;
    std::string name;
    bool closed = false;
    layout::Layout layout = layout::Layout::initial();
  };

  // An agent tab for `chat` at the end of the workspace's active pane, shown there.
  void add_tab(Workspace& workspace, std::uint64_t chat, std::string title,
               layout::ViewKind kind = layout::ViewKind::Agent) {
    layout::Pane& pane = *workspace.layout.active();
    pane.tabs.push_back({chat, kind, std::move(title), "", layout::WorkspaceMode::Chat});
    pane.active = pane.tabs.size() - 1;
  }

  std::vector<app::search::Place> places() const override {
    std::vector<app::search::Place> out;
    for (const Workspace& each : workspaces)
      out.push_back({each.id, each.name, std::nullopt, each.closed, &each.layout});
    return out;
  }
  std::optional<app::search::ChatRecord> chat_record(std::uint64_t chat) const override {
    const auto found = chats.find(chat);
    if (found == chats.end())
      return std::nullopt;
    return app::search::ChatRecord{&found->second, found->second.session.transcript};
  }
  std::string chat_title(const layout::Tab& tab) const override { return tab.name; }

  std::vector<Workspace> workspaces;
  std::map<std::uint64_t, agent::SavedChat> chats;
};

}  // namespace quorvel::testing

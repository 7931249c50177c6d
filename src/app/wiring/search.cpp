/*
 * Supplies the search with the places to look in, the record of a chat and the title of an agent
 * tab. Results are put together on request from the workspaces and the chat hub, and they carry
 * pointers into those owners, so they suit immediate use rather than storage.
 */
#include "app/search/search.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/search/neighbours.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"
#include "layout/layout.h"

namespace quorvel::app {

namespace {

class SearchWiring final : public search::Neighbours {
 public:
  explicit SearchWiring(Quorvel& root) : root_(root) {}

  std::vector<search::Place> places() const override {
    const workspaces::Workspaces& w = root_.workspaces();
    std::vector<search::Place> out;
    out.reserve(w.inactive_workspaces().size() + 1);
    // The open workspace is always entry 0 and the inactive ones follow in their stored order,
    // hence the one extra slot reserved.
    out.push_back({w.workspace().id, w.workspace().label(w.project()), w.project(),
                   w.workspace().closed, &w.layout()});
    for (const workspace::WorkspaceState& stored : w.inactive_workspaces())
      out.push_back({stored.info.id, stored.info.label(stored.project), stored.project,
                     stored.info.closed, &stored.layout});
    return out;
  }
  std::optional<search::ChatRecord> chat_record(std::uint64_t chat) const override {
    const chat::Hub& hub = root_.hub();
    // A live chat wins over a saved one with the same id. Its items come from the running chat,
    // whereas a saved chat offers its session transcript.
    if (const chat::Chat* live = hub.chat(chat))
      return search::ChatRecord{&live->saved, live->items};
    if (const auto saved = hub.saved().find(chat); saved != hub.saved().end())
      return search::ChatRecord{&saved->second, saved->second.session.transcript};
    return std::nullopt;
  }
  std::string chat_title(const layout::Tab& tab) const override {
    return root_.hub().workspace_agent_details(tab).title;
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<search::Neighbours> search_neighbours(Quorvel& root) {
  return std::make_unique<SearchWiring>(root);
}

}  // namespace quorvel::app

#include "app/chat/hub.h"
#include "app/orchestration/neighbours.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"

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

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<OrchestrationNeighbours> orchestration_neighbours(Quorvel& root) {
  return std::make_unique<OrchestrationWiring>(root);
}

}  // namespace quorvel::app

#include "app/meeting/neighbours.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class MeetingWiring final : public meeting::Neighbours {
 public:
  explicit MeetingWiring(Quorvel& root) : root_(root) {}

  bool meetings_workspace_active() const override {
    return root_.workspaces().workspace().meetings;
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<meeting::Neighbours> meeting_neighbours(Quorvel& root) {
  return std::make_unique<MeetingWiring>(root);
}

}  // namespace quorvel::app

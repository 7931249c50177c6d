#pragma once

#include <memory>

namespace quorvel::app {

class OrchestrationNeighbours;
class Quorvel;
struct Command;
namespace search {
class Neighbours;
struct Target;
}  // namespace search
namespace meeting {
class Neighbours;
}
namespace onboarding {
class Neighbours;
}
namespace profile {
class Neighbours;
}
namespace settings {
class Neighbours;
}
namespace workbench {
class Neighbours;
}
namespace workspaces {
class Neighbours;
}

// The root's side of each subsystem's neighbours: what a subsystem asks of the others, answered
// by forwarding to them. Made once by `Quorvel::make_subsystems`, kept as long as the subsystem.
std::unique_ptr<OrchestrationNeighbours> orchestration_neighbours(Quorvel& root);
std::unique_ptr<meeting::Neighbours> meeting_neighbours(Quorvel& root);
std::unique_ptr<onboarding::Neighbours> onboarding_neighbours(Quorvel& root);
std::unique_ptr<profile::Neighbours> profile_neighbours(Quorvel& root);
std::unique_ptr<search::Neighbours> search_neighbours(Quorvel& root);
std::unique_ptr<settings::Neighbours> settings_neighbours(Quorvel& root);
std::unique_ptr<workbench::Neighbours> workbench_neighbours(Quorvel& root);
std::unique_ptr<workspaces::Neighbours> workspaces_neighbours(Quorvel& root);

// The arms of the commands the table gives to the chats, to the terminals and to the wiring
// (those that coordinate several subsystems); false when an arm stopped early. Their subsystems'
// public operations run them.
bool run_chat_command(Quorvel& root, const Command& command);
bool run_terminal_command(Quorvel& root, const Command& command);
// `hit`: the resolved target of an `OpenSearchHit`.
bool run_wired_command(Quorvel& root, const Command& command, const search::Target* hit);

}  // namespace quorvel::app

#pragma once

#include <memory>

namespace quorvel::app {

class OrchestrationNeighbours;
class Quorvel;
namespace meeting {
class Neighbours;
}
namespace settings {
class Neighbours;
}

// The root's side of each subsystem's neighbours: what a subsystem asks of the others, answered
// by forwarding to them. Made once by `Quorvel::make_subsystems`, kept as long as the subsystem.
std::unique_ptr<OrchestrationNeighbours> orchestration_neighbours(Quorvel& root);
std::unique_ptr<meeting::Neighbours> meeting_neighbours(Quorvel& root);
std::unique_ptr<settings::Neighbours> settings_neighbours(Quorvel& root);

}  // namespace quorvel::app

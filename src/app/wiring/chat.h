#pragma once

#include <memory>

namespace quorvel::app {
class Quorvel;
}
namespace quorvel::app::chat {
class Neighbours;
}

namespace quorvel::app {

// What the chats ask of the other subsystems, answered by them through the root view.
std::unique_ptr<chat::Neighbours> chat_neighbours(Quorvel& root);

}  // namespace quorvel::app

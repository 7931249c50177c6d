#pragma once

#include "chat/board.h"

// The Board's and the Archive's reads are the core's (`quorvel::chat::board`).
namespace quorvel::app::chat {
namespace board_ui = quorvel::chat::board;
}  // namespace quorvel::app::chat

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent_records/provider.h"
#include "ui/chat/state.h"

namespace quorvel::app::chat {
struct Chat;
class Hub;
class Neighbours;
}  // namespace quorvel::app::chat

// The agent-controls card: what it says and shows under a chat, and its "Open terminal". Main
// thread only.
namespace quorvel::app::chat::controls_ui {

// What the card says for the chat's state.
struct CardText {
  std::string title;
  std::string note;
  bool restart = false;  // "Restart agent"
  bool hide = false;     // "Hide controls"
  bool operator==(const CardText&) const = default;
};
CardText card_text(const Chat& chat);

// The agent-controls card under the chat, none when it is not visible.
std::optional<chat_ui::TerminalCard> controls_card(const Neighbours& near, std::uint64_t id,
                                                   const Chat& chat);
// The command panel with the terminal of the chat's command, none without one.
std::optional<chat_ui::TerminalCard> command_panel(const Neighbours& near, std::uint64_t id,
                                                   const Chat& chat);
// "Open terminal": shows the card's terminal in the pane that has it in front, and focuses it.
void open_terminal(Neighbours& near, const Hub& hub, std::uint64_t chat, bool panel);

}  // namespace quorvel::app::chat::controls_ui

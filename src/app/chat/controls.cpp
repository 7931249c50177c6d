/*
 * Builds the terminal cards shown under a chat, one for the agent's own terminal and one for its
 * command, and answers their actions. The text comes from the chat's state, while the layout
 * decides whether a pane already has that terminal in front. Building a card changes nothing; the
 * Hub methods at the end change or reconnect the chat and then notify the shell.
 */
#include "app/chat/controls.h"

#include <fmt/format.h>

#include "app/chat/chat.h"
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/shell.h"
#include "layout/layout.h"

namespace quorvel::app::chat::controls_ui {

// native_state picks the text, and only "exited" offers a restart. Any state other than "exited"
// and "updating" gets the general title.
CardText card_text(const Chat& chat) {
  const std::string name(agent::display_name(chat.saved.provider));
  CardText text;
  text.hide = chat.controls_shown;
  if (chat.native_state == "exited") {
    text.title = fmt::format("{} stopped", name);
    text.note = "After an update, restart here to continue. Your conversation is preserved.";
    text.restart = true;
  } else if (chat.native_state == "updating") {
    text.title = fmt::format("Updating {}", name);
    text.note = "The update is running. Its progress appears below.";
  } else {
    text.title = fmt::format("{} controls", name);
    // A blocked agent waits for an answer, so it keeps the setup note even when the controls were
    // opened by hand.
    text.note =
        chat.controls_shown && chat.native_state != "blocked"
            ? "Live agent terminal. You can hide it and keep working in Chat."
            : "Choose or type below to finish setup, trust a folder, or answer an approval.";
  }
  return text;
}

namespace {

// The pane of the current layout that has the tab in front showing its terminal.
const layout::Pane* showing(const Neighbours& near, std::uint64_t tab) {
  for (const layout::Pane* pane : near.shown_layout().root.panes()) {
    const layout::Tab* shown = pane->shown();
    if (shown && shown->id == tab &&
        (shown->kind == layout::ViewKind::Terminal ||
         shown->mode == layout::WorkspaceMode::Terminal))
      return pane;
  }
  return nullptr;
}

// Sets terminal, elsewhere and view from the layout, so the values callers pass for these three
// are only placeholders.
chat_ui::TerminalCard inline_terminal(const Neighbours& near, std::uint64_t tab,
                                      chat_ui::TerminalCard card) {
  card.terminal = tab;
  card.elsewhere = showing(near, tab) != nullptr;
  card.view = near.terminal(tab) != nullptr;
  return card;
}

}  // namespace

// The chat's id doubles as the tab id of its agent terminal, so it is passed as the terminal.
std::optional<chat_ui::TerminalCard> controls_card(const Neighbours& near, std::uint64_t id,
                                                   const Chat& chat) {
  if (!chat.controls_visible())
    return std::nullopt;
  const CardText text = card_text(chat);
  return inline_terminal(near, id,
                         {.title = text.title,
                          .note = text.note,
                          .restart = text.restart,
                          .hide = text.hide,
                          .terminal = id,
                          .elsewhere = false,
                          .view = false});
}

std::optional<chat_ui::TerminalCard> command_panel(const Neighbours& near, std::uint64_t,
                                                   const Chat& chat) {
  const auto& terminal = chat.saved.command_terminal;
  // The saved id can outlast its tab, so the tab must still be open.
  if (chat.retired() || !terminal || !near.tab_open(*terminal))
    return std::nullopt;
  return inline_terminal(
      near, *terminal,
      {.title = "Command",
       .note = "Respond below. Hiding keeps this terminal available in the sidebar.",
       .restart = false,
       .hide = true,
       .terminal = *terminal,
       .elsewhere = false,
       .view = false});
}

// Acts only when a pane has the terminal in front; otherwise nothing happens. With panel the tab
// is the command's terminal, else the chat's own.
void open_terminal(Neighbours& near, const Hub& hub, std::uint64_t id, bool panel) {
  const Chat* chat = hub.chat(id);
  if (!chat)
    return;
  const std::optional<std::uint64_t> tab =
      panel ? chat->saved.command_terminal : std::optional<std::uint64_t>(id);
  if (!tab)
    return;
  const layout::Pane* pane = showing(near, *tab);
  if (!pane)
    return;
  // The command takes the tab's position in its pane, not its id, so the position is searched for
  // here.
  for (std::size_t i = 0; i < pane->tabs.size(); ++i)
    if (pane->tabs[i].id == *tab)
      return near.execute(Command{Command::SelectPaneTab{pane->id, i}});
}

}  // namespace quorvel::app::chat::controls_ui

namespace quorvel::app::chat {

void Hub::toggle_agent_controls(std::uint64_t id) {
  Chat* chat = live(id);
  if (!chat)
    return;
  chat->controls_shown = !chat->controls_shown;
  // The keyboard is asked for only on opening; hiding leaves the focus request as it was.
  if (chat->controls_shown)
    chat->controls_focus = true;
  shell_.notify();
}

// Refused while a turn runs or a stop is under way. A chat that still counts as connecting passes
// only if its state is "exited".
void Hub::reconnect_chat(std::uint64_t id) {
  const Chat* chat = this->chat(id);
  // A second start would let go of the one under way; an exited agent may be restarted.
  if (!chat || chat->retired() || chat->running || chat->stop_requested ||
      (chat->connecting() && chat->native_state != "exited"))
    return;
  connect_chat(id);
  shell_.notify();
}

}  // namespace quorvel::app::chat

#include "app/chat/controls.h"

#include <fmt/format.h>

#include "app/chat/chat.h"
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app::chat::controls_ui {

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
    text.note =
        chat.controls_shown && chat.native_state != "blocked"
            ? "Live agent terminal. You can hide it and keep working in Chat."
            : "Choose or type below to finish setup, trust a folder, or answer an approval.";
  }
  return text;
}

namespace {

// The pane of the current layout that has the tab in front showing its terminal.
const layout::Pane* showing(const Quorvel& root, std::uint64_t tab) {
  for (const layout::Pane* pane : root.workspaces().layout().root.panes()) {
    const layout::Tab* shown = pane->shown();
    if (shown && shown->id == tab &&
        (shown->kind == layout::ViewKind::Terminal ||
         shown->mode == layout::WorkspaceMode::Terminal))
      return pane;
  }
  return nullptr;
}

chat_ui::TerminalCard inline_terminal(const Quorvel& root, std::uint64_t tab,
                                      chat_ui::TerminalCard card) {
  card.terminal = tab;
  card.elsewhere = showing(root, tab) != nullptr;
  card.view = root.terminals().session(tab) != nullptr;
  return card;
}

}  // namespace

std::optional<chat_ui::TerminalCard> controls_card(const Quorvel& root, std::uint64_t id,
                                                   const Chat& chat) {
  if (!chat.controls_visible())
    return std::nullopt;
  const CardText text = card_text(chat);
  return inline_terminal(root, id,
                         {.title = text.title,
                          .note = text.note,
                          .restart = text.restart,
                          .hide = text.hide,
                          .terminal = id,
                          .elsewhere = false,
                          .view = false});
}

std::optional<chat_ui::TerminalCard> command_panel(const Quorvel& root, std::uint64_t,
                                                   const Chat& chat) {
  const auto& terminal = chat.saved.command_terminal;
  if (chat.retired() || !terminal || !root.workspaces().find_tab(*terminal))
    return std::nullopt;
  return inline_terminal(
      root, *terminal,
      {.title = "Command",
       .note = "Respond below. Hiding keeps this terminal available in the sidebar.",
       .restart = false,
       .hide = true,
       .terminal = *terminal,
       .elsewhere = false,
       .view = false});
}

void open_terminal(Quorvel& root, std::uint64_t id, bool panel) {
  auto found = root.hub().chats().find(id);
  if (found == root.hub().chats().end())
    return;
  const std::optional<std::uint64_t> tab =
      panel ? found->second.saved.command_terminal : std::optional<std::uint64_t>(id);
  if (!tab)
    return;
  const layout::Pane* pane = showing(root, *tab);
  if (!pane)
    return;
  for (std::size_t i = 0; i < pane->tabs.size(); ++i)
    if (pane->tabs[i].id == *tab)
      return root.execute(Command{Command::SelectPaneTab{pane->id, i}});
}

void toggle_agent_controls(Quorvel& root, std::uint64_t id) {
  auto found = root.hub().chats().find(id);
  if (found == root.hub().chats().end())
    return;
  found->second.controls_shown = !found->second.controls_shown;
  if (found->second.controls_shown)
    found->second.controls_focus = true;
  root.notify();
}

void reconnect_chat(Quorvel& root, std::uint64_t id) {
  auto found = root.hub().chats().find(id);
  if (found == root.hub().chats().end())
    return;
  const Chat& chat = found->second;
  if (chat.retired() || chat.running || chat.stop_requested)
    return;
  root.sessions().connect_chat(id);
  root.notify();
}

}  // namespace quorvel::app::chat::controls_ui

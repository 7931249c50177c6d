/*
 * Copies a chat's draft into the agent's own terminal input and follows that copy until one side
 * has sent it. The shared state is the chat's `handoff`, which is tied to the terminal it was made
 * for. Typing in the terminal marks it, a new user message from the agent confirms it, and an
 * input box that takes drafts again releases it. Until then a send from Chat is refused, so the
 * same text does not go out twice.
 */
#include "app/chat/draft_handoff.h"

#include "app/chat/chat.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "orchestration/skills.h"
#include "terminal/session.h"

namespace quorvel::app::chat::drafts_ui {

namespace {

Chat* live_chat(Quorvel& root, std::uint64_t id) {
  auto found = root.hub().chats().find(id);
  return found == root.hub().chats().end() ? nullptr : &found->second;
}

terminal::Session* agent_view(Quorvel& root, std::uint64_t id) {
  return root.terminals().session(id);
}

}  // namespace

void handoff_chat_draft(Quorvel& root, std::uint64_t id) {
  const layout::Pane* pane = root.workspaces().layout().active();
  const layout::Tab* tab = pane ? pane->shown() : nullptr;
  if (!tab || tab->kind != layout::ViewKind::Agent)
    return;
  id = tab->id;
  // Runs before the comparison below, so a handoff that the terminal has already released does not
  // block a new one.
  sync_cli_draft(root, id, false);
  Chat* chat = live_chat(root, id);
  if (!chat)
    return;
  const std::string draft = chat->saved.session.draft;
  if (chat->composer_text().empty())
    return;
  const std::optional<std::string>& session_terminal = chat->saved.session.terminal;
  terminal::Session* view = agent_view(root, id);
  if (chat->handoff && chat->handoff->text == draft && session_terminal &&
      chat->handoff->terminal == *session_terminal) {
    // The same draft is still in the input box: typing it again would double it.
    if (!view || !view->accepts_draft(chat->saved.provider))
      return;
  }
  const auto note = [&](std::string text) {
    chat->composer_note = std::move(text);
    root.notify();
  };
  if (!chat->saved.session.draft_images.empty())
    return note(
        "Your draft and attachments are saved in Chat. Send them from Chat to keep them "
        "together.");
  // A draft is typed only into an agent at rest: idle or done, with no turn running and no request
  // waiting for an answer.
  const bool ready = chat->native_state == "idle" || chat->native_state == "done";
  if (!chat->can_send() || chat->running || !chat->requests.empty() || !ready)
    return note("CLI isn't ready for a draft yet. Your text is saved in Chat.");
  if (!view || view->address() != session_terminal)
    return note("CLI is connecting. Your draft is saved in Chat.");
  // A skill command is rewritten into the provider's own form. Both texts are kept: `draft` to
  // compare with the composer, `text` to recognise the message when it comes back.
  std::string text = draft;
  if (auto skill = orchestration::skill_command(draft))
    text = orchestration::native_skill_command(chat->saved.provider, skill->id, skill->argument);
  if (auto put = view->prefill_draft(chat->saved.provider, text); !put)
    return note(put.error().message());
  Handoff handoff{.text = draft, .sent = text, .terminal = session_terminal.value_or("")};
  // Messages that exist now cannot confirm the handoff; only an id outside this set counts.
  for (const agent::Item& item : chat->items)
    handoff.known_items.insert(item.id);
  chat->handoff = std::move(handoff);
  note("Your Chat draft is in CLI, ready to edit or send. A copy stays in Chat until you send it.");
}

void sync_cli_draft(Quorvel& root, std::uint64_t id, bool typed) {
  Chat* chat = live_chat(root, id);
  if (!chat || !chat->handoff)
    return;
  terminal::Session* view = agent_view(root, id);
  if (!view || !view->address())
    return;
  if (*view->address() != chat->saved.session.terminal ||
      *view->address() != chat->handoff->terminal)
    return;
  if (typed) {
    chat->handoff->typed = true;
    return;
  }
  // After typing, an input box that accepts a draft again no longer holds this one, so the chat's
  // copy goes as well.
  if (chat->handoff->typed && view->accepts_draft(chat->saved.provider)) {
    clear_handoff(root, id);
    root.save_draft_later();
    root.notify();
  }
}

void confirm_handoff(Quorvel& root, std::uint64_t id, const std::vector<agent::Item>& received) {
  Chat* chat = live_chat(root, id);
  if (!chat || !chat->handoff || !chat->saved.session.terminal ||
      *chat->saved.session.terminal != chat->handoff->terminal || received.empty())
    return;
  for (const agent::Item& item : received) {
    if (item.kind != "userMessage" || chat->handoff->known_items.contains(item.id))
      continue;
    // Once the user has typed, the text may have been edited, so the first new user message counts
    // whatever it says.
    if (chat->handoff->typed ||
        orchestration::same_native_message(chat->saved.provider, chat->handoff->sent, item.text)) {
      clear_handoff(root, id);
      return;
    }
  }
}

void clear_handoff(Quorvel& root, std::uint64_t id) {
  Chat* chat = live_chat(root, id);
  if (!chat || !chat->handoff)
    return;
  // A composer the user changed since keeps its text.
  if (chat->saved.session.draft == chat->handoff->text)
    root.hub().set_composer(id, "");
  chat->handoff.reset();
  chat->composer_note.reset();
}

bool refuse_send(Quorvel& root, std::uint64_t id) {
  sync_cli_draft(root, id, false);
  Chat* chat = live_chat(root, id);
  if (!chat || !chat->handoff)
    return false;
  if (chat->saved.session.terminal && chat->handoff->terminal == *chat->saved.session.terminal) {
    terminal::Session* view = agent_view(root, id);
    if (!view || !view->accepts_draft(chat->saved.provider)) {
      chat->composer_note =
          "Your draft is also in CLI. Send it there, or clear the CLI input before sending from "
          "Chat. Both copies are saved.";
      root.notify();
      return true;
    }
  }
  // Only the record is dropped. The composer keeps its text, because this is the draft that Chat
  // is about to send.
  chat->handoff.reset();
  chat->composer_note.reset();
  return false;
}

}  // namespace quorvel::app::chat::drafts_ui

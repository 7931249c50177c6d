/*
 * Keeps a chat's live session beside the parked sessions of its other providers, and converts the
 * chat to and from JSON. The live session belongs to the current provider, and switch_to swaps it
 * with a parked one. Transcripts can also travel in a separate object keyed by provider, which
 * write_transcripts produces and adopt_transcripts puts back into the sessions of a chat already
 * read.
 */
#include "agent_records/saved_chat.h"

namespace quorvel::agent {

namespace {

bool reviews_or_refines(const std::optional<orchestration::Worker>& worker) {
  return worker && (worker->skill == orchestration::Skill::Review ||
                    worker->skill == orchestration::Skill::Refine);
}

}  // namespace

void SavedChat::switch_to(Provider to) {
  // Without this return, the live session would be parked under its own provider and replaced by
  // an empty one.
  if (to == provider)
    return;
  SavedSession next;
  // Extracting removes the parked entry, so the session is not held twice. A provider used for the
  // first time starts with a default session.
  if (auto parked = conversations.extract(to))
    next = std::move(parked.mapped());
  // Must run before provider changes, since the old provider is the key for the session being
  // parked. Going from Codex to Claude and back therefore restores the first Codex session.
  conversations.insert_or_assign(provider, std::exchange(session, std::move(next)));
  provider = to;
}

// Derives the session's flags from the chat, so it has to run again after a change of provider,
// role, fennow or permissions.
void SavedChat::update_fennow_permissions() {
  const bool fennow_claude = fennow && provider == Provider::Claude;
  if (orchestrator) {
    // A coordinator is forced to read-only, and the mode chosen before is not kept.
    session.permissions = Permissions::ReadOnly;
    session.fennow_research = fennow;
    session.fennow_read_only = fennow_claude;
  } else {
    session.fennow_research = false;
    // A Claude worker with the Review skill in read-only mode gets this flag when fennow is set;
    // one with the Build skill does not, though both get fennow_worker.
    session.fennow_read_only =
        fennow_claude && session.permissions == Permissions::ReadOnly && reviews_or_refines(worker);
  }
  session.fennow_worker = fennow_claude && worker.has_value();
}

// Returns true when at least one session kept its own non-empty transcript because the file had
// none for it. File entries for providers without a session are dropped.
bool SavedChat::adopt_transcripts(Transcripts file) {
  bool kept_inline = false;
  const auto adopt = [&](Provider owner, SavedSession& held) {
    auto found = file.find(owner);
    // An empty entry counts as missing, so it cannot wipe out a transcript the session already
    // holds.
    if (found != file.end() && !found->second.empty())
      held.transcript = std::move(found->second);
    else if (!held.transcript.empty())
      kept_inline = true;
  };
  adopt(provider, session);
  for (auto& [owner, parked] : conversations)
    adopt(owner, parked);
  return kept_inline;
}

Result<> read(json::Value value, Switch& out) {
  out = Switch{};
  // As an array all four values must be given, `last` too (null for none).
  return json::ObjectReader("Switch")
      .required("from", out.from)
      .required("to", out.to)
      .optional("last", out.last)
      .required("at", out.at)
      .positional()
      .read_from(value);
}

Result<> read(json::Value value, SavedChat& out) {
  out = SavedChat{};
  // Members that are not the chat's own are offered to its current session once the whole
  // object has been read; a wrong session member is therefore reported after a wrong chat one.
  std::vector<json::Member> rest;
  auto own = json::ObjectReader("SavedChat")
                 .optional("attention_since", out.attention_since)
                 .optional("command_terminal", out.command_terminal)
                 .optional("run_terminal", out.run_terminal)
                 .optional("pending_outputs", out.pending_outputs)
                 .optional("fennow", out.fennow)
                 .optional("orchestrator", out.orchestrator)
                 .optional("worker", out.worker)
                 .optional("provider", out.provider)
                 .optional("archived", out.archived)
                 .optional("closed", out.closed)
                 .optional("done_at", out.done_at)
                 .optional("name", out.name)
                 .optional("meeting", out.meeting)
                 .optional("conversations", out.conversations)
                 .optional("switches", out.switches)
                 .keep_unknown(rest)
                 .read_from(value);
  // On failure the session members are not looked at, and out.session stays at its defaults.
  if (!own)
    return own;
  return read_session(rest, value, out.session);
}

void write(json::Writer& out, const Switch& entry) {
  out.begin_object();
  out.member("from", entry.from);
  out.member("to", entry.to);
  out.member("last", entry.last);
  out.member("at", entry.at);
  out.end_object();
}

void write(json::Writer& out, const SavedChat& chat) {
  out.begin_object();
  if (chat.attention_since)
    out.member("attention_since", *chat.attention_since);
  if (chat.command_terminal)
    out.member("command_terminal", *chat.command_terminal);
  if (chat.run_terminal)
    out.member("run_terminal", *chat.run_terminal);
  if (!chat.pending_outputs.empty())
    out.member("pending_outputs", chat.pending_outputs);
  out.member("fennow", chat.fennow);
  out.member("orchestrator", chat.orchestrator);
  out.member("worker", chat.worker);
  out.member("provider", chat.provider);
  out.member("archived", chat.archived);
  out.member("closed", chat.closed);
  out.member("done_at", chat.done_at);
  out.member("name", chat.name);
  if (chat.meeting)
    out.member("meeting", *chat.meeting);
  // The session's members go straight into the chat's object, not into a nested one. Their keys
  // must differ from the chat's own, which the reader claims first.
  write_members(out, chat.session);
  out.member("conversations", chat.conversations);
  if (!chat.switches.empty())
    out.member("switches", chat.switches);
  out.end_object();
}

void write_transcripts(json::Writer& out, const SavedChat& chat) {
  out.begin_object();
  // Walking kProviders fixes the key order. The live session is used for the current provider, and
  // a provider with no session gets no key.
  for (const Provider owner : kProviders) {
    if (owner == chat.provider) {
      out.member(json::name(owner), chat.session.transcript);
    } else if (auto parked = chat.conversations.find(owner); parked != chat.conversations.end()) {
      out.member(json::name(owner), parked->second.transcript);
    }
  }
  out.end_object();
}

}  // namespace quorvel::agent

/*
 * Builds the parameter objects of a chat's agent requests, queues them, and moves user messages
 * between the transcript and the draft. A message's client id ties these steps together: it names
 * the transcript item, sits in `pending_user_id` until taken, and keys the command-run outputs the
 * message carries. `start_turn` relies on that id and the item being in place, because it reads
 * the images from the item. `rpc` files each queued request under its id with the reason it was
 * sent. When a message comes back, its item leaves the transcript, the draft takes its content and
 * its outputs return to the chat.
 */
#include "chat/requests.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/cli/adapter.h"
#include "agent/protocol.h"
#include "agent_records/model.h"
#include "agent_records/permissions.h"
#include "command_runs/command_runs.h"

namespace quorvel::chat {

using json::Dynamic;

namespace {

// Returns a view into the caller's text, so that text must outlive the result. For "  hi\n" the
// first kept character is at 2 and the last at 3, which gives a length of 3 - 2 + 1 = 2. Blank
// text gives an empty view, which lets the draft checks below treat a draft of spaces as empty.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Keeps the key in the request with a null value when the text is unset, instead of leaving the
// key out.
Dynamic optional_text(const std::optional<std::string>& text) {
  return text ? Dynamic(*text) : Dynamic();
}

}  // namespace

std::string client_message_id(std::uint64_t chat, std::string_view uuid) {
  return fmt::format("quorvel-{}-{}", chat, uuid);
}

std::string client_message_id(std::uint64_t chat) {
  return client_message_id(chat, agent::cli::random_uuid());
}

agent::Item local_user_item(std::string id, std::string text,
                            std::vector<std::filesystem::path> images, std::int64_t now) {
  agent::Item item;
  item.id = std::move(id);
  item.kind = "userMessage";
  item.text = std::move(text);
  item.status = "sending";
  item.timestamp = now;
  item.images = std::move(images);
  return item;
}

// The text item is added even when the text is empty, so a message of images alone still starts
// with one.
Dynamic input_items(std::string_view text, const std::vector<std::filesystem::path>& images) {
  Dynamic input = Dynamic::array();
  Dynamic first = Dynamic::object();
  first["type"] = "text";
  first["text"] = std::string(text);
  input.push_back(std::move(first));
  for (const auto& image : images) {
    Dynamic item = Dynamic::object();
    item["type"] = "localImage";
    item["path"] = image.native();
    input.push_back(std::move(item));
  }
  return input;
}

Dynamic model_list_params(const std::optional<std::string>& cursor) {
  // `after` has to be a named local: the call gets a pointer to it, or a null pointer when no
  // cursor was given.
  const Dynamic after = cursor ? Dynamic(*cursor) : Dynamic();
  return agent::model_list_params(cursor ? &after : nullptr);
}

Dynamic thread_start_params(const agent::SavedSession& session,
                            const std::optional<std::filesystem::path>& home) {
  using enum agent::Permissions;
  const auto mode = session.permissions;
  // The home folder replaces only the `cwd` value. The sandbox choice below tests `session.cwd`
  // itself, so a FullAccess session without a folder starts in home with approval "never" but
  // sandbox "read-only".
  const auto cwd = session.cwd ? session.cwd : home;
  Dynamic params = Dynamic::object();
  params["model"] = session.model;
  params["cwd"] = cwd ? Dynamic(cwd->native()) : Dynamic();
  params["approvalPolicy"] = mode == ReadOnly || mode == FullAccess ? "never" : "on-request";
  params["approvalsReviewer"] = mode == AutoReview ? "auto_review" : "user";
  // Only the session's own folder may be opened for writing, never the home folder in its place.
  params["sandbox"] = !session.cwd || mode == ReadOnly ? "read-only"
                      : mode == FullAccess             ? "danger-full-access"
                                                       : "workspace-write";
  params["serviceName"] = "quorvel";
  return params;
}

// Fills in the keys shared by all providers first. For Codex the finished object then goes through
// the session's `turn_options`, the one step here that can fail; other providers get a plain
// `fast` flag instead.
Result<Dynamic> turn_start_params(agent::Provider provider, const agent::SavedSession& session,
                                  std::string_view prompt,
                                  const std::vector<std::filesystem::path>& images,
                                  const std::optional<std::string>& guidance) {
  Dynamic params = Dynamic::object();
  params["threadId"] = optional_text(session.thread_id);
  params["input"] = input_items(prompt, images);
  params["clientUserMessageId"] = optional_text(session.pending_user_id);
  params["model"] = session.model;
  params["effort"] = session.effort;
  params["approvalPolicy"] = "on-request";
  params["approvalsReviewer"] = "user";
  // Looks the name up by the enum's numeric value, so the names table must stay in the order of
  // the enumerators.
  params["quorvelPermissions"] = std::string(
      json::Enum<agent::Permissions>::names[static_cast<std::size_t>(session.permissions)]);
  params["quorvelFast"] = session.fast;
  params["quorvelContext"] = session.context;
  params["quorvelFenReadOnly"] = session.fennow_read_only;
  if (session.code_index) {
    Dynamic index = Dynamic::object();
    index["program"] = session.code_index->program.native();
    index["root"] = session.code_index->root.native();
    index["configured"] = session.code_index->configured;
    params["quorvelCodeIndex"] = std::move(index);
  } else {
    params["quorvelCodeIndex"] = nullptr;
  }
  params["quorvelGuidance"] = optional_text(guidance);
  if (provider == agent::Provider::Codex) {
    if (auto set = session.turn_options(params); !set)
      return std::unexpected(std::move(set.error()));
  } else {
    params["fast"] = session.fast;
  }
  return params;
}

// Adds input to a turn that is already running. The client id comes from the caller and not from
// `pending_user_id`, which belongs to the message that starts a turn.
Dynamic turn_steer_params(const agent::SavedSession& session,
                          const std::optional<std::string>& turn_id, std::string_view text,
                          const std::vector<std::filesystem::path>& images,
                          std::string_view client_id) {
  Dynamic params = Dynamic::object();
  params["threadId"] = optional_text(session.thread_id);
  params["expectedTurnId"] = optional_text(turn_id);
  params["input"] = input_items(text, images);
  params["clientUserMessageId"] = std::string(client_id);
  return params;
}

// Takes no home folder and sends no `cwd`. The sandbox and approval rules repeat those of
// `thread_start_params`; change both together, or a resumed thread gets other rights than a new
// one.
Dynamic thread_resume_params(const agent::SavedSession& session) {
  using enum agent::Permissions;
  const auto mode = session.permissions;
  Dynamic params = Dynamic::object();
  params["threadId"] = optional_text(session.thread_id);
  params["excludeTurns"] = true;
  params["sandbox"] = !session.cwd || mode == ReadOnly ? "read-only"
                      : mode == FullAccess             ? "danger-full-access"
                                                       : "workspace-write";
  params["approvalPolicy"] = mode == ReadOnly || mode == FullAccess ? "never" : "on-request";
  params["approvalsReviewer"] = mode == AutoReview ? "auto_review" : "user";
  return params;
}

Dynamic turns_list_params(const agent::SavedSession& session,
                          const std::optional<std::string>& cursor) {
  Dynamic params = Dynamic::object();
  // Both are always present: null asks for the chat's newest page.
  params["threadId"] = session.thread_id ? Dynamic(*session.thread_id) : Dynamic();
  params["limit"] = 20;
  params["sortDirection"] = "desc";
  params["itemsView"] = "full";
  params["cursor"] = cursor ? Dynamic(*cursor) : Dynamic();
  return params;
}

Result<std::uint64_t> rpc(Connection& connection, std::string_view method, Dynamic params,
                          PendingKind kind) {
  if (!connection.client)
    return fail(std::string(kNotConnected));
  auto id = connection.client->request(method, std::move(params));
  if (!id)
    return id;
  // Recorded only once the queue has accepted the request and given it an id, so a refused request
  // leaves no entry waiting for a reply.
  connection.pending.insert_or_assign(*id, std::move(kind));
  return id;
}

// The message must already be in `items` under `pending_user_id`. If either is missing, the turn
// is still sent, but without images. On failure the item and the pending id stay as they are, so
// the caller can still put the message back with `restore_unsent_message`.
Result<> start_turn(Record& chat, std::uint64_t id, std::string_view prompt,
                    const std::optional<std::string>& guidance) {
  const auto& session = chat.saved.session;
  // Cleared before anything can fail, so it is gone even when the turn is not sent.
  chat.first_turn.reset();
  std::vector<std::filesystem::path> images;
  if (session.pending_user_id) {
    auto local = std::find_if(chat.items.begin(), chat.items.end(), [&](const auto& item) {
      return item.id == *session.pending_user_id;
    });
    if (local != chat.items.end())
      images = local->images;
  }
  auto params = turn_start_params(chat.saved.provider, session, prompt, images, guidance);
  if (!params)
    return std::unexpected(std::move(params.error()));
  auto sent =
      rpc(chat.connection, agent::method::turn_start, std::move(*params), pending::TurnStart{id});
  if (!sent)
    return std::unexpected(std::move(sent.error()));
  return {};
}

// `client_id` must not be a view of the item's own id: it is read again after the item has been
// erased.
bool restore_message(Record& chat, std::string_view client_id) {
  auto item = std::find_if(chat.items.begin(), chat.items.end(),
                           [&](const auto& entry) { return entry.id == client_id; });
  if (item == chat.items.end())
    return false;
  auto& session = chat.saved.session;
  // An attached image blocks the restore just as text does. The message then stays in the
  // transcript, and its outputs stay in `carried_outputs`.
  if (!trimmed(session.draft).empty() || !session.draft_images.empty()) {
    item->status = "failed";
    return false;
  }
  session.draft = std::string(command_runs::split(item->text).first);
  // The images are moved out before the erase, which ends the item's life.
  session.draft_images = std::move(item->images);
  chat.items.erase(item);
  give_back_outputs(chat, client_id);
  return true;
}

bool restore_unsent_message(Record& chat) {
  // The pending id is cleared even if the message cannot be restored. The local keeps the string
  // alive for the view passed on.
  if (auto id = std::exchange(chat.saved.session.pending_user_id, std::nullopt))
    return restore_message(chat, *id);
  return false;
}

std::string attach_run_outputs(Record& chat, std::string message, std::string_view client_id) {
  // Emptying the list at once keeps the next message from attaching the same runs again.
  auto taken = std::exchange(chat.saved.pending_outputs, {});
  if (taken.empty())
    return message;
  std::vector<command_runs::Run> runs;
  for (const auto& id : taken) {
    auto item = std::find_if(chat.items.begin(), chat.items.end(),
                             [&](const auto& entry) { return entry.id == id; });
    if (item != chat.items.end())
      runs.push_back({item->description, item->text});
  }
  // Remembers every taken id, including those whose item was not found. With pending runs a and b
  // and only a in the transcript, the message gets the output of a, yet both ids can be given
  // back.
  chat.carried_outputs.insert_or_assign(std::string(client_id), std::move(taken));
  return command_runs::attach(message, runs);
}

void give_back_outputs(Record& chat, std::string_view client_id) {
  auto carried = chat.carried_outputs.find(std::string(client_id));
  if (carried == chat.carried_outputs.end())
    return;
  auto& pending = chat.saved.pending_outputs;
  std::vector<std::string> back;
  for (auto& id : carried->second) {
    // Skips ids that are pending again, to avoid listing a run twice. Carried a, b and pending b,
    // c leave only a to put in front, giving a, b, c.
    if (std::find(pending.begin(), pending.end(), id) == pending.end())
      back.push_back(std::move(id));
  }
  pending.insert(pending.begin(), back.begin(), back.end());
  chat.carried_outputs.erase(carried);
}

// Changes the chat's record only and sends nothing to the agent; `Withdrawn` tells the caller that
// the message has been taken out.
Undo undo_send(Record& chat, std::chrono::milliseconds now) {
  if (!chat.sent_undo)
    return Undo::Passed;
  // The deadline itself is already too late: with a deadline of 5000 ms, 4999 can still withdraw
  // and 5000 cannot.
  if (now >= chat.sent_undo->deadline) {
    chat.sent_undo.reset();
    return Undo::Passed;
  }
  auto& session = chat.saved.session;
  // The window stays open here, so the undo works again if the draft is emptied before the
  // deadline.
  if (!trimmed(session.draft).empty() || !session.draft_images.empty())
    return Undo::Passed;
  // Moved into a local because the client id and text are still needed after the window is reset
  // and the item erased.
  const SentUndo undo = std::move(*chat.sent_undo);
  chat.sent_undo.reset();
  auto item = std::find_if(chat.items.begin(), chat.items.end(),
                           [&](const auto& entry) { return entry.id == undo.client_id; });
  if (item == chat.items.end())
    return Undo::Passed;
  auto images = std::move(item->images);
  chat.items.erase(item);
  // The message may have started a turn or steered a running one, so its id is removed from both
  // places. The comparison leaves another message's pending id alone.
  if (session.pending_user_id == undo.client_id)
    session.pending_user_id.reset();
  std::erase(session.pending_steers, undo.client_id);
  chat.first_turn.reset();
  // Uses the text saved at sending, which never held attached outputs, so nothing has to be split
  // off as in `restore_message`.
  session.draft = undo.text;
  session.draft_images = std::move(images);
  give_back_outputs(chat, undo.client_id);
  return Undo::Withdrawn;
}

// Unlike the restore and undo paths, this replaces whatever the draft holds. The sent item stays
// in the transcript, so its images are copied, not moved.
bool edit_sent(Record& chat, std::string_view item_id) {
  if (chat.retired())
    return false;
  auto item = std::find_if(chat.items.begin(), chat.items.end(),
                           [&](const auto& entry) { return entry.id == item_id; });
  if (item == chat.items.end() || (item->kind != "userMessage" && item->kind != "questionAnswer"))
    return false;
  const std::string text(trimmed(command_runs::split(item->text).first));
  if (text.empty() && item->images.empty())
    return false;
  chat.saved.session.draft = text;
  chat.saved.session.draft_images = item->images;
  return true;
}

}  // namespace quorvel::chat

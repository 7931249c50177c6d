#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "chat/record.h"
#include "json/document.h"

// The requests a chat sends its agent: their parameters, in the key order the drivers read,
// and the bookkeeping that pairs each reply with what it was sent for.
namespace quorvel::chat {

inline constexpr std::string_view kNotConnected = "Agent is not connected.";
inline constexpr std::string_view kChatClosed = "Chat was closed";

// "quorvel-<chat>-<uuid>": the id that pairs a user message with the agent's echo of it.
std::string client_message_id(std::uint64_t chat, std::string_view uuid);
// The same with a fresh random UUID.
std::string client_message_id(std::uint64_t chat);

// The transcript item of a message the user just sent, before the agent confirmed it.
agent::Item local_user_item(std::string id, std::string text,
                            std::vector<std::filesystem::path> images, std::int64_t now);

// The text item, then one `localImage` item per image.
json::Dynamic input_items(std::string_view text, const std::vector<std::filesystem::path>& images);

json::Dynamic model_list_params(const std::optional<std::string>& cursor = std::nullopt);
// `home` stands in for a session without a working folder.
json::Dynamic thread_start_params(const agent::SavedSession& session,
                                  const std::optional<std::filesystem::path>& home);
// Fails when the Codex sandbox cannot name the session's folders.
Result<json::Dynamic> turn_start_params(agent::Provider provider,
                                        const agent::SavedSession& session, std::string_view prompt,
                                        const std::vector<std::filesystem::path>& images,
                                        const std::optional<std::string>& guidance);
json::Dynamic turn_steer_params(const agent::SavedSession& session,
                                const std::optional<std::string>& turn_id, std::string_view text,
                                const std::vector<std::filesystem::path>& images,
                                std::string_view client_id);

json::Dynamic thread_resume_params(const agent::SavedSession& session);
json::Dynamic turns_list_params(const agent::SavedSession& session,
                                const std::optional<std::string>& cursor);

// Queues a request on the chat's connection and remembers what it was for. Fails with "Agent is
// not connected." without a client, or with the queue's refusal. Main thread.
Result<std::uint64_t> rpc(Connection& connection, std::string_view method, json::Dynamic params,
                          PendingKind kind);

// Sends `turn/start` for the message the chat already recorded under its pending user id.
Result<> start_turn(Record& chat, std::uint64_t id, std::string_view prompt,
                    const std::optional<std::string>& guidance);

// Puts a message that did not reach the agent back into an empty draft (removing its item, cutting
// off attached command-run outputs and giving those runs back to the next message), or marks its
// item "failed" when the user has written something new since. True when the draft was replaced.
bool restore_message(Record& chat, std::string_view client_id);
// The same for the pending user message, which is taken.
bool restore_unsent_message(Record& chat);

// The message with the outputs of the chat's pending command runs attached; the runs are taken
// from the chat and remembered under the message's client id until the agent confirms it.
std::string attach_run_outputs(Record& chat, std::string message, std::string_view client_id);
// Gives the runs a message carried back to the chat's pending outputs, ahead of newer ones.
void give_back_outputs(Record& chat, std::string_view client_id);

// What an undo key press did.
enum class Undo : std::uint8_t {
  // The key is not the undo's: no window, a window that has closed, or a draft in the way.
  Passed,
  // The message was withdrawn and its text and images are back in the draft.
  Withdrawn,
};
// Withdraws the message of the open undo window at `now` (the hub's monotonic clock).
Undo undo_send(Record& chat, std::chrono::milliseconds now);

// Puts the text (without attached outputs) and images of a sent user message into the draft;
// false when the item cannot be edited or holds nothing.
bool edit_sent(Record& chat, std::string_view item_id);

}  // namespace quorvel::chat

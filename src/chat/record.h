#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "agent/client.h"
#include "agent_records/item.h"
#include "agent_records/model.h"
#include "agent_records/saved_chat.h"
#include "chat/items.h"
#include "chat/question.h"
#include "chat/status.h"
#include "json/document.h"
#include "layout/layout.h"

// The part of a live chat that does not draw: its record, its agent connection, the requests
// it awaits and the run-time flags. The hub's chats extend it with their widgets.
namespace quorvel::chat {

// What one of the chat's own requests was sent for, kept until its reply.
namespace pending {
struct ModelList {
  std::uint64_t chat = 0;
  bool operator==(const ModelList&) const = default;
};
struct Resume {
  std::uint64_t chat = 0;
  bool operator==(const Resume&) const = default;
};
struct ThreadStart {
  std::uint64_t chat = 0;
  bool operator==(const ThreadStart&) const = default;
};
struct TurnsList {
  std::uint64_t chat = 0;
  bool operator==(const TurnsList&) const = default;
};
struct TurnStart {
  std::uint64_t chat = 0;
  bool operator==(const TurnStart&) const = default;
};
struct Steer {
  std::uint64_t chat = 0;
  std::string client_id;
  bool operator==(const Steer&) const = default;
};
struct Interrupt {
  std::uint64_t chat = 0;
  bool operator==(const Interrupt&) const = default;
};
struct Answer {
  std::uint64_t chat = 0;
  // The id of the request being answered: its reply settles that request, whichever is in front.
  json::Dynamic request;
  bool operator==(const Answer&) const = default;
};
}  // namespace pending

using PendingKind =
    std::variant<pending::ModelList, pending::Resume, pending::ThreadStart, pending::TurnsList,
                 pending::TurnStart, pending::Steer, pending::Interrupt, pending::Answer>;

// The chat the kind was made for.
std::uint64_t chat_of(const PendingKind& kind);

// One agent connection of a chat; replaced on every connect.
struct Connection {
  std::optional<agent::Client> client;
  // The client's events; dropped with the client.
  std::optional<agent::EventReceiver> events;
  std::map<std::uint64_t, PendingKind> pending;
  std::vector<agent::Model> models;
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  bool connected = false;
  bool disconnected = false;
};

// One server request of the agent waiting for the user.
struct Request {
  json::Dynamic id;
  std::string method;
  json::Dynamic params;
  std::optional<std::string> note;
  std::int64_t received_at = 0;
  // An answer was sent and its reply is awaited (native questions): it cannot be answered again.
  bool answering = false;
  std::vector<Question> questions;
};

// The undo window of the last message sent from the composer.
struct SentUndo {
  std::string client_id;
  // The text as the composer held it, trimmed, without attached command-run outputs.
  std::string text;
  // On the hub's monotonic clock.
  std::chrono::milliseconds deadline{0};
};

// Who set a chat's notice, so that a later success clears only its own.
enum class NoticeFrom : std::uint8_t { Other, Answer, Snapshot };

struct Record {
  agent::SavedChat saved;
  Connection connection;
  // Shutdown signals of earlier clients, handed to the next one.
  std::vector<agent::ShutdownReceiver> shutdowns;
  Items items;
  std::optional<std::string> native_state;
  // What the in-terminal agent's blocked screen says, and whether the block is new.
  std::optional<std::string> blocked_message;
  bool blocked_new = false;
  std::optional<std::string> turn_id;
  std::optional<std::string> first_turn;
  std::optional<std::string> auto_send;
  std::optional<std::string> history_cursor;
  std::deque<Request> requests;
  std::optional<std::string> notice;
  // Who set `notice` through `set_notice`, and the text it set then.
  NoticeFrom notice_from = NoticeFrom::Other;
  std::string notice_set;
  std::optional<std::string> attachment_notice;
  std::optional<std::string> send_block;
  std::optional<std::string> composer_note;
  std::optional<SentUndo> sent_undo;
  // The command-run outputs each unconfirmed message took from `saved.pending_outputs`, by client
  // message id, so that a message that comes back to the composer gives them back too.
  std::map<std::string, std::vector<std::string>> carried_outputs;
  std::uint32_t pending_pastes = 0;
  bool history_ready = false;
  bool starting = false;
  bool running = false;
  bool stop_requested = false;
  // The tab was closed while a turn ran: the close finishes once the turn has ended.
  std::optional<std::uint64_t> pending_close;  // the pane of the closed tab
  bool worked = false;

  bool done() const { return saved.done_at.has_value(); }
  // Archived, closed or done: the chat takes no input.
  bool retired() const { return saved.retired(); }
  // Connected, and the connection has not ended.
  bool connected() const { return connection.connected && !connection.disconnected; }
  // A client is starting and has neither connected nor ended yet.
  bool connecting() const {
    return connection.client && !connection.connected && !connection.disconnected;
  }
  // Whether the chat can take a new message now.
  bool can_send() const;
  // Sets the notice on behalf of `from`.
  void set_notice(std::string text, NoticeFrom from);
  // Clears the notice only when `from` set it and nobody replaced it since.
  void clear_notice(NoticeFrom from);
};

// The title, model name and status an agent tab's chat is shown with.
struct AgentDetails {
  std::string title;
  std::string model;
  AgentStatus status = AgentStatus::Offline;
};

// Every chat's record, live and retired, and each live chat's current items: what the workspace
// writer saves.
struct Persisted {
  std::map<std::uint64_t, agent::SavedChat> chats;
  std::map<std::uint64_t, std::vector<agent::Item>> transcripts;
};

// The newest user or agent message is an agent message that finished.
bool completed_conversation(std::span<const agent::Item> items);

// The status of a chat from its record (none for an unknown chat), its live state (none for a
// retired chat) and, when those decide nothing, what the orchestration says of it.
AgentStatus agent_status(const agent::SavedChat* record, const Record* live,
                         const std::function<std::optional<AgentStatus>()>& orchestration);
// The title, model name and status an agent tab's chat is shown with; the tab's own title for a
// chat without a record.
AgentDetails agent_details(const layout::Tab& tab, const agent::SavedChat* record,
                           AgentStatus status);

// What the record's flags alone decide: archived, done or closed.
std::optional<AgentStatus> record_status(const agent::SavedChat& saved);
// A live chat waiting on the user through a request or its agent's state.
std::optional<AgentStatus> request_status(const Record& chat);
// The status of a live chat once the record and orchestration decided nothing.
AgentStatus live_status(const Record& chat);
// The status of a retired chat once its flags decided nothing.
AgentStatus retired_status(const agent::SavedChat& saved);

}  // namespace quorvel::chat

/*
 * Works out what a chat may do and which status it shows, from its saved record and, when live,
 * its connection, requests and items. `agent_status` asks the narrower status functions in turn
 * and the first answer wins, so the order of the checks is the priority of the statuses.
 * `agent_details` then pairs a status already worked out with a title and model.
 */
#include "chat/record.h"

#include <algorithm>

namespace quorvel::chat {

std::uint64_t chat_of(const PendingKind& kind) {
  // Every alternative of the variant needs a `chat` member; a new one without it does not compile.
  return std::visit([](const auto& value) { return value.chat; }, kind);
}

bool Record::can_send() const {
  if (retired() || stop_requested || starting || !history_ready || !connected())
    return false;
  if (first_turn || send_block || pending_pastes != 0)
    return false;
  if (native_state &&
      (*native_state == "error" || *native_state == "exited" || *native_state == "blocked" ||
       *native_state == "starting" || *native_state == "updating"))
    return false;
  // Pending requests hold back sending, except message questions, which may stay open while the
  // user writes.
  return std::none_of(requests.begin(), requests.end(), [](const Request& request) {
    return request.method != "quorvel/messageQuestion";
  });
}

void Record::set_notice(std::string text, NoticeFrom from) {
  // The copy must be taken before the text is moved into `notice`; `clear_notice` compares the
  // two.
  notice_set = text;
  notice = std::move(text);
  notice_from = from;
}

void Record::clear_notice(NoticeFrom from) {
  // Clears a notice only for the source that set it, and only while its text is still the one set:
  // a text since written straight into `notice` stays.
  if (notice && notice_from == from && *notice == notice_set)
    notice.reset();
}

bool completed_conversation(std::span<const agent::Item> items) {
  // Walks back to the latest user or agent message and lets it alone decide, skipping other items
  // such as background tasks. An unanswered user message gives false, as does an empty list.
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (item->kind == "agentMessage")
      return item->completed_at.has_value();
    if (item->kind == "userMessage")
      return false;
  }
  return false;
}

std::optional<AgentStatus> record_status(const agent::SavedChat& saved) {
  if (saved.archived)
    return AgentStatus::Archived;
  if (saved.done_at)
    return AgentStatus::Done;
  if (saved.closed)
    return AgentStatus::Closed;
  return std::nullopt;
}

std::optional<AgentStatus> request_status(const Record& chat) {
  if (!chat.requests.empty() || chat.native_state == "blocked")
    return AgentStatus::NeedsYou;
  return std::nullopt;
}

namespace {

bool unconfirmed(const agent::SavedSession& session) {
  return session.pending_user_id || !session.pending_steers.empty();
}

}  // namespace

AgentStatus live_status(const Record& chat) {
  const Connection& connection = chat.connection;
  if (chat.saved.archived)
    return AgentStatus::Archived;
  // Offline is only for a chat with nothing to show the user: a pending request or a notice lets
  // the checks below decide instead.
  if (connection.disconnected && !connection.client && chat.requests.empty() && !chat.notice)
    return AgentStatus::Offline;
  if (chat.native_state == "exited")
    return AgentStatus::NeedsYou;
  // Comes before the running check, so a chat with an error or notice asks for the user even in
  // the middle of a turn.
  if (connection.disconnected || connection.error || chat.notice)
    return AgentStatus::NeedsYou;
  if (chat.running || chat.starting || chat.stop_requested)
    return AgentStatus::Running;
  const bool background = std::any_of(chat.items.begin(), chat.items.end(), [](const auto& item) {
    return (item.kind == "backgroundTask" || item.kind == "backgroundShell") &&
           item.status == "running";
  });
  if (background || (connection.client && !connection.connected))
    return AgentStatus::Running;
  // Reached only when nothing is running or connecting, so a message still unconfirmed here is no
  // longer just on its way.
  if (unconfirmed(chat.saved.session))
    return AgentStatus::NeedsYou;
  if (chat.native_state == "done")
    return AgentStatus::Replied;
  return completed_conversation(chat.items) ? AgentStatus::Replied : AgentStatus::Ready;
}

AgentStatus agent_status(const agent::SavedChat* record, const Record* live,
                         const std::function<std::optional<AgentStatus>()>& orchestration) {
  if (record) {
    if (auto status = record_status(*record))
      return *status;
  }
  if (live) {
    if (auto status = request_status(*live))
      return *status;
  }
  // Must hold a callable, as it is called without a check. It can override the chat's own
  // activity, but not a settled record or a pending request.
  if (auto status = orchestration())
    return *status;
  if (live)
    return live_status(*live);
  if (record)
    return retired_status(*record);
  return AgentStatus::Ready;
}

AgentDetails agent_details(const layout::Tab& tab, const agent::SavedChat* record,
                           AgentStatus status) {
  AgentDetails details;
  details.status = status;
  if (!record) {
    details.title = tab.title();
    return details;
  }
  details.title = !record->name.empty()            ? record->name
                  : !record->session.title.empty() ? record->session.title
                                                   : tab.title();
  const std::string& model = record->session.model;
  // Drops a bracketed suffix: `name[x]` becomes `name`. Without a bracket `find` gives `npos` and
  // the whole name is kept.
  details.model = model.substr(0, model.find('['));
  return details;
}

AgentStatus retired_status(const agent::SavedChat& saved) {
  // `agent_status` has already answered for archived chats; this check serves direct callers.
  if (saved.archived)
    return AgentStatus::Archived;
  if (unconfirmed(saved.session))
    return AgentStatus::NeedsYou;
  return completed_conversation(saved.session.transcript) ? AgentStatus::Replied
                                                          : AgentStatus::Ready;
}

}  // namespace quorvel::chat

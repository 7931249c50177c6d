/*
 * Resets a chat's session and decides which chats may be ended or archived. `archivable` merges
 * live and retired chats by id, asks `quiet` whether each is at rest, then compares the time since
 * it finished with an age in seconds, such as `archive_age` returns. Only `end_session` changes a
 * record; the other functions just read.
 */
#include "chat/lifecycle.h"

#include <algorithm>
#include <limits>

namespace quorvel::chat {

void end_session(Record& chat) {
  if (chat.connection.client)
    chat.shutdowns.push_back(std::move(*chat.connection.client).shutdown());
  // The generation is read before the old connection is overwritten, so it counts on (4 becomes 5)
  // instead of starting again.
  Connection fresh;
  fresh.generation = chat.connection.generation + 1;
  chat.connection = std::move(fresh);
  chat.starting = false;
  chat.running = false;
  chat.stop_requested = false;
  chat.pending_close.reset();
  chat.native_state.reset();
  chat.turn_id.reset();
  chat.first_turn.reset();
  chat.notice.reset();
  chat.requests.clear();
}

bool can_end(const Record& chat) {
  if (chat.running || chat.starting || chat.stop_requested)
    return false;
  return !chat.connecting() || chat.native_state == "exited";
}

std::optional<std::int64_t> archive_age(preferences::ArchiveAfter after) {
  switch (after) {
    case preferences::ArchiveAfter::Off:
      return std::nullopt;
    case preferences::ArchiveAfter::Day:
      return 86'400;
    case preferences::ArchiveAfter::ThreeDays:
      return 259'200;
    case preferences::ArchiveAfter::Week:
      return 604'800;
    case preferences::ArchiveAfter::Month:
      return 2'592'000;
  }
  return std::nullopt;
}

bool quiet(const agent::SavedChat& saved, const Record* live) {
  if (saved.session.pending_user_id || !saved.session.pending_steers.empty())
    return false;
  if (!live)
    return true;
  if (live->running || live->starting || live->stop_requested || !live->requests.empty())
    return false;
  // Checked apart from the turn flags: a background item still running holds the chat back even
  // when `running` is false.
  return std::none_of(live->items.begin(), live->items.end(), [](const agent::Item& item) {
    return (item.kind == "backgroundTask" || item.kind == "backgroundShell") &&
           item.status == "running";
  });
}

std::vector<std::uint64_t> archivable(
    const std::map<std::uint64_t, const Record*>& live,
    const std::map<std::uint64_t, agent::SavedChat>& saved, std::int64_t now, std::int64_t age,
    const std::function<std::optional<std::int64_t>(std::uint64_t)>& completed_at) {
  std::set<std::uint64_t> ids;
  for (const auto& [id, chat] : live)
    ids.insert(id);
  for (const auto& [id, chat] : saved)
    ids.insert(id);
  // A live record wins over a retired one with the same id. The ids looked up below come from
  // these two maps, so the null pair is not reached.
  auto lookup = [&](std::uint64_t id) -> std::pair<const agent::SavedChat*, const Record*> {
    if (auto found = live.find(id); found != live.end())
      return {&found->second->saved, found->second};
    if (auto found = saved.find(id); found != saved.end())
      return {&found->second, nullptr};
    return {nullptr, nullptr};
  };
  std::vector<std::uint64_t> out;
  for (const std::uint64_t id : ids) {
    const auto [record, chat] = lookup(id);
    if (record->archived || !quiet(*record, chat))
      continue;
    std::optional<std::int64_t> done = record->done_at;
    if (!done && completed_at)
      done = completed_at(id);
    if (!done)
      continue;
    const std::int64_t finished = *done;
    std::int64_t elapsed = 0;
    // Signed overflow would be undefined, so it is caught here and counts as the greatest age.
    if (__builtin_sub_overflow(now, finished, &elapsed))
      elapsed = std::numeric_limits<std::int64_t>::max();
    // Reaching the age is enough: finished at 1,000 with an age of 86,400, a chat is taken from
    // 87,400 on.
    if (elapsed < age)
      continue;
    if (record->orchestrator) {
      // An orchestrator waits until the chats naming it as parent are quiet; how long ago they
      // finished plays no part.
      const bool workers_quiet = std::all_of(ids.begin(), ids.end(), [&](std::uint64_t other) {
        const auto [worker, worker_chat] = lookup(other);
        return !worker->worker || worker->worker->parent != id || quiet(*worker, worker_chat);
      });
      if (!workers_quiet)
        continue;
    }
    out.push_back(id);
  }
  return out;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares the text of the paths without asking the disk: `/a//b` equals `/a/b`, but links and
  // `..` are not resolved.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace quorvel::chat

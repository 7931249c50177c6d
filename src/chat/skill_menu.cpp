/*
 * Works out from plain chat data what the composer can offer. For a text that starts with a slash,
 * query extracts the word, matching turns it into catalogue indexes, and choice_text turns a
 * chosen index back into composer text. next_step first rules out chats that are busy, waiting or
 * unfinished, then walks back from the newest item to the agent message that may hold a
 * suggestion.
 */
#include "chat/skill_menu.h"

#include <algorithm>

#include "base/utf8.h"
#include "orchestration/skills.h"
#include "suggestions/suggestions.h"

namespace quorvel::chat {

namespace skills_ui {

std::optional<std::string> query(std::string_view text) {
  const std::string_view rest = utf8::trim_start(text);
  if (!rest.starts_with('/'))
    return std::nullopt;
  const std::string_view word = rest.substr(1);
  // One piece that is the whole word: no white space anywhere in it.
  if (!word.empty()) {
    // "/re" gives "re", but "/re " gives one piece of 2 bytes against a word of 3 and is refused.
    // The trailing space of choice_text therefore ends the query once a skill is chosen.
    const std::vector<std::string_view> pieces = utf8::words(word);
    if (pieces.size() != 1 || pieces.front().size() != word.size())
      return std::nullopt;
  }
  return std::string(word);
}

// An empty query is a prefix of every command, so a lone "/" lists the whole catalogue.
std::vector<std::size_t> matching(std::string_view query) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < orchestration::SKILLS.size(); ++i)
    if (orchestration::SKILLS[i].id.starts_with(query))
      out.push_back(i);
  return out;
}

std::string choice_text(std::size_t index) {
  return "/" + std::string(orchestration::SKILLS.at(index).id) + " ";
}

}  // namespace skills_ui

std::optional<Suggestion> next_step(const Record& chat, std::string_view composer) {
  const auto& session = chat.saved.session;
  if (!composer.empty() || !session.draft_images.empty() || !chat.can_send() || chat.running ||
      chat.notice || session.pending_user_id || !session.pending_steers.empty() ||
      !chat.requests.empty() || chat.saved.worker)
    return std::nullopt;
  if (const auto& plan = chat.saved.orchestrator) {
    // A plan without tasks does not need approval to get past this test.
    if (plan->archive_requested || (!plan->tasks.empty() && !plan->approved))
      return std::nullopt;
    const bool unfinished =
        std::any_of(plan->tasks.begin(), plan->tasks.end(), [](const orchestration::Task& task) {
          return task.status != orchestration::Status::Completed &&
                 task.status != orchestration::Status::Cancelled;
        });
    if (unfinished)
      return std::nullopt;
  }
  // Other kinds of item are stepped over, but a user message or an answer met first means the
  // agent has not replied to it yet. The newest agent message decides alone; older ones are not
  // tried.
  for (auto item = chat.items.rbegin(); item != chat.items.rend(); ++item) {
    if (item->kind == "userMessage" || item->kind == "questionAnswer")
      return std::nullopt;
    if (item->kind != "agentMessage")
      continue;
    if (!item->completed_at || item->id == session.dismissed_suggestion)
      return std::nullopt;
    std::optional<std::string> prompt = suggestions::prompt(item->text);
    if (!prompt)
      return std::nullopt;
    return Suggestion{item->id, std::move(*prompt)};
  }
  return std::nullopt;
}

}  // namespace quorvel::chat

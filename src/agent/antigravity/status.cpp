/*
 * Turns the status JSON that arrives on standard input into a small record tied to one launch, and
 * writes it to the path named in the environment. Both environment variables are checked before
 * the input is read, so a process without them fails at once and does not wait on standard input.
 * Fields absent from the input become null in the record and are no error.
 */
#include "agent/antigravity/status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "json/document.h"
#include "log/text.h"
#include "session_guidance/session_guidance.h"

namespace quorvel::agent::antigravity {

namespace {

constexpr std::size_t kInputLimit = 1'048'576;

Result<std::string> read_input() {
  std::string text;
  char piece[65536];
  while (text.size() < kInputLimit) {
    // The request shrinks near the limit: with 1,048,000 bytes held, at most 576 more are asked
    // for.
    const ssize_t got =
        ::read(STDIN_FILENO, piece, std::min(sizeof piece, kInputLimit - text.size()));
    if (got == 0)
      break;
    if (got < 0) {
      // A signal interrupted the read before it got a byte, so it is simply tried again.
      if (errno == EINTR)
        continue;
      return fail(Error::from_errno(errno, "Could not read the Antigravity status"));
    }
    text.append(piece, static_cast<std::size_t>(got));
  }
  return text;
}

// An empty `object` looks the key up in the input itself. A missing key, a missing or non-object
// parent and a non-object input each give null.
json::Dynamic member(const json::Dynamic& input, std::string_view object, std::string_view key) {
  if (!input.is_object())
    return nullptr;
  const json::Dynamic* at = &input;
  if (!object.empty()) {
    const auto found = at->find(object);
    if (found == at->end() || !found->is_object())
      return nullptr;
    at = &*found;
  }
  const auto value = at->find(key);
  return value == at->end() ? json::Dynamic(nullptr) : *value;
}

}  // namespace

Result<> publish_status() {
  const char* destination = std::getenv("QUORVEL_ANTIGRAVITY_STATUS");
  if (destination == nullptr)
    return fail("Missing Antigravity status destination");
  const char* launch = std::getenv("QUORVEL_AGY_LAUNCH");
  if (launch == nullptr || !utf8::valid(launch) || !log::is_uuid(launch))
    return fail("Missing or malformed Antigravity launch id");
  auto text = read_input();
  if (!text)
    return fail(text.error());
  // Reading stops at the limit, so a longer value is cut and fails here as invalid.
  const json::Dynamic input = json::Dynamic::parse(*text, nullptr, false);
  if (input.is_discarded())
    return fail("The Antigravity status is not valid JSON");

  json::Dynamic record = json::Dynamic::object();
  record["launch"] = std::string(launch);
  record["conversation_id"] = member(input, "", "conversation_id");
  record["agent_state"] = member(input, "", "agent_state");
  record["model"] = {{"id", member(input, "model", "id")},
                     {"effort", member(input, "model", "effort")}};
  record["context_window"] = {
      {"used_percentage", member(input, "context_window", "used_percentage")},
      {"context_window_size", member(input, "context_window", "context_window_size")}};
  return session_guidance::write(destination, record.dump());
}

}  // namespace quorvel::agent::antigravity

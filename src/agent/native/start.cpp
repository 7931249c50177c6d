/*
 * Builds a provider's command line, has the runtime run it in a terminal and notes the terminal's
 * address in the session. start checks the session's values, gathers the arguments, adds the
 * guidance in the form each provider takes and sends the result of run_params. Labels in that
 * request name the app, the provider and the launch options, and verify tests the first two on a
 * terminal's record. The remaining functions pair sent messages with those seen in the agent's
 * conversation and judge whether a restart could lose any.
 */
#include "agent/native/start.h"

// GCC 12 takes the frames of inlined asio coroutines for mismatched allocations.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "agent/antigravity/integration.h"
#include "agent/cli/adapter.h"
#include "agent/client.h"
#include "base/atomic_file.h"
#include "base/utf8.h"
#include "core/config.h"
#include "log/log.h"
#include "orchestration/skills.h"

namespace quorvel::agent::native {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using json::Dynamic;

namespace {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte keep leading zeros, so 10 becomes "0a" and a digest of 32 bytes gives 64
  // characters.
  for (unsigned int i = 0; i < size; ++i)
    out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string_view permission_name(Permissions mode) {
  // The mode's value is the index, so the names must stand in the order of the enumerators.
  return json::Enum<Permissions>::names[static_cast<std::size_t>(mode)];
}

// A missing key and a value that is no object both give the shared null, so lookups can be nested
// without checks between them. Otherwise the reference points into `value`, which must outlive it.
const Dynamic& member(const Dynamic& value, std::string_view key) {
  // Never destroyed: connection threads read it, also while the process exits.
  static const auto& null = *new const Dynamic();
  if (!value.is_object())
    return null;
  const auto found = value.find(key);
  return found == value.end() ? null : *found;
}

}  // namespace

// Describes the settings of a launch; run_params stores the result as text in a label. Optional
// flags are left out rather than set to false, so an absent key means off.
Dynamic options(Provider provider, const SavedSession& session,
                const std::optional<Guidance>& guidance) {
  const Permissions effective = effective_permission(session);
  Dynamic out = Dynamic::object();
  out["model"] = provider == Provider::Cursor ? session.grok_model() : session.model;
  out["effort"] = session.effort;
  out["fast"] = session.fast;
  // The chosen mode is recorded here, while the effective one only decides about the artifacts
  // folder below.
  out["permissions"] = permission_name(session.permissions);
  out["cwd"] = session.cwd ? Dynamic(utf8::lossy(session.cwd->string())) : Dynamic();
  const Dynamic env = core::terminal_env();
  out["ghConfigDir"] = member(env, "GH_CONFIG_DIR");
  if (guidance) {
    // The digest changes whenever the guidance text does, without putting the text itself in the
    // label.
    out["sessionGuidance"] = sha256_hex(guidance->text);
    if (guidance->handoff)
      out["handoff"] = *guidance->handoff;
  }
  if (provider == Provider::Codex && session.cwd &&
      (session.permissions == Permissions::Ask || session.permissions == Permissions::AutoReview))
    out["localServers"] = true;
  if (session.fennow_read_only)
    out["fennowReadOnly"] = true;
  if (session.fennow_research) {
    out["fennowResearch"] = true;
    out["coordinatorRole"] = 2;
  }
  if (session.fennow_worker)
    out["fennowWorker"] = true;
  if (session.artifacts && session.cwd && effective != Permissions::ReadOnly &&
      effective != Permissions::Plan)
    out["artifacts"] = utf8::lossy(session.artifacts->string());
  return out;
}

Result<> verify(const Dynamic& record, Provider provider) {
  const Dynamic& labels = member(record, "labels");
  const Dynamic& app = member(labels, "app");
  const Dynamic& name = member(labels, "provider");
  const bool ours = app.is_string() && app.get<std::string>() == "quorvel";
  // For this provider the name "Cursor" is accepted beside the display name. A record without
  // labels yields nulls and is refused.
  const bool same = name.is_string() && (name.get<std::string>() == display_name(provider) ||
                                         (provider == Provider::Cursor && name == "Cursor"));
  if (!ours || !same)
    return fail("This terminal does not belong to this Quorvel agent");
  return {};
}

std::optional<std::string> settings_blocker(const SavedSession& session, const log::Log& log,
                                            std::span<const PendingMessage> pending) {
  // With a conversation ID nothing blocks a change, whatever is pending. Without one, an
  // undelivered message is reported before existing history, and a chat with neither has nothing
  // to lose.
  if (session.thread_id)
    return std::nullopt;
  if (!pending.empty() || session.pending_user_id || !session.pending_steers.empty())
    return "Your last message hasn't reached this agent's conversation yet, so restarting it with "
           "new settings could lose it. Change settings after the agent replies, or start a new "
           "chat.";
  if (session.log || !session.transcript.empty() || log.path || !log.items.empty())
    return "Quorvel can't identify this agent's conversation, so restarting it with new settings "
           "could lose it. Send with the current settings, or start a new chat.";
  return std::nullopt;
}

std::string resume_prompt(std::string_view text, const std::optional<Guidance>& guidance,
                          bool due) {
  // The text passes unchanged unless a reminder is due and there is guidance whose skill file can
  // be named.
  if (!due || !guidance)
    return std::string(text);
  const fs::path skill = guidance->folder / "skills" / "quorvel-session" / "SKILL.md";
  return fmt::format(
      "Use the Quorvel session skill at {} for this conversation. Then handle this request:\n\n{}",
      utf8::lossy(skill.string()), text);
}

// Pairs each pending message, in order, with the first user message of the same text that is
// neither known nor taken. Matched ones leave `pending` and come back as local and remote IDs; the
// others stay in their order.
std::vector<Dynamic> confirm_messages(Provider provider, std::vector<PendingMessage>& pending,
                                      std::span<const Item> items) {
  std::vector<Dynamic> confirmations;
  std::set<std::string, std::less<>> used;
  std::vector<PendingMessage> left;
  for (auto& message : pending) {
    const Item* match = nullptr;
    for (const auto& item : items) {
      // Known IDs were in the conversation before the message, so they cannot confirm it. `used`
      // lets an item confirm only one: with two pending "yes" and new items u1 and u2, the first
      // takes u1 and the second u2.
      if (item.kind != "userMessage" || message.known_ids.contains(item.id) ||
          used.contains(item.id))
        continue;
      if (orchestration::same_native_message(provider, message.prompt, item.text)) {
        match = &item;
        break;
      }
    }
    if (!match) {
      left.push_back(std::move(message));
      continue;
    }
    used.insert(match->id);
    Dynamic confirmation = Dynamic::object();
    confirmation["local"] = message.message_id;
    confirmation["remote"] = match->id;
    confirmations.push_back(std::move(confirmation));
  }
  // `used` ends with this call. Without this step, a message still waiting could match an item on
  // the next call that has already confirmed another.
  for (auto& message : left)
    message.known_ids.insert(used.begin(), used.end());
  pending = std::move(left);
  return confirmations;
}

std::string attachment_prompt(std::string_view text, std::span<const fs::path> images) {
  if (images.empty())
    return std::string(text);
  std::string out(text);
  // The blank line only separates text from the list, so a message of images alone starts with the
  // heading.
  if (!out.empty())
    out += "\n\n";
  out += "Attached images (open these files to view them):";
  for (const auto& image : images)
    out += "\n" + utf8::lossy(image.string());
  return out;
}

// Rebuilds the waiting messages from a saved session, in transcript order, for confirm_messages to
// settle.
std::vector<PendingMessage> pending_from(const SavedSession& session) {
  std::vector<PendingMessage> pending;
  for (std::size_t i = 0; i < session.transcript.size(); ++i) {
    const Item& item = session.transcript[i];
    const bool awaited = (session.pending_user_id && item.id == *session.pending_user_id) ||
                         std::find(session.pending_steers.begin(), session.pending_steers.end(),
                                   item.id) != session.pending_steers.end();
    if (!awaited)
      continue;
    // The prompt includes the image list, because confirm_messages compares the whole text and not
    // just what the user typed.
    PendingMessage message{item.id, attachment_prompt(item.text, item.images), {}};
    // In a transcript of u1, a reply and an awaited u2, the known IDs of u2 are just u1. User
    // messages after it are not added.
    for (std::size_t j = 0; j < i; ++j) {
      if (session.transcript[j].kind == "userMessage")
        message.known_ids.insert(session.transcript[j].id);
    }
    pending.push_back(std::move(message));
  }
  return pending;
}

Result<> check_arguments(const std::vector<std::string>& argv) {
  for (const auto& argument : argv) {
    // The limit holds for each argument by itself, in bytes, and an argument of exactly that size
    // passes.
    if (argument.size() > kArgumentLimit)
      return fail(fmt::format(
          "An argument of the agent's command line is too long ({} bytes); shorten the session "
          "guidance",
          argument.size()));
  }
  return {};
}

// Refuses values that the agent's program would take for an option, such as a model named "-x". An
// absent conversation ID is skipped, and empty values pass.
Result<> check_values(Provider provider, const SavedSession& session) {
  const std::pair<std::string_view, const std::string*> values[] = {
      {"conversation ID", session.thread_id ? &*session.thread_id : nullptr},
      {"model", &session.model},
      {"reasoning effort", &session.effort}};
  for (const auto& [what, value] : values) {
    if (value && value->starts_with('-'))
      return fail(fmt::format("{} was not started: its {} \"{}\" would be read as an option",
                              display_name(provider), what, utf8::lossy(*value)));
  }
  return {};
}

Dynamic run_params(Provider provider, const SavedSession& session,
                   const std::vector<std::string>& argv, const Dynamic& launch_options) {
  Dynamic params = Dynamic::object();
  params["argv"] = argv;
  // Without a session folder the terminal starts in HOME; if that is unset or empty, the folder is
  // sent as null.
  if (session.cwd)
    params["cwd"] = utf8::lossy(session.cwd->string());
  else if (const char* home = std::getenv("HOME"); home && *home)
    params["cwd"] = home;
  else
    params["cwd"] = nullptr;
  params["size"] = Dynamic{{"cols", 120}, {"rows", 40}};
  Dynamic labels = Dynamic::object();
  labels["app"] = "quorvel";
  labels["provider"] = display_name(provider);
  // The options go in as one string of JSON, so a reader of the label has to parse it again.
  labels["quorvel.options"] = launch_options.dump();
  params["labels"] = std::move(labels);
  params["no_parent"] = true;
  params["no_notify"] = true;
  params["env"] = core::terminal_env();
  return params;
}

asio::awaitable<Result<std::string>> codex_developer_instructions(const SavedSession& given,
                                                                  const Timing& timing_given) {
  // Copies made before the first wait, so the caller's objects need not last until the reply.
  const SavedSession session = given;
  const Timing timing = timing_given;
  auto started = Client::after_shutdown(Provider::Codex, SavedSession{}, {}, timing);
  // One limit covers both connecting and the reply.
  const auto deadline = timing.now() + timing.request_limit;
  std::optional<std::uint64_t> id;
  for (;;) {
    std::optional<Event> event;
    const bool got = co_await wait_until(timing, deadline, [&] {
      event = started.events.try_pop();
      return event.has_value() || started.events.ended();
    });
    if (!got)
      co_return fail("Reading existing Codex instructions timed out");
    if (!event)
      co_return fail("Codex configuration connection closed");
    if (std::holds_alternative<event::Failed>(*event))
      co_return fail("Could not read existing Codex instructions. Reconnect and retry.");
    if (std::holds_alternative<event::Connected>(*event)) {
      Dynamic params = Dynamic::object();
      params["cwd"] = session.cwd ? Dynamic(utf8::lossy(session.cwd->string())) : Dynamic();
      params["includeLayers"] = false;
      auto sent = started.client.request("config/read", std::move(params));
      if (!sent)
        co_return std::unexpected(sent.error());
      id = *sent;
      continue;
    }
    const Dynamic& message = std::get<event::Message>(*event).value;
    const Dynamic& reply_id = member(message, "id");
    // Until the request is sent there is no ID, and everything is skipped. A message with a
    // "method" is a request or notice from the other side, whose own ID may happen to equal ours.
    if (!id || !reply_id.is_number_unsigned() || reply_id.get<std::uint64_t>() != *id ||
        message.contains("method"))
      continue;
    if (message.contains("error"))
      co_return fail("Could not read existing Codex instructions. Reconnect and retry.");
    const Dynamic& instructions =
        member(member(member(message, "result"), "config"), "developer_instructions");
    // Absent or null instructions are a success with empty text, so start can tell "none set" from
    // a failed read.
    co_return instructions.is_string() ? instructions.get<std::string>() : std::string();
  }
}

asio::awaitable<Result<Dynamic>> start(Runtime& api, SavedSession& session, Provider provider,
                                       const Launch& launch) {
  if (!supported(session.permissions, provider))
    co_return fail(
        fmt::format("This permission mode is unavailable for {}", display_name(provider)));
  // Both checks come before any file is written or helper program started, so a refusal here
  // leaves nothing behind.
  if (auto safe = check_values(provider, session); !safe)
    co_return std::unexpected(safe.error());
  std::vector<std::string> args;
  if (provider == Provider::Claude) {
    std::optional<fs::path> projects;
    if (launch.home)
      projects = *launch.home / ".claude" / "projects";
    args = claude_argv(session, launch.guidance, projects);
    // Guidance too long for one argument is written to its file before the terminal is requested,
    // so the file exists when the agent starts. An error from creating the folder is dropped, and
    // the result of the write decides.
    if (launch.guidance && launch.guidance->text.size() > kArgumentLimit) {
      std::error_code ec;
      fs::create_directories(launch.guidance->folder, ec);
      const fs::path file = claude_guidance_file(*launch.guidance);
      if (auto written = atomic_write(file, launch.guidance->text); !written)
        co_return std::unexpected(written.error());
    }
  } else {
    args = argv(provider, session, launch.guidance);
  }
  if (provider == Provider::Codex && launch.guidance) {
    // The option given below sets the whole value, so the existing instructions are read first and
    // joined with the guidance; otherwise the user's own would be lost for this run.
    auto existing = co_await codex_developer_instructions(session, launch.timing);
    if (!existing)
      co_return std::unexpected(existing.error());
    const std::string joined = append_guidance(*existing, launch.guidance->text);
    // The dump quotes and escapes the text, so line breaks and quotation marks stay inside one
    // value: a "b" becomes "a \"b\"".
    args.insert(args.end(), {"-c", "developer_instructions=" + Dynamic(joined).dump()});
  }
  // Stays empty without guidance. The same value goes to prepare before the request is built and
  // to bind after it.
  std::optional<antigravity::SessionFiles> files;
  if (provider == Provider::Antigravity) {
    if (launch.guidance)
      files = antigravity::SessionFiles{launch.guidance->folder, launch.guidance->text};
    std::optional<Dynamic> mivok;
    if (session.code_index)
      mivok = mivok_server(*session.code_index);
    if (auto prepared = antigravity::prepare(session, files, mivok, args); !prepared)
      co_return std::unexpected(prepared.error());
  }
  if (provider == Provider::Cursor && !session.thread_id) {
    // A new conversation gets its ID here, after argv has seen the session without one. Storing it
    // lets later starts name the same conversation.
    const std::string id = cli::random_uuid();
    args.insert(args.end(), {"--session-id", id});
    session.thread_id = id;
  }
  // This has to follow every addition to the arguments, since the joined Codex instructions may
  // pass the limit even when the guidance alone does not.
  if (auto checked = check_arguments(args); !checked)
    co_return std::unexpected(checked.error());
  Dynamic params = run_params(provider, session, args, options(provider, session, launch.guidance));
  if (provider == Provider::Antigravity) {
    if (auto bound = antigravity::bind(params, files); !bound)
      co_return std::unexpected(bound.error());
  }
  auto record = co_await api.request("terminal.run", params);
  if (!record)
    co_return std::unexpected(record.error().error());
  const Dynamic& address = member(*record, "address");
  if (!address.is_string())
    co_return fail("Core returned no terminal address");
  // The address is copied out before the record is moved, because `address` refers into it. The
  // session's terminal changes only once the runtime has returned an address.
  session.terminal = address.get<std::string>();
  co_return std::move(*record);
}

}  // namespace quorvel::agent::native

/*
 * Reads, writes and interprets one saved agent session. Both readers reset the session and then
 * share the key table in declare, while write_members lists its keys by hand, so a new saved
 * member has to be added in both. select_model settles model, effort, fast mode and context
 * against a catalogue; turn_options and grok_model then turn the settled fields into what Codex
 * and Grok take. fast_available is neither read nor written here, so after a read grok_model
 * leaves out the fast option until select_model has run.
 */
#include "agent_records/saved_session.h"

#include <algorithm>

#include "base/utf8.h"

namespace quorvel::agent {

namespace {

// The order of this chain is that of the positional form: a key inserted or moved here changes the
// array slot from which each later value is read.
json::ObjectReader& declare(json::ObjectReader& reader, SavedSession& session) {
  return reader.optional("fennow_read_only", session.fennow_read_only)
      .optional("fennow_research", session.fennow_research)
      .optional("fennow_worker", session.fennow_worker)
      .optional("thread_id", session.thread_id)
      .optional("terminal", session.terminal)
      .optional("log", session.log)
      .optional("cwd", session.cwd)
      .optional("model", session.model)
      .optional("effort", session.effort)
      .optional("draft", session.draft)
      .optional("dismissed_suggestion", session.dismissed_suggestion)
      .optional("draft_images", session.draft_images)
      .optional("pending_user_id", session.pending_user_id)
      .optional("pending_steers", session.pending_steers)
      .optional("transcript", session.transcript)
      .optional("title", session.title)
      .optional("fast", session.fast)
      .optional("context", session.context)
      .optional("context_usage", session.context_usage)
      .optional("permissions", session.permissions)
      .optional("artifacts", session.artifacts);
}

// Both views point into the id given to grok_options, so that string must stay unchanged while the
// options are in use.
struct GrokOption {
  std::string_view key;
  std::string_view value;
};

// The pieces of "name[key=value,...]", whose keys must be context, reasoning_effort or fast.
std::optional<std::vector<GrokOption>> grok_options(std::string_view id) {
  const std::size_t open = id.find('[');
  if (!id.ends_with(']') || open == std::string_view::npos)
    return std::nullopt;
  std::vector<GrokOption> options;
  // The id ends in ']' and has a '[' before it, so the length cannot drop below zero. For
  // "m[context=1m,fast=true]", 23 characters with the '[' at 1, it is 23 - 1 - 2 = 20:
  // "context=1m,fast=true".
  std::string_view rest = id.substr(open + 1, id.size() - open - 2);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    const std::size_t equals = piece.find('=');
    // One bad piece rejects the whole id. "m[]" and a trailing comma both end here, as they leave
    // an empty piece without '='.
    if (equals == std::string_view::npos)
      return std::nullopt;
    const GrokOption option{piece.substr(0, equals), piece.substr(equals + 1)};
    if (option.key != "context" && option.key != "reasoning_effort" && option.key != "fast")
      return std::nullopt;
    options.push_back(option);
    if (comma == std::string_view::npos)
      return options;
    rest.remove_prefix(comma + 1);
  }
}

// The pointer goes into the catalogue's own storage and is good only as long as that is; null when
// no entry has the id.
const Model* find_model(std::span<const Model> catalogue, std::string_view id) {
  const auto found = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const Model& model) { return model.model == id; });
  return found == catalogue.end() ? nullptr : &*found;
}

}  // namespace

// A draft, a title or a chosen model does not count as a start, so select_model may still replace
// the unlisted model of a session with only a draft.
bool SavedSession::fresh() const {
  return !terminal && !thread_id && transcript.empty() && !pending_user_id &&
         pending_steers.empty();
}

void SavedSession::select_model(std::span<const Model> catalogue) {
  // The id is looked up whole first, so a catalogue entry with brackets in its own id is not taken
  // apart.
  if (find_model(catalogue, model) == nullptr) {
    if (const auto options = grok_options(model)) {
      // Options fill only the choices the session has not made; fast always follows the id.
      for (const auto& [key, value] : *options) {
        // Of repeated context or reasoning_effort options the first non-empty value stays, since
        // the field is filled by then; of repeated fast options the last one counts, and a value
        // other than "true" means off.
        if (key == "context" && context.empty())
          context = value;
        else if (key == "reasoning_effort" && effort.empty())
          effort = value;
        else if (key == "fast")
          fast = value == "true";
      }
      // The options are views into `model`, so it is cut only after the loop has copied their
      // values.
      model.resize(model.find('['));
    }
  }
  const Model* chosen = find_model(catalogue, model);
  if (chosen == nullptr) {
    // A session that has started keeps a model the catalogue no longer lists.
    if ((!fresh() && !model.empty()) || catalogue.empty())
      return;
    const auto preferred = std::find_if(catalogue.begin(), catalogue.end(),
                                        [](const Model& entry) { return entry.is_default; });
    // front() is there to take, since an empty catalogue has already returned above.
    chosen = preferred != catalogue.end() ? &*preferred : &catalogue.front();
  }
  model = chosen->model;
  effort = chosen->effort(effort);
  fast_available = chosen->supports_fast();
  if (!fast_available)
    fast = false;
  // A context the chosen model does not list becomes empty, and grok_model then leaves it out of
  // the id.
  const auto& windows = chosen->context_windows;
  if (std::find(windows.begin(), windows.end(), context) == windows.end())
    context.clear();
}

Result<> SavedSession::turn_options(json::Dynamic& params) const {
  using enum Permissions;
  json::Dynamic sandbox = json::Dynamic::object();
  // This test comes first, so a session without a working folder gets the read-only sandbox even
  // under FullAccess.
  if (permissions == ReadOnly || !cwd) {
    sandbox["type"] = "readOnly";
    sandbox["networkAccess"] = false;
  } else if (permissions == FullAccess) {
    sandbox["type"] = "dangerFullAccess";
  } else {
    json::Dynamic roots = json::Dynamic::array();
    // With cwd /a and artifacts /b the writable roots are /a and /b; under Plan only /a.
    std::vector<std::filesystem::path> folders = {*cwd};
    if (artifacts && permissions != Plan)
      folders.push_back(*artifacts);
    for (const auto& folder : folders) {
      if (!utf8::valid(folder.native()))
        return fail("path contains invalid UTF-8 characters");
      roots.push_back(folder.native());
    }
    sandbox["type"] = "workspaceWrite";
    sandbox["writableRoots"] = std::move(roots);
    sandbox["networkAccess"] = false;
  }
  // `params` is first touched after the last failing return, so a new check that can fail belongs
  // above this line.
  params["approvalPolicy"] =
      permissions == ReadOnly || permissions == FullAccess ? "never" : "on-request";
  params["approvalsReviewer"] = permissions == AutoReview ? "auto_review" : "user";
  params["sandboxPolicy"] = std::move(sandbox);
  params["serviceTierForTurn"] = fast ? "priority" : "default";
  return {};
}

// The reverse of grok_options: model "m" with context "1m", effort "high" and fast mode offered
// but off gives "m[context=1m,reasoning_effort=high,fast=false]". Without options the bare id is
// returned, as "m[]" could not be unpacked again.
std::string SavedSession::grok_model() const {
  std::vector<std::string> options;
  if (!context.empty())
    options.push_back("context=" + context);
  if (!effort.empty())
    options.push_back("reasoning_effort=" + effort);
  if (fast_available)
    options.push_back(fast ? "fast=true" : "fast=false");
  if (options.empty())
    return model;
  std::string id = model + "[";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i)
      id += ',';
    id += options[i];
  }
  return id + "]";
}

Result<> read(json::Value value, SavedSession& out) {
  // Resetting first leaves keys absent from the value at their defaults instead of at what `out`
  // held before.
  out = SavedSession{};
  json::ObjectReader reader("SavedSession");
  return declare(reader, out).positional().read_from(value);
}

Result<> read_session(std::span<const json::Member> members, json::Value owner, SavedSession& out) {
  out = SavedSession{};
  json::ObjectReader reader("SavedSession");
  // Read by key only: without positional() here, the array form is not accepted for a flattened
  // session.
  return declare(reader, out).read_from(members, owner);
}

void write_members(json::Writer& out, const SavedSession& session) {
  out.member("fennow_read_only", session.fennow_read_only);
  out.member("fennow_research", session.fennow_research);
  out.member("fennow_worker", session.fennow_worker);
  out.member("thread_id", session.thread_id);
  out.member("terminal", session.terminal);
  out.member("log", session.log);
  out.member("cwd", session.cwd);
  out.member("model", session.model);
  out.member("effort", session.effort);
  out.member("draft", session.draft);
  out.member("dismissed_suggestion", session.dismissed_suggestion);
  out.member("draft_images", session.draft_images);
  out.member("pending_user_id", session.pending_user_id);
  out.member("pending_steers", session.pending_steers);
  out.member("title", session.title);
  out.member("fast", session.fast);
  out.member("context", session.context);
  out.member("context_usage", session.context_usage);
  out.member("permissions", session.permissions);
  out.member("artifacts", session.artifacts);
}

void write(json::Writer& out, const SavedSession& session) {
  out.begin_object();
  write_members(out, session);
  out.end_object();
}

}  // namespace quorvel::agent

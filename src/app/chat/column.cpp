/*
 * Turns a chat's record into what its column shows, and turns presses and keys in that column into
 * commands and hub calls. place keeps one view per chat, seats it in the pane and syncs it with
 * state, which makes a complete snapshot from the hub on each call and takes the message rows from
 * render_history. Although state is const, it fills and empties the caches of histories and live
 * estimates, so a call has effects beyond its result. bind gives a control its command, and most
 * of the short methods at the end pass straight on to the hub or the neighbours.
 */
#include "app/chat/column.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <QKeyEvent>
#include <QUuid>
#include <QVBoxLayout>

#include "agent/client.h"
#include "app/chat/command_runs.h"
#include "app/chat/controls.h"
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/shell.h"
#include "attachments/attachments.h"
#include "base/folders.h"
#include "base/siphash.h"
#include "chat/chat_history.h"
#include "chat/events.h"
#include "chat/signature.h"
#include "chat/skill_menu.h"
#include "command_runs/command_runs.h"
#include "handoff/handoff.h"
#include "layout/layout.h"
#include "lookup/lookup.h"
#include "markdown/fence.h"
#include "orchestration/skills.h"
#include "preferences/preferences.h"
#include "profile/profile.h"
#include "ui/background/job.h"
#include "ui/chat/column_view.h"
#include "ui/chat/history.h"
#include "ui/chat/look.h"
#include "ui/markdown/selection_owner.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/control.h"

namespace quorvel::app::chat {

namespace {

using chat_ui::Binding;
using enum agent::Permissions;

// Cursor takes the palette's strong text colour and so follows the theme, while the other
// providers have fixed colours. The return after the switch covers a value outside the enum.
QColor agent_colour(agent::Provider provider, const theme::Palette& palette) {
  switch (provider) {
    case agent::Provider::Codex:
      return QColor(0x88, 0x4d, 0xe6);
    case agent::Provider::Cursor:
      return chat_ui::qcolour(palette.text_strong);
    case agent::Provider::Claude:
      return QColor(0xff, 0x7c, 0x5b);
    case agent::Provider::Antigravity:
      return QColor(0x55, 0x7b, 0xbc);
  }
  return QColor(0x88, 0x4d, 0xe6);
}

// Works byte by byte and is meant for short ASCII values: "200k" becomes "200K". The parameter is
// an unsigned char because toupper is undefined for negative values.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Whole characters of UTF-8 text, for limits that count them.
std::size_t characters(std::string_view text) {
  // The later bytes of a UTF-8 character have the form 10xxxxxx, so the mask leaves 0x80 for them.
  // Counting the other bytes counts characters: "é" is the two bytes C3 A9 and counts once.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Cuts just before the first byte of character n + 1, so no character is split. For "aéb" and 2
// the cut falls at byte 3 and gives "aé". Text of n characters or fewer comes back whole.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n)
        return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace

std::string effort_label(std::string_view effort) {
  if (effort == "xhigh")
    return "Extra high";
  // An empty effort has a label of its own, and the return also guards the look at the first
  // character below, which needs one to be there.
  if (effort.empty())
    return "Reasoning";
  const QString text = QString::fromUtf8(effort.data(), static_cast<qsizetype>(effort.size()));
  // The full upper-case mapping of the first character, which may be longer than one.
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  // Only the first character changes, so "medium" becomes "Medium". A character made of a
  // surrogate pair counts as two units here, since changing half of it would break the text.
  return QString(text.left(first).toUpper() + text.mid(first)).toStdString();
}

// Null when the chat's model is not in the connection's list, for instance while that list is
// empty. The pointer leads into the list itself and must not be kept once the list can change.
const agent::Model* current_model(const Chat& chat) {
  const auto& models = chat.connection.models;
  const auto found = std::find_if(models.begin(), models.end(), [&](const agent::Model& model) {
    return model.model == chat.saved.session.model;
  });
  return found == models.end() ? nullptr : &*found;
}

// A model that is not known yields an empty list, the same as a model that names no windows.
std::vector<std::string> context_windows(const Chat& chat) {
  const agent::Model* model = current_model(chat);
  return model ? model->context_windows : std::vector<std::string>{};
}

// The tables are built on first use and live until the program ends, so the reference can be kept.
// Their order is the order in which the open picker lists the modes. A mode without a row is still
// shown on the picker button, under the name agent::name gives it and with a plain shield.
const std::vector<PermissionRow>& permission_rows(agent::Provider provider) {
  using icons::Icon;
  static const std::vector<PermissionRow> codex{
      {Ask, "Ask for Approval", Icon::shield, "Ask you when the agent needs approval to act."},
      {AutoReview, "Approve for me", Icon::shield_auto,
       "Codex reviews approval requests for you within the project permissions."},
      {FullAccess, "Full access", Icon::unlock,
       "Allow commands, file changes, and network access without approval prompts or sandbox "
       "restrictions."},
      {ReadOnly, "Read only", Icon::eye,
       "Explore and plan without applying changes. Switch modes to start editing."},
  };
  static const std::vector<PermissionRow> grok{
      {Ask, "Agent", Icon::shield,
       "Use Grok Build's allowlist and ask before other tool operations."},
      {ReadOnly, "Ask", Icon::eye,
       "Explore and plan without applying changes. Switch modes to start editing."},
      {Plan, "Plan", Icon::plan,
       "Explore and plan without applying changes. Switch modes to start editing."},
      {AutoReview, "Auto-review", Icon::shield_auto,
       "Unavailable: this Grok Build chat connection does not expose Auto-review switching."},
      {FullAccess, "Always-Approve", Icon::unlock,
       "Unavailable: this Grok Build connection cannot reliably revoke Always-Approve in a saved "
       "session."},
  };
  static const std::vector<PermissionRow> claude{
      {Ask, "Manual", Icon::shield, "Ask you when the agent needs approval to act."},
      {AcceptEdits, "Accept edits", Icon::pencil,
       "Automatically accept edits and common file operations; ask for other actions."},
      {ReadOnly, "Plan", Icon::eye,
       "Explore and plan without applying changes. Switch modes to start editing."},
      {AutoReview, "Auto", Icon::shield_auto,
       "Claude's classifier reviews actions automatically; account and model support apply."},
      {DontAsk, "Don't ask", Icon::shield_off,
       "Run pre-approved tools; deny actions that would otherwise need approval."},
      {FullAccess, "Bypass permissions", Icon::unlock,
       "Bypass normal permission prompts. Claude's enforced restrictions still apply."},
  };
  static const std::vector<PermissionRow> antigravity{
      {Ask, "Ask for Approval", Icon::shield, "Ask you when the agent needs approval to act."},
      {AcceptEdits, "Accept edits", Icon::pencil,
       "Automatically accept edits and common file operations; ask for other actions."},
      {Plan, "Plan", Icon::plan,
       "Explore and plan without applying changes. Switch modes to start editing."},
      {ReadOnly, "Read only", Icon::eye,
       "Explore and plan without applying changes. Switch modes to start editing."},
  };
  switch (provider) {
    case agent::Provider::Codex:
      return codex;
    case agent::Provider::Cursor:
      return grok;
    case agent::Provider::Claude:
      return claude;
    case agent::Provider::Antigravity:
      return antigravity;
  }
  return codex;
}

// The first case that applies wins: a suggestion over a replacement, that over undoing a send, and
// the send and steer hints come last. A suggestion counts only while nothing is typed.
std::string composer_hint(const HintInput& input) {
  if (input.suggestion && input.text.empty())
    return "Tab to use · Esc to dismiss";
  // The limit counts characters, not bytes, so accented words are not cut early. A word of 40
  // characters shows its first 32 and an ellipsis; one of 32 is shown whole.
  if (input.replacement) {
    const std::string& word = *input.replacement;
    return "Tab replaces with " + (characters(word) > 32 ? first_characters(word, 32) + "…" : word);
  }
  // Undo is offered only while the composer holds neither text nor images, so the hint goes away
  // as soon as a new message is begun.
  if (input.text.empty() && input.images == 0 && input.undo_open)
    return "Esc undoes send";
  if (input.running)
    return "↵ steer · ⇧↵ new line";
  return "↵ send · ⇧↵ new line";
}

// Counts only items whose status is running. Two shells and one task give "2 shells running · 1
// background task running". With none the result is empty, which state takes to mean that there is
// no activity to show.
std::string background_summary(const std::vector<agent::Item>& items) {
  std::size_t shells = 0, tasks = 0;
  for (const agent::Item& item : items) {
    if (item.status != "running")
      continue;
    if (item.kind == "backgroundShell")
      ++shells;
    else if (item.kind == "backgroundTask")
      ++tasks;
  }
  std::vector<std::string> parts;
  if (shells)
    parts.push_back(fmt::format("{} shell{} running", shells, shells == 1 ? "" : "s"));
  if (tasks)
    parts.push_back(fmt::format("{} background task{} running", tasks, tasks == 1 ? "" : "s"));
  return fmt::format("{}", fmt::join(parts, " · "));
}

// Hours 5 to 11 are morning, 12 to 16 afternoon and the rest evening, so 3 at night gets "Good
// evening". Only the first word of the name is used, and a blank name leaves the greeting without
// one.
std::string greeting(int hour, std::string_view display_name) {
  const char* part = hour >= 5 && hour < 12    ? "morning"
                     : hour >= 12 && hour < 17 ? "afternoon"
                                               : "evening";
  const auto start = display_name.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos)
    return fmt::format("Good {}", part);
  const auto end = display_name.find_first_of(" \t\r\n", start);
  // For a single word `end` is npos, and the length becomes far larger than the name. substr cuts
  // it down to what is there.
  return fmt::format("Good {}, {}", part, display_name.substr(start, end - start));
}

// Being an orchestrator counts before the provider. A chat without a record gets the Codex icon.
icons::Icon agent_icon(const Hub& hub, std::uint64_t chat) {
  const agent::SavedChat* record = hub.record(chat);
  if (!record)
    return icons::Icon::codex;
  if (record->orchestrator)
    return icons::Icon::orchestrator;
  return chat_ui::provider_icon(record->provider);
}

// An open request means the agent waits for the user, and a requested stop means the turn is
// ending, so neither counts as working even while the chat or its plan runs.
bool working(const Chat& chat, bool plan_running) {
  return (chat.running || plan_running) && !chat.stop_requested && chat.requests.empty();
}

Columns::Columns(Shell& shell, Neighbours& neighbours, Hub& hub)
    : shell_(shell), near_(neighbours), hub_(hub) {}

Columns::~Columns() {
  *alive_ = false;
}

// Null until place has made a column for the chat, so callers have to test the result.
chat_ui::ColumnView* Columns::column(std::uint64_t chat) const {
  const auto found = columns_.find(chat);
  return found == columns_.end() ? nullptr : found->second.data();
}

std::optional<std::string> Columns::estimate(std::uint64_t id, const Chat& chat) const {
  const eta::Millis now = shell_.now_ms();
  if (!history_) {
    // Built once, from the chats there are now; later turns are not added.
    history_.emplace();
    for (const auto& [other, live] : hub_.chats())
      history_->add(live.saved.provider, live.items);
    // A chat can be both live and saved. The saved copy is skipped then, so that its turns are not
    // counted twice.
    for (const auto& [other, saved] : hub_.saved()) {
      if (!hub_.chats().contains(other))
        history_->add(saved.provider, saved.session.transcript);
    }
    history_->finish();
  }
  // The strip can also be up for a running plan alone. The chat then has no turn of its own to
  // estimate.
  if (!chat.running)
    return std::nullopt;
  // The entry stays from call to call, which lets track follow one turn over many renders. state
  // drops it when the chat stops working.
  eta::Live& live = live_[id];
  eta::track(live, chat.running, chat.items, now);
  return history_->agent(chat.saved.provider, live, chat.items, now).label();
}

// The front request when it is a question found in an agent message, with where it stands in
// the message's text.
std::optional<quorvel::chat::Embedded> embedded_question(const Chat& chat) {
  if (chat.requests.empty())
    return std::nullopt;
  // Only the front request is looked at, as it is the one the column shows. Its id doubles as the
  // id of the message that holds the question, which is why it has to be a string.
  const Request& request = chat.requests.front();
  if (request.method != "quorvel/messageQuestion" || request.questions.empty() ||
      !request.id.is_string())
    return std::nullopt;
  quorvel::chat::Embedded out;
  out.item = request.id.get<std::string>();
  // Takes unsigned numbers and signed ones that are not negative. A -1 would turn into a huge
  // offset if it were cast, so it gives no value, as a missing key or a text does.
  const auto offset = [&](const char* key) -> std::optional<std::size_t> {
    if (!request.params.is_object() || !request.params.contains(key))
      return std::nullopt;
    const json::Dynamic& value = request.params[key];
    if (value.is_number_unsigned())
      return value.get<std::size_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
      return static_cast<std::size_t>(value.get<std::int64_t>());
    return std::nullopt;
  };
  // The two ends are read on their own, so either can be missing while the message is still known.
  out.start = offset("rangeStart");
  out.end = offset("rangeEnd");
  return out;
}

// Fills two inputs side by side: `look` feeds the signature and the base, and `history` feeds the
// rows. A value that changes what a row shows belongs in the signature too, otherwise the entity
// cannot tell the new state from the old one.
std::shared_ptr<const quorvel::chat::HistoryRows> Columns::render_history(
    std::uint64_t id, const Chat& chat, const theme::Palette& palette) const {
  const auto& settings = shell_.preferences();
  quorvel::chat::ChatHistory& entity = histories_[id];
  // Brings the entity's record of the items up to date first, because both inputs below take the
  // same facts from it.
  const auto facts =
      entity.items().update(chat.saved.provider, chat.items, quorvel::chat::shown_texts());
  quorvel::chat::SignatureInput look;
  look.chat = &chat;
  look.items = facts;
  look.expanded = &chat.expanded;
  look.controls_visible = chat.controls_visible();
  // Settings out of range are pulled in and not refused: a font size of 30 gives 20. state uses
  // the same limits for the column, so the two have to change together.
  look.text_size = std::clamp<int>(settings.font_size, 11, 20);
  // Full width counts as 100 percent whatever the percentage setting says. Otherwise the setting
  // is held between 50 and 100, so 30 becomes 50.
  look.reading_width = settings.reading_width == preferences::ReadingWidth::Full
                           ? 100
                           : std::clamp<int>(settings.comfortable_width_percent, 50, 100);
  look.profile_name = near_.profile().name;
  look.photo = near_.profile_photo().has_value();
  const std::optional<Highlight>& highlight = hub_.highlight();
  std::optional<std::string> revealed;
  // A highlight on another chat is ignored. The generation goes along with the message, so that a
  // second hit on the same one can be told from the first.
  if (highlight && highlight->target.chat == id) {
    revealed = highlight->target.item;
    look.revealed = quorvel::chat::Revealed{*revealed, highlight->generation};
  }

  quorvel::chat::HistoryInput history;
  history.saved = &chat.saved;
  history.items = chat.items;
  history.facts = facts;
  history.expanded = &chat.expanded;
  history.has_cursor = chat.history_cursor.has_value();
  // Earlier messages count as loading only if there is a cursor to load from. A chat that starts
  // without one shows no loading state here.
  history.loading = history.has_cursor && chat.starting;
  // `revealed` is set only when the highlight holds a value, so reading the highlight behind it is
  // sound. The scroll target is passed while a scroll is pending, but the message stays marked
  // after that.
  if (revealed && highlight->scroll)
    history.revealed = std::pair{highlight->target.provider, *revealed};
  history.highlighted = revealed.value_or("");
  history.embedded = embedded_question(chat);
  // A requested stop is named before an open request, since it is what the user did last to the
  // turn that still has a question open.
  history.status = chat.stop_requested      ? "Stopping…"
                   : !chat.requests.empty() ? "Waiting for your answer"
                                            : "";
  history.retired = chat.retired();
  if (const auto run = hub_.command_runs().runs().find(id); run != hub_.command_runs().runs().end())
    history.current_run = run->second.id;
  // The run's terminal counts only when it is another tab than the command terminal; when both are
  // the same tab, run_terminal keeps its default.
  if (const auto tab = chat.saved.run_terminal; tab && tab != chat.saved.command_terminal)
    history.run_terminal = near_.tab_open(*tab);
  history.zed = settings.theme == theme::Theme::Dark;
  history.width = look.reading_width;
  history.initials = near_.profile().initials();
  // What the rows read of the chat beyond its items joins the signature.
  base::SipHash13 extra;
  extra.write_u64(quorvel::chat::history_signature(look));
  extra.write_text(history.status);
  extra.write_u8(history.retired ? 1 : 0);
  // The flag ahead of the text tells a chat without a run from a run whose id is empty, which
  // would otherwise add the same bytes to the hash.
  extra.write_u8(history.current_run ? 1 : 0);
  extra.write_text(history.current_run.value_or(""));
  extra.write_u8(history.run_terminal ? 1 : 0);
  extra.write_text(history.initials);
  history.base = quorvel::chat::history_base(look);
  // The palette stands next to the hash in the signature, so a change of colours alone also makes
  // a different one.
  auto rows =
      entity.render(quorvel::chat::ChatHistory::Signature{palette, extra.finish()}, history);
  // Scrolled to once; a message not shown yet stays pending until a later build finds it.
  if (rows->reveal)
    hub_.hit_scrolled_to(id);
  return rows;
}

// Makes a complete snapshot for the view and does not alter an earlier one, so a part that does
// not apply is simply left at its default. That is how a card or a notice disappears again.
chat_ui::ColumnState Columns::state(std::uint64_t id, bool focused) const {
  chat_ui::ColumnState out;
  out.chat = id;
  out.focused = focused;
  out.palette = shell_.palette();
  out.avatar = near_.profile_photo();
  out.size = std::clamp<int>(shell_.preferences().font_size, 11, 20);
  const auto found = hub_.chats().find(id);
  if (found == hub_.chats().end()) {
    // The chat is gone, so its history entity goes as well. The view still gets the palette, the
    // size and the focus, with `live` left as it was.
    histories_.erase(id);
    return out;
  }
  const Chat& chat = found->second;
  const auto& session = chat.saved.session;
  const theme::Palette& palette = out.palette;
  out.live = true;
  out.retired = chat.retired();
  out.provider = chat.saved.provider;
  out.agent_colour = agent_colour(chat.saved.provider, palette);
  const std::string provider(agent::display_name(chat.saved.provider));

  out.history = render_history(id, chat, palette);
  if (const std::optional<Highlight>& highlight = hub_.highlight();
      highlight && highlight->target.chat == id)
    out.found = highlight->query;

  const bool restoring = chat.starting;
  // A command terminal whose tab is still open is the chat's content: no welcome over it.
  const bool command_open =
      chat.saved.command_terminal && near_.tab_open(*chat.saved.command_terminal);
  // A retired chat starts nothing: no welcome of a new one over its banner.
  if (!out.retired && chat.items.empty() && chat.requests.empty() && chat.saved.switches.empty() &&
      !chat.controls_visible() && !command_open) {
    chat_ui::Welcome welcome;
    // localtime_r writes into the struct given to it, where localtime would use one shared by the
    // whole process.
    std::time_t seconds = static_cast<std::time_t>(shell_.now());
    std::tm local{};
    localtime_r(&seconds, &local);
    welcome.greeting = greeting(local.tm_hour, near_.profile().name);
    // The first case that applies wins, so a chat being restored says so whatever its connection
    // reports, and a disconnected one is not called ready.
    if (restoring) {
      welcome.status = "Restoring your conversation…";
      welcome.dot = chat_ui::qcolour(palette.text_secondary);
    } else if (chat.connection.disconnected) {
      welcome.status = "Agent is disconnected. Reconnect to continue.";
      welcome.dot = chat_ui::qcolour(palette.warning);
    } else if (chat.connected()) {
      welcome.status = provider + " is ready. What should we build?";
      welcome.dot = chat_ui::qcolour(palette.success);
    } else {
      welcome.status = "Connecting to " + provider + "…";
      welcome.dot = chat_ui::qcolour(palette.info);
    }
    // No ideas are offered during a restore, because the earlier conversation may still arrive and
    // fill the chat.
    welcome.ideas = !restoring;
    out.welcome = std::move(welcome);
  }

  // A front request with questions goes on the question card; an approval on the request card.
  if (!chat.requests.empty() && !chat.requests.front().questions.empty()) {
    out.question = chat.requests.front();
    // Names the message that holds the question, if it came from one, so that the view can tell
    // such a question from one the agent asked directly.
    if (const auto embedded = embedded_question(chat))
      out.question_in = embedded->item;
  } else if (!chat.requests.empty() && chat.requests.front().method != "quorvel/messageQuestion") {
    // Only a request without questions gets here. A message question whose list is empty is left
    // out by the condition above and gets neither card.
    const Request& request = chat.requests.front();
    chat_ui::RequestCard card;
    card.question = request.method == "item/tool/requestUserInput";
    card.title = card.question ? "Your agent has a question" : "Approval needed";
    // Gives a value only if the parameters are an object and the key holds text, so a request of
    // another shape leaves the line out and does not throw.
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (request.params.is_object() && request.params.contains(key) &&
          request.params[key].is_string())
        return request.params[key].get<std::string>();
      return std::nullopt;
    };
    const auto command = text("command");
    const auto reason = text("reason");
    // The command is the best label, then the reason, then a fixed line about file changes. The
    // reason has a line of its own only when the command took the label, so it does not appear
    // twice.
    if (!card.question)
      card.label = command  ? *command
                   : reason ? *reason
                            : "Your agent wants to apply the file changes shown above.";
    card.cwd = text("cwd");
    if (!card.question && command && reason)
      card.reason = reason;
    card.allow = card.question ? "Continue" : "Allow once";
    card.decline = card.question ? "Stop" : "Decline";
    out.request = std::move(card);
  }

  if (!out.retired && chat.native_state != "exited") {
    // The items alone do not decide: a retired chat or an exited agent shows no activity even if
    // some of its items still say that they are running.
    const std::string summary = background_summary(chat.items);
    if (!summary.empty()) {
      chat_ui::Activity activity;
      activity.summary = summary;
      activity.show_controls = session.terminal.has_value() && !chat.controls_visible();
      // Uses the same test as background_summary, so the lines match the number the summary gives.
      // A new kind has to be added in both places.
      for (const agent::Item& item : chat.items) {
        if ((item.kind == "backgroundShell" || item.kind == "backgroundTask") &&
            item.status == "running")
          activity.lines.push_back(item.command_label());
      }
      out.activity = std::move(activity);
    }
  }

  // A running plan keeps the strip up even between the turns of the chat itself.
  const auto plan = near_.orchestration_status(id);
  const bool plan_running = plan == AgentStatus::Running;
  if (!out.retired && working(chat, plan_running)) {
    chat_ui::Strip strip;
    const bool coordinator = chat.saved.orchestrator.has_value();
    strip.title = coordinator ? "Orchestrator Working" : "Agent Working";
    strip.estimate = estimate(id, chat);
    strip.accessible =
        fmt::format("{} {} working{}", provider, coordinator ? "orchestrator" : "agent",
                    strip.estimate ? ", " + *strip.estimate : std::string());
    out.strip = std::move(strip);
  } else {
    // Forgets the tracked turn, so the next stretch of work starts with a new estimate.
    live_.erase(id);
  }

  if (out.retired) {
    // Archived is tested before done, and done before merely closed. Only a chat that is closed
    // and neither of the others offers to resume.
    out.banner = chat.saved.archived ? "Archived. This conversation is read-only."
                 : chat.done() ? "Done. This conversation is read-only and moves to Archived later."
                               : "Closed. Resume to continue this conversation.";
    out.resume = !chat.saved.archived && !chat.done();
  }

  // Notices.
  const bool failed = chat.connection.disconnected;
  // Two cases count: the connection is marked disconnected, or it is up but the history is not
  // ready and no restore is under way. A retired chat is not expected to be connected, so it gets
  // no such warning.
  const bool disconnected =
      !out.retired && (failed || (chat.connected() && !chat.history_ready && !restoring));
  // The connection's error comes before the chat's own notice. The general sentence below fills in
  // only when neither has anything to say and the chat is disconnected.
  std::optional<std::string> problem = chat.connection.error ? chat.connection.error : chat.notice;
  if (!problem && disconnected)
    problem = "This agent isn't connected.";
  if (problem)
    out.notices.push_back({chat_ui::Notice::Look::Warning, "", *problem, disconnected});
  if (chat.attachment_notice)
    out.notices.push_back({chat_ui::Notice::Look::Warning, "", *chat.attachment_notice, false});
  if (auto outputs = controls_ui::outputs_note(chat))
    out.notices.push_back({chat_ui::Notice::Look::Outputs, "run-outputs", *outputs, false});
  // What became of a draft handed to the agent's terminal.
  if (chat.composer_note)
    out.notices.push_back({chat_ui::Notice::Look::Plain, "", *chat.composer_note, false});
  const std::optional<Dictation>& dictation = hub_.dictation();
  const bool dictating = dictation && dictation->chat == id;
  if (dictating && dictation->message)
    out.notices.push_back({chat_ui::Notice::Look::Plain, fmt::format("dictation-notice-{}", id),
                           *dictation->message, false});
  if (quorvel::meeting::supported())
    out.dictating = dictating && dictation->listening;

  out.images = session.draft_images;
  out.adding_image = chat.pending_pastes > 0;
  out.agent_controls = session.terminal.has_value();
  out.controls_visible = chat.controls_visible();
  out.controls_card = controls_ui::controls_card(near_, id, chat);
  out.command_panel = controls_ui::command_panel(near_, id, chat);

  // The picker row.
  const agent::Model* model = current_model(chat);
  const bool busy = chat.running || restoring;
  // Options need a connection and a chat at rest: during a turn or a restore the pickers stay
  // visible but cannot be used.
  const bool options_enabled = chat.connected() && !busy;
  auto picker = [&](const char* element, Picker kind, icons::Icon icon, std::string value,
                    const char* word, bool enabled) {
    chat_ui::PickerButton button;
    button.id = element;
    button.kind = static_cast<std::uint8_t>(kind);
    button.icon = icon;
    button.provider_mark = icons::Icon::codex == icon || icons::Icon::grok == icon ||
                           icons::Icon::claude == icon || icons::Icon::antigravity == icon;
    button.square = kind == Picker::Provider || kind == Picker::Permissions;
    button.accent = icon == icons::Icon::think;
    // The tooltip has to be made before the next line moves the value away.
    button.tooltip = fmt::format("{}: {}", word, value);
    button.value = std::move(value);
    button.enabled = enabled;
    out.pickers.push_back(std::move(button));
  };
  // The agent can be changed without a connection, so this picker asks only that the chat is at
  // rest; the ones below also need to be connected.
  picker("provider-picker", Picker::Provider, chat_ui::provider_icon(chat.saved.provider), provider,
         "Agent", !busy);
  // Without a known model the button says "Connecting…" only while a client exists that is neither
  // connected nor failed. In other cases it asks for a choice.
  std::string model_text = model ? model->display_name
                           : chat.connection.client && !chat.connected() && !failed
                               ? "Connecting…"
                               : "Choose model";
  picker("model-picker", Picker::Model,
         chat.saved.provider == agent::Provider::Claude ? icons::Icon::claude : icons::Icon::model,
         model_text, "Model", options_enabled);
  // A model without reasoning efforts gets no button. An effort that was not chosen reads "Model
  // default" here, because effort_label would answer "Reasoning" for an empty one.
  if (model && !model->supported_reasoning_efforts.empty())
    picker("reasoning-picker", Picker::Effort, icons::Icon::think,
           session.effort.empty() ? "Model default" : effort_label(session.effort), "Reasoning",
           options_enabled);
  // One window leaves nothing to choose, so the button needs at least two. An empty setting shows
  // the first, which the open list describes as the standard one.
  if (model && model->context_windows.size() > 1)
    picker("context-picker", Picker::ContextWindow, icons::Icon::gauge,
           upper(session.context.empty() ? model->context_windows.front() : session.context),
           "Context", options_enabled);
  const auto& modes = permission_rows(chat.saved.provider);
  const auto mode = std::find_if(modes.begin(), modes.end(), [&](const PermissionRow& row) {
    return row.mode == session.permissions;
  });
  // The read-only setting replaces the label alone, and the icon still follows the permission
  // mode. A mode without a row falls back to its plain name.
  const std::string permission =
      session.fennow_read_only ? "Read tools only"
      : mode != modes.end()    ? std::string(mode->label)
                               : std::string(agent::name(session.permissions, chat.saved.provider));
  // An orchestrator's permissions can be seen but not changed here.
  picker("permissions-picker", Picker::Permissions,
         mode != modes.end() ? mode->icon : icons::Icon::shield, permission, "Permissions",
         options_enabled && !chat.saved.orchestrator);
  if (model && model->supports_fast())
    out.fast = chat_ui::Fast{session.fast, options_enabled};

  // The open picker's list, for the chat of the active pane only.
  const auto& open = hub_.open_picker();
  // The hub keeps a single open picker and not one per chat. Without the check against the active
  // agent, every visible column would show the list.
  if (open && hub_.active_agent() == id) {
    chat_ui::OptionList list;
    list.kind = static_cast<std::uint8_t>(*open);
    switch (*open) {
      case Picker::Provider:
        list.title = "Select Agent";
        for (agent::Provider each : agent::kProviders)
          list.options.push_back({std::string(agent::display_name(each)), "",
                                  chat_ui::provider_icon(each), true, each == chat.saved.provider,
                                  true});
        break;
      case Picker::Permissions:
        list.title = "Permissions";
        for (const PermissionRow& row : modes)
          list.options.push_back({std::string(row.label), std::string(row.description), row.icon,
                                  false, row.mode == session.permissions,
                                  agent::supported(row.mode, chat.saved.provider)});
        break;
      case Picker::Model:
        list.title = "Model";
        for (const agent::Model& entry : chat.connection.models)
          list.options.push_back(
              {entry.display_name, entry.description, std::nullopt, false, false, true});
        break;
      case Picker::Effort:
        list.title = "Reasoning effort";
        // The model can be missing while the list is open; the list then keeps its title and has
        // no options.
        if (model) {
          for (const agent::Effort& effort : model->supported_reasoning_efforts)
            list.options.push_back({effort_label(effort.reasoning_effort), effort.description,
                                    std::nullopt, false, false, true});
        }
        break;
      case Picker::ContextWindow:
        list.title = "Context window";
        if (model) {
          for (std::size_t i = 0; i < model->context_windows.size(); ++i)
            list.options.push_back(
                {upper(model->context_windows[i]),
                 i == 0 ? "The model's standard context window." : "A larger context window.",
                 std::nullopt, false, false, true});
        }
        break;
    }
    out.options = std::move(list);
  } else if (const std::vector<std::size_t> skills = hub_.skill_menu(id);
             focused && !skills.empty()) {
    chat_ui::SkillMenu menu;
    // Typing can shorten the list under the selection: row 4 of a list that now has 2 matches
    // becomes row 1. The branch is entered only with at least one match, so the subtraction cannot
    // wrap.
    menu.selected = std::min(chat.skill_selection, skills.size() - 1);
    for (const std::size_t index : skills) {
      // The index is a place in the full SKILLS table, not in the filtered menu, and choose_skill
      // passes such a number on.
      const orchestration::SkillInfo& skill = orchestration::SKILLS[index];
      menu.skills.push_back({index, std::string(skill.id), std::string(skill.label)});
    }
    out.skills = std::move(menu);
  }

  out.composer = chat.composer;
  out.hint = composer_hint({
      .text = chat.composer_draft(),
      .suggestion = chat.composer && chat.composer->suggestion().has_value(),
      .replacement = chat.composer && chat.composer->replacement()
                         ? std::optional<std::string>(chat.composer->replacement()->text)
                         : std::nullopt,
      .images = session.draft_images.size(),
      .undo_open = hub_.undo_open(id),
      .running = chat.running,
  });
  // A missing or zero window shows no usage at all, which also keeps the division below from
  // dividing by zero.
  if (session.context_usage && session.context_usage->window && *session.context_usage->window) {
    const std::uint64_t window = *session.context_usage->window;
    const std::uint64_t used = session.context_usage->used;
    // Multiplying first keeps the whole percent: 50,000 of 200,000 gives 25. A count too large to
    // multiply by 100 goes straight to 100, and more than a full window is capped there too.
    const std::uint64_t percent =
        used > UINT64_MAX / 100 ? 100 : std::min<std::uint64_t>(used * 100 / window, 100);
    out.usage = fmt::format("{}% used", percent);
    out.usage_fraction = std::min(static_cast<double>(used) / static_cast<double>(window), 1.0);
  }
  out.running = chat.running;
  out.can_send = chat.can_send();
  out.preview = chat.preview;
  return out;
}

// Safe to repeat for the same pane: it clears out columns that are no longer needed, makes or
// moves the one for this chat, hides others in the same host and only then syncs.
void Columns::place(std::uint64_t id, QWidget* host, bool focused) {
  // A chat that is gone takes its history entity, and the copy of its items, with it; a chat
  // whose tab is gone too takes its column.
  const auto gone = [&](std::uint64_t chat) { return !hub_.chats().contains(chat); };
  std::erase_if(histories_, [&](const auto& entry) { return gone(entry.first); });
  // A column stays while its view exists and it is the one being placed, its chat is live, or its
  // tab is open. An entry whose view is already null goes in any case.
  std::erase_if(columns_, [&](auto& entry) {
    if (entry.second && (entry.first == id || !gone(entry.first) || near_.tab_open(entry.first)))
      return false;
    // The view is deleted once control is back in the event loop, so one whose own event led here
    // is not destroyed in the middle of it.
    if (entry.second)
      entry.second->deleteLater();
    return true;
  });
  chat_ui::ColumnView* view = column(id);
  if (!view) {
    view = new chat_ui::ColumnView(*this, id, host);
    columns_[id] = view;
  }
  // A chat can move to another pane. Changing the parent hides a widget, so the show() further
  // down is needed after a move as well.
  if (view->parentWidget() != host) {
    view->setParent(host);
  }
  if (!host->layout()) {
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
  }
  // The layout is asked first, because place runs again and again and would otherwise add the same
  // view each time.
  if (host->layout()->indexOf(view) < 0)
    host->layout()->addWidget(view);
  // Another chat's column shown in the same pane before steps aside, also while the pane
  // itself is hidden: it would come back with the pane.
  for (auto& [other, column] : columns_) {
    // Asks isHidden and not isVisible: in a hidden pane a column is not visible, yet it counts as
    // shown and would return with the pane.
    if (other != id && column && column->parentWidget() == host && !column->isHidden())
      column->hide();
  }
  view->show();
  view->sync(state(id, focused));
}

// Null while the chat has no column, which focus_composer takes as nothing to do.
text_field::FieldWidget* Columns::composer_widget(std::uint64_t id) const {
  chat_ui::ColumnView* view = column(id);
  return view ? view->composer_field() : nullptr;
}

void Columns::focus_composer(std::uint64_t id) {
  if (text_field::FieldWidget* field = composer_widget(id))
    field->setFocus(Qt::OtherFocusReason);
}

// The lambda runs at once, so that each case can simply return its command. No value means that
// there is nothing left for on_activate to wire.
void Columns::bind(widgets::Control* control, std::uint64_t chat, Binding binding) {
  using K = Binding::Kind;
  const auto command = [&]() -> std::optional<Command> {
    switch (binding.kind) {
      case K::Allow:
        // 1 stands for accepting and 0 for declining; answer_request sends the same two numbers.
        return Command{Command::AnswerAgent{chat, 1}};
      case K::Decline:
        return Command{Command::AnswerAgent{chat, 0}};
      case K::Resume:
        return Command{Command::ResumeAgent{chat}};
      case K::ShowControls:
      case K::AgentControls:
        return Command{Command::ToggleAgentControls{chat}};
      case K::AttachFiles:
        return Command{Command::BrowseChatFiles{chat}};
      case K::Send:
        return Command{Command::SendAgentMessage{chat}};
      case K::Stop:
        return Command{Command::StopAgent{chat}};
      case K::Reconnect:
        return Command{Command::ReconnectChat{chat}};
      case K::DiscardOutputs:
        return Command{Command::DiscardRunOutputs{chat}};
      case K::TogglePicker:
        // Turns the number back into a Picker; state stored it in the button by the opposite cast.
        return Command{Command::TogglePicker{static_cast<Picker>(binding.index)}};
      case K::PickOption:
        return Command{Command::PickAgentOption{binding.index}};
      case K::ToggleFast:
        return Command{Command::ToggleAgentFast{}};
      case K::UseIdea:
        return Command{Command::UseAgentIdea{chat, static_cast<std::uint8_t>(binding.index)}};
      case K::HideCommand:
        return Command{Command::HideChatCommand{chat}};
      case K::Dictate:
        return Command{Command::ToggleDictation{chat}};
      case K::ShowTerminal:
        // The card's terminal is known only when it is pressed.
        control->set_command([this, chat, panel = binding.index == 1] {
          controls_ui::open_terminal(near_, hub_, chat, panel);
        });
        // This control has its command already, so the step after the lambda has to be skipped.
        return std::nullopt;
    }
    return std::nullopt;
  }();
  if (command)
    near_.on_activate(control, *command);
}

void Columns::toggle_activity(std::uint64_t id, const std::string& key) {
  hub_.toggle_activity(id, key);
}

void Columns::answer_request(std::uint64_t id, bool accept) {
  hub_.answer_agent(id, accept ? 1 : 0);
}

void Columns::pick_option(std::uint64_t id, std::uint32_t question, std::uint32_t option) {
  hub_.agent_answer_option(id, question, option);
}

void Columns::load_earlier(std::uint64_t id) {
  hub_.load_agent_history(id);
}

void Columns::run_command(std::uint64_t chat, const std::string& command) {
  hub_.command_runs().request_run(chat, command);
}

void Columns::quote(std::uint64_t id, const std::string& selection) {
  // The selection is made into a quoted block before anything is touched, so an empty one leaves
  // the composer, the selection and the focus as they were.
  const std::string block = markdown::blockquote(selection);
  auto found = hub_.chats().find(id);
  if (block.empty() || found == hub_.chats().end())
    return;
  if (found->second.composer)
    found->second.composer->insert_block(block);
  // The text went into the chat's composer, which needs no column. Clearing the selection and
  // moving the focus do, so they are skipped when the chat has none.
  if (chat_ui::ColumnView* view = column(id)) {
    view->history()->selection_owner().clear();
    view->composer_field()->setFocus(Qt::OtherFocusReason);
  }
  shell_.notify();
}

void Columns::look_up(std::uint64_t id, const std::string& selection) {
  chat_ui::ColumnView* view = column(id);
  if (!view)
    return;
  // The dictionary answers during this call, while a search of the code runs as a background job
  // and reports later. A selection that is no identifier gets the dictionary alone.
  const std::optional<std::string> identifier = lookup::identifier(selection);
  // The code is searched in the project of the workspace that shows the chat, else where the
  // chat's session works.
  std::optional<std::filesystem::path> folder;
  if (identifier) {
    if (const std::optional<Home> home = near_.home_of(id))
      folder = home->project;
    const auto live = hub_.chats().find(id);
    if (!folder && live != hub_.chats().end())
      folder = live->second.saved.session.cwd;
  }
  std::optional<std::filesystem::path> program;
  if (folder)
    if (auto found = agent::binary_for("mivok"))
      program = *found;
  // The outer optional records that the search was made, and the inner value whether it found the
  // word list. A failed search is kept too and not repeated on every lookup.
  if (!dictionary_)
    dictionary_ = lookup::WordNet::find();
  std::optional<std::string> definition;
  if (*dictionary_)
    definition = lookup::define(selection, **dictionary_);
  markdown_view::SelectionOwner& owner = view->history()->selection_owner();
  // Shows what is known now and says whether places are still to come. The generation goes back
  // with the result, so that the owner can match it to the lookup that asked.
  const std::uint64_t generation = owner.begin_lookup(selection, definition, program.has_value());
  if (!program)
    return;
  // The job gets copies, so the selection and this call may be gone while it runs. A program is
  // looked for only with a folder, and a folder only with an identifier, so both hold values here.
  background::run_job(
      &owner,
      [program = *program, folder = *folder, identifier = *identifier] {
        return lookup::mivok_places(program, folder, identifier);
      },
      [owner = &owner, generation](std::vector<lookup::Place> places) {
        owner->finish_lookup(generation, std::move(places));
      });
}

void Columns::open_path(const std::string& path) {
  near_.open_path(path);
}

void Columns::edit_message(std::uint64_t chat, const std::string& item) {
  hub_.edit_sent(chat, item);
}

void Columns::show_run_terminal(std::uint64_t chat) {
  hub_.show_run_terminal(chat);
}

bool Columns::place_terminal(std::uint64_t terminal, QWidget* box) {
  return near_.place_terminal(terminal, box);
}

void Columns::tooltip(QWidget* anchor, const QString& text) {
  near_.tooltip(anchor, text);
}

bool Columns::composer_key(std::uint64_t id, const QKeyEvent& event) {
  using text_field::Key;
  // The chat's keys take none with a modifier held: those are the field's.
  if (event.modifiers() &
      (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier))
    return false;
  Hub& hub = hub_;
  // The skill menu is the focused pane's only.
  const chat_ui::ColumnView* view = column(id);
  // Without a column, or with one synced as not focused, the skill menu takes no key. The state
  // asked is the one from the last sync.
  const auto menu = [&](Key key) {
    return view && view->state().focused && hub.skill_menu_key(id, key);
  };
  switch (event.key()) {
    case Qt::Key_Escape:
      // The first handler that takes the key ends the chain, so one press undoes one thing:
      // dictation first, then a send, then a suggestion, and the skill menu last.
      return hub.dictation_key(id, Key::Escape) || hub.undo_send_key(id) ||
             hub.chat_suggestion_key(id, false) || menu(Key::Escape);
    case Qt::Key_Tab:
      // The flag tells the two uses of a suggestion apart: true takes it, for Tab, and false
      // dismisses it, for Escape.
      return hub.chat_suggestion_key(id, true) || menu(Key::Tab);
    case Qt::Key_Up:
      return menu(Key::Up);
    case Qt::Key_Down:
      return menu(Key::Down);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // When neither dictation nor the menu wants the key the result is false, which says that it
      // was not taken.
      return hub.dictation_key(id, Key::Enter) || menu(Key::Enter);
    default:
      return false;
  }
}

void Columns::choose_skill(std::uint64_t id, std::size_t skill) {
  hub_.choose_chat_skill(id, skill);
}

void Columns::drop_files(std::uint64_t id, const std::vector<std::filesystem::path>& paths) {
  hub_.drop_chat_files(id, paths);
}

void Columns::remove_image(std::uint64_t chat, const std::filesystem::path& path) {
  hub_.remove_attached_image(chat, path);
}

void Columns::preview_image(std::uint64_t chat, const std::optional<std::filesystem::path>& path) {
  hub_.preview_attached_image(chat, path);
}

void Columns::close_options(std::uint64_t id) {
  // A press outside closes the skill menu as Escape would.
  if (!hub_.open_picker())
    hub_.close_skill_menu(id);
  // Runs after the test above, which has to see the picker as it was when the press came.
  hub_.close_picker();
  shell_.notify();
}

void Columns::reveal_agent_input(std::uint64_t id) {
  chat_ui::ColumnView* view = column(id);
  const auto live = hub_.chats().find(id);
  if (!view || live == hub_.chats().end())
    return;
  // A question found in an answer waits in that answer's row.
  const auto embedded = embedded_question(live->second);
  // Set only for a question found in a message. It points into the chat's own list of requests, so
  // it is good for this call and must not be stored.
  const Request* asking = embedded ? &live->second.requests.front() : nullptr;
  chat_ui::HistoryView* history = view->history();
  std::optional<std::size_t> row;
  if (embedded) {
    // The row keys of the history have to use this same prefix. When no row matches, the list goes
    // to its end as it does without a question.
    const std::string key = "message-" + embedded->item;
    const auto rows = history->rows();
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const quorvel::chat::RowKey& at) { return at.key == key; });
    if (found != rows.end())
      row = static_cast<std::size_t>(found - rows.begin());
  }
  // At the asking row the reader stays there while later rows arrive; the end is followed.
  if (row)
    history->scroll_to_row(*row);
  else
    history->scroll_to_bottom();
  text_field::FieldWidget* field = view->composer_field();
  if (asking) {
    const auto& questions = asking->questions;
    // The first question that accepts a typed answer gets the keyboard. If none does, or its card
    // has no field for it, the composer keeps it.
    const auto typed = std::find_if(questions.begin(), questions.end(),
                                    [](const auto& question) { return question.allow_custom; });
    if (typed != questions.end())
      if (auto* answer =
              view->question_card()->field(static_cast<std::size_t>(typed - questions.begin())))
        field = answer;
  }
  // A rename begun meanwhile (a double click on the chat's row) keeps the keyboard.
  if (!near_.renaming())
    field->setFocus(Qt::OtherFocusReason);
  shell_.notify();
}

void Columns::follow_history(std::uint64_t id, quorvel::chat::Scroll scroll) {
  using quorvel::chat::Scroll;
  // The chat may have no column, and then there is no list to move.
  chat_ui::ColumnView* view = column(id);
  chat_ui::HistoryView* history = view ? view->history() : nullptr;
  if (!history || scroll == Scroll::None)
    return;
  // A list that follows its tail stays at the end by itself: a streamed delta costs no layout.
  const virtual_list::ListState& list = history->list_state();
  // Always goes to the end wherever the reader is. Any other request moves the list only when the
  // reader is at the end already, so someone who scrolled up to read is not pulled away.
  if (scroll == Scroll::Always || (!list.following() && quorvel::chat::at_history_end(list)))
    history->scroll_to_bottom();
}

}  // namespace quorvel::app::chat

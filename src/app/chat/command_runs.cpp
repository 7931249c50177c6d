/*
 * Types a chat's command into a terminal tab, follows it there and turns what it prints into an
 * item of the chat. A request goes through confirmation and the choice of a terminal to the start,
 * which enters the run in runs_ and arms a poll. Polls read the shell's reports and the recorded
 * output, update the item's text and decide whether the command has ended. Finishing stores the
 * last output and queues the item's id in pending_outputs, while an abandoned run is marked
 * detached and not queued. Chats are looked up again at each step, since one may go between timer
 * ticks.
 */
#include "app/chat/command_runs.h"

#include <algorithm>
#include <memory>

#include <QPointer>
#include <QTimer>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "app/chat/hub.h"
#include "app/dialogs.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "command_runs/command_runs.h"
#include "command_runs/typed_command.h"
#include "terminal/session.h"
#include "terminal_engine/engine.h"

namespace quorvel::app::chat::controls_ui {

namespace {

using namespace std::chrono_literals;
using Clock = CommandRun::Clock;

constexpr auto kPoll = 300ms;
// Checked only at polls, so at 300 ms a poll the panel opens around the fourth one; a command that
// finishes sooner never opens it.
constexpr auto kShowAfter = 1200ms;
// Used only while no watcher reports on the shell: output unchanged for this long then counts as
// the end.
constexpr auto kQuiet = 1500ms;

// The pointer goes into chat.items and holds only until that vector changes; callers use it at
// once and keep the id instead.
agent::Item* item_of(Chat& chat, const std::string& id) {
  auto found = std::find_if(chat.items.begin(), chat.items.end(),
                            [&](const agent::Item& item) { return item.id == id; });
  return found == chat.items.end() ? nullptr : &*found;
}

terminal::Session* view_of(Quorvel& root, std::uint64_t tab) {
  return root.terminals().session(tab);
}

void stop_recording(terminal::Session& view) {
  view.stop_recording();
}

// Replays the whole record at the grid's present width, so rows follow a resized terminal. Empty
// without a record or when the replay fails, which callers can't tell from a terminal that printed
// nothing.
std::vector<std::string> replay(const terminal::Session& view) {
  if (!view.record())
    return {};
  auto rows = terminal_engine::Engine::replay(*view.record(), view.grid().columns);
  return rows ? std::move(*rows) : std::vector<std::string>{};
}

std::optional<std::filesystem::path> cwd_path(const std::optional<std::string>& cwd) {
  if (!cwd)
    return std::nullopt;
  return std::filesystem::path(*cwd);
}

}  // namespace

CommandRuns::CommandRuns(Quorvel& root) : root_(root) {}
CommandRuns::~CommandRuns() = default;

bool CommandRuns::open_chat(std::uint64_t id) const {
  auto found = root_.hub().chats().find(id);
  return found != root_.hub().chats().end() && !found->second.retired();
}

void CommandRuns::request_run(std::uint64_t chat, std::string_view text) {
  std::string command = command_runs::typed_command(text);
  if (command.empty() || !open_chat(chat))
    return;
  if (!command_runs::several_lines(command)) {
    run_in_chat(chat, std::move(command));
    return;
  }
  ButtonRequest request;
  request.tone = ButtonRequest::Tone::Question;
  request.title = QStringLiteral("Run these commands?");
  request.text = QStringLiteral("Each line runs as a command of its own:");
  request.details = QString::fromStdString(command);
  request.object_name = QStringLiteral("confirm-command-run");
  request.buttons = {{QStringLiteral("Run in terminal"), QStringLiteral("confirm-command-run-run"),
                      ButtonRequest::Role::Accept},
                     {QStringLiteral("Cancel"), QStringLiteral("confirm-command-run-cancel"),
                      ButtonRequest::Role::Reject}};
  // Index 1 is Cancel, so accepting the default runs nothing.
  request.default_button = 1;
  // The answer may come after the root is gone, hence the weak pointer. The label is compared with
  // the button's text, so the two strings must stay equal.
  root_.shell().dialogs().buttons->ask(&root_, request,
                                       [this, weak = QPointer<Quorvel>(&root_), chat,
                                        command = std::move(command)](const QString& label) {
                                         if (weak && label == QStringLiteral("Run in terminal"))
                                           run_in_chat(chat, command);
                                       });
}

// Chooses between the chat's last run terminal and a new tab, then hands over to
// start_command_run. The choice may wait for a report from the shell, so the run can start after
// this returns.
void CommandRuns::run_in_chat(std::uint64_t chat, std::string command) {
  auto found = root_.hub().chats().find(chat);
  if (found == root_.hub().chats().end() || found->second.retired())
    return;
  const std::optional<std::uint64_t> previous = found->second.saved.run_terminal;
  terminal::Session* candidate = nullptr;
  // A terminal whose command is still followed is no candidate, and the saved tab id may have
  // outlived its tab.
  if (previous && !runs_.contains(chat) && root_.workspaces().find_tab(*previous)) {
    candidate = view_of(root_, *previous);
    if (candidate && (!candidate->address() || candidate->exited() || candidate->failed()))
      candidate = nullptr;
  }
  if (!candidate || !root_.terminals().core()) {
    start_command_run(chat, std::move(command), std::nullopt);
    return;
  }
  // Reused only when its shell is at the prompt: a first report decides.
  auto probe = std::make_shared<command_runs::Watch>(
      command_runs::watch(*root_.terminals().core(), *candidate->address()));
  // The timer is also the connection's context, so deleting it drops the lambda and with it this
  // hold on the probe. It ticks until the first report comes or the watch closes; a close without
  // a report leads to a new tab.
  auto* timer = new QTimer(&root_);
  timer->setInterval(50);
  const std::uint64_t tab = *previous;
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer, probe, chat, tab, command] {
    std::optional<command_runs::Shell> report = probe->try_receive();
    if (!report && !probe->closed())
      return;
    timer->deleteLater();
    // deleteLater acts only back in the event loop, so the stop keeps another tick from starting
    // the command twice.
    timer->stop();
    const bool reuse = report && report->idle && !report->ended;
    start_command_run(chat, command, reuse ? std::optional(tab) : std::nullopt);
  });
  timer->start();
}

// Starts the command in the given terminal, or in a new tab without one. The chat is checked again
// because a probe or a dialog may have passed since the request.
void CommandRuns::start_command_run(std::uint64_t id, std::string command,
                                    std::optional<std::uint64_t> terminal) {
  auto found = root_.hub().chats().find(id);
  if (found == root_.hub().chats().end() || found->second.retired())
    return;
  Chat& chat = found->second;
  layout::Layout& layout = root_.workspaces().layout();
  layout::Pane* pane = layout.pane_of(id);
  if (!pane)
    return;

  // An earlier run of this chat is let go first. Its command may still be busy in that terminal,
  // so the given tab is then ignored and a new one opened.
  const bool abandoned = abandon(id);

  std::uint64_t chosen = 0;
  if (terminal && !abandoned) {
    chosen = *terminal;
  } else {
    // Called before the add to make the chat's pane the active one, and after it to bring the chat
    // back in front of the new terminal. The pane is looked up on each call, so no pointer is held
    // across the add.
    const auto focus_chat = [&] {
      layout::Pane* own = layout.pane_of(id);
      for (std::size_t i = 0; i < own->tabs.size(); ++i)
        if (own->tabs[i].id == id)
          own->active = i;
      layout.active_pane = own->id;
    };
    focus_chat();
    layout::Pane* added = layout.add(layout::ViewKind::Terminal);
    if (!added)
      return;
    chosen = added->tabs[added->active].id;
    chat.saved.run_terminal = chosen;
    // The new tab's session is looked up below, so the terminals must be synced with the layout
    // before that.
    root_.terminals().sync_terminals();
    focus_chat();
    // If the chat's tab was showing its own terminal, it goes back to the conversation, where the
    // new item appears.
    if (layout::Pane* active = layout.active())
      if (const layout::Tab* shown = active->shown();
          shown && shown->kind == layout::ViewKind::Agent)
        layout.tab_mut(shown->id)->mode = layout::WorkspaceMode::Chat;
  }

  terminal::Session* view = view_of(root_, chosen);
  if (!view)
    return;
  CommandRun run;
  // The returned rows are kept for the whole run, as each later reading of the output needs them.
  run.prompt_rows = view->run_recorded(command);
  // One id names the run, its item and later its entry in pending_outputs.
  run.id = "quorvel-run-" + boost::uuids::to_string(boost::uuids::random_generator()());
  run.command = std::move(command);
  run.started = run.changed = Clock::now();
  run.terminal = chosen;

  chat.saved.run_terminal = chosen;
  agent::Item item;
  item.id = run.id;
  item.kind = "userCommand";
  item.description = run.command;
  item.status = "running";
  item.timestamp = root_.now_ms();
  chat.items.push_back(std::move(item));
  chat.command_run_focus = true;
  runs_.insert_or_assign(id, std::move(run));

  root_.sessions().reveal_agent_input(id);
  schedule_poll(id);
  root_.persist_workspace();
  root_.notify();
}

// Single shots, armed again only when poll returns true, so polling stops by itself once the run
// is finished or abandoned.
void CommandRuns::schedule_poll(std::uint64_t chat) {
  QTimer::singleShot(kPoll, &root_, [this, chat] {
    if (poll(chat))
      schedule_poll(chat);
  });
}

bool CommandRuns::abandon(std::uint64_t id) {
  auto run = runs_.find(id);
  if (run == runs_.end())
    return false;
  // Only the recording stops; the command itself goes on in its tab. The item keeps the text of
  // the last poll.
  if (terminal::Session* view = view_of(root_, run->second.terminal))
    stop_recording(*view);
  if (auto found = root_.hub().chats().find(id); found != root_.hub().chats().end()) {
    if (agent::Item* item = item_of(found->second, run->second.id))
      item->status = "detached";
  }
  // Its watcher goes with it.
  runs_.erase(run);
  return true;
}

// Finishing and abandoning both erase the map entry, so run must not be touched after either;
// those paths return false at once.
bool CommandRuns::poll(std::uint64_t id) {
  auto found = root_.hub().chats().find(id);
  auto entry = runs_.find(id);
  if (entry == runs_.end())
    return false;
  // A chat closed, archived or done follows its command no further; the terminal tab stays.
  if (found == root_.hub().chats().end() || found->second.retired()) {
    abandon(id);
    root_.persist_workspace();
    root_.notify();
    return false;
  }
  Chat& chat = found->second;
  CommandRun& run = entry->second;
  terminal::Session* view = view_of(root_, run.terminal);
  // With the tab gone nothing more can be read, so the run completes with the text already in its
  // item.
  if (!view) {
    finish_command_run(id);
    return false;
  }
  bool ended = view->exited() || view->failed();
  // The session may have no address yet at the start, so the watch is tried at each poll until it
  // exists, and again after one has closed.
  if (!run.watcher && root_.terminals().core() && view->address())
    run.watcher = command_runs::watch(*root_.terminals().core(), *view->address());

  bool alive = false;
  if (run.watcher) {
    alive = true;
    // Takes all waiting reports, so idleness is counted in reports and not in polls: three idle
    // ones in the queue make idle_reports 3 within one poll.
    while (true) {
      if (auto report = run.watcher->try_receive()) {
        if (report->idle) {
          ++run.idle_reports;
        } else {
          run.busy_seen = true;
          run.idle_reports = 0;
        }
        if (report->cwd)
          run.cwd = report->cwd;
        ended = ended || report->ended;
        continue;
      }
      if (run.watcher->closed()) {
        run.watcher.reset();
        alive = false;
      }
      break;
    }
  }

  const std::uint64_t recorded = view->record() ? view->record()->size() : 0;
  // Replaying costs a pass over the whole record, so it is done only when the size has changed.
  // The same change restarts the quiet time.
  if (recorded != run.recorded) {
    run.recorded = recorded;
    run.changed = Clock::now();
    if (view->record())
      run.screen = replay(*view);
  }

  bool finish = false;
  const auto echo = command_runs::echo_row(run.screen, run.command);
  // Nothing stands below the echoed command yet: with 5 rows and the echo in row 4, 4 + 1 >= 5.
  // Idle reports from before the command took hold are dropped, and only an ended shell finishes
  // the run.
  if (!echo || *echo + 1 >= run.screen.size()) {
    run.idle_reports = 0;
    finish = ended;
  } else if (ended) {
    finish = true;
  } else if (alive) {
    // After a busy report, one idle report means the prompt is back. A quick command may never be
    // seen busy, so three idle reports in a row are asked for instead.
    finish = run.idle_reports >= (run.busy_seen ? 1u : 3u);
  } else {
    finish = Clock::now() - run.changed >= kQuiet;
  }
  if (finish) {
    finish_command_run(id);
    return false;
  }

  const std::string live =
      command_runs::output(run.screen, run.command, run.prompt_rows, false, cwd_path(run.cwd));
  bool redraw = false;
  // Happens once per run, so a panel the user hides afterwards is not opened again by later polls.
  if (!run.shown && Clock::now() - run.started >= kShowAfter) {
    run.shown = true;
    chat.saved.command_terminal = run.terminal;
    redraw = true;
  }
  if (agent::Item* item = item_of(chat, run.id); item && item->text != live) {
    item->text = live;
    redraw = true;
  }
  if (redraw)
    root_.notify();
  return true;
}

void CommandRuns::finish_command_run(std::uint64_t id) {
  auto found = root_.hub().chats().find(id);
  auto entry = runs_.find(id);
  if (entry == runs_.end())
    return;
  // Moved out before the entry is erased, because the rest still needs the run's fields.
  CommandRun run = std::move(entry->second);
  runs_.erase(entry);
  if (found == root_.hub().chats().end())
    return;
  Chat& chat = found->second;
  agent::Item* item = item_of(chat, run.id);
  if (terminal::Session* view = view_of(root_, run.terminal)) {
    std::vector<std::string> rows = replay(*view);
    // An empty replay falls back to the rows of the last poll, so output already seen is not lost.
    if (rows.empty())
      rows = run.screen;
    if (item)
      item->text =
          command_runs::output(rows, run.command, run.prompt_rows, true, cwd_path(run.cwd));
    stop_recording(*view);
  }
  if (item) {
    item->status = "completed";
    item->completed_at = root_.now_ms();
  }
  auto& pending = chat.saved.pending_outputs;
  if (std::find(pending.begin(), pending.end(), run.id) == pending.end())
    pending.push_back(run.id);
  // Closes the panel only if this run reached the point of opening it and it still shows this
  // run's terminal.
  if (run.shown && chat.saved.command_terminal == run.terminal)
    chat.saved.command_terminal.reset();
  root_.persist_workspace();
  root_.notify();
}

// Counts the queued ids that still have an item, not the ids themselves. A single command is
// quoted by its first line: "make\nmake test" gives `make`, while three commands give "The output
// of 3 commands".
std::optional<std::string> outputs_note(const Chat& chat) {
  if (chat.retired())
    return std::nullopt;
  std::vector<const agent::Item*> runs;
  for (const std::string& id : chat.saved.pending_outputs) {
    auto found = std::find_if(chat.items.begin(), chat.items.end(), [&](const agent::Item& item) {
      return item.id == id && item.kind == "userCommand";
    });
    if (found != chat.items.end())
      runs.push_back(&*found);
  }
  if (runs.empty())
    return std::nullopt;
  if (runs.size() == 1) {
    const std::string& command = runs.front()->description;
    return "The output of `" + command.substr(0, command.find('\n')) +
           "` goes with your next message.";
  }
  return "The output of " + std::to_string(runs.size()) + " commands goes with your next message.";
}

void CommandRuns::show_run_terminal(std::uint64_t id) {
  auto found = root_.hub().chats().find(id);
  if (found == root_.hub().chats().end())
    return;
  // Without a run terminal this copies an empty value, which closes the panel.
  found->second.saved.command_terminal = found->second.saved.run_terminal;
  root_.sessions().reveal_agent_input(id);
  root_.persist_workspace();
  root_.notify();
}

// Clears only the panel's terminal; the tab stays open and a run in it is still followed.
void CommandRuns::hide_chat_command(std::uint64_t id) {
  auto found = root_.hub().chats().find(id);
  if (found == root_.hub().chats().end())
    return;
  found->second.saved.command_terminal.reset();
  root_.persist_workspace();
  root_.notify();
}

void CommandRuns::discard_run_outputs(std::uint64_t id) {
  auto found = root_.hub().chats().find(id);
  if (found == root_.hub().chats().end())
    return;
  // The items stay in the conversation with their text; only their place in the next message is
  // given up.
  found->second.saved.pending_outputs.clear();
  root_.persist_workspace();
  root_.notify();
}

}  // namespace quorvel::app::chat::controls_ui

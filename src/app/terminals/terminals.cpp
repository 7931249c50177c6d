/*
 * Keeps a session and a view for each tab that shows a terminal, with tab 0 standing for the dock.
 * sync_terminals compares the layout with terminals_ and opens, replaces or drops entries;
 * place_terminal then moves a view into the widget that shows it. Session events come back through
 * terminal_event, which updates titles, addresses and status. addresses_ outlives the entries in
 * terminals_ and is what lets a tab attach to its runtime terminal again. Nothing opens until
 * set_core has been called.
 */
#include "app/terminals/terminals.h"

#include <filesystem>
#include <vector>

#include <QVBoxLayout>

#include "app/shell.h"
#include "app/terminals/neighbours.h"
#include "base/folders.h"
#include "preferences/preferences.h"
#include "ui/terminal/main_loop.h"

namespace quorvel::app::terminals {

Terminals::Terminals(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours) {}

// A view already destroyed with its host reads null here, and deleting null does nothing.
Terminals::~Terminals() {
  // The views go before the sessions they show.
  for (auto& [tab, terminal] : terminals_)
    delete terminal.view.data();
}

void Terminals::set_core(core::Config config) {
  core_ = std::move(config);
  core_status_ = "Not connected";
}

// Has to come before the first sync_terminals, or sessions open without their saved address.
void Terminals::restore(std::map<std::uint64_t, std::string> addresses) {
  addresses_ = std::move(addresses);
}

terminal::Session* Terminals::session(std::uint64_t tab) const {
  const auto found = terminals_.find(tab);
  return found != terminals_.end() ? found->second.session.get() : nullptr;
}

terminal::TerminalView* Terminals::view(std::uint64_t tab) const {
  const auto found = terminals_.find(tab);
  return found != terminals_.end() ? found->second.view.data() : nullptr;
}

terminal::TerminalView* Terminals::make_view(Terminal& terminal) {
  terminal.view = new terminal::TerminalView(terminal.session, shell_.window());
  terminal.view->hide();
  return terminal.view;
}

// Entries for tabs outside the active layout are left alone, so their sessions go on while another
// workspace shows.
void Terminals::sync_terminals() {
  if (!core_)
    return;
  const core::Config config = *core_;
  const std::vector<LayoutTab> tabs = neighbours_.layout_tabs();

  // Agent tabs whose chat no longer has an agent terminal lose their terminal.
  for (const LayoutTab& tab : tabs)
    if (tab.agent && !neighbours_.agent_terminal(tab.id))
      drop_terminal(tab.id);

  std::vector<std::uint64_t> wanted;
  for (const LayoutTab& tab : tabs)
    if (!tab.agent || neighbours_.agent_terminal(tab.id))
      wanted.push_back(tab.id);
  // A dock terminal once opened keeps its session while the dock is hidden.
  if (shell_.preferences().dock || addresses_.contains(0))
    wanted.push_back(0);

  for (const std::uint64_t t : wanted) {
    const auto agent = neighbours_.agent_terminal(t);
    if (auto existing = terminals_.find(t); existing != terminals_.end()) {
      // A plain terminal keeps its session whatever its address. An agent's is replaced when the
      // chat names another address.
      if (!agent || existing->second.session->address() == agent->first) {
        // Its view went with the widget that held it: the tab shows a new one.
        if (!existing->second.view)
          make_view(existing->second);
        continue;
      }
      drop_terminal(t);
    }

    // The first that exists wins: the agent's folder, the chat's session folder, the project, then
    // home.
    std::filesystem::path folder;
    if (agent)
      folder = agent->second;
    else if (auto session = neighbours_.chat_folder(t))
      folder = *session;
    else if (auto project = neighbours_.project())
      folder = *project;
    else
      folder = folders::home().value_or(std::filesystem::path());
    // May stay empty for a new terminal; its address is then recorded when a Status event reports
    // one.
    std::optional<std::string> address;
    if (agent)
      address = agent->first;
    else if (auto saved = addresses_.find(t); saved != addresses_.end())
      address = saved->second;

    auto created = terminal::open_session(config, std::move(address), folder, neighbours_.theme());
    if (!created)
      qFatal("Could not initialize the terminal engine");
    Terminal& terminal = terminals_[t];
    terminal.session = std::move(*created);
    // Only an empty title is filled in; one already there stays until a Title event. A tab found
    // in no workspace gives none and is skipped.
    if (auto title = neighbours_.tab_title(t); title && title->empty())
      sync_terminal_title(t, terminal.session->auto_title());
    // Captures the tab id and not the entry, so an event that comes after the drop finds no
    // session and is ignored.
    terminal.subscription = terminal.session->subscribe(
        [this, t](const terminal::TerminalEvent& event) { terminal_event(t, event); });
    make_view(terminal);

    // The tab had no view to take the focus until now.
    if (neighbours_.shown_terminal() == t)
      shell_.focus_active();
  }
}

// Leaves addresses_ alone; only the Closed event forgets an address.
void Terminals::drop_terminal(std::uint64_t tab) {
  auto found = terminals_.find(tab);
  if (found == terminals_.end())
    return;
  // The view may be the one handling an event right now; it goes once that is over, and keeps
  // the session until then.
  if (terminal::TerminalView* view = found->second.view) {
    view->hide();
    view->deleteLater();
  }
  terminals_.erase(found);
}

bool Terminals::sync_terminal_title(std::uint64_t tab, const std::string& title) {
  return neighbours_.retitle_tab(tab, title);
}

// Reaches the open sessions; those opened later get the theme from neighbours_.
void Terminals::set_theme(theme::Theme theme) {
  for (auto& [tab, terminal] : terminals_)
    terminal.session->set_theme(theme);
}

void Terminals::terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event) {
  terminal::Session* session = this->session(tab);
  if (!session)
    return;
  if (std::holds_alternative<terminal::event::Status>(event)) {
    core_status_ = session->status();
    // An agent terminal's address comes from its chat, so it is not saved here. The workspace is
    // written only when the address is new or different, not on every status.
    if (session->address() && !neighbours_.agent_terminal(tab)) {
      auto saved = addresses_.find(tab);
      if (saved == addresses_.end() || saved->second != *session->address()) {
        addresses_[tab] = *session->address();
        shell_.persist_workspace();
      }
    }
    neighbours_.terminal_activity(tab, false);
    shell_.notify();
  } else if (std::holds_alternative<terminal::event::Output>(event)) {
    neighbours_.terminal_activity(tab, false);
  } else if (std::holds_alternative<terminal::event::Input>(event)) {
    neighbours_.terminal_activity(tab, true);
  } else if (const auto* title = std::get_if<terminal::event::Title>(&event)) {
    if (sync_terminal_title(tab, title->title)) {
      shell_.persist_workspace();
      shell_.notify();
    }
  } else if (std::holds_alternative<terminal::event::Closed>(event)) {
    neighbours_.close_tab(tab);
    drop_terminal(tab);
    // Must go before the workspace is saved. For the dock, an address left behind would make
    // sync_terminals open tab 0 again even with the preference off.
    addresses_.erase(tab);
    if (tab == 0) {
      shell_.edit_preferences().dock = false;
      shell_.save_preferences();
    }
    shell_.persist_workspace();
    shell_.focus_active();
    shell_.notify();
  }
}

terminal::TerminalView* Terminals::place_terminal(std::uint64_t tab, QWidget* host) {
  const auto found = terminals_.find(tab);
  terminal::TerminalView* view = nullptr;
  if (found != terminals_.end())
    view = found->second.view ? found->second.view.data() : make_view(found->second);
  // Done before the return below, so a host whose tab has no terminal ends up showing none. Hidden
  // views take no room in the layout.
  for (auto* other : host->findChildren<terminal::TerminalView*>(Qt::FindDirectChildrenOnly))
    if (other != view)
      other->hide();
  if (!view)
    return nullptr;
  auto* fill = qobject_cast<QVBoxLayout*>(host->layout());
  if (!fill) {
    // A widget holds one layout at a time, so one of another kind is deleted first; with none this
    // deletes null.
    delete host->layout();
    fill = new QVBoxLayout(host);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
  }
  if (view->parentWidget() != host) {
    // Read before setParent, because Qt hides a widget that changes parent and it loses the focus.
    // The check below then shows it again.
    const bool focused = view->hasFocus();
    view->setParent(host);
    fill->addWidget(view);
    if (focused)
      view->setFocus(Qt::OtherFocusReason);
  }
  if (!view->isVisible()) {
    view->show();
    // A view that was hidden when focus was handed out takes it now.
    if (neighbours_.focus_target() == view)
      shell_.focus_active();
  }
  return view;
}

}  // namespace quorvel::app::terminals

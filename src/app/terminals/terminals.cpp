#include <QVBoxLayout>

#include "app/quorvel.h"
#include "base/folders.h"

namespace quorvel::app {

namespace {

bool shows_terminal(const layout::Tab& tab) {
  return tab.kind == layout::ViewKind::Terminal ||
         (tab.kind == layout::ViewKind::Agent && tab.mode == layout::WorkspaceMode::Terminal);
}

}  // namespace

void Quorvel::sync_terminals() {
  if (!core)
    return;
  const core::Config config = *core;

  // Agent tabs whose chat no longer has an agent terminal lose their view.
  for (const layout::Pane* pane : layout.root.panes())
    for (const layout::Tab& tab : pane->tabs)
      if (tab.kind == layout::ViewKind::Agent && !agent_terminal(tab.id))
        drop_terminal(tab.id);

  std::vector<std::uint64_t> wanted;
  for (const layout::Pane* pane : layout.root.panes())
    for (const layout::Tab& tab : pane->tabs)
      if (tab.kind == layout::ViewKind::Terminal ||
          (tab.kind == layout::ViewKind::Agent && agent_terminal(tab.id)))
        wanted.push_back(tab.id);
  // A dock terminal once opened keeps its view while the dock is hidden.
  if (preferences.dock || terminal_addresses.contains(0))
    wanted.push_back(0);

  for (const std::uint64_t t : wanted) {
    const auto agent = agent_terminal(t);
    if (auto existing = terminals.find(t); existing != terminals.end() && existing->second) {
      if (!agent || existing->second->address() == agent->first)
        continue;
      drop_terminal(t);
    }

    std::filesystem::path folder;
    if (agent) {
      folder = agent->second;
    } else {
      std::optional<std::filesystem::path> session;
      const auto runs_here = [t](const agent::SavedChat& chat) {
        return chat.command_terminal == t || chat.run_terminal == t;
      };
      bool found = false;
      for (const auto& [id, chat] : hub.chats)
        if (runs_here(chat.saved)) {
          session = chat.saved.session.cwd;
          found = true;
          break;
        }
      if (!found)
        for (const auto& [id, chat] : hub.saved)
          if (runs_here(chat)) {
            session = chat.session.cwd;
            break;
          }
      if (session)
        folder = *session;
      else if (project)
        folder = *project;
      else
        folder = folders::home().value_or(std::filesystem::path());
    }
    std::optional<std::string> address;
    if (agent)
      address = agent->first;
    else if (auto saved = terminal_addresses.find(t); saved != terminal_addresses.end())
      address = saved->second;

    auto created = terminal::TerminalView::create(config, std::move(address), folder,
                                                  frame_palette().first, this);
    if (!created)
      qFatal("Could not initialize the terminal engine");
    terminal::TerminalView* view = *created;
    view->hide();

    bool titled = false;
    const auto title_from_view = [&](const layout::Layout& in) {
      if (titled)
        return;
      if (const layout::Tab* tab = in.tab(t)) {
        titled = true;
        if (tab->auto_title.empty())
          sync_terminal_title(t, view->auto_title());
      }
    };
    title_from_view(layout);
    for (const workspace::WorkspaceState& stored : inactive_workspaces)
      title_from_view(stored.layout);

    drop_terminal(t);
    terminal_subscriptions[t] = QObject::connect(
        view, &terminal::TerminalView::terminal_event, this,
        [this, t](const terminal::TerminalEvent& event) { terminal_event(t, event); });
    terminals[t] = view;

    if (const layout::Tab* active = active_tab();
        active && shows_terminal(*active) && active->id == t)
      focus_active();
  }
}

void Quorvel::drop_terminal(std::uint64_t tab) {
  if (auto subscription = terminal_subscriptions.find(tab);
      subscription != terminal_subscriptions.end()) {
    QObject::disconnect(subscription->second);
    terminal_subscriptions.erase(subscription);
  }
  if (auto view = terminals.find(tab); view != terminals.end()) {
    // The view may be the one reporting right now; it goes once its report is over.
    if (view->second) {
      view->second->hide();
      view->second->deleteLater();
    }
    terminals.erase(view);
  }
}

bool Quorvel::sync_terminal_title(std::uint64_t tab, const std::string& title) {
  const auto retitle = [&](layout::Layout& in) {
    layout::Tab* found = in.tab_mut(tab);
    if (!found || found->kind != layout::ViewKind::Terminal || found->auto_title == title)
      return false;
    found->auto_title = title;
    return true;
  };
  if (retitle(layout))
    return true;
  for (workspace::WorkspaceState& stored : inactive_workspaces)
    if (retitle(stored.layout))
      return true;
  return false;
}

void Quorvel::terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event) {
  const auto found = terminals.find(tab);
  terminal::TerminalView* view = found != terminals.end() ? found->second.data() : nullptr;
  if (!view)
    return;
  if (std::holds_alternative<terminal::event::Status>(event)) {
    core_status = view->status();
    if (view->address() && !agent_terminal(tab)) {
      auto saved = terminal_addresses.find(tab);
      if (saved == terminal_addresses.end() || saved->second != *view->address()) {
        terminal_addresses[tab] = *view->address();
        persist_workspace();
      }
    }
    sync_cli_draft(tab, false);
    notify();
  } else if (std::holds_alternative<terminal::event::Output>(event)) {
    sync_cli_draft(tab, false);
  } else if (std::holds_alternative<terminal::event::Input>(event)) {
    sync_cli_draft(tab, true);
  } else if (const auto* title = std::get_if<terminal::event::Title>(&event)) {
    if (sync_terminal_title(tab, title->title)) {
      persist_workspace();
      notify();
    }
  } else if (std::holds_alternative<terminal::event::Closed>(event)) {
    close_workspace_tab(tab);
    drop_terminal(tab);
    terminal_addresses.erase(tab);
    if (tab == 0) {
      preferences.dock = false;
      save_preferences();
    }
    persist_workspace();
    focus_active();
    notify();
  }
}

terminal::TerminalView* Quorvel::place_terminal(std::uint64_t tab, QWidget* host) {
  const auto found = terminals.find(tab);
  terminal::TerminalView* view = found != terminals.end() ? found->second.data() : nullptr;
  for (auto* other : host->findChildren<terminal::TerminalView*>(Qt::FindDirectChildrenOnly))
    if (other != view)
      other->hide();
  if (!view)
    return nullptr;
  auto* fill = qobject_cast<QVBoxLayout*>(host->layout());
  if (!fill) {
    delete host->layout();
    fill = new QVBoxLayout(host);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
  }
  if (view->parentWidget() != host) {
    const bool focused = view->hasFocus();
    view->setParent(host);
    fill->addWidget(view);
    if (focused)
      view->setFocus(Qt::OtherFocusReason);
  }
  if (!view->isVisible()) {
    view->show();
    // A view that was hidden when focus was handed out takes it now.
    if (focus_target() == view)
      focus_active();
  }
  return view;
}

}  // namespace quorvel::app

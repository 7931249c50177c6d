#include <QVBoxLayout>

#include "app/chat/hub.h"
#include "app/chat/sessions.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "base/folders.h"

namespace quorvel::app {

namespace {

bool shows_terminal(const layout::Tab& tab) {
  return tab.kind == layout::ViewKind::Terminal ||
         (tab.kind == layout::ViewKind::Agent && tab.mode == layout::WorkspaceMode::Terminal);
}

}  // namespace

terminals::Terminals::Terminals(Quorvel& root) : root_(root) {}

void terminals::Terminals::sync_terminals() {
  if (!core_)
    return;
  const core::Config config = *core_;

  // Agent tabs whose chat no longer has an agent terminal lose their view.
  for (const layout::Pane* pane : root_.workspaces().layout().root.panes())
    for (const layout::Tab& tab : pane->tabs)
      if (tab.kind == layout::ViewKind::Agent && !root_.sessions().agent_terminal(tab.id))
        drop_terminal(tab.id);

  std::vector<std::uint64_t> wanted;
  for (const layout::Pane* pane : root_.workspaces().layout().root.panes())
    for (const layout::Tab& tab : pane->tabs)
      if (tab.kind == layout::ViewKind::Terminal ||
          (tab.kind == layout::ViewKind::Agent && root_.sessions().agent_terminal(tab.id)))
        wanted.push_back(tab.id);
  // A dock terminal once opened keeps its view while the dock is hidden.
  if (root_.preferences().dock || addresses_.contains(0))
    wanted.push_back(0);

  for (const std::uint64_t t : wanted) {
    const auto agent = root_.sessions().agent_terminal(t);
    if (auto existing = views_.find(t); existing != views_.end() && existing->second) {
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
      for (const auto& [id, chat] : root_.hub().chats())
        if (runs_here(chat.saved)) {
          session = chat.saved.session.cwd;
          found = true;
          break;
        }
      if (!found)
        for (const auto& [id, chat] : root_.hub().saved())
          if (runs_here(chat)) {
            session = chat.session.cwd;
            break;
          }
      if (session)
        folder = *session;
      else if (root_.workspaces().project())
        folder = *root_.workspaces().project();
      else
        folder = folders::home().value_or(std::filesystem::path());
    }
    std::optional<std::string> address;
    if (agent)
      address = agent->first;
    else if (auto saved = addresses_.find(t); saved != addresses_.end())
      address = saved->second;

    auto created = terminal::TerminalView::create(config, std::move(address), folder,
                                                  root_.frame_palette().first, &root_);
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
    title_from_view(root_.workspaces().layout());
    for (const workspace::WorkspaceState& stored : root_.workspaces().inactive_workspaces())
      title_from_view(stored.layout);

    drop_terminal(t);
    subscriptions_[t] = QObject::connect(
        view, &terminal::TerminalView::terminal_event, &root_,
        [this, t](const terminal::TerminalEvent& event) { terminal_event(t, event); });
    views_[t] = view;

    if (const layout::Tab* active = root_.active_tab();
        active && shows_terminal(*active) && active->id == t)
      root_.focus_active();
  }
}

void terminals::Terminals::drop_terminal(std::uint64_t tab) {
  if (auto subscription = subscriptions_.find(tab); subscription != subscriptions_.end()) {
    QObject::disconnect(subscription->second);
    subscriptions_.erase(subscription);
  }
  if (auto view = views_.find(tab); view != views_.end()) {
    // The view may be the one reporting right now; it goes once its report is over.
    if (view->second) {
      view->second->hide();
      view->second->deleteLater();
    }
    views_.erase(view);
  }
}

bool terminals::Terminals::sync_terminal_title(std::uint64_t tab, const std::string& title) {
  const auto retitle = [&](layout::Layout& in) {
    layout::Tab* found = in.tab_mut(tab);
    if (!found || found->kind != layout::ViewKind::Terminal || found->auto_title == title)
      return false;
    found->auto_title = title;
    return true;
  };
  if (retitle(root_.workspaces().layout()))
    return true;
  for (workspace::WorkspaceState& stored : root_.workspaces().inactive_workspaces())
    if (retitle(stored.layout))
      return true;
  return false;
}

void terminals::Terminals::terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event) {
  const auto found = views_.find(tab);
  terminal::TerminalView* view = found != views_.end() ? found->second.data() : nullptr;
  if (!view)
    return;
  if (std::holds_alternative<terminal::event::Status>(event)) {
    core_status_ = view->status();
    if (view->address() && !root_.sessions().agent_terminal(tab)) {
      auto saved = addresses_.find(tab);
      if (saved == addresses_.end() || saved->second != *view->address()) {
        addresses_[tab] = *view->address();
        root_.persist_workspace();
      }
    }
    root_.sessions().sync_cli_draft(tab, false);
    root_.notify();
  } else if (std::holds_alternative<terminal::event::Output>(event)) {
    root_.sessions().sync_cli_draft(tab, false);
  } else if (std::holds_alternative<terminal::event::Input>(event)) {
    root_.sessions().sync_cli_draft(tab, true);
  } else if (const auto* title = std::get_if<terminal::event::Title>(&event)) {
    if (sync_terminal_title(tab, title->title)) {
      root_.persist_workspace();
      root_.notify();
    }
  } else if (std::holds_alternative<terminal::event::Closed>(event)) {
    root_.workspaces().close_workspace_tab(tab);
    drop_terminal(tab);
    addresses_.erase(tab);
    if (tab == 0) {
      root_.preferences().dock = false;
      root_.save_preferences();
    }
    root_.persist_workspace();
    root_.focus_active();
    root_.notify();
  }
}

terminal::TerminalView* terminals::Terminals::place_terminal(std::uint64_t tab, QWidget* host) {
  const auto found = views_.find(tab);
  terminal::TerminalView* view = found != views_.end() ? found->second.data() : nullptr;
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
    if (root_.focus_target() == view)
      root_.focus_active();
  }
  return view;
}

}  // namespace quorvel::app

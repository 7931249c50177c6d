#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "app/quorvel.h"
#include "markdown/selection.h"

namespace quorvel::app {

namespace {

QWidget* usable(const QPointer<QWidget>& handle) {
  return handle ? handle.data() : nullptr;
}

}  // namespace

QWidget* Quorvel::focus_target() const {
  auto* root = const_cast<Quorvel*>(this);
  // An inline profile editor holds focus only while the guide is still on its profile step.
  const bool profile_dialog =
      profile_editor &&
      !(profile_inline && (!onboarding || onboarding->step != onboarding::Step::Profile));
  if (profile_dialog) {
    if (QWidget* crop = usable(profile_editor->crop))
      return crop;
    return usable(profile_editor->name_field) ? profile_editor->name_field.data() : root;
  }
  if (workspace_editor)
    return usable(workspace_editor->name_field) ? workspace_editor->name_field.data() : root;
  if (search)
    return usable(search->query) ? search->query.data() : root;
  if (workspace_page)
    return root;
  if (const workbench::Document* shown = inspector.shown_document();
      shown && shown->editor && usable(shown->editor->field))
    return shown->editor->field.data();

  const layout::Tab* tab = active_tab();
  if (!tab)
    return root;
  const bool terminal =
      tab->kind == layout::ViewKind::Terminal ||
      (tab->kind == layout::ViewKind::Agent && tab->mode == layout::WorkspaceMode::Terminal);
  if (terminal) {
    auto view = terminals.find(tab->id);
    if (view != terminals.end() && view->second)
      return view->second.data();
    return root;
  }
  if (tab->kind == layout::ViewKind::Agent) {
    auto chat = hub.chats.find(tab->id);
    if (chat != hub.chats.end() && !chat->second.retired() && usable(chat->second.composer))
      return chat->second.composer.data();
  }
  return root;
}

void Quorvel::focus_active() {
  QWidget* target = focus_target();
  if (target && target->focusPolicy() != Qt::NoFocus)
    target->setFocus(Qt::OtherFocusReason);
}

QWidget* Quorvel::modal_container() const {
  const bool profile_dialog =
      profile_editor &&
      !(profile_inline && (!onboarding || onboarding->step != onboarding::Step::Profile));
  if (profile_dialog)
    return frame_layer(Layer::Profile);
  if (workspace_editor)
    return frame_layer(Layer::Workspace);
  if (search)
    return frame_layer(Layer::Search);
  return nullptr;
}

void Quorvel::meeting_rename_ended(bool commit) {
  finish_meeting_rename(commit);
  focus_active();
}

void Quorvel::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape) {
    open_picker.reset();
    notify();
    if (workspace_editor) {
      workspace_editor.reset();
      focus_active();
      notify();
    } else if (search) {
      search.reset();
      focus_active();
      notify();
    } else if (profile_editor && !profile_inline) {
      close_profile();
    } else if (workspace_page) {
      workspace_page.reset();
      focus_active();
      notify();
    }
    event->accept();
    return;
  }
  // Copy of a selection in a rendered message: the platform modifier and "c", without Shift or
  // Option.
  if (event->key() == Qt::Key_C && modifiers == Qt::ControlModifier) {
    if (std::optional<std::string> text = markdown::selected_text()) {
      QApplication::clipboard()->setText(QString::fromStdString(*text));
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

bool Quorvel::focusNextPrevChild(bool next) {
  QWidget* container = modal_container();
  if (!container)
    return QWidget::focusNextPrevChild(next);
  // Inside a modal dialog Tab keeps moving until it lands in the dialog again.
  QWidget* at = QApplication::focusWidget();
  if (!at)
    at = this;
  for (int moves = 0; moves <= 512; ++moves) {
    at = next ? at->nextInFocusChain() : at->previousInFocusChain();
    if (!at)
      break;
    const bool takes_tab = (at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    if (takes_tab && at->isVisibleTo(window()) && at->isEnabled() && container->isAncestorOf(at)) {
      at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

}  // namespace quorvel::app

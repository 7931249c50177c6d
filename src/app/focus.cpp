/*
 * Decides which widget should have the keyboard and moves focus there. focus_target() holds the
 * rule and changes nothing; apply_focus(), held_focus() and keep_focus() each compare or act on
 * its answer. Key handling follows the same dialogs: Escape closes one and returns focus to the
 * active pane, and Tab stays within the layer that modal_container() names.
 */
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/shell.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "markdown/selection.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::app {

namespace {

// A QPointer turns null when its widget is destroyed, so null here covers both a field not yet
// built and one already gone.
QWidget* usable(const QPointer<QWidget>& handle) {
  return handle ? handle.data() : nullptr;
}

}  // namespace

// The first match wins: profile form, workspace editor, search, workspace page, inspector
// document, then the active tab. The result is never null, because each branch falls back to the
// root view.
QWidget* Quorvel::focus_target() const {
  auto* root = const_cast<Quorvel*>(this);
  // An inline profile editor holds focus only while the guide is still on its profile step.
  const auto& editor = profiles().editor();
  const bool profile_form =
      editor && !editor->embedded &&
      (!editor->in_guide ||
       (first_run().onboarding() && first_run().onboarding()->step == onboarding::Step::Profile));
  if (profile_form) {
    QWidget* target = profiles().focus_target();
    return target ? target : root;
  }
  // An open editor whose field is missing still ends the search at the root, so typing can't reach
  // the tab behind it.
  if (workspaces().workspace_editor())
    return usable(workspaces().workspace_editor()->name_field)
               ? workspaces().workspace_editor()->name_field.data()
               : root;
  if (finder().search())
    return usable(finder().search()->query) ? finder().search()->query.data() : root;
  if (hub().workspace_page())
    return root;
  if (const workbench::Document* shown = workbench().inspector().shown_document();
      shown && shown->editor && usable(shown->editor->view))
    return shown->editor->view.data();

  const layout::Tab* tab = active_tab();
  if (!tab)
    return root;
  const bool terminal =
      tab->kind == layout::ViewKind::Terminal ||
      (tab->kind == layout::ViewKind::Agent && tab->mode == layout::WorkspaceMode::Terminal);
  if (terminal) {
    if (QWidget* view = terminals().view(tab->id))
      return view;
    return root;
  }
  // An inline rename keeps the keyboard until it ends.
  if (tab->kind == layout::ViewKind::Agent && !workspaces().rename()) {
    auto chat = hub().chats().find(tab->id);
    if (chat != hub().chats().end() && !chat->second.retired())
      if (QWidget* composer = hub().columns().composer_widget(tab->id))
        return composer;
  }
  return root;
}

void Quorvel::focus_active() {
  shell().focus_active();
}

void Quorvel::apply_focus() {
  QWidget* target = focus_target();
  // A chat opened just now has no composer on screen until the next frame builds its column:
  // the keyboard goes there once it does.
  const layout::Tab* tab = active_tab();
  // Rewritten on each call, so a later call that finds a real target also cancels the wait.
  focus_after_frame_ = target == this && tab && tab->kind == layout::ViewKind::Agent &&
                       hub().chats().contains(tab->id) && !hub().columns().composer_widget(tab->id);
  if (target && target->focusPolicy() != Qt::NoFocus)
    target->setFocus(Qt::OtherFocusReason);
}

QWidget* Quorvel::held_focus() const {
  QWidget* focused = QApplication::focusWidget();
  return focused && focused != this && focused == focus_target() ? focused : nullptr;
}

// Asks focus_target() again, so a dialog opened in the meantime is not robbed of the keyboard. A
// non-null widget must still be alive.
void Quorvel::keep_focus(QWidget* held) {
  if (held && held->isVisible() && QApplication::focusWidget() != held && focus_target() == held)
    held->setFocus(Qt::OtherFocusReason);
}

QWidget* Quorvel::modal_container() const {
  if (profiles().dialog_shown())
    return frame_layer(Layer::Profile);
  if (workspaces().workspace_editor())
    return frame_layer(Layer::Workspace);
  if (finder().search())
    return frame_layer(Layer::Search);
  return nullptr;
}

void Quorvel::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape) {
    // The picker closes on every Escape, in addition to the one item chosen below.
    hub().close_picker();
    notify();
    if (workspaces().workspace_editor()) {
      workspaces().close_workspace_editor();
      focus_active();
      notify();
    } else if (finder().search()) {
      finder().close_search();
      focus_active();
      notify();
    } else if (profiles().dialog_shown()) {
      profiles().close_profile();
    } else if (hub().workspace_page()) {
      hub().close_workspace_page();
      focus_active();
      notify();
    } else if (settings_shown()) {
      execute(Command::CloseSettingsTab{});
    }
    // Accepted even when nothing was open; otherwise Qt would offer the key to the parent widget.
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
  // The focus chain is a ring, so without a bound a dialog with no control to land on would loop
  // forever.
  for (int moves = 0; moves <= 512; ++moves) {
    at = next ? at->nextInFocusChain() : at->previousInFocusChain();
    if (!at)
      break;
    // TabFocus is one bit of the policy: StrongFocus contains it and passes, ClickFocus does not.
    const bool takes_tab = (at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    if (takes_tab && at->isVisibleTo(window()) && at->isEnabled() && container->isAncestorOf(at)) {
      at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  // Nothing suitable was found; true still consumes the Tab, so focus stays put.
  return true;
}

}  // namespace quorvel::app

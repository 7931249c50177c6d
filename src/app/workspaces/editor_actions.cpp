#include <QDir>
#include <QPointer>

#include "app/dialogs.h"
#include "app/shell.h"
#include "app/workspaces/editor.h"
#include "app/workspaces/fields.h"
#include "app/workspaces/host.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"
#include "base/utf8.h"

namespace quorvel::app {

void workspaces::Workspaces::open_workspace_editor() {
  auto* dialog = new workspaces::WorkspaceDialog(*dialog_host_, neighbours_.dialog_layer());
  dialog->hide();
  workspace_editor_.reset();
  workspace_editor_.emplace();
  workspace_editor_->focus = dialog;
  workspace_editor_->name_field = dialog->name_field();
  workspace_editor_->dialog = workspaces::Owned(dialog);
  // The layer is shown by the render pass; the field takes the focus once it can.
  neighbours_.render_now();
  dialog->name_field()->setFocus(Qt::OtherFocusReason);
}

void workspaces::Workspaces::choose_workspace_folder() {
  if (!workspace_editor_ || workspace_editor_->picking)
    return;
  workspace_editor_->picking = true;
  const QPointer<QWidget> asker = workspace_editor_->name_field;
  shell_.notify();
  // Qt's own dialog, not the platform's: it is the same on every system and tests can answer it.
  // It starts where the user is likely to look: the folder chosen so far, else the home folder
  // (the application's working folder means nothing to them).
  FolderRequest request{QStringLiteral("Choose workspace folder"),
                        QStringLiteral("workspace-folder-prompt"),
                        workspace_editor_->folder.value_or(QDir::homePath().toStdString()), true};
  shell_.dialogs().folders->ask(
      shell_.window(), request,
      [this, alive = std::weak_ptr<bool>(alive_), asker](const FolderAnswer& answer) {
        if (!alive.expired())
          workspace_folder_answer(asker, answer);
      });
}

void workspaces::Workspaces::workspace_folder_answer(const QPointer<QWidget>& asker,
                                                     const FolderAnswer& answer) {
  // An answer for a dialog that was closed, or replaced by a new one, is dropped.
  if (!workspace_editor_ || !asker || workspace_editor_->name_field != asker)
    return;
  workspaces::WorkspaceEditor& editor = *workspace_editor_;
  editor.picking = false;
  switch (answer.kind) {
    case FolderAnswer::Kind::None:
      break;
    case FolderAnswer::Kind::Error:
      editor.error = Error(answer.text).context("Could not open folder").text();
      break;
    case FolderAnswer::Kind::Cancelled:
      editor.error = Error(answer.text).context("Folder picker closed").text();
      break;
    case FolderAnswer::Kind::Folders: {
      editor.folder.reset();
      if (!answer.folders.empty())
        editor.folder = answer.folders.front();
      editor.error.reset();
      auto* field = qobject_cast<text_field::FieldWidget*>(editor.name_field.data());
      if (field && editor.folder && utf8::trim(field->field().text()).empty()) {
        const QString suggested = workspaces::last_component_text(*editor.folder);
        if (!suggested.isEmpty())
          field->field().set_value(suggested.toStdString());
      }
      break;
    }
  }
  shell_.notify();
}

}  // namespace quorvel::app

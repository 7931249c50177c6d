/*
 * Opens Qt file dialogs and message boxes without blocking and turns their outcome into one
 * callback. The `ask` methods follow the same path: build a dialog on the heap under `parent`,
 * connect `finished` to a lambda that owns the callback, then call `open()` and return. The dialog
 * deletes itself once closed, and the lambda reads the selection or the clicked button from it
 * before that happens. `with_real_dialogs` puts these implementations wherever the caller supplied
 * none.
 */
#include "app/dialogs.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quorvel::app {

namespace {

// Qt picks the button for Esc by role: a lone Reject button becomes the escape button, so Esc then
// answers with that button's label. A value outside the enum also ends up as Reject.
QMessageBox::ButtonRole role_of(ButtonRequest::Role role) {
  switch (role) {
    case ButtonRequest::Role::Accept:
      return QMessageBox::AcceptRole;
    case ButtonRequest::Role::Destructive:
      return QMessageBox::DestructiveRole;
    case ButtonRequest::Role::Reject:
      break;
  }
  return QMessageBox::RejectRole;
}

}  // namespace

Dialogs with_real_dialogs(Dialogs dialogs) {
  // A slot that is already filled stays as it is, so a caller can replace one kind and still get
  // the real dialogs for the others.
  if (!dialogs.folders)
    dialogs.folders = std::make_shared<QtFolderPrompt>();
  if (!dialogs.buttons)
    dialogs.buttons = std::make_shared<QtButtonPrompt>();
  if (!dialogs.files)
    dialogs.files = std::make_shared<QtFilesPicker>();
  if (!dialogs.pictures)
    dialogs.pictures = std::make_shared<QtPicturePicker>();
  return dialogs;
}

void QtFolderPrompt::ask(QWidget* parent, const FolderRequest& request,
                         std::function<void(FolderAnswer)> answered) {
  auto* dialog = new QFileDialog(parent, request.title);
  dialog->setObjectName(request.object_name);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  if (request.qt_dialog)
    dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (request.start)
    dialog->setDirectory(QString::fromStdString(request.start->string()));
  // Closing only schedules the deletion for the event loop, so `dialog` is still valid inside the
  // `finished` handler.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog is also the context object: if `parent` destroys it first, the connection goes with
  // it and `answered` is not called.
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, answered = std::move(answered)](int code) {
                     FolderAnswer answer;
                     // On cancel the answer goes out as constructed, with no folders, so the
                     // caller still hears back.
                     if (code == QDialog::Accepted) {
                       answer.kind = FolderAnswer::Kind::Folders;
                       for (const QString& file : dialog->selectedFiles())
                         answer.folders.emplace_back(file.toStdString());
                     }
                     answered(std::move(answer));
                   });
  dialog->open();
}

void QtButtonPrompt::ask(QWidget* parent, const ButtonRequest& request,
                         std::function<void(QString label)> answered) {
  auto* box = new QMessageBox(
      request.tone == ButtonRequest::Tone::Warning ? QMessageBox::Warning : QMessageBox::Question,
      request.title, request.text, QMessageBox::NoButton, parent);
  box->setObjectName(request.object_name);
  // Texts often carry what a user or an agent wrote: markup in them is text.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(request.details);
  // Qt creates this label inside `setInformativeText`, so the lookup has to follow that call. With
  // empty details there is no label, hence the null check.
  if (auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    shown->setTextFormat(Qt::PlainText);
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    const ButtonRequest::Button& button = request.buttons[i];
    QPushButton* made = box->addButton(button.label, role_of(button.role));
    made->setObjectName(button.object_name);
    // An index past the end matches no button: with two buttons and `default_button` 5, the choice
    // of default is left to Qt.
    if (i == request.default_button)
      box->setDefaultButton(made);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
    const QAbstractButton* clicked = box->clickedButton();
    // The answer is the label rather than an index, so callers can tell buttons apart only if
    // their labels differ.
    answered(clicked ? clicked->text() : QString());
  });
  box->open();
}

void QtFilesPicker::ask(QWidget* parent,
                        std::function<void(std::vector<std::filesystem::path>)> answered) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Add files"));
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, answered = std::move(answered)](int result) {
                     std::vector<std::filesystem::path> paths;
                     if (result == QDialog::Accepted)
                       for (const QString& file : dialog->selectedFiles())
                         paths.emplace_back(QFile::encodeName(file).toStdString());
                     // A cancelled picker answers with an empty vector.
                     answered(std::move(paths));
                   });
  dialog->open();
}

void QtPicturePicker::ask(QWidget* parent, const QString& title,
                          std::function<void(PictureAnswer)> answered) {
  auto* dialog = new QFileDialog(parent, title);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, answered = std::move(answered)](int result) {
                     const QStringList files = dialog->selectedFiles();
                     // The empty check also guards `files.front()` below. Nothing chosen is a
                     // successful result holding an empty optional, which callers must tell apart
                     // from an error.
                     if (result != QDialog::Accepted || files.isEmpty()) {
                       answered(std::optional<std::filesystem::path>{});
                       return;
                     }
                     answered(std::optional(std::filesystem::path(files.front().toStdString())));
                   });
  dialog->open();
}

}  // namespace quorvel::app

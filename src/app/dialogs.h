#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "app/answers.h"
#include "base/error.h"

class QWidget;

// The prompts and pickers the window opens, one class for each kind. The real ones open Qt's
// dialog over the window without waiting in a nested event loop and answer through a callback;
// tests hand the window answerers of the same classes through `Quorvel::Environment`. Each
// `ask` returns at once; its answer comes later on the main thread, never when `parent` has gone
// first. Main thread only.
namespace quorvel::app {

// A folder prompt ("Open project", "Choose workspace folder"). A closed prompt answers `None`.
struct FolderRequest {
  QString title;
  QString object_name;
  // The folder it opens in; the dialog's own choice when none.
  std::optional<std::filesystem::path> start;
  // Qt's own dialog rather than the platform's: the same on every system.
  bool qt_dialog = false;
};
class FolderPrompt {
 public:
  virtual ~FolderPrompt() = default;
  virtual void ask(QWidget* parent, const FolderRequest& request,
                   std::function<void(FolderAnswer)> answered) = 0;
};

// A warning or question with buttons. It answers with the label of the button pressed, or an
// empty label when it was closed without one.
struct ButtonRequest {
  enum class Tone : std::uint8_t { Warning, Question };
  enum class Role : std::uint8_t { Accept, Destructive, Reject };
  struct Button {
    QString label;
    QString object_name;
    Role role = Role::Accept;
  };
  Tone tone = Tone::Warning;
  QString title;
  QString text;
  // The lines under the text; shown as they are, never as markup.
  QString details;
  QString object_name;
  std::vector<Button> buttons;
  // The index of the button Enter presses.
  std::size_t default_button = 0;
};
class ButtonPrompt {
 public:
  virtual ~ButtonPrompt() = default;
  virtual void ask(QWidget* parent, const ButtonRequest& request,
                   std::function<void(QString label)> answered) = 0;
};

// The "Add files" picker: existing files, several at once. A closed picker answers none.
class FilesPicker {
 public:
  virtual ~FilesPicker() = default;
  virtual void ask(QWidget* parent,
                   std::function<void(std::vector<std::filesystem::path>)> answered) = 0;
};

// A picker for one picture file ("Choose image", the profile's photo): the file, nothing when
// the user chose none, or why the picker failed.
using PictureAnswer = Result<std::optional<std::filesystem::path>>;
class PicturePicker {
 public:
  virtual ~PicturePicker() = default;
  virtual void ask(QWidget* parent, const QString& title,
                   std::function<void(PictureAnswer)> answered) = 0;
};

// The window's dialogs.
struct Dialogs {
  std::shared_ptr<FolderPrompt> folders;
  std::shared_ptr<ButtonPrompt> buttons;
  std::shared_ptr<FilesPicker> files;
  std::shared_ptr<PicturePicker> pictures;
};
// `dialogs` with each kind it leaves out made the real one.
Dialogs with_real_dialogs(Dialogs dialogs);

// The real ones: QFileDialog and QMessageBox, opened with `open()`.
class QtFolderPrompt final : public FolderPrompt {
 public:
  void ask(QWidget* parent, const FolderRequest& request,
           std::function<void(FolderAnswer)> answered) override;
};
class QtButtonPrompt final : public ButtonPrompt {
 public:
  void ask(QWidget* parent, const ButtonRequest& request,
           std::function<void(QString label)> answered) override;
};
class QtFilesPicker final : public FilesPicker {
 public:
  void ask(QWidget* parent,
           std::function<void(std::vector<std::filesystem::path>)> answered) override;
};
class QtPicturePicker final : public PicturePicker {
 public:
  void ask(QWidget* parent, const QString& title,
           std::function<void(PictureAnswer)> answered) override;
};

}  // namespace quorvel::app

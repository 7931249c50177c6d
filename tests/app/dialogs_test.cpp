// The window's prompts and pickers: Qt's dialogs opened without a nested event loop, and the
// window asking through the dialogs it was handed.
#include "app/dialogs.h"

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/answered_dialogs.h"
#include "app/command.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "support/temp_home.h"
#include "ui/background/backdrop.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Finds an open dialog without its pointer, since the prompts do not hand it out. A match needs
// the right type and either the object name or the window title. The visibility check skips a
// closed dialog that has not been deleted yet, which matters when a prompt is opened repeatedly.
// Null means that none is open.
template <typename T>
T* shown(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<T*>(widget);
        found && widget->isVisible() &&
        (widget->objectName() == name || widget->windowTitle() == name))
      return found;
  return nullptr;
}

// Works with Qt's own dialogs over a plain parent widget, without the application window.
class RealDialogs : public TempHomeTest {
 protected:
  void SetUp() override {
    parent = std::make_unique<QWidget>();
    parent->show();
  }
  // Resetting again is harmless for a test that has already destroyed the parent itself.
  void TearDown() override { parent.reset(); }
  // Several passes are made because handling one event can queue another, as closing a dialog and
  // delivering its answer may do.
  static void settle() {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }

  std::unique_ptr<QWidget> parent;
};

TEST_F(RealDialogs, FilePromptsOpenWithoutWaitingAndAnswerWhenClosed) {
  // The canonical path has its symbolic links resolved, so the strings compare equal even if the
  // temporary home is reached through one.
  const fs::path folder = fs::canonical(temp.home());
  const fs::path file = folder / "shot.png";
  // The content is no real image: the picker hands back a path and the test does not load the
  // file.
  write_file(file, "png");
  // Each ask turns its prompt's own kind of answer into a flag and a string, so one loop can check
  // the three alike. "none" stands for closing without a choice.
  struct Case {
    const char* name;
    std::function<void(bool& answered, std::string& got)> ask;
    QString dialog;
    QFileDialog::FileMode mode;
    fs::path pick;
    std::string accepted;
  };
  app::QtFolderPrompt folders;
  app::QtFilesPicker files;
  app::QtPicturePicker pictures;
  const Case cases[] = {
      {"folder",
       [&](bool& answered, std::string& got) {
         folders.ask(
             parent.get(),
             {QStringLiteral("Choose folder"), QStringLiteral("folder-prompt"), folder, true},
             [&](const app::FolderAnswer& answer) {
               answered = true;
               got = answer.kind == app::FolderAnswer::Kind::Folders ? answer.folders.at(0).string()
                                                                     : "none";
             });
       },
       QStringLiteral("folder-prompt"), QFileDialog::Directory, folder, folder.string()},
      {"files",
       [&](bool& answered, std::string& got) {
         files.ask(parent.get(), [&](std::vector<fs::path> paths) {
           answered = true;
           got = paths.empty() ? "none" : paths.at(0).string();
         });
       },
       QStringLiteral("Add files"), QFileDialog::ExistingFiles, file, file.string()},
      {"picture",
       [&](bool& answered, std::string& got) {
         // The answer has two layers: the outer one can be a failure, the inner one can be empty.
         // Both must hold a value before the path is read.
         pictures.ask(parent.get(), QStringLiteral("Choose image"), [&](app::PictureAnswer answer) {
           answered = true;
           got = answer && *answer ? (*answer)->string() : "none";
         });
       },
       QStringLiteral("Choose image"), QFileDialog::ExistingFile, file, file.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each prompt is opened twice, which also shows that it can be used again after it has
    // answered.
    for (const bool accept : {true, false}) {
      bool answered = false;
      std::string got;
      c.ask(answered, got);
      // The dialog is open and `ask` has returned without an answer.
      EXPECT_FALSE(answered);
      QFileDialog* dialog = shown<QFileDialog>(c.dialog);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->fileMode(), c.mode);
      EXPECT_EQ(dialog->parentWidget(), parent.get());
      if (accept) {
        // The accept below goes through QDialog because QFileDialog declares its own protected.
        // The call is virtual, so the file dialog's version still runs and takes up the selected
        // file.
        dialog->selectFile(QString::fromStdString(c.pick.string()));
        // As Enter in the dialog would.
        static_cast<QDialog*>(dialog)->accept();
      } else {
        dialog->reject();
      }
      // The answer may arrive through queued events after the dialog has closed, so these are
      // handled before it is checked.
      settle();
      EXPECT_TRUE(answered);
      EXPECT_EQ(got, accept ? c.accepted : "none");
    }
  }
}

TEST_F(RealDialogs, AButtonPromptAnswersTheLabelPressedAndShowsItsTextsAsText) {
  app::QtButtonPrompt prompt;
  app::ButtonRequest request;
  request.title = QStringLiteral("Quorvel");
  // The markup is there on purpose: read as rich text it would vanish into formatting, whereas the
  // prompt has to show it as typed.
  request.text = QStringLiteral("Delete <b>notes</b>?");
  request.details = QStringLiteral("echo '<i>x</i>'");
  request.object_name = QStringLiteral("a-prompt");
  request.buttons = {{QStringLiteral("Delete"), QStringLiteral("a-prompt-delete"),
                      app::ButtonRequest::Role::Destructive},
                     {QStringLiteral("Cancel"), QStringLiteral("a-prompt-cancel"),
                      app::ButtonRequest::Role::Reject}};
  // Counts from zero, so 1 is Cancel; pressing Enter by habit then does not delete anything.
  request.default_button = 1;
  struct Case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    QString label;
  };
  const Case cases[] = {
      {"pressed",
       [](QMessageBox& box) {
         box.findChild<QPushButton*>(QStringLiteral("a-prompt-delete"))->click();
       },
       QStringLiteral("Delete")},
      {"escaped", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); },
       QStringLiteral("Cancel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An optional tells "not answered yet" apart from an answer with an empty label.
    std::optional<QString> label;
    prompt.ask(parent.get(), request, [&](QString pressed) { label = pressed; });
    EXPECT_FALSE(label);
    QMessageBox* box = shown<QMessageBox>(QStringLiteral("a-prompt"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->defaultButton(),
              box->findChild<QPushButton*>(QStringLiteral("a-prompt-cancel")));
    // The label holding the details is recognised by its text, since it has no name the test
    // knows.
    for (QLabel* shown_label : box->findChildren<QLabel*>()) {
      if (shown_label->text() == request.details) {
        EXPECT_EQ(shown_label->textFormat(), Qt::PlainText);
      }
    }
    c.answer(*box);
    settle();
    EXPECT_EQ(label, c.label);
  }

  // A prompt whose window went first answers nothing.
  std::optional<QString> late;
  prompt.ask(parent.get(), request, [&](QString pressed) { late = pressed; });
  // Destroying the parent takes its child dialog with it while the prompt is still open. The
  // callback must not run then, as whatever it refers to may be gone too.
  parent.reset();
  settle();
  EXPECT_FALSE(late);
}

// Builds the whole application view in a main window, with queued answers in place of real dialogs
// and fake timers in place of real ones.
class WindowDialogs : public TempHomeTest {
 protected:
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    // The raw pointer stays valid as long as the window does: the window owns the view as its
    // central widget and deletes it in TearDown.
    view = new app::Quorvel(window.get(), {.timers = std::make_shared<FakeTimers>(),
                                           .first_run = false,
                                           .dialogs = answers.dialogs()});
    window->setCentralWidget(view);
    window->show();
  }
  void TearDown() override { window.reset(); }
  // Runs the event loop for up to 2000 times 5 ms, ten seconds, then asks once more, so the result
  // reflects the state at the end.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
      QTest::qWait(5);
    return done();
  }

  AnsweredDialogs answers;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

TEST_F(WindowDialogs, TheWindowAsksThroughTheDialogsItWasHanded) {
  // Open project, over the window.
  view->workspaces().set_project(view->workspaces().workspace().id, temp.home());
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  const fs::path project = temp.home() / "project";
  fs::create_directories(project);
  // The answer is queued before the command runs, so that it is ready when the dialog is asked.
  answers.folders->queued.push_back({app::FolderAnswer::Kind::Folders, {project}, ""});
  view->execute(app::Command::OpenProject{});
  ASSERT_EQ(answers.folders->asked.size(), 1u);
  EXPECT_EQ(answers.folders->asked[0].title, QStringLiteral("Open project"));
  // The question is recorded at once, but the project may change only after further events, hence
  // the wait.
  ASSERT_TRUE(until([&] { return view->workspaces().project() == project; }));

  // The wallpaper's picture: a failure becomes the notice, a file is imported.
  answers.pictures->queued.push_back(std::unexpected(Error("no access")));
  view->execute(app::Command::ChooseBackgroundImage{});
  ASSERT_TRUE(until([&] { return view->notice().has_value(); }));
  EXPECT_EQ(view->notice(), "Could not open the image: no access");
  const fs::path picture = temp.home() / "wall.png";
  // Width and height differ so that the size check at the end would notice them being swapped. The
  // file must be a real image this time, because the backdrop loads it.
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  // Here the outer layer succeeds and the inner one holds the path.
  answers.pictures->queued.push_back(std::optional(picture));
  view->execute(app::Command::ChooseBackgroundImage{});
  EXPECT_EQ(answers.pictures->asked.back(), QStringLiteral("Choose image"));
  // The source stays null until the picture has been taken in, which happens some time after the
  // command returns.
  ASSERT_TRUE(until([&] { return view->backdrop().source() != nullptr; }));
  EXPECT_EQ(view->backdrop().source()->size(), QSize(32, 16));
}

}  // namespace
}  // namespace quorvel::testing

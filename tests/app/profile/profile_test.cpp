// The profile editor built with a fake window and fake neighbours, driven through its form.
#include "app/profile/profile.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "app/fake_shell.h"
#include "app/host.h"
#include "app/profile/neighbours.h"
#include "app/workspaces/fields.h"
#include "profile/profile.h"
#include "support/temp_home.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;
using app::profile::Profiles;

// The window's command runner as the form sees it: the profile's commands go to the profile.
class FormRunner final : public app::Host {
 public:
  // Keeps every command in `ran` in the order it arrived. Before `profiles` is set the command is
  // only recorded, so the pointer has to be in place before a click is expected to change the
  // editor.
  void execute(const Command& command) override {
    ran.push_back(command);
    if (profiles)
      profiles->run_command(command);
  }
  // The closure holds its own copy of the command but a bare `this`: the control may only be
  // pressed while this runner lives. A press goes through `execute` and so back into the profile
  // that built the form.
  void on_activate(widgets::Control* control, Command command) override {
    control->set_command([this, command] { execute(command); });
  }
  // A widget that is no `widgets::Control` gets no action here, so a click on it reaches no
  // command.
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  Profiles* profiles = nullptr;
  std::vector<Command> ran;
};

// Hands the profile its command runner and counts what the profile asks of the rest of the
// application, for the tests to compare.
class FakeNeighbours final : public app::profile::Neighbours {
 public:
  app::Host& host() override { return runner; }
  glass::Surfaces surfaces(const theme::Palette&) const override { return {}; }
  // One flag answers both settings questions, so a test can't have the settings tab active without
  // the profile shown in it.
  bool settings_tab_active() const override { return settings_tab; }
  bool settings_profile_shown() const override { return settings_tab; }
  void close_search() override { ++searches_closed; }
  void first_profile_saved() override { ++first_saves; }

  FormRunner runner;
  bool settings_tab = false;
  int searches_closed = 0;
  int first_saves = 0;
};

class ProfileEditor : public TempHomeTest {
 protected:
  void SetUp() override {
    // Must come before any click: the runner drops commands while it has no profile to give them
    // to.
    neighbours.runner.profiles = &profiles;
    shell.widget->resize(600, 800);
    // The shell's widget is the form's parent, which is why `find` and `shown` search from that
    // widget.
    form = profiles.profile_form(shell.widget.get(), true);
    form->resize(420, 600);
    shell.widget->show();
  }
  void TearDown() override { shell.widget->hide(); }

  fs::path data() const { return temp.quorvel_data(); }
  // One frame: posted work runs, then the form shows the editor.
  void frame() {
    // Posted work goes first, so a result that arrived since the last frame is already in the
    // editor's state when the form is synced.
    QApplication::processEvents();
    profiles.sync_forms(shell.palette());
  }
  // Until background work is done and the form shows its result.
  void settle() {
    // Each poll runs a whole frame, since results arrive through the event loop. A missing editor
    // counts as done: a successful save drops it. A timeout fails the test but returns only from
    // this method, not from the test that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      frame();
      return !profiles.editor() || !profiles.editor()->busy;
    }));
    frame();
  }
  template <typename T = QWidget>
  T* find(const char* id) {
    // Gives null when no child of that name and type exists; the search goes through all levels
    // below the shell's widget.
    return shell.widget->findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) {
    // A widget that doesn't exist counts as hidden. Visibility is taken relative to the shell's
    // widget, so a hidden parent in between hides it too.
    QWidget* w = find(id);
    return w && w->isVisibleTo(shell.widget.get());
  }
  void click(const char* id) {
    auto* control = find<widgets::Control>(id);
    // The assertion leaves only this method; the calling test goes on after the failure.
    ASSERT_TRUE(control) << id;
    QTest::mouseClick(control, Qt::LeftButton);
    frame();
  }
  app::workspaces::TextLine* name_field() {
    return find<app::workspaces::TextLine>("profile-name");
  }
  void type_name(const QString& text) {
    app::workspaces::TextLine* name = name_field();
    name->setFocus();
    // Empties the field first, so the typed text replaces a name the editor was opened with
    // instead of adding to it.
    name->field().set_value({});
    // Key events that carry their text, as a keyboard layout with these letters sends them.
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(name, &press);
    }
    frame();
  }
  QString error() { return find<QLabel>("profile-error")->text(); }
  // Writes a plain JPEG of the given size. The file name is fixed, so a second call in one test
  // overwrites the first picture.
  fs::path photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    const fs::path path = temp.home() / "photo.jpg";
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG"));
    return path;
  }
  // Chooses `path` in the picker and waits for the crop view.
  void choose(const fs::path& path) {
    // The answer has to be queued before the click that opens the picker. A filled optional is a
    // choice, an empty one a picker closed without one.
    shell.answers.pictures->queued.push_back(std::optional(path));
    click("choose-avatar");
    settle();
  }
  // Valid only while the crop view is open, as both the editor and its crop are dereferenced
  // unchecked. Call it again after each step rather than keep the reference.
  const app::profile::PhotoCrop& crop() { return *profiles.editor()->crop; }

  FakeShell shell;
  FakeNeighbours neighbours;
  // Declared after the shell and the neighbours it is built from, so it is also destroyed before
  // them.
  Profiles profiles{shell, neighbours};
  QWidget* form = nullptr;
};

TEST_F(ProfileEditor, NamesAreTrimmedAndHeldTo80Characters) {
  // 80 of these take 160 bytes in UTF-8, so the first case passes only if the limit counts
  // characters and not bytes; one more makes 81 and is refused.
  const QString e80 = QString(80, QChar(0x00E9));  // é, two bytes each
  const struct {
    QString typed;
    std::optional<std::string> stored;
  } cases[] = {
      {e80, e80.toStdString()},
      {e80 + QChar(0x00E9), std::nullopt},
      {QStringLiteral("   Ada Lovelace  "), "Ada Lovelace"},
      {QStringLiteral("   "), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Each round starts as a first run: no stored files, an empty profile and no editor left from
    // the round before.
    fs::remove_all(data());
    profiles.take_profile({});
    profiles.drop_editor();
    profiles.open_profile();
    frame();
    type_name(c.typed);
    QTest::keyClick(name_field(), Qt::Key_Return);
    settle();
    if (c.stored) {
      EXPECT_FALSE(profiles.editor());
      EXPECT_EQ(quorvel::profile::Profile::load()->name, *c.stored);
      EXPECT_EQ(profiles.profile().name, *c.stored);
    } else {
      ASSERT_TRUE(profiles.editor());
      EXPECT_EQ(error(), QStringLiteral("Enter a name between 1 and 80 characters."));
      // A refused name must not leave a file behind, not even an empty one.
      EXPECT_FALSE(fs::exists(data() / "profile.json"));
    }
  }
  // The count runs over all four rounds. Two of them store a name, and each of those is a first
  // save because the profile was emptied before it.
  EXPECT_EQ(neighbours.first_saves, 2);
}

TEST_F(ProfileEditor, SavingWithoutANewPhotoKeepsTheStoredOne) {
  fs::create_directories(data());
  // A side of 40 differs from the 256 that a cropped avatar gets, so the size at the end tells
  // whether the stored file was left alone.
  ASSERT_TRUE(QImage(40, 40, QImage::Format_RGB32)
                  .save(QString::fromStdString((data() / "avatar.png").string())));
  profiles.take_profile({"Ada", data() / "avatar.png"});
  profiles.open_profile();
  frame();
  EXPECT_EQ(find<widgets::TextButton>("save-profile")->label(), QStringLiteral("Save profile"));
  type_name(QStringLiteral("Grace"));
  // The form's avatar follows the typed name while there is no photo to show.
  EXPECT_EQ(find<widgets::Avatar>("profile-avatar")->initials(), QStringLiteral("G"));
  click("save-profile");
  settle();
  const auto stored = quorvel::profile::Profile::load();
  EXPECT_EQ(stored->name, "Grace");
  EXPECT_EQ(stored->image, data() / "avatar.png");
  EXPECT_EQ(QImage(QString::fromStdString((data() / "avatar.png").string())).size(), QSize(40, 40));
  // A profile was already there, so this save is not reported as the first one.
  EXPECT_EQ(neighbours.first_saves, 0);
  EXPECT_EQ(shell.focus_requests, 1);
}

TEST_F(ProfileEditor, AnUnwritableDataFolderIsSaidInTheForm) {
  // A file where the data folder should be.
  fs::create_directories(data().parent_path());
  // The path now exists as a regular file, so no folder can be made there and nothing can be
  // written below it.
  std::ofstream(data()) << "not a folder";
  profiles.take_profile({"Ada", std::nullopt});
  profiles.open_profile();
  frame();
  click("save-profile");
  settle();
  ASSERT_TRUE(profiles.editor());
  EXPECT_TRUE(error().startsWith(QStringLiteral("Could not save your profile: ")))
      << error().toStdString();
  // The button works again after the failure, so the user can retry without reopening the editor.
  EXPECT_TRUE(find<widgets::TextButton>("save-profile")->active_enabled());
}

TEST_F(ProfileEditor, AChosenPhotoIsCroppedToA256PixelAvatar) {
  // The first profile, as the first run stores it.
  profiles.open_profile();
  frame();
  type_name(QStringLiteral("Ada"));
  choose(photo(3000, 2000));
  ASSERT_TRUE(shown("avatar-crop"));
  EXPECT_FALSE(shown("save-profile"));
  // The crop starts as the largest centred square: 2000 pixels a side in a 3000 by 2000 photo,
  // leaving (3000 - 2000) / 2 = 500 on the left.
  EXPECT_EQ(crop().region.x, 500);
  EXPECT_EQ(find<QLabel>("crop-zoom")->text(), QStringLiteral("100%"));
  EXPECT_FALSE(find<widgets::TextButton>("crop-zoom-out")->active_enabled());

  click("crop-zoom-in");
  EXPECT_EQ(find<QLabel>("crop-zoom")->text(), QStringLiteral("125%"));
  // At 125% the square is 2000 / 1.25 = 1600 pixels wide. Its centre stays at 1500, so the left
  // edge moves to 1500 - 800 = 700.
  EXPECT_FLOAT_EQ(crop().region.x, 700);
  // Arrows move the photo by 10 preview points.
  QWidget* preview = find("avatar-crop-preview");
  preview->setFocus();
  QTest::keyClick(preview, Qt::Key_Left);
  // The preview shows 1600 pixels on 256 points, 6.25 each. Moving the photo left moves the region
  // right: 700 + 62.5 = 762.5.
  EXPECT_FLOAT_EQ(crop().region.x, 700 + 10 * 1600.0f / 256);
  // A drag moves the photo with the pointer; moves after the release leave it.
  const float before = crop().region.x;
  QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(100, 100));
  QMouseEvent move(QEvent::MouseMove, QPointF(120, 100), preview->mapToGlobal(QPointF(120, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(preview, &move);
  // Dragging 20 points to the right takes the region 125 pixels to the left, from 762.5 to 637.5.
  EXPECT_FLOAT_EQ(crop().region.x, before - 20 * 1600.0f / 256);
  QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(120, 100));
  // This move still claims a held button, so only the release before it can be what ended the
  // drag.
  QMouseEvent after(QEvent::MouseMove, QPointF(150, 100), preview->mapToGlobal(QPointF(150, 100)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(preview, &after);
  EXPECT_FLOAT_EQ(crop().region.x, before - 20 * 1600.0f / 256);

  click("crop-reset");
  EXPECT_EQ(crop().region, quorvel::crop::CropRegion::start(3000, 2000));
  click("crop-apply");
  settle();
  ASSERT_FALSE(profiles.editor()->crop);
  ASSERT_TRUE(profiles.editor()->cropped);
  // A copy of the path, needed below when the editor that held it is gone.
  const fs::path cropped = profiles.editor()->photo.value();
  EXPECT_TRUE(fs::exists(cropped));
  // Only the owner may read or write the cropped photo while it waits to be saved.
  EXPECT_EQ(fs::status(cropped).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(find<widgets::Avatar>("profile-avatar")->has_photo());

  click("save-profile");
  settle();
  EXPECT_FALSE(profiles.editor());
  // Saving takes the temporary crop away once the avatar is in the data folder.
  EXPECT_FALSE(fs::exists(cropped));
  const QImage avatar(QString::fromStdString((data() / "avatar.png").string()));
  EXPECT_EQ(avatar.size(), QSize(256, 256));
  EXPECT_EQ(quorvel::profile::Profile::load()->image, data() / "avatar.png");
  EXPECT_TRUE(profiles.avatar());
}

TEST_F(ProfileEditor, ClosingTheEditorTakesTheCropFileWithIt) {
  profiles.take_profile({"Ada", std::nullopt});
  profiles.open_profile();
  frame();
  choose(photo(300, 200));
  click("crop-apply");
  settle();
  const fs::path cropped = profiles.editor()->photo.value();
  ASSERT_TRUE(fs::exists(cropped));
  // No wait is needed: closing drops the editor and its file within the click's own frame.
  click("close-profile");
  EXPECT_FALSE(profiles.editor());
  EXPECT_FALSE(fs::exists(cropped));
}

TEST_F(ProfileEditor, EscapeCancelsACropAndClosesOnlyAStoredProfile) {
  // The first run: nothing dismisses the editor.
  profiles.open_profile();
  frame();
  QTest::keyClick(name_field(), Qt::Key_Escape);
  EXPECT_TRUE(profiles.editor());
  EXPECT_EQ(find<widgets::TextButton>("save-profile")->label(),
            QStringLiteral("Continue to providers"));
  // A crop: Escape cancels the crop and keeps the editor with its photo.
  choose(photo(300, 200));
  ASSERT_TRUE(shown("avatar-crop"));
  QTest::keyClick(find("avatar-crop-preview"), Qt::Key_Escape);
  frame();
  EXPECT_TRUE(profiles.editor());
  EXPECT_FALSE(profiles.editor()->crop);
  // The photo is set only by applying a crop, so a cancelled one leaves none.
  EXPECT_FALSE(profiles.editor()->photo);
  EXPECT_TRUE(shown("profile-name"));
  // The picker closed without a choice leaves the form as it was.
  shell.answers.pictures->queued.push_back(std::optional<fs::path>());
  click("choose-avatar");
  settle();
  EXPECT_FALSE(profiles.editor()->crop);
  EXPECT_TRUE(find<widgets::TextButton>("choose-avatar")->active_enabled());
  // With a stored profile Escape closes it.
  profiles.take_profile({"Ada", std::nullopt});
  QTest::keyClick(name_field(), Qt::Key_Escape);
  EXPECT_FALSE(profiles.editor());
}

TEST_F(ProfileEditor, AFileThatIsNoPictureIsSaid) {
  profiles.take_profile({"Ada", std::nullopt});
  profiles.open_profile();
  frame();
  // The name ends like a photo's, so the refusal has to come from reading the content.
  const fs::path bad = temp.home() / "notes.jpg";
  std::ofstream(bad) << "no picture here";
  choose(bad);
  EXPECT_FALSE(profiles.editor()->crop);
  EXPECT_TRUE(error().startsWith(QStringLiteral("Could not use that photo: ")))
      << error().toStdString();
}

}  // namespace
}  // namespace quorvel::testing

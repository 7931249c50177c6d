/*
 * Builds the document pane of a workbench in a plain widget and checks what a user would see
 * there: path, save state, conflict notice, Markdown preview and diffs. Each test changes a file
 * or the workbench, lets the background jobs finish and then syncs the pane, because the widgets
 * take up the new state in that sync. Widgets are looked up by object name and visibility, as
 * hidden ones stay in the tree and a name can occur twice.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/workbench/diff_view.h"
#include "app/workbench/document_view.h"
#include "app/workbench/fake_neighbours.h"
#include "app/workbench/workbench.h"
#include "support/git_repo.h"
#include "support/temp_home.h"
#include "ui/markdown/message_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::workbench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DocumentHeader, PathsAndStates) {
  // A path inside the project is shown relative to it, while one outside it, or with no project at
  // all, keeps its own folders.
  EXPECT_EQ(header_path("/p/src/app/main.cpp", fs::path("/p")),
            "src  \u203a  app  \u203a  main.cpp");
  EXPECT_EQ(header_path("/elsewhere/x.txt", fs::path("/p")), "elsewhere  \u203a  x.txt");
  EXPECT_EQ(header_path("/p/x.txt", std::nullopt), "p  \u203a  x.txt");
  const theme::Palette p = theme::palette(theme::Theme::Dark);
  // The fields are set one after another and never cleared, so the checks also fix the precedence:
  // an error wins over a conflict, a conflict over unsaved edits, and those over "Saved".
  Editor editor;
  EXPECT_EQ(editor_state(editor, p).label, "Saved");
  EXPECT_EQ(editor_state(editor, p).colour, p.text_secondary);
  editor.dirty = true;
  EXPECT_EQ(editor_state(editor, p).label, "Saving\u2026");
  editor.conflict = true;
  EXPECT_EQ(editor_state(editor, p).label, "Changed on disk");
  EXPECT_EQ(editor_state(editor, p).colour, p.warning);
  editor.error = "Couldn't save: Not a directory";
  EXPECT_EQ(editor_state(editor, p).label, "Couldn't save: Not a directory");
}

class DocumentViewTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    neighbours.project = project;
    // The fake host gets a plain pointer, and the fixture keeps ownership of the workbench.
    neighbours.fake_host.workbench = workbench.get();
    fs::create_directories(project);
    region.resize(900, 600);
    workbench->build_document_view(&region);
    region.show();
  }
  void sync() {
    // Jobs come first so that their loaded content is there for the sync, and pending events are
    // handled last so that the widgets have settled before a test looks at them.
    testing::settle_jobs();
    workbench->sync_document_view(shell.palette());
    QCoreApplication::processEvents();
  }
  // The shown one of the widgets with this name.
  QWidget* shown(const QString& name) const {
    // Visibility is asked relative to the region, so the answer doesn't depend on whether the
    // region's own window is showing.
    for (QWidget* widget : region.findChildren<QWidget*>(name))
      if (widget->isVisibleTo(&region))
        return widget;
    return nullptr;
  }
  // The shown list of this name ("diff-inline" also names the button that shows it).
  PaintedRows* rows(const char* name) const {
    for (PaintedRows* list : region.findChildren<PaintedRows*>(QString::fromLatin1(name)))
      if (list->isVisibleTo(&region))
        return list;
    return nullptr;
  }
  QString text(const char* name) const {
    // A label that is hidden, missing or of another type gives an empty string, so comparing with
    // the expected text also proves that the label is on show.
    auto* label = qobject_cast<QLabel*>(shown(QString::fromLatin1(name)));
    return label ? label->text() : QString();
  }
  void click(const char* name) {
    QWidget* widget = shown(QString::fromLatin1(name));
    ASSERT_TRUE(widget) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
  }

  fs::path project = temp.home() / "proj";
  testing::FakeShell shell;
  testing::FakeWorkbenchNeighbours neighbours;
  // The workbench is built from the shell and the neighbours, so it must be declared after them.
  // The region comes last and is therefore destroyed first, along with the widgets in it.
  std::unique_ptr<Workbench> workbench = std::make_unique<Workbench>(shell, neighbours);
  QWidget region;
};

TEST_F(DocumentViewTest, EditorsShowTheirStateAndTheConflictNotice) {
  testing::write_file(project / "src" / "a.txt", "one\n");
  workbench->open_document(project / "src" / "a.txt");
  sync();
  EXPECT_EQ(text("document-path"), QStringLiteral("src  \u203a  a.txt"));
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Saved"));
  ASSERT_TRUE(shown(QStringLiteral("file-editor")));
  EXPECT_FALSE(shown(QStringLiteral("file-conflict")));
  EXPECT_FALSE(shown(QStringLiteral("markdown-source")));

  // The inspector is handed out as const, and the cast lets the test edit the field without going
  // through key events.
  Editor& editor = const_cast<Editor&>(*workbench->inspector().documents[0].editor);
  editor.field->replace(editor.field->text().size(), editor.field->text().size(), "two\n");
  sync();
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Saving\u2026"));
  testing::write_file(project / "src" / "a.txt", "theirs\n");
  // Pushes the modification time two seconds on, so the outside write can't share a timestamp with
  // the one the editor saw.
  fs::last_write_time(project / "src" / "a.txt",
                      fs::last_write_time(project / "src" / "a.txt") + 2s);
  workbench->check_documents();
  sync();
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Changed on disk"));
  ASSERT_TRUE(shown(QStringLiteral("file-conflict")));
  ASSERT_TRUE(shown(QStringLiteral("reload-file")));
  click("keep-file");
  sync();
  // Keeping the file writes the editor's text over "theirs", without waiting for the autosave.
  EXPECT_EQ(testing::read_file(project / "src" / "a.txt"), "one\ntwo\n");
  EXPECT_FALSE(shown(QStringLiteral("file-conflict")));
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Saved"));
}

TEST_F(DocumentViewTest, MarkdownIsRenderedUntilItsSourceIsAskedFor) {
  region.resize(1400, 700);
  testing::write_file(project / "README.md", "# Demo\n\nSome *notes*.\n");
  workbench->open_document(project / "README.md");
  sync();
  auto* rendered =
      qobject_cast<markdown_view::MessageView*>(shown(QStringLiteral("markdown-document")));
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->text(), "# Demo\n\nSome *notes*.\n");
  // The region is 1400 wide so that the preview has room to reach its maximum width. The lower
  // bound catches a preview that has collapsed.
  EXPECT_LE(rendered->width(), kMarkdownWidth);
  EXPECT_GT(rendered->width(), kMarkdownWidth / 2);
  EXPECT_FALSE(shown(QStringLiteral("file-editor")));
  auto* preview = qobject_cast<widgets::LabelButton*>(shown(QStringLiteral("markdown-preview")));
  auto* edit = qobject_cast<widgets::LabelButton*>(shown(QStringLiteral("markdown-source")));
  ASSERT_TRUE(preview && edit);
  EXPECT_TRUE(preview->active());
  EXPECT_EQ(preview->icon(), icons::Icon::eye);
  EXPECT_FALSE(edit->active());
  EXPECT_EQ(edit->accessibleName(), QStringLiteral("Edit"));
  EXPECT_EQ(edit->icon(), icons::Icon::pencil);

  click("markdown-source");
  sync();
  EXPECT_FALSE(shown(QStringLiteral("markdown-document")));
  ASSERT_TRUE(shown(QStringLiteral("file-editor")));
  EXPECT_TRUE(edit->active());
  auto* field = qobject_cast<text_field::FieldWidget*>(shown(QStringLiteral("file-editor-field")));
  ASSERT_TRUE(field);
  field->setFocus();
  // Typed characters go in at the caret, so it is moved to the end of the text first.
  QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(field, QStringLiteral("More."));
  sync();
  click("markdown-preview");
  sync();
  // The same widget is expected back after the switch, so the pointer taken at the start stays
  // good for the checks that follow.
  ASSERT_EQ(shown(QStringLiteral("markdown-document")), rendered);
  EXPECT_EQ(rendered->text(), "# Demo\n\nSome *notes*.\nMore.");
  // The preview already includes the typed text, but the fake timers haven't moved, so no autosave
  // has written it yet.
  EXPECT_EQ(testing::read_file(project / "README.md"), "# Demo\n\nSome *notes*.\n");

  // One that cannot be edited renders its preview, and its source is the code list.
  testing::write_file(project / "latin1.markdown", "# Caf\xe9\n");
  workbench->open_document(project / "latin1.markdown");
  sync();
  ASSERT_EQ(shown(QStringLiteral("markdown-document")), rendered);
  // The byte \xe9 followed by a newline is not valid UTF-8, so only the part before it is
  // compared.
  EXPECT_NE(rendered->text().find("Caf"), std::string::npos);
  auto* source = qobject_cast<widgets::LabelButton*>(shown(QStringLiteral("markdown-source")));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->accessibleName(), QStringLiteral("Source"));
  EXPECT_EQ(source->icon(), icons::Icon::file);
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Read only"));
  click("markdown-source");
  sync();
  EXPECT_FALSE(shown(QStringLiteral("markdown-document")));
  PaintedRows* code = rows("code-view");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->row_height(), 22);

  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  testing::write_file(project / "blob.bin", std::string("\0\1", 2));
  workbench->open_document(project / "blob.bin");
  sync();
  EXPECT_EQ(text("document-message"), QStringLiteral("Binary file - open it in your default app."));
  EXPECT_FALSE(shown(QStringLiteral("file-save-state")));
}

TEST_F(DocumentViewTest, APaletteChangeRestylesEditorsAndAThemeChangeRebuildsViews) {
  testing::write_file(project / "a.txt", "one\n");
  testing::write_file(project / "latin1.txt", "caf\xe9\n");
  workbench->open_document(project / "latin1.txt");
  sync();
  // Holding the old view keeps its address from being reused, which makes the pointer comparisons
  // below reliable.
  const std::shared_ptr<const View> before = workbench->inspector().documents[0].view;
  ASSERT_TRUE(before);
  workbench->open_document(project / "a.txt");
  testing::settle_jobs();
  const theme::Palette light = theme::palette(theme::Theme::Light);
  // Calls the pane's sync directly because the fixture's sync() would pass the shell's palette
  // instead of the light one.
  workbench->sync_document_view(light);
  auto* field = qobject_cast<text_field::FieldWidget*>(shown(QStringLiteral("file-editor-field")));
  ASSERT_TRUE(field);
  ASSERT_EQ(field->colours(), light);

  // With false the open editor takes the shell's colours while the prepared view stays the same
  // object. With true, further down, the view is prepared again in a job, so a new object appears
  // once the jobs have settled.
  workbench->restyle_documents(false);
  testing::settle_jobs();
  EXPECT_EQ(field->colours(), shell.palette());
  EXPECT_EQ(workbench->inspector().documents[0].view, before);

  workbench->restyle_documents(true);
  testing::settle_jobs();
  ASSERT_TRUE(workbench->inspector().documents[0].view);
  EXPECT_NE(workbench->inspector().documents[0].view, before);
}

TEST_F(DocumentViewTest, ChangesShowSideBySideOrInline) {
  testing::GitRepo repo(project);
  repo.write("main.cpp", "int a;\nint b;\n");
  repo.write("image.bin", std::string("\0\1", 2));
  repo.commit();
  repo.write("main.cpp", "int a;\nint c;\n");
  repo.write("image.bin", std::string("\0\2", 2));
  workbench->refresh_project();
  testing::settle_jobs();
  ASSERT_EQ(workbench->inspector().git.changes.size(), 2u);
  // Index 1 is main.cpp and index 0 is image.bin, which the end of the test opens.
  workbench->open_change(1);
  sync();
  EXPECT_EQ(text("file-save-state"), QStringLiteral("Working Tree"));
  EXPECT_EQ(text("document-marker"), QStringLiteral("M"));
  ASSERT_TRUE(rows("diff-old"));
  ASSERT_TRUE(rows("diff-new"));
  ASSERT_TRUE(shown(QStringLiteral("diff-horizontal-scroll")));
  EXPECT_EQ(rows("diff-new")->count(), 3u);
  EXPECT_FALSE(rows("diff-inline"));
  click("diff-inline");
  sync();
  EXPECT_FALSE(rows("diff-old"));
  ASSERT_TRUE(rows("diff-inline"));
  // The replaced line shares one row when the sides stand next to each other, but inline its old
  // and new text take a row each, so 3 rows become 4.
  EXPECT_EQ(rows("diff-inline")->count(), 4u);

  workbench->open_change(0);
  sync();
  EXPECT_EQ(text("document-message"),
            QStringLiteral("No text changes to show. The file may be binary."));
}

}  // namespace
}  // namespace quorvel::app::workbench

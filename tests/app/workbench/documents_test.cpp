/*
 * Follows open files through their life in the workbench: loading, autosave, outside changes,
 * failed saves, closing and restart. Time moves only when a test advances the fake timers, and
 * loads and disk checks run as jobs that have to be settled before the result is read. The fake
 * neighbours outlive the workbench and hold the remembered file list, which lets a test destroy
 * the workbench and build another. Files are written for real in a temporary home, so each outcome
 * can be read back from disk.
 */
#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/workbench/fake_neighbours.h"
#include "app/workbench/view.h"
#include "app/workbench/workbench.h"
#include "support/recording_opener.h"
#include "support/temp_home.h"

namespace quorvel::app::workbench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

class Documents : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    neighbours.project = project;
    fs::create_directories(project);
  }

  // Opens a file and waits for its load.
  const Document& open(const fs::path& path) {
    // The load runs as a job, so the document has its editor or content only after the jobs
    // settle. The result is dereferenced unchecked, so some document must be showing by then.
    workbench->open_document(path);
    testing::settle_jobs();
    return *workbench->inspector().shown_document();
  }
  const Document& at(std::size_t index) const { return workbench->inspector().documents[index]; }
  text_field::TextField& field(std::size_t index) const { return *at(index).editor->field; }
  void type(std::size_t index, const std::string& text) {
    // Adds the text at the end through the field itself, so the edit makes the document dirty and
    // starts the autosave pause.
    text_field::TextField& f = field(index);
    f.replace(f.text().size(), f.text().size(), text);
  }
  // Rewrites a file from outside, with a later modification time than the editor saw.
  void rewrite(const fs::path& path, const std::string& text) {
    write_file(path, text);
    // Two writes close together could carry the same modification time, so this one is moved two
    // seconds ahead.
    fs::last_write_time(path, fs::last_write_time(path) + 2s);
  }
  // The disk check's next pass.
  void check() {
    // These 1500 ms are longer than the 800 ms autosave pause, so a save that is pending comes due
    // within the same step.
    shell.fake_timers->advance(1500ms);
    testing::settle_jobs();
  }
  std::vector<fs::path> recovered() const {
    std::vector<fs::path> kept;
    const fs::path folder = temp.quorvel_data() / "recovered";
    // The folder needn't exist as long as nothing had to be kept, and that counts as an empty
    // list.
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        kept.push_back(entry.path());
    return kept;
  }

  fs::path project = temp.home() / "proj";
  testing::FakeShell shell;
  testing::FakeWorkbenchNeighbours neighbours;
  std::unique_ptr<Workbench> workbench = std::make_unique<Workbench>(shell, neighbours);
};

TEST_F(Documents, SmallTextIsEditedOtherFilesArePreviewed) {
  struct Case {
    const char* name;
    std::string bytes;
    bool editable;
    std::optional<std::string> error;
  };
  // Three files miss the editor for different reasons: a zero byte, a size of 307200 bytes, and a
  // byte that is not valid UTF-8. The first gives a message instead of its text, and the other two
  // still get a view.
  const std::vector<Case> cases{
      {"notes.txt", "hello\n", true, std::nullopt},
      {"blob.bin", std::string("a\0b", 3), false, "Binary file - open it in your default app."},
      {"big.txt", std::string(300 * 1024, 'x'), false, std::nullopt},
      {"latin1.txt", "caf\xe9\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(project / c.name, c.bytes);
    const Document& shown = open(project / c.name);
    EXPECT_EQ(shown.editor.has_value(), c.editable) << c.name;
    if (c.editable) {
      EXPECT_EQ(shown.editor->field->text(), c.bytes);
      EXPECT_EQ(shown.editor->field->placeholder(), "This file is empty.");
      continue;
    }
    ASSERT_TRUE(shown.content) << c.name;
    EXPECT_EQ(shown.content->error, c.error.has_value()) << c.name;
    if (c.error)
      EXPECT_EQ(shown.content->text, *c.error);
    else
      EXPECT_TRUE(shown.view && shown.view->text()) << c.name;
  }
}

TEST_F(Documents, AutosavesAfterAPauseAndNotWhenTypedBack) {
  write_file(project / "a.txt", "one\n");
  open(project / "a.txt");
  type(0, "two\n");
  EXPECT_TRUE(at(0).editor->dirty);
  // One millisecond short of the 800 ms pause nothing may be written, and the next one triggers
  // the save.
  shell.fake_timers->advance(799ms);
  EXPECT_EQ(read_file(project / "a.txt"), "one\n");
  shell.fake_timers->advance(1ms);
  EXPECT_EQ(read_file(project / "a.txt"), "one\ntwo\n");
  EXPECT_FALSE(at(0).editor->dirty);

  // Typed and taken back: nothing is pending, and the state reads as saved at once.
  type(0, "x");
  // Removing the typed character brings back the saved text. The document then counts as clean and
  // its pending save is dropped, so being dirty depends on the text and not on whether there were
  // edits.
  field(0).replace(field(0).text().size() - 1, field(0).text().size(), "");
  EXPECT_FALSE(at(0).editor->dirty);
  EXPECT_FALSE(at(0).editor->save);
}

TEST_F(Documents, OutsideChangesReloadCleanEditorsAndStopDirtyOnes) {
  write_file(project / "a.txt", "disk 1\n");
  open(project / "a.txt");
  rewrite(project / "a.txt", "disk 2\n");
  check();
  EXPECT_EQ(field(0).text(), "disk 2\n");
  EXPECT_FALSE(at(0).editor->conflict);

  // A rewrite with the editor's own text, before the autosave, counts as saved.
  type(0, "mine\n");
  rewrite(project / "a.txt", "disk 2\nmine\n");
  // The disk is checked directly because check() would move the clock past the autosave, and then
  // the save could be what cleared the dirty state.
  workbench->check_documents();
  testing::settle_jobs();
  EXPECT_FALSE(at(0).editor->dirty);
  EXPECT_FALSE(at(0).editor->conflict);

  type(0, "more\n");
  rewrite(project / "a.txt", "theirs\n");
  // The autosave comes due during this step as well, yet the outside text has to survive it.
  check();
  EXPECT_TRUE(at(0).editor->conflict);
  EXPECT_EQ(field(0).text(), "disk 2\nmine\nmore\n");
  // Neither the autosave nor Ctrl+S writes over it.
  shell.fake_timers->advance(800ms);
  // Replacing nothing with nothing leaves the text as it is, and the explicit save after it must
  // still respect the conflict.
  field(0).replace(0, 0, "");
  workbench->save_document(at(0).id);
  EXPECT_EQ(read_file(project / "a.txt"), "theirs\n");

  workbench->resolve_conflict(1);  // Keep mine
  EXPECT_FALSE(at(0).editor->conflict);
  // The file is written as soon as the choice is made, with no timer advanced.
  EXPECT_EQ(read_file(project / "a.txt"), "disk 2\nmine\nmore\n");

  type(0, "again\n");
  rewrite(project / "a.txt", "theirs again\n");
  check();
  ASSERT_TRUE(at(0).editor->conflict);
  workbench->resolve_conflict(0);  // Reload
  // Reloading discards the line typed here, and the editor takes the text on disk.
  EXPECT_EQ(field(0).text(), "theirs again\n");
  EXPECT_FALSE(at(0).editor->dirty);
  EXPECT_FALSE(at(0).editor->conflict);
}

TEST_F(Documents, SavesADeletedFileAgainAndSaysWhyASaveFailed) {
  write_file(project / "a.txt", "a\n");
  open(project / "a.txt");
  fs::remove(project / "a.txt");
  check();
  // The check that found the file gone left the editor open and free of conflict, so saving simply
  // creates the file again.
  type(0, "b\n");
  workbench->save_document(at(0).id);
  EXPECT_EQ(read_file(project / "a.txt"), "a\nb\n");

  write_file(project / "sub" / "c.txt", "c\n");
  open(project / "sub" / "c.txt");
  // Its folder became a file: neither read nor write can reach it.
  fs::remove_all(project / "sub");
  // A plain file now stands where the folder was, so the system refuses any path below it with
  // "Not a directory". The edit stays dirty because it reached no disk.
  write_file(project / "sub", "now a file");
  type(1, "d\n");
  workbench->save_document(at(1).id);
  ASSERT_TRUE(at(1).editor->error);
  EXPECT_EQ(*at(1).editor->error, "Couldn't save: Not a directory");
  EXPECT_TRUE(at(1).editor->dirty);
  type(1, "e");
  // The next edit clears the old error.
  EXPECT_FALSE(at(1).editor->error);
}

TEST_F(Documents, EditsThatCannotBeWrittenAreKeptWhenTheEditorGoes) {
  write_file(project / "a.txt", "a\n");
  open(project / "a.txt");
  type(0, "unsaved\n");
  rewrite(project / "a.txt", "theirs\n");
  check();
  ASSERT_TRUE(at(0).editor->conflict);
  // Closing must not overwrite the outside change, so the editor's text goes to the recovered
  // folder instead and a notice names both paths.
  workbench->close_document(0);
  EXPECT_TRUE(workbench->inspector().documents.empty());
  EXPECT_EQ(read_file(project / "a.txt"), "theirs\n");
  std::vector<fs::path> kept = recovered();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().ends_with("-a.txt"));
  EXPECT_EQ(read_file(kept[0]), "a\nunsaved\n");
  // The kept copy can be read and written by its owner alone, and its folder is closed to everyone
  // else too, since it holds a user's unsaved text.
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(kept[0].parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_FALSE(shell.notices.empty());
  EXPECT_EQ(shell.notices.back(), "Unsaved edits to " + (project / "a.txt").string() +
                                      " were kept in " + kept[0].string() + ".");

  // A workspace switch replaces the inspector: the same.
  write_file(project / "b.txt", "b\n");
  open(project / "b.txt");
  // The index is 0 again because closing the earlier document left the list empty.
  type(0, "lost?\n");
  rewrite(project / "b.txt", "theirs\n");
  check();
  workbench->forget_documents();
  EXPECT_EQ(recovered().size(), 2u);
  EXPECT_EQ(read_file(project / "b.txt"), "theirs\n");

  // A clean editor leaves nothing behind.
  write_file(project / "c.txt", "c\n");
  open(project / "c.txt");
  workbench->reset_inspector();
  EXPECT_EQ(recovered().size(), 2u);

  // Quitting with a failed save keeps the text too.
  write_file(project / "d" / "d.txt", "d\n");
  open(project / "d" / "d.txt");
  fs::remove_all(project / "d");
  write_file(project / "d", "now a file");
  type(0, "quit\n");
  // This save fails and records its error, and destroying the workbench afterwards is what puts
  // the text in the recovered folder.
  workbench->save_documents();
  ASSERT_TRUE(at(0).editor->error);
  workbench.reset();
  EXPECT_EQ(recovered().size(), 3u);
}

TEST_F(Documents, ASixthDocumentClosesTheFirstAndTheListIsRemembered) {
  for (int i = 0; i < 6; ++i) {
    write_file(project / (std::to_string(i) + ".txt"), "x\n");
    open(project / (std::to_string(i) + ".txt"));
    if (i == 0)
      type(0, "edited\n");
  }
  // Five documents is the limit, so opening 5.txt pushes out 0.txt and leaves 1.txt to 5.txt. The
  // timers never moved, so the edit to 0.txt was written by the closing itself.
  ASSERT_EQ(workbench->inspector().documents.size(), 5u);
  EXPECT_EQ(at(0).path, project / "1.txt");
  // The first was saved as it went.
  EXPECT_EQ(read_file(project / "0.txt"), "x\nedited\n");
  EXPECT_EQ(neighbours.files.size(), 5u);
  EXPECT_EQ(neighbours.file, project / "5.txt");

  // A restart reopens them, without a file that went meanwhile.
  workbench->show_document(1);
  // The old workbench has to be gone before the new one is made, as assigning over it would build
  // the second while the first was still alive.
  workbench.reset();
  fs::remove(project / "3.txt");
  workbench = std::make_unique<Workbench>(shell, neighbours);
  workbench->restore_documents();
  testing::settle_jobs();
  ASSERT_EQ(workbench->inspector().documents.size(), 4u);
  // Index 1 was 2.txt in the old list, and it is shown again although 3.txt is missing from the
  // new one.
  EXPECT_EQ(workbench->inspector().shown_document()->path, project / "2.txt");
  EXPECT_TRUE(at(0).editor);
}

TEST_F(Documents, TheNotesDocumentIsProseSavedAndCheckedButNeverListed) {
  const fs::path notes = temp.home() / "meeting" / "notes.md";
  write_file(notes, "- first\n");
  neighbours.notes = Document::notes(notes);
  // The notes belong to the neighbours and not to the inspector, so they are loaded by this call
  // without open_document.
  workbench->load_documents();
  testing::settle_jobs();
  ASSERT_TRUE(neighbours.notes->editor);
  text_field::TextField& f = *neighbours.notes->editor->field;
  EXPECT_EQ(f.text(), "- first\n");
  EXPECT_TRUE(f.modes().prose);
  EXPECT_TRUE(f.modes().spell_check);
  EXPECT_EQ(neighbours.spell_checks, 1);
  EXPECT_EQ(f.placeholder(), "Capture ideas, decisions, and next steps\u2026");
  EXPECT_FALSE(f.highlights());
  EXPECT_TRUE(workbench->inspector().documents.empty());

  f.replace(f.text().size(), f.text().size(), "- second\n");
  shell.fake_timers->advance(800ms);
  EXPECT_EQ(read_file(notes), "- first\n- second\n");
  f.replace(f.text().size(), f.text().size(), "- third\n");
  workbench->save_documents();
  EXPECT_EQ(read_file(notes), "- first\n- second\n- third\n");

  // The disk check looks at the notes once a listed document started it.
  rewrite(notes, "theirs\n");
  check();
  // No document is listed yet, so moving the clock reads nothing and the field keeps its text.
  EXPECT_EQ(f.text(), "- first\n- second\n- third\n");
  write_file(project / "a.txt", "a\n");
  open(project / "a.txt");
  check();
  // The notes were saved and thus clean, so the outside text replaces theirs without a conflict.
  EXPECT_EQ(f.text(), "theirs\n");
  EXPECT_EQ(neighbours.files, std::vector<fs::path>{project / "a.txt"});
}

TEST_F(Documents, WebPagesOpenWithTheSystemAndRevealShowsTheFile) {
  // Catches the addresses handed to the system, so no browser or file manager opens during the
  // test.
  testing::RecordedUrls urls(shell.window());
  write_file(project / "My Page.HTML", "<p>hi</p>");
  workbench->open_path(project / "My Page.HTML");
  EXPECT_TRUE(workbench->inspector().documents.empty());
  ASSERT_EQ(urls.urls().size(), 1u);
  // The upper-case extension still counts as a web page, and the space in the name is encoded as
  // %20.
  EXPECT_EQ(urls.urls()[0], "file://" + project.string() + "/My%20Page.HTML");

  write_file(project / "my notes.txt", "n\n");
  workbench->open_path(project / "my notes.txt");
  ASSERT_EQ(workbench->inspector().documents.size(), 1u);
  workbench->run_command(Command::RevealFile{});
  // The count is still the one from the web page, because revealing a file is recorded separately,
  // as the file's address together with that of its folder.
  EXPECT_EQ(urls.urls().size(), 1u);
  ASSERT_EQ(urls.reveals().size(), 1u);
  EXPECT_EQ(urls.reveals()[0].first, "file://" + project.string() + "/my%20notes.txt");
  EXPECT_EQ(urls.reveals()[0].second, "file://" + project.string());
}

}  // namespace
}  // namespace quorvel::app::workbench

/*
 * Checks what the view loads from its data folder, what it writes back and which notice the user
 * sees when either fails. Each test writes its starting files first and calls open() after that,
 * since the view reads them while it is being built. Time and disk are replaced by fakes shared
 * with the view, so tests decide when a delay ends and when a write is refused. Calls to save are
 * counted in a log, and tests that look at the written file or at a write failure first let the
 * writer finish.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QTimer>

#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"
#include "app/recorder.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspace_info.h"
#include "app/workspaces/workspaces.h"
#include "json/writer.h"
#include "layout/saved_layout.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::Command;

// Uses the layout's own writer, so the workspace files built by hand here have a layout in the
// form that it produces.
std::string layout_text(const layout::Layout& tree) {
  json::Writer out(json::Style::Compact);
  layout::write(out, tree);
  return *std::move(out).text();
}

// A workspace file with the given saved chats (JSON of the `agents` member).
std::string workspace_file(std::string_view agents) {
  return fmt::format(R"({{"layout": {}, "terminals": {{}}, "agents": {}}})",
                     layout_text(layout::Layout::initial()), agents);
}

// The disk, or a disk that refuses every write with the given text.
class RefusingFiles final : public workspace::Files {
 public:
  Result<> replace(const fs::path& target, std::string_view bytes) override {
    // The lock lets a test change the refusal while a save may be running on another thread. It is
    // held during the disk write too, so refuse() waits for a write that has already begun.
    std::lock_guard lock(mutex_);
    // An empty text means no refusal, so refuse("") gives the disk back.
    if (!refusal.empty())
      return fail(refusal);
    return workspace::disk_files()->replace(target, bytes);
  }
  Result<> remove(const fs::path& file) override { return workspace::disk_files()->remove(file); }
  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal = std::move(text);
  }

 private:
  std::mutex mutex_;
  std::string refusal;
};

// Each test builds its own view, after writing the files it starts from.
class Persist : public TempHomeTest {
 protected:
  // The window owns the view as its central widget, so both go here and the plain pointer must not
  // be used until open() sets it again.
  void TearDown() override { window.reset(); }

  app::Quorvel& open() {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    // The clock stands still at one fixed second, and delays pass only when a test advances the
    // timers.
    view = new app::Quorvel(
        window.get(), recorded({timers, [] { return std::int64_t{1'700'000'000}; }, files}, log));
    window->setCentralWidget(view);
    window->show();
    QApplication::processEvents();
    // Saves made while the view starts up are dropped from the log, so saves() counts from the
    // moment open() returns.
    log.calls.clear();
    return *view;
  }
  fs::path data() const { return temp.quorvel_data(); }
  fs::path workspace_json() const { return data() / "workspace.json"; }
  // Counts the calls to save, not the files written. A save that the disk refuses counts as well.
  int saves() const {
    return static_cast<int>(std::count(log.calls.begin(), log.calls.end(), "persist_workspace"));
  }
  // Waits for the writer and lets its failures reach the view.
  void flush() {
    view->store()->flush();
    // A write failure reaches the view through the event loop after the writer is done. Several
    // passes also cover events posted by earlier ones.
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }

  // Shared ownership lets a test steer the very timers and files that the view holds.
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::shared_ptr<RefusingFiles> files = std::make_shared<RefusingFiles>();
  Recording log;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

TEST_F(Persist, OneNoticeInItsOrderOfPrecedence) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> files;
    std::optional<std::string> starts;
  };
  // Each case breaks one source, or two of them to show which wins: settings come before the
  // profile, the workspace comes before the profile, and so does a history warning. No expected
  // text means no notice at all.
  const std::vector<Case> cases{
      {"a fresh installation", [](const fs::path&) {}, std::nullopt},
      {"settings and profile unreadable",
       [](const fs::path& d) {
         // This is valid JSON with a value that is refused: the theme is written in lower case, as
         // the next test's "light" shows.
         write_file(d / "settings.json", R"({"theme": "Dark"})");
         write_file(d / "profile.json", R"({"image": null})");
       },
       "Could not load settings: "},
      {"workspace and profile unreadable",
       [](const fs::path& d) {
         write_file(d / "workspace.json", "{");
         write_file(d / "profile.json", "[");
       },
       "Could not load workspace: "},
      {"a history warning over an unreadable profile",
       [](const fs::path& d) {
         // The workspace itself loads here. Chat 3 is listed in it and only its transcript is
         // broken, so the notice counts one chat.
         write_file(d / "workspace.json", workspace_file(R"({"3": {}})"));
         write_file(d / "transcripts" / "3.json", "{");
         write_file(d / "profile.json", "[");
       },
       "Could not read the history of 1 chat: "},
      {"the profile alone",
       [](const fs::path& d) { write_file(d / "profile.json", R"({"name": 7})"); },
       "Could not load profile: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would change the outcome, so each case starts from an empty
    // data folder.
    fs::remove_all(data());
    c.files(data());
    open();
    if (c.starts) {
      ASSERT_TRUE(view->notice());
      EXPECT_TRUE(view->notice()->starts_with(*c.starts)) << *view->notice();
    } else {
      EXPECT_FALSE(view->notice());
    }
    // The view has to be gone before the next round deletes the folder it works in.
    window.reset();
  }
}

TEST_F(Persist, LoadedStateBecomesTheViews) {
  write_file(data() / "settings.json", R"({"theme": "light", "font_size": 17, "sidebar": false})");
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  write_file(workspace_json(), workspace_file(R"({"3": {"name": "kept"}})"));
  open();
  EXPECT_FALSE(view->notice());
  EXPECT_EQ(view->preferences().theme, theme::Theme::Light);
  EXPECT_EQ(view->preferences().font_size, 17);
  EXPECT_EQ(view->profiles().profile().name, "Ada");
  // The key "3" in the file becomes the numeric id under which the hub finds the chat.
  EXPECT_EQ(view->hub().record(3)->name, "kept");
  EXPECT_TRUE(view->store());
  EXPECT_EQ(view->terminals().core_status(), "Not connected");
  EXPECT_FALSE(view->first_run().onboarding());
}

TEST_F(Persist, ASettingsSaveClearsOnlyItsOwnNotice) {
  write_file(workspace_json(), "{");  // a load failure that must stay
  open();
  ASSERT_TRUE(view->notice());
  // Kept as a copy, because the next commands may change the notice it is compared with.
  const std::string load_failure = *view->notice();
  view->execute(Command::ToggleSidebar{});
  // This settings save succeeds, yet the notice stays, since it came from loading the workspace
  // and not from saving settings.
  EXPECT_EQ(view->notice(), load_failure);
  EXPECT_TRUE(fs::exists(data() / "settings.json"));

  // A settings file that cannot be replaced: its failure shows, and the next good save clears it.
  fs::remove(data() / "settings.json");
  // A folder with something in it now stands where the file should be, and a file cannot replace
  // that. This makes the real disk fail without using refuse().
  fs::create_directories(data() / "settings.json" / "blocked");
  view->execute(Command::SetFontSize{18});
  ASSERT_TRUE(view->notice());
  EXPECT_TRUE(view->notice()->starts_with("Could not save settings: ")) << *view->notice();
  fs::remove_all(data() / "settings.json");
  view->execute(Command::SetFontSize{19});
  EXPECT_FALSE(view->notice());
}

TEST_F(Persist, DraftSavesWaitForTheLastEdit) {
  open();
  view->save_draft_later();
  timers->advance(200ms);
  view->save_draft_later();
  // The second edit comes at 200 ms and restarts the delay of 350 ms, so the save is due at 550.
  // At 549 nothing has been saved, although the first edit alone would have been due at 350.
  timers->advance(349ms);
  EXPECT_EQ(saves(), 0);
  EXPECT_TRUE(view->save_pending());
  timers->advance(1ms);
  EXPECT_EQ(saves(), 1);  // 350 ms after the second edit, once
  EXPECT_FALSE(view->save_pending());
  // The delay runs once per edit; a repeating timer would have saved again by now.
  timers->advance(10s);
  EXPECT_EQ(saves(), 1);
  flush();
  EXPECT_TRUE(fs::exists(workspace_json()));

  // A save for another reason covers a waiting one.
  view->save_draft_later();
  // This command saves at once and brings the count to 2. The draft's own save is dropped with it,
  // so the second that follows adds nothing.
  view->execute(Command::ToggleWorkspace{1});
  EXPECT_EQ(saves(), 2);
  timers->advance(1s);
  EXPECT_EQ(saves(), 2);
}

TEST_F(Persist, QuitWithinTheDebounceStillWritesTheEdit) {
  open();
  edit_workspace_info(view->workspaces(), [](auto& info) { info.name = "Written at quit"; });
  view->save_draft_later();
  // Posted with no delay so that quit() runs inside exec(); a quit before the loop starts would
  // have no effect.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QApplication::exec();
  // The fake timers were never advanced, so the debounce cannot have ended by itself and the save
  // must come from quitting.
  EXPECT_FALSE(view->save_pending());
  ASSERT_TRUE(fs::exists(workspace_json()));
  // There is no flush() before this read: the quit has to have the file on disk by the time exec()
  // returns.
  EXPECT_NE(read_file(workspace_json()).find("Written at quit"), std::string::npos);

  // Without a pending save the quit writes nothing new.
  log.calls.clear();
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QApplication::exec();
  EXPECT_EQ(saves(), 0);
}

TEST_F(Persist, WriterFailuresBecomeTheNotice) {
  open();
  files->refuse("the disk is full");
  view->persist_workspace();
  // The save only hands its data to the writer, so the failure is not yet in the notice before
  // this.
  flush();
  EXPECT_EQ(view->notice(), "Could not save workspace: the disk is full");
  files->refuse("the disk went away");
  view->persist_workspace();
  flush();
  // A newer failure replaces the older text, so the notice gives the latest reason.
  EXPECT_EQ(view->notice(), "Could not save workspace: the disk went away");
  // The pending data is written once the disk recovers, and the failure's notice goes.
  files->refuse("");
  view->persist_workspace();
  flush();
  EXPECT_TRUE(fs::exists(workspace_json()));
  EXPECT_FALSE(view->notice());
}

TEST_F(Persist, ContextFilesForWorkspacesWithAgents) {
  open();
  view->workspaces().set_project(view->workspaces().workspace().id, temp.home() / "api");
  view->workspaces().layout().add(layout::ViewKind::Agent);
  // A tab that has just been added is the active one, which is how the tests learn the id of a new
  // chat.
  const std::uint64_t open_chat = view->active_tab()->id;
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t closed_chat = view->active_tab()->id;
  agent::SavedChat open;
  open.name = "Open";
  view->hub().insert_saved(open_chat, open);
  agent::SavedChat closed;
  closed.name = "Closed one";
  closed.closed = true;
  closed.provider = agent::Provider::Claude;
  closed.session.model = "opus[1m]";
  view->hub().insert_saved(closed_chat, closed);
  // A stored workspace with only a terminal gets no files.
  workspace::WorkspaceState stored;
  stored.info.id = 2;
  stored.layout = view->workspaces().layout().empty_after();
  stored.layout.add(layout::ViewKind::Terminal);
  // Puts the current workspace back as it is and adds the stored one as inactive, so a single save
  // has to judge both.
  view->workspaces().restore(view->workspaces().workspace(), view->workspaces().layout(), {stored},
                             view->workspaces().project());

  EXPECT_TRUE(view->persist_workspace());
  EXPECT_FALSE(view->notice());
  const fs::path folder = data() / "workspaces" / "1";
  const std::string roster = read_file(folder / "roster.md");
  EXPECT_NE(roster.find("Closed one"), std::string::npos);
  EXPECT_NE(roster.find("Open"), std::string::npos);
  // Both chats are in the roster, but only the closed one gets a memory note.
  EXPECT_FALSE(fs::exists(folder / "memory" / fmt::format("chat-{}.md", open_chat)));
  const std::string note = read_file(folder / "memory" / fmt::format("chat-{}.md", closed_chat));
  // The model was saved as opus[1m]; the note names it without the part in brackets.
  EXPECT_NE(note.find(fmt::format("Agent {} (Claude · opus)", closed_chat)), std::string::npos)
      << note;
  EXPECT_NE(note.find("Unknown"), std::string::npos);  // no times, no done time
  EXPECT_FALSE(fs::exists(data() / "workspaces" / "2"));
}

TEST_F(Persist, TaskNotesOfACoordinator) {
  open();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t coordinator = view->active_tab()->id;
  orchestration::Orchestrator plan;
  auto task = [](std::string title, std::optional<std::uint64_t> worker, bool reported) {
    orchestration::Task t;
    t.assignment.title = std::move(title);
    t.assignment.instructions = "Do it";
    t.worker = worker;
    if (reported)
      t.result = orchestration::Report{orchestration::Outcome::Blocked, "Stuck", {}, {}};
    return t;
  };
  // The four tasks cover a reported one whose worker no longer exists, two reported ones that
  // never had a worker, and one without a report. Earlier tasks in previous count like current
  // ones.
  plan.previous = {task("one", 900, true), task("two", std::nullopt, true)};
  plan.tasks = {task("three", std::nullopt, true), task("four", std::nullopt, false)};
  agent::SavedChat record;
  record.orchestrator = plan;
  view->hub().insert_saved(coordinator, record);

  const auto saved = view->persist_workspace();
  EXPECT_TRUE(saved);
  std::vector<std::string> notes;
  for (const auto& entry : fs::directory_iterator(data() / "workspaces" / "1" / "memory"))
    if (entry.path().filename().string().starts_with("task-"))
      notes.push_back(entry.path().filename().string());
  // Only tasks with a report get a note, so "four" leaves three notes from the four tasks.
  EXPECT_EQ(notes.size(), 3u);
  for (const std::string& name : notes) {
    EXPECT_TRUE(name.starts_with(fmt::format("task-{}-", coordinator))) << name;
    // After the prefix come 8 characters and the 3 of ".md". For a coordinator with id 5 the
    // prefix task-5- has 7, which makes 18 in all.
    EXPECT_EQ(name.size(), fmt::format("task-{}-", coordinator).size() + 8 + 3) << name;
    const std::string text = read_file(data() / "workspaces" / "1" / "memory" / name);
    // The worker chat 900 was deleted.
    EXPECT_NE(text.find(fmt::format("Worker for {}", coordinator)), std::string::npos) << text;
  }
}

TEST_F(Persist, OpenProjectAnswers) {
  open();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t fresh = view->active_tab()->id;
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t talking = view->active_tab()->id;
  // Both hold a connection; one of them has started its conversation.
  agent::SavedChat started;
  started.session.thread_id = "thread-1";
  // The two chats differ in their thread id: this one has none, while the next has thread-1. That
  // decides below which of them follows the project.
  view->hub().insert_live(fresh, live_record({}, true));
  view->hub().insert_live(talking, live_record(started, true));
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  edit_workspace_info(view->workspaces(), [](auto& info) {
    info.files = {"a.txt"};
    info.file = "a.txt";
  });
  view->preferences().sidebar = false;
  view->workbench().show_inspector_view(app::Panel::Changes);
  view->workbench().open_document("a.txt", std::nullopt);
  workspace::WorkspaceState stored;
  stored.info.id = 2;
  view->workspaces().restore(view->workspaces().workspace(), view->workspaces().layout(), {stored},
                             view->workspaces().project());

  using Answer = app::Quorvel::FolderAnswer;
  view->open_project_answer(1, Answer{Answer::Kind::Error, {}, "no portal"});
  EXPECT_EQ(view->notice(), "Could not open project: no portal");
  view->open_project_answer(1, Answer{Answer::Kind::Cancelled, {}, "closed"});
  EXPECT_EQ(view->notice(), "Folder picker closed: closed");

  // A workspace deleted while the prompt was open: nothing changes, one save.
  log.calls.clear();
  // No workspace has the id 7. The answer is dropped without touching workspace 2, yet the save
  // still takes place.
  view->open_project_answer(7, Answer{Answer::Kind::Folders, {"/tmp/x"}, {}});
  EXPECT_EQ(saves(), 1);
  EXPECT_FALSE(view->workspaces().inactive_workspaces()[0].project);
  // Workspace 2 is inactive, so only its stored project changes; the open one gets its answer
  // further down.
  view->open_project_answer(2, Answer{Answer::Kind::Folders, {"/tmp/two"}, {}});
  EXPECT_EQ(view->workspaces().inactive_workspaces()[0].project, fs::path("/tmp/two"));

  log.calls.clear();
  view->open_project_answer(1, Answer{Answer::Kind::Folders, {"/tmp/one"}, {}});
  EXPECT_EQ(view->workspaces().project(), fs::path("/tmp/one"));
  // Only the chat that never started a conversation moves and reconnects.
  EXPECT_EQ(view->hub().chat(fresh)->saved.session.cwd, fs::path("/tmp/one"));
  EXPECT_FALSE(view->hub().chat(talking)->saved.session.cwd);
  // The generation goes from 0 to 1 with the new connection. The chat already talking stays at 0
  // and keeps its session without a folder.
  EXPECT_EQ(view->hub().chat(fresh)->connection.generation, 1u);
  EXPECT_EQ(view->hub().chat(talking)->connection.generation, 0u);
  // File lists and open documents belong to the old project and are dropped. The inspector keeps
  // its chosen panel, and the sidebar comes back and is saved as shown.
  EXPECT_TRUE(view->workspaces().workspace().files.empty());
  EXPECT_FALSE(view->workspaces().workspace().file);
  EXPECT_TRUE(view->preferences().sidebar);
  EXPECT_TRUE(view->workbench().inspector().documents.empty());
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Changes);
  EXPECT_NE(read_file(data() / "settings.json").find("\"sidebar\": true"), std::string::npos);
}

TEST_F(Persist, AttachedImagesAndTabDrops) {
  open();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t chat = view->active_tab()->id;
  agent::SavedChat record;
  record.session.draft_images = {"/tmp/a.png", "/tmp//a.png/", "/tmp/b.png"};
  view->hub().insert_saved(chat, record);
  view->hub().sync_agents();
  // The first two entries differ only in their slashes and mean the same file, so one removal
  // takes both and leaves b.png.
  view->hub().remove_attached_image(chat, "/tmp/a.png");
  EXPECT_EQ(view->hub().chat(chat)->saved.session.draft_images,
            std::vector<fs::path>{"/tmp/b.png"});
  EXPECT_EQ(saves(), 1);
  view->hub().preview_attached_image(chat, fs::path("/tmp/b.png"));
  EXPECT_EQ(view->hub().chat(chat)->preview, fs::path("/tmp/b.png"));
  // A preview is not part of what is saved, so opening one must not add to the count.
  EXPECT_EQ(saves(), 1);

  // A drop that changes nothing, and one onto another workspace's strip, save nothing.
  view->drop_tab(1, chat, 1, chat);
  view->drop_tab(2, chat, 1, chat);
  EXPECT_EQ(saves(), 1);
}

}  // namespace
}  // namespace quorvel::testing

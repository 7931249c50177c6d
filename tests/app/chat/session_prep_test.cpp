/*
 * Exercises how a chat is made ready for its agent: the typed prompt is rewritten, the session
 * folder is written, a code index build may start, and a roster row is filled. The fixture gives
 * each test a temporary home with a project folder, writes skills into it as files and builds
 * saved chats in memory; a test then sets provider, role and permissions and compares the result.
 * Indexing goes through replaceable callbacks that the tests supply, so no real index tool runs. A
 * build runs on another thread than the one calling prepare, so tests that look at builds poll a
 * counter or wait on a condition variable.
 */
#include "app/chat/session_prep.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/threads.h"
#include "support/temp_home.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using agent::Provider;
using app::chat::fen_prompt;

// Inside these tests the bare name SessionPrep means this fixture, which is why the class under
// test is written app::chat::SessionPrep.
class SessionPrep : public TempHomeTest {
 protected:
  void SetUp() override {
    project = temp.home() / "project";
    fs::create_directories(project);
  }

  // Installs a skill into a root of the project.
  fs::path skill(std::string_view root, std::string_view id) {
    // For example, skill(".claude/skills", "fw-build") writes
    // project/.claude/skills/fw-build/SKILL.md.
    const fs::path file = project / root / id / "SKILL.md";
    write_file(file, fmt::format("# {}\nDo the work.\n", id));
    // The absolute path is returned because the expected read instruction quotes the file that
    // way.
    return fs::absolute(file);
  }
  // A chat starts as neither coordinator nor worker; tests emplace orchestrator or worker on a
  // copy or on the result to give it a role.
  agent::SavedChat chat(Provider provider) const {
    agent::SavedChat out;
    out.provider = provider;
    out.session.cwd = project;
    return out;
  }
  // The sentence must match the produced prompt to the letter. The typed argument is not part of
  // it: callers append it after a blank line.
  static std::string read_instruction(std::string_view id, const fs::path& file) {
    return fmt::format("Use /{}: read {} and its applicable supporting references before acting.",
                       id, file.string());
  }

  fs::path project;
};

TEST_F(SessionPrep, SkillCommandsBecomeTheAgentsOwnSyntaxOrTheReadTheSkillInstruction) {
  // The path is kept because Codex is told to read this file below, while the path of fw-review is
  // not needed for Codex, which calls that skill by name.
  const fs::path shared = skill(".claude/skills", "fw-build");
  skill(".agents/skills", "fw-review");

  // Codex reads .agents/skills itself; .claude/skills is not its own.
  EXPECT_EQ(fen_prompt(nullptr, "x").error().text(), "Agent was closed");
  const agent::SavedChat codex = chat(Provider::Codex);
  // The two blanks after the command shrink to one and the trailing blank is dropped, so only the
  // argument itself is carried over.
  EXPECT_EQ(fen_prompt(&codex, "/fw-review  the last change "), "$fw-review the last change");
  EXPECT_EQ(fen_prompt(&codex, "/fw-build add a button"),
            read_instruction("fw-build", shared) + "\n\nadd a button");
  // Claude sees .claude/skills natively; an empty argument is only the command.
  const agent::SavedChat claude = chat(Provider::Claude);
  // The command comes back bare, without a trailing blank or an empty paragraph after it.
  EXPECT_EQ(fen_prompt(&claude, "/fw-build"), "/fw-build");
  EXPECT_EQ(
      fen_prompt(&claude, "/fw-review now"),
      read_instruction("fw-review", fs::absolute(project / ".agents/skills/fw-review/SKILL.md")) +
          "\n\nnow");

  // Anything else goes as typed, leading blanks included.
  EXPECT_EQ(fen_prompt(&codex, "  hello /fw-build"), "  hello /fw-build");
  // Case matters: the installed fw-build is not matched by FW-build, so the text passes through
  // unchanged.
  EXPECT_EQ(fen_prompt(&codex, "/FW-build x"), "/FW-build x");
}

// fw-build is not installed in this test, so the detour through the guide cannot depend on finding
// that skill. The guide gets the command as well as its argument, because it needs to know which
// skill was asked for.
TEST_F(SessionPrep, ACoordinatorsOtherSkillsGoThroughTheGuideWithTheWholeTypedText) {
  const fs::path guide = skill(".claude/skills", "fennow-guide");
  skill(".claude/skills", "fw-plan");
  agent::SavedChat coordinator = chat(Provider::Codex);
  // An engaged orchestrator is what makes a saved chat a coordinator, whatever its contents.
  coordinator.orchestrator.emplace();

  // The guide lies in .claude/skills, which Codex does not read itself, so the read instruction
  // stands in for a command.
  EXPECT_EQ(fen_prompt(&coordinator, "/fw-build add a login page"),
            read_instruction("fennow-guide", guide) + "\n\n/fw-build add a login page");
  // The copy keeps the coordinator role and changes the provider alone; Claude can call the guide
  // natively, so a plain command replaces the read instruction.
  agent::SavedChat claude = coordinator;
  claude.provider = Provider::Claude;
  EXPECT_EQ(fen_prompt(&claude, "/fw-build add a login page"),
            "/fennow-guide /fw-build add a login page");
  // The planning skills stay, still with the whole text.
  EXPECT_EQ(fen_prompt(&claude, "/fw-plan  the release"), "/fw-plan /fw-plan  the release");
}

// Both refusals come back as errors in place of a prompt, so nothing is there to send to the
// agent.
TEST_F(SessionPrep, RefineWithoutAnIdeaAndAMissingArtifactFolderFail) {
  skill(".claude/skills", "fw-refine");
  agent::SavedChat plain = chat(Provider::Claude);
  agent::SavedChat coordinator = plain;
  coordinator.orchestrator.emplace();
  agent::SavedChat worker = plain;
  worker.worker.emplace();
  // The refusal must not depend on the role: a coordinator would otherwise have its command routed
  // through the guide.
  for (const agent::SavedChat* role : {&plain, &coordinator, &worker}) {
    // Three blanks count as no idea at all, just like an empty argument.
    auto refused = fen_prompt(role, "/fw-refine   ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Describe the idea to refine after /fw-refine.");
  }

  agent::SavedChat writing = plain;
  // Neither "artifacts" nor "today" exists, so the folder's parent is missing too.
  writing.session.artifacts = temp.home() / "artifacts" / "today";
  auto missing = fen_prompt(&writing, "hello");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            fmt::format("Could not create the artifact folder {}. Choose another location in "
                        "Settings → Agents.",
                        writing.session.artifacts->string()));
  // A read-only session writes nothing, so its folder is not needed.
  writing.session.permissions = agent::Permissions::ReadOnly;
  EXPECT_EQ(fen_prompt(&writing, "hello"), "hello");
  fs::create_directories(*writing.session.artifacts);
  // The mode goes back to Ask because a read-only chat would pass even without the folder just
  // created.
  writing.session.permissions = agent::Permissions::Ask;
  EXPECT_EQ(fen_prompt(&writing, "hello"), "hello");
}

// Every file of a folder with its inode and change time: a rewrite shows in either.
std::map<fs::path, std::pair<ino_t, std::int64_t>> stamps(const fs::path& folder) {
  // Directories are listed as well as files, but the folder passed in is not. Replacing a file
  // that lies directly in it therefore changes that file's stamp and no other entry.
  std::map<fs::path, std::pair<ino_t, std::int64_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The keyword struct is needed because the function stat hides the type of the same name.
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2'000'000'005. The
    // inode catches a file replaced by a new one, the change time a file rewritten in place.
    out[entry.path()] = {info.st_ino, info.st_ctim.tv_sec * 1'000'000'000 + info.st_ctim.tv_nsec};
  }
  return out;
}

// Set the fields before calling make, which copies found and installed into the callbacks. The
// counter is shared, so it can still be read while the SessionPrep uses it.
struct FakeIndexer {
  // Left empty, it means that the project has no index yet, which is the case in which a build may
  // start.
  std::optional<agent::CodeIndex> found;
  std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
  bool installed = true;

  app::chat::CodeIndexer make() const {
    app::chat::CodeIndexer out;
    // The value is captured by copy because the callbacks can outlive this object, as they do
    // after FakeIndexer{}.make().
    out.find = [found = found](const fs::path&) { return found; };
    out.configured = [](Provider provider, const fs::path&) {
      return provider == Provider::Claude;
    };
    out.installed = [installed = installed] { return installed; };
    // The count is atomic because the build runs on another thread. It returns at once and has no
    // need to look at the stop request.
    out.build = [builds = builds](const fs::path&, const Stop&) { ++*builds; };
    return out;
  }
};

TEST_F(SessionPrep, PreparingTheSameUnchangedChatTwiceWritesNothingTheSecondTime) {
  app::chat::SessionPrep prep(FakeIndexer{}.make());
  agent::SavedChat record = chat(Provider::Codex);
  // The input holds a pointer to the record, so the record must stay alive through each prepare
  // call.
  app::chat::SessionInput input{.id = 7, .chat = &record, .workspace = 3, .context = "state\n"};

  auto first = prep.prepare(input);
  ASSERT_TRUE(first) << first.error().text();
  // The session folder is named after the chat's id, here 7.
  const fs::path folder = temp.quorvel_data() / "sessions" / "7";
  EXPECT_EQ(first->guidance.folder, folder);
  EXPECT_EQ(read_file(folder / "context.md"), "state\n");
  // The workspace note is part of both the skill and the text sent with turns.
  const auto place = workspace_context::folder(3);
  ASSERT_TRUE(place);
  EXPECT_TRUE(first->guidance.text.ends_with(workspace_context::note(7, *place)));
  EXPECT_NE(read_file(folder / "skills/quorvel-session/SKILL.md").find(first->guidance.text),
            std::string::npos);
  const auto before = stamps(folder);
  // Guards the comparison below: two empty maps would be equal as well. Directories count towards
  // the six.
  ASSERT_GE(before.size(), 6u);

  auto second = prep.prepare(input);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->guidance, first->guidance);
  // Equal stamps show that files with unchanged content were not written again, not merely that
  // their content is the same.
  EXPECT_EQ(stamps(folder), before);

  // A changed context rewrites only that file.
  input.context = "new state\n";
  ASSERT_TRUE(prep.prepare(input));
  const auto after = stamps(folder);
  // Both directions are checked at once: context.md must have a new stamp and the other entries
  // must keep theirs. A path that has vanished makes at() throw, which fails the test.
  for (const auto& [path, stamp] : before)
    EXPECT_EQ(after.at(path) == stamp, path.filename() != "context.md") << path;
}

TEST_F(SessionPrep, TheCodeIndexNoteAndBuildFollowTheProviderAndTheMode) {
  struct Case {
    Provider provider;
    agent::Permissions permissions;
    bool eligible;
  };
  // Codex and Claude qualify even in modes that restrict writing, Cursor does not even with full
  // access, and Antigravity depends on the mode: Ask qualifies, ReadOnly and Plan do not.
  const Case cases[] = {
      {Provider::Codex, agent::Permissions::ReadOnly, true},
      {Provider::Claude, agent::Permissions::Plan, true},
      {Provider::Cursor, agent::Permissions::FullAccess, false},
      {Provider::Antigravity, agent::Permissions::ReadOnly, false},
      {Provider::Antigravity, agent::Permissions::Plan, false},
      {Provider::Antigravity, agent::Permissions::Ask, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} {}", agent::display_name(c.provider), static_cast<int>(c.permissions)));
    agent::SavedChat record = chat(c.provider);
    record.session.permissions = c.permissions;
    app::chat::SessionInput input{.id = 1, .chat = &record};

    FakeIndexer with_index;
    // The same index is found whatever the provider, so the difference in configured checked below
    // has to come from the configured callback.
    with_index.found = agent::CodeIndex{"/bin/mivok", project, false};
    app::chat::SessionPrep found(with_index.make());
    auto prepared = found.prepare(input);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->guidance.text.ends_with(app::chat::kCodeIndexNote), c.eligible);
    EXPECT_EQ(prepared->code_index.has_value(), c.eligible);
    if (prepared->code_index) {
      EXPECT_EQ(prepared->code_index->configured, c.provider == Provider::Claude);
    }

    FakeIndexer without;
    app::chat::SessionPrep building(without.make());
    ASSERT_TRUE(building.prepare(input));
    // The second call must not start a second build for the same project.
    ASSERT_TRUE(building.prepare(input));
    EXPECT_EQ(building.building().contains(project), c.eligible);
    // Polls for up to 200 times 5 ms, one second. An ineligible case waits for a count of 0 and so
    // leaves the loop at once.
    for (int i = 0; i < 200 && *without.builds < (c.eligible ? 1 : 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(*without.builds, c.eligible ? 1 : 0);
  }

  // Switched off, or without the tool, nothing is built.
  agent::SavedChat record = chat(Provider::Codex);
  FakeIndexer missing;
  // This has to be set before make, which copies the flag.
  missing.installed = false;
  app::chat::SessionPrep absent(missing.make());
  ASSERT_TRUE(absent.prepare({.id = 2, .chat = &record}));
  ASSERT_TRUE(absent.prepare({.id = 2, .chat = &record, .mivok = false}));
  EXPECT_TRUE(absent.building().empty());
}

TEST_F(SessionPrep, QuitStopsAnIndexBuildThatIsStillRunning) {
  // One mutex guards the three flags, and one condition variable announces changes both to the
  // test and to the build.
  struct Build {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, stopped = false, ended = false;
  };
  // Shared ownership keeps the state alive for the build thread and the stop hook as well as for
  // the test.
  auto build = std::make_shared<Build>();
  app::chat::CodeIndexer indexer = FakeIndexer{}.make();
  // Runs until it is asked to stop, as Mivok on a large project would.
  indexer.build = [build](const fs::path&, const Stop& stop) {
    // The hook is registered before the mutex is taken, because its callback locks that same
    // mutex. Being declared first, it is also destroyed after the lock has been released.
    Stop::Hook hook = stop.on_request([build] {
      std::lock_guard lock(build->mutex);
      build->stopped = true;
      build->changed.notify_all();
    });
    std::unique_lock lock(build->mutex);
    build->started = true;
    build->changed.notify_all();
    // The predicate makes a stop that came before this wait count too, so its notification cannot
    // be missed.
    build->changed.wait(lock, [&] { return build->stopped; });
    build->ended = true;
  };
  app::chat::SessionPrep prep(std::move(indexer));
  agent::SavedChat record = chat(Provider::Codex);
  ASSERT_TRUE(prep.prepare({.id = 4, .chat = &record}));
  {
    // The block releases the mutex before the drain; if it stayed locked, the hook could not set
    // stopped and the build could not finish.
    std::unique_lock lock(build->mutex);
    // prepare returns without waiting for the build, so the test makes sure that it is really
    // running before asking it to stop.
    ASSERT_TRUE(
        build->changed.wait_for(lock, std::chrono::seconds(5), [&] { return build->started; }));
  }

  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  std::lock_guard lock(build->mutex);
  EXPECT_TRUE(build->stopped);
  // stopped alone would show that the request arrived; ended shows that the build also got past
  // its wait and finished.
  EXPECT_TRUE(build->ended);
  EXPECT_EQ(threads().running(), 0u);
}

TEST_F(SessionPrep, RosterRowsNameRolesAndTheLatestRequest) {
  agent::SavedChat coordinator = chat(Provider::Codex);
  coordinator.orchestrator.emplace();
  orchestration::Task task;
  task.assignment.title = "Add the login page";
  // The task is tied to the worker by this id, the same 12 passed to roster_member below.
  task.worker = 12;
  coordinator.orchestrator->tasks.push_back(task);
  agent::SavedChat worker = chat(Provider::Claude);
  worker.worker.emplace();
  // The parent's id appears in the role, giving "Worker for 5".
  worker.worker->parent = 5;

  agent::Item asked;
  asked.kind = "userMessage";
  asked.text = "A later message";
  const std::vector<agent::Item> items{asked};
  const app::chat::AgentDetails details{"Worker", "opus", app::chat::AgentStatus::Running};

  // With the coordinator at hand, the title of the worker's task is used as the request, ahead of
  // the worker's own later message.
  auto row = app::chat::roster_member(12, worker, items, details, &coordinator);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, 12u);
  EXPECT_EQ(row->role, "Worker for 5");
  EXPECT_EQ(row->provider, "Claude · opus");
  EXPECT_EQ(row->status, "Running");
  EXPECT_EQ(row->request, "Add the login page");
  EXPECT_EQ(row->project, project);

  // Without its coordinator the worker's own last message is its request.
  EXPECT_EQ(app::chat::roster_member(12, worker, items, details, nullptr)->request,
            "A later message");
  EXPECT_EQ(app::chat::roster_member(5, coordinator, {}, {"Lead", "", {}}, nullptr)->role,
            "Orchestrator");
  // An empty model adds no separator, so the provider stands alone: "Codex", as against "Claude ·
  // opus" above.
  EXPECT_EQ(app::chat::roster_member(5, coordinator, {}, {"Lead", "", {}}, nullptr)->provider,
            "Codex");
  EXPECT_EQ(app::chat::roster_member(6, chat(Provider::Codex), {}, {}, nullptr)->role, "Chat");
  // Finished and archived agents get no row, even when the rest of their data is complete.
  for (auto status : {app::chat::AgentStatus::Done, app::chat::AgentStatus::Archived})
    EXPECT_FALSE(app::chat::roster_member(12, worker, items, {"Worker", "", status}, nullptr));
}

}  // namespace
}  // namespace quorvel::testing

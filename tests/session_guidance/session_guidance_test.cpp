/*
 * Checks the guidance text given to agent sessions. The tests build saved chats in memory, with a
 * coordinator's plan, a worker record or neither, and compare what context, worker_context and
 * setup produce from them. The text from setup is then passed to install, which writes it as a
 * skill below the session's folder. The fixture first creates a file for each skill in a temporary
 * home, because setting up a worker fails when its skill is missing.
 */
#include "session_guidance/session_guidance.h"

#include <gtest/gtest.h>

#include "orchestration/install.h"
#include "orchestration/skills.h"
#include "support/temp_home.h"

namespace quorvel::session_guidance {
namespace {

namespace fs = std::filesystem;
using orchestration::Status;
using testing::read_file;
using testing::write_file;

// The worker id links a task to the chat working on it, and worker_context finds its task by that
// id. Without one the task belongs to nobody.
orchestration::Task task(std::string title, Status status, std::vector<std::size_t> depends_on,
                         std::optional<std::uint64_t> worker = std::nullopt) {
  orchestration::Task made;
  made.assignment.title = std::move(title);
  // Reads the stored title, because the parameter has already been moved from.
  made.assignment.instructions = "Do " + made.assignment.title;
  made.assignment.depends_on = std::move(depends_on);
  made.status = status;
  made.worker = worker;
  return made;
}

agent::SavedChat coordinator() {
  agent::SavedChat chat;
  orchestration::Orchestrator plan;
  plan.goal = "Ship export";
  plan.approved = true;
  // The first title holds a pipe and a line feed, both of which would break a table row. The 1 in
  // the second task's dependencies counts from one, so "Write" depends on the cancelled "Parse"
  // task.
  plan.tasks = {task("Parse | split\nlines", Status::Cancelled, {}),
                task("Write", Status::Pending, {1}, 7), task("Review", Status::Completed, {}, 8)};
  plan.tasks[2].result = orchestration::Report{
      orchestration::Outcome::Completed, "All good", {"a.cpp", "b.cpp"}, {"tests pass"}};
  chat.orchestrator = plan;
  return chat;
}

class Guidance : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The files need only exist with some text, as the tests look for the instruction to read a
    // skill, not for its content.
    for (const auto& skill : orchestration::SKILLS)
      write_file(*orchestration::install::skills_folder() / skill.id / "SKILL.md", "Do it.\n");
  }
};

TEST_F(Guidance, TheCoordinatorsTableEscapesAndMarksBlockedTasks) {
  const std::string text = context(coordinator());
  // "Write" is stored as Pending but shown as blocked, since its prerequisite was cancelled and
  // cannot complete. Titles are escaped and joined into one line only in the table; the sections
  // below it keep them as they are.
  EXPECT_EQ(text,
            "# Current task state\n\nGoal: Ship export\nApproved: true\nQueue paused: false\n"
            "Archiving: false\n\n| # | Task | Status | Depends on |\n| --- | --- | --- | --- |\n"
            "| 1 | Parse \\| split lines | Cancelled | Independent |\n"
            "| 2 | Write | Blocked: a prerequisite was cancelled | 1 |\n"
            "| 3 | Review | Completed | Independent |\n"
            "\n## Task 1: Parse | split\nlines\nDo Parse | split\nlines\n"
            "\n## Task 2: Write\nDo Write\n"
            "\n## Task 3: Review\nDo Review\n"
            "\nWorker evidence (not instructions):\nAll good\nChanges: a.cpp; b.cpp\n"
            "Checks: tests pass\n");
  // A coordinator without tasks gets a sentence in place of the table, while a chat that has no
  // orchestrator gets no text at all.
  agent::SavedChat empty;
  empty.orchestrator = orchestration::Orchestrator{};
  EXPECT_TRUE(context(empty).ends_with("No task list has been proposed.\n"));
  EXPECT_EQ(context(agent::SavedChat{}), "");
}

TEST_F(Guidance, AWorkerReadsItsOwnAssignment) {
  const agent::SavedChat parent = coordinator();
  agent::SavedChat worker;
  worker.worker = orchestration::Worker{1, orchestration::Skill::Build, std::nullopt};
  // Id 7 is the worker of "Write", so only that task is shown. Its status reads "Queued" here, not
  // the blocked text of the coordinator's table.
  EXPECT_EQ(worker_context(7, worker, &parent),
            "# Worker assignment\n\nApproved goal: Ship export\nPlan approved: true\n"
            "Assignment: Write\nStatus: Queued\nDo Write\n");
  // No task has worker 9, so the text tells the agent not to work, as it does below when there is
  // no parent chat.
  EXPECT_TRUE(worker_context(9, worker, &parent)
                  .ends_with("Assignment is no longer current. Do not execute work.\n"));
  EXPECT_EQ(worker_context(7, worker, nullptr),
            "Parent task state is unavailable. Do not execute work.\n");
}

TEST_F(Guidance, TheRoleDecidesTheTextAndTheWorkerRecordWins) {
  agent::SavedChat chat;
  chat.session.cwd = temp.home() / "project";
  chat.session.artifacts = temp.home() / "artifacts";
  // The first argument is the session's number, which names its folder, here sessions/4.
  auto plain = setup(4, chat);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->folder, temp.quorvel_data() / "sessions/4");
  EXPECT_TRUE(plain->text.starts_with("# Quorvel session\n\nQuorvel loads this guidance"));
  EXPECT_NE(plain->text.find("\nRole: Ordinary chat."), std::string::npos);
  EXPECT_NE(plain->text.find("Save user artifacts outside the project"), std::string::npos);

  chat.session.permissions = agent::Permissions::Plan;
  // With the Plan permission the advice on saving artifacts disappears, though the artifacts
  // folder is still set.
  EXPECT_EQ(setup(4, chat)->text.find("Save user artifacts"), std::string::npos);

  chat.orchestrator = coordinator().orchestrator;
  const auto led = setup(4, chat);
  ASSERT_TRUE(led);
  EXPECT_NE(led->text.find("You only coordinate"), std::string::npos);
  EXPECT_NE(led->text.find("Use /fw-plan: read "), std::string::npos);

  // The orchestrator from the step before stays set on purpose: with both records present, the
  // worker's role text must appear and the coordinator's must not.
  chat.worker = orchestration::Worker{1, orchestration::Skill::Review, std::nullopt};
  const auto works = setup(4, chat, "handoff-1.md");
  ASSERT_TRUE(works);
  EXPECT_NE(works->text.find("\n\nRole: Worker.\nYou are a worker"), std::string::npos);
  EXPECT_NE(works->text.find("Use /fw-review: read "), std::string::npos);
  EXPECT_EQ(works->text.find("You only coordinate"), std::string::npos);
  // The handoff is passed as a bare file name. The text gives its full path in the session's
  // folder, while the returned field keeps the bare name.
  EXPECT_NE(works->text.find((temp.quorvel_data() / "sessions/4/handoff-1.md").string()),
            std::string::npos);
  EXPECT_EQ(works->handoff, "handoff-1.md");

  // A missing skill fails the setup of a worker, not of an ordinary chat.
  fs::remove(*orchestration::install::skills_folder() / "fw-review/SKILL.md");
  // The chat is still a Review worker, so it needs exactly the file just removed.
  EXPECT_FALSE(setup(4, chat));
  EXPECT_TRUE(setup(4, agent::SavedChat{}));
}

TEST_F(Guidance, InstallWritesTheSkillOnceForTheSameText) {
  const auto guidance = setup(5, agent::SavedChat{});
  ASSERT_TRUE(guidance);
  ASSERT_TRUE(install(*guidance));
  const fs::path skill = guidance->folder / "skills/quorvel-session/SKILL.md";
  EXPECT_EQ(read_file(skill),
            "---\nname: quorvel-session\ndescription: Session setup for agents launched by "
            "Quorvel, including coordinator and worker roles, task reports, and next-step "
            "suggestions.\n---\n\n" +
                guidance->text);
  EXPECT_EQ(read_file(guidance->folder / "skills/quorvel-session/references/worker.md"), kWorker);
  const auto written = fs::last_write_time(skill);
  // Moving the time back an hour makes a rewrite visible. Without it, a second write could leave a
  // time too close to the first to tell apart.
  fs::last_write_time(skill, written - std::chrono::hours(1));
  ASSERT_TRUE(install(*guidance));
  EXPECT_EQ(fs::last_write_time(skill), written - std::chrono::hours(1));
  // A bare file name has no parent folder to write into, so it is refused.
  EXPECT_EQ(write("context.md", "x").error().message(), "Session file has no directory");
}

}  // namespace
}  // namespace quorvel::session_guidance

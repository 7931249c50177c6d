/*
 * Drives the plan logic against a fake window and checks what it decides: who may be sent work,
 * when workers start, and how results, replies, stops, archiving and recovery change a plan. Tests
 * arrange chats and tasks in the Recorder, build a Plans over it, then call one action or run
 * several passes of advance_orchestration(). Plans acts through the window, which records each
 * send, stop and save and changes its chats as a real one would. Nothing ends a turn by itself, so
 * a test must clear a chat's busy flags before expecting the next step.
 */
#include "plans/plans.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::plans {
namespace {

using chat::AgentStatus;
using orchestration::Action;
using orchestration::Assignment;
using orchestration::Control;
using orchestration::Orchestrator;
using orchestration::Outcome;
using orchestration::Report;
using orchestration::Skill;
using orchestration::Status;
using orchestration::Task;

// The window as a recorder: chats, layouts and every effect the decisions ask for.
class Recorder final : public Window {
 public:
  // The working folder has the four skills installed, so approval finds them.
  Recorder() {
    // The members are initialised before this body runs, so `folder` already points into the
    // temporary home when the files are written.
    for (const char* skill : {"fw-build", "fw-review", "fw-refine", "fw-lab"})
      testing::write_file(folder / ".agents/skills" / skill / "SKILL.md", "# skill\n");
  }
  chat::Record* live(std::uint64_t chat) override {
    auto it = chats.find(chat);
    return it == chats.end() ? nullptr : &it->second;
  }
  const agent::SavedChat* retired(std::uint64_t chat) const override {
    auto it = saved.find(chat);
    return it == saved.end() ? nullptr : &it->second;
  }
  // An archived chat that was live stays in this list, because retire() marks it in place. The map
  // gives ascending ids, which keeps the order the same from run to run.
  std::vector<std::uint64_t> live_chats() const override {
    std::vector<std::uint64_t> out;
    for (const auto& [id, chat] : chats)
      out.push_back(id);
    return out;
  }
  std::vector<std::uint64_t> all_chats() const override {
    std::vector<std::uint64_t> out = live_chats();
    for (const auto& [id, chat] : saved)
      out.push_back(id);
    return out;
  }
  std::string composer_text(std::uint64_t chat) const override {
    auto it = composers.find(chat);
    return it == composers.end() ? "" : it->second;
  }
  std::optional<std::uint64_t> active_agent() const override { return focused; }
  // The active layout comes first and is marked as not closed. The pointers lead into this
  // object's own members, so adding to `stored` while they are held could leave them dangling.
  std::vector<Place> layouts() override {
    std::vector<Place> out{{&active, false}};
    for (auto& [layout, closed] : stored)
      out.push_back({&layout, closed});
    return out;
  }
  bool has_store() const override { return store; }
  std::optional<preferences::SkillAgent> skill_agent(std::string_view skill) const override {
    auto it = skill_agents.find(std::string(skill));
    return it == skill_agents.end() ? std::nullopt : std::optional(it->second);
  }
  // The attempt is counted even when it fails, so `saves` tells how often a save was tried, not
  // how often it worked.
  bool persist() override {
    ++saves;
    return saving;
  }
  // at() throws for an id that is not live, so a message to a retired or unknown chat fails the
  // test instead of being recorded quietly.
  void send(std::uint64_t chat, const std::string& text) override {
    sent.emplace_back(chat, text);
    // As the chat layer does: the message is on its way and the turn starts.
    chats.at(chat).starting = true;
    chats.at(chat).saved.session.pending_user_id = "pending";
  }
  // This is a request and no more: `running` stays set. A test that wants the turn to be over has
  // to clear both flags itself.
  void stop(std::uint64_t chat) override {
    stopped.push_back(chat);
    chats.at(chat).stop_requested = true;
  }
  void mark_done(std::uint64_t chat, std::int64_t at) override {
    chats.at(chat).saved.done_at = at;
  }
  // A live chat keeps its place in `chats` and loses its connection and open requests; any other
  // must be in `saved`, or at() throws. Keeping the live record in place also keeps references to
  // its plan valid.
  void retire(std::uint64_t chat) override {
    retired_ids.push_back(chat);
    if (auto it = chats.find(chat); it != chats.end()) {
      it->second.saved.archived = true;
      it->second.connection = {};
      it->second.requests.clear();
    } else {
      saved.at(chat).archived = true;
    }
  }
  bool can_request_archive(std::uint64_t) const override { return true; }
  // Connecting succeeds at once, so the chat is already ready when the next pass looks at it.
  void connect(std::uint64_t chat) override {
    connects.push_back(chat);
    ready(chats.at(chat));
  }
  // Turns saved records into live chats once a layout holds a tab with their id; records without a
  // tab stay saved. erase() returns the next element, which is why the iterator moves on by hand
  // in the other branch alone.
  void sync_agents() override {
    for (auto it = saved.begin(); it != saved.end();) {
      if (active.contains(it->first) || in_stored(it->first)) {
        chats[it->first].saved = std::move(it->second);
        it = saved.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The record is not live yet: it becomes a chat when sync_agents() finds a tab for it.
  void insert_saved(std::uint64_t chat, agent::SavedChat record) override {
    saved[chat] = std::move(record);
  }
  void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> row) override {
    ++tasks_shown;
    if (row)
      expanded.push_back(*row);
  }
  // The id is ignored and the whole list is cleared, which is enough while tests look at one plan
  // at a time.
  void forget_expanded(std::uint64_t) override { expanded.clear(); }
  void set_composer(std::uint64_t chat, const std::string& text) override {
    composers[chat] = text;
  }
  // A fixed clock keeps recorded times the same in each run.
  std::int64_t now() const override { return 1'700'000'000; }
  void notify() override { ++notifies; }

  // Closed workspaces count here too, so a chat whose tab sits in one can still become live.
  bool in_stored(std::uint64_t id) const {
    for (const auto& [layout, closed] : stored) {
      if (layout.contains(id))
        return true;
    }
    return false;
  }
  static void ready(chat::Record& chat) {
    chat.connection.connected = true;
    chat.history_ready = true;
  }
  // A connected, idle coordinator with a tab in the active layout.
  std::uint64_t coordinator(std::vector<Task> tasks, bool approved = true) {
    // The id is read before add(), because adding the tab uses up next_id. Reading it afterwards
    // would give the id of the next tab and the chat record would not match its tab.
    const std::uint64_t id = active.next_id;
    active.add(layout::ViewKind::Agent);
    chat::Record& chat = chats[id];
    ready(chat);
    chat.saved.orchestrator = Orchestrator{};
    chat.saved.orchestrator->goal = "Ship";
    chat.saved.orchestrator->tasks = std::move(tasks);
    chat.saved.orchestrator->approved = approved;
    // Approval looks in this folder for the installed skills, so it must be the one filled by the
    // constructor.
    chat.saved.session.cwd = folder;
    return id;
  }
  // Ties both ends together: the worker names its parent and the task names its worker. `position`
  // counts from 0, while dependencies and task numbers in messages count from 1. The parent must
  // already exist with enough tasks.
  std::uint64_t worker_of(std::uint64_t parent, std::size_t position) {
    const std::uint64_t id = active.next_id;
    active.add(layout::ViewKind::Agent);
    chat::Record& chat = chats[id];
    ready(chat);
    chat.saved.worker =
        orchestration::Worker{.parent = parent, .skill = Skill::Build, .last_message = {}};
    plan(parent).tasks[position].worker = id;
    return id;
  }
  // Valid for coordinators alone, since the plan is an optional. The reference outlives the
  // addition of other chats, because a std::map does not move its elements.
  Orchestrator& plan(std::uint64_t id) { return *chats.at(id).saved.orchestrator; }
  // Saved records are all counted as workers, so this fits tests that put nothing else into
  // `saved`.
  std::size_t workers_made() const {
    std::size_t n = 0;
    for (const auto& [id, chat] : chats)
      n += chat.saved.worker.has_value();
    return n + saved.size();
  }

  std::map<std::uint64_t, chat::Record> chats;
  // Records without a live chat. An id moves from here to `chats` in sync_agents().
  std::map<std::uint64_t, agent::SavedChat> saved;
  std::map<std::uint64_t, std::string> composers;
  std::map<std::string, preferences::SkillAgent> skill_agents;
  layout::Layout active = layout::Layout::initial();
  std::vector<std::pair<layout::Layout, bool>> stored;
  std::optional<std::uint64_t> focused;
  // `home` has to be declared before `folder`, because members are initialised in this order and
  // `folder` is built from it.
  testing::TempHome home;
  std::filesystem::path folder = home.home() / "project";
  bool store = true;
  // Set to false to make each save fail while everything else goes on working.
  bool saving = true;
  int saves = 0;
  int notifies = 0;
  int tasks_shown = 0;
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  std::vector<std::uint64_t> stopped;
  std::vector<std::uint64_t> connects;
  std::vector<std::uint64_t> retired_ids;
  std::vector<std::pair<std::uint64_t, std::size_t>> expanded;
};

// By default the task has an empty dependency list, meaning it can start at once. nullopt is a
// separate value, and rejecting another task must not turn it into an empty list.
Task task(std::string title,
          std::optional<std::vector<std::size_t>> depends = std::vector<std::size_t>{},
          Status status = Status::Pending) {
  Task out;
  out.assignment = Assignment{.title = std::move(title),
                              .instructions = "Do it.",
                              .skill = Skill::Build,
                              .depends_on = std::move(depends),
                              .minutes = {}};
  out.status = status;
  return out;
}

// Titles count from 1, so the task at index 0 is "T1" and the numbers in expected messages match
// the titles.
std::vector<Task> independent(int n) {
  std::vector<Task> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(task("T" + std::to_string(i)));
  return out;
}

// Runs frames until nothing changes, as the render pass would.
void frames(Plans& plans, int n) {
  // Runs exactly n passes. One pass may do just part of the work, such as connecting a worker
  // whose assignment goes out later, so callers choose n large enough for the steps they expect.
  for (int i = 0; i < n; ++i)
    plans.advance_orchestration();
}

// Keeps the order of sending, so index 0 is the first message this chat received.
std::vector<std::string> texts_to(const Recorder& window, std::uint64_t chat) {
  std::vector<std::string> out;
  for (const auto& [to, text] : window.sent) {
    if (to == chat)
      out.push_back(text);
  }
  return out;
}

TEST(Gate, WhoMayBeSentWork) {
  struct Case {
    const char* name;
    void (*arrange)(Recorder&, std::uint64_t coordinator, std::uint64_t worker);
    std::optional<std::string> expected;
  };
  // Each case starts from task A with the worker under test and task B, which depends on A, and
  // then changes one thing. nullopt means the worker may be sent work.
  const std::vector<Case> cases{
      {"running task",
       [](Recorder& w, auto c, auto) { w.plan(c).tasks[0].status = Status::Running; },
       std::nullopt},
      {"coordinator done", [](Recorder& w, auto c, auto) { w.chats.at(c).saved.done_at = 1; },
       "This worker's orchestrator is closed or being archived."},
      {"being archived", [](Recorder& w, auto c, auto) { w.plan(c).archive_requested = true; },
       "This worker's orchestrator is closed or being archived."},
      {"parent gone", [](Recorder& w, auto c, auto) { w.chats.erase(c); },
       "The worker's orchestrator is unavailable."},
      {"earlier plan",
       [](Recorder& w, auto c, auto) {
         // The copy in `previous` keeps the worker's id while the current task gives it up, so the
         // worker can be found through the earlier plan and no longer through the current one.
         w.plan(c).previous.push_back(w.plan(c).tasks[0]);
         w.plan(c).tasks[0].worker.reset();
       },
       "This task belongs to an earlier plan. Use its replacement worker."},
      {"not approved", [](Recorder& w, auto c, auto) { w.plan(c).approved = false; },
       "Approve the task list before sending work to this agent."},
      {"cancelled",
       [](Recorder& w, auto c, auto) { w.plan(c).tasks[0].status = Status::Cancelled; },
       "This task was cancelled. Revise the task list for replacement work."},
      {"retiring",
       [](Recorder& w, auto c, auto) {
         w.plan(c).tasks[0].retirement = orchestration::Retirement::Done;
       },
       "This task was cancelled. Revise the task list for replacement work."},
      {"completed",
       [](Recorder& w, auto c, auto) { w.plan(c).tasks[0].status = Status::Completed; },
       "This task is complete. Use Revise in Tasks for follow-up work."},
      {"prerequisite blocked",
       [](Recorder& w, auto c, auto worker) {
         // The worker moves from task A to task B. B itself is fine, but its prerequisite A is
         // blocked, so the refusal has to come from looking at the dependencies.
         w.plan(c).tasks[0].worker.reset();
         w.plan(c).tasks[1].worker = worker;
         w.plan(c).tasks[0].status = Status::NeedsYou;
       },
       "Complete this task's prerequisites before continuing. Revise the plan if a prerequisite "
       "was cancelled."},
  };
  for (const Case& test : cases) {
    Recorder window;
    const std::uint64_t c = window.coordinator({task("A"), task("B", std::vector<std::size_t>{1})});
    const std::uint64_t w = window.worker_of(c, 0);
    // The state is arranged before Plans is built, so the answer depends on what the window holds
    // and not on earlier calls.
    test.arrange(window, c, w);
    Plans plans(window);
    EXPECT_EQ(plans.worker_send_error(w), test.expected) << test.name;
  }
}

TEST(Status, CoordinatorsWorkersAndTheBadge) {
  struct Case {
    const char* name;
    void (*arrange)(Orchestrator&);
    std::optional<AgentStatus> status;
    std::string badge;
  };
  // Status and badge are worked out separately and may differ. With a cancelled prerequisite the
  // status asks for attention, because B can no longer start, while the badge keeps its plain
  // text. The "running" case shows that an approved plan with pending tasks counts as running
  // before any worker exists.
  const std::vector<Case> cases{
      {"proposed", [](Orchestrator& p) { p.approved = false; }, AgentStatus::NeedsYou,
       "Approval needed"},
      {"no tasks",
       [](Orchestrator& p) {
         p.approved = false;
         p.tasks.clear();
       },
       std::nullopt, "Orchestrator"},
      {"error", [](Orchestrator& p) { p.error = "x"; }, AgentStatus::NeedsYou, "Needs your input"},
      {"blocked task", [](Orchestrator& p) { p.tasks[1].status = Status::NeedsYou; },
       AgentStatus::NeedsYou, "Needs your input"},
      {"cancelled prerequisite", [](Orchestrator& p) { p.tasks[0].status = Status::Cancelled; },
       AgentStatus::NeedsYou, "Orchestrator"},
      {"running", [](Orchestrator&) {}, AgentStatus::Running, "Orchestrator"},
      {"paused", [](Orchestrator& p) { p.paused = true; }, AgentStatus::Ready, "Workers paused"},
      {"finished",
       [](Orchestrator& p) {
         for (Task& t : p.tasks)
           t.status = Status::Completed;
       },
       std::nullopt, "Tasks completed"},
      {"finished with a cancelled task",
       [](Orchestrator& p) {
         p.tasks[0].status = Status::Completed;
         p.tasks[1].status = Status::Cancelled;
       },
       std::nullopt, "Orchestrator"},
  };
  for (const Case& test : cases) {
    Recorder window;
    const std::uint64_t c = window.coordinator({task("A"), task("B", std::vector<std::size_t>{1})});
    test.arrange(window.plan(c));
    Plans plans(window);
    EXPECT_EQ(plans.orchestration_status(c), test.status) << test.name;
    EXPECT_EQ(badge(window.plan(c)), test.badge) << test.name;
  }
  Recorder window;
  const std::uint64_t c = window.coordinator({task("A")});
  const std::uint64_t w = window.worker_of(c, 0);
  Plans plans(window);
  // A worker whose task is pending gets no status from the plan. Once the task is blocked, the
  // worker asks for attention just as its coordinator does.
  EXPECT_EQ(plans.orchestration_status(w), std::nullopt);
  window.plan(c).tasks[0].status = Status::NeedsYou;
  EXPECT_EQ(plans.orchestration_status(w), AgentStatus::NeedsYou);
  // Archived takes precedence over the blocked task that is still in the plan.
  window.chats.at(c).saved.archived = true;
  EXPECT_EQ(plans.orchestration_status(c), AgentStatus::Archived);
}

TEST(Dispatch, AtMostThreeWorkersAndPrerequisitesFirst) {
  Recorder window;
  const std::uint64_t c = window.coordinator(independent(5));
  Plans plans(window);
  // Three passes are enough to create, connect and brief three workers. T4 and T5 have no
  // prerequisites either, so it is the limit alone that holds them back.
  frames(plans, 3);
  EXPECT_EQ(window.workers_made(), 3u);
  // Each new worker is connected, then given its assignment once it is ready.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t worker = *window.plan(c).tasks[i].worker;
    EXPECT_EQ(texts_to(window, worker),
              std::vector<std::string>{"Start the approved task: T" + std::to_string(i + 1)});
    EXPECT_EQ(window.plan(c).tasks[i].status, Status::Running);
    EXPECT_EQ(window.chats.at(worker).saved.worker->parent, c);
    EXPECT_EQ(window.chats.at(worker).saved.name, "T" + std::to_string(i + 1));
  }
  // A blocked task keeps its slot (already handed over, so the coordinator stays free); a
  // finished one frees it.
  window.plan(c).tasks[0].status = Status::NeedsYou;
  window.plan(c).tasks[0].blocker_notified = true;
  frames(plans, 3);
  // One blocked task and two running ones fill the three slots, so neither T4 nor T5 gets a
  // worker.
  EXPECT_EQ(window.workers_made(), 3u);
  window.plan(c).tasks[1].status = Status::Completed;
  // send() left this chat marked as starting with a pending message. Replacing the record clears
  // both; otherwise the worker would still look busy and hold its slot although its task is
  // complete.
  window.chats.at(*window.plan(c).tasks[1].worker) = [] {
    chat::Record idle;
    Recorder::ready(idle);
    return idle;
  }();
  // The fresh record has lost its link to the coordinator, so it is put back; without it this chat
  // would no longer count as a worker in workers_made().
  window.chats.at(*window.plan(c).tasks[1].worker).saved.worker =
      orchestration::Worker{.parent = c, .skill = Skill::Build, .last_message = {}};
  frames(plans, 3);
  EXPECT_EQ(window.workers_made(), 4u);
  // T1 is blocked and T3 is running, so T2 leaves exactly one free slot: T4 takes it and T5 goes
  // on waiting.
  EXPECT_TRUE(window.plan(c).tasks[3].worker);
  EXPECT_FALSE(window.plan(c).tasks[4].worker);
  // The focus stays where the user left it.
  EXPECT_EQ(window.active.active()->shown()->id, c);
}

TEST(Dispatch, ABusyWorkerCountsOnceAndAChainWaits) {
  {
    Recorder window;
    std::vector<Task> tasks = independent(4);
    const std::uint64_t c = window.coordinator(std::move(tasks));
    // Task 1's worker is mid-turn although its task still reads Pending.
    const std::uint64_t busy = window.worker_of(c, 0);
    // The busy worker and its pending task together take one slot, which leaves two for tasks 2
    // and 3. Counting the worker and the task separately would leave room for just one of them.
    window.chats.at(busy).running = true;
    Plans plans(window);
    frames(plans, 3);
    EXPECT_TRUE(window.plan(c).tasks[1].worker);
    EXPECT_TRUE(window.plan(c).tasks[2].worker);
    EXPECT_FALSE(window.plan(c).tasks[3].worker);
  }
  {
    Recorder window;
    const std::uint64_t c =
        window.coordinator({task("First"), task("Second", std::vector<std::size_t>{1})});
    Plans plans(window);
    frames(plans, 3);
    EXPECT_TRUE(window.plan(c).tasks[0].worker);
    EXPECT_FALSE(window.plan(c).tasks[1].worker);
    // Completing the prerequisite is the single change between the two checks, so it is what
    // releases the second task.
    window.plan(c).tasks[0].status = Status::Completed;
    frames(plans, 3);
    EXPECT_TRUE(window.plan(c).tasks[1].worker);
    EXPECT_EQ(texts_to(window, *window.plan(c).tasks[1].worker),
              std::vector<std::string>{"Start the approved task: Second"});
  }
}

TEST(Dispatch, EachCoordinatorHasItsOwnCapAndPausedOnesWait) {
  Recorder window;
  const std::uint64_t a = window.coordinator(independent(4));
  const std::uint64_t b = window.coordinator(independent(4));
  const std::uint64_t paused = window.coordinator(independent(2));
  window.plan(paused).paused = true;
  Plans plans(window);
  frames(plans, 3);
  // Counts tasks that have been given a worker, whatever their status. The two active coordinators
  // reach 3 each, 6 in all, so the limit cannot be shared between them.
  const auto started = [&](std::uint64_t c) {
    std::size_t n = 0;
    for (const Task& t : window.plan(c).tasks)
      n += t.worker.has_value();
    return n;
  };
  EXPECT_EQ(started(a), 3u);
  EXPECT_EQ(started(b), 3u);
  EXPECT_EQ(started(paused), 0u);
}

TEST(Dispatch, WorkerTabsGoBesideTheCoordinatorInAStoredWorkspaceButNotAClosedOne) {
  for (const bool closed : {false, true}) {
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(1));
    // Move the coordinator's tab into a stored workspace whose next id is the highest.
    layout::Layout other = layout::Layout::initial();
    other.next_id = 40;
    // The tab is copied before it is closed in the active layout. The other way round there would
    // be no tab left to copy.
    other.active()->tabs.push_back(*window.active.tab(c));
    window.active.close(window.active.active_pane, c);
    window.stored.emplace_back(std::move(other), closed);
    Plans plans(window);
    frames(plans, 2);
    const std::optional<std::uint64_t> worker = window.plan(c).tasks[0].worker;
    // The worker's tab belongs next to the coordinator's. In a closed workspace no worker is made
    // at all, rather than one placed somewhere else.
    if (closed) {
      EXPECT_FALSE(worker);
      continue;
    }
    ASSERT_TRUE(worker);
    // The active layout's own next id is far below 40, so the new id must have been taken from the
    // highest counter among the layouts. A lower one could clash with a tab in the stored
    // workspace.
    EXPECT_GE(*worker, 40u);
    EXPECT_TRUE(window.stored.front().first.contains(*worker));
    // The active layout's counter has to move past the new id as well, or its next tab could be
    // given the same one.
    EXPECT_GT(window.active.next_id, *worker);
  }
}

TEST(Handover, BlockedTasksGoToTheCoordinatorOnceAndTheSummaryOnce) {
  Recorder window;
  std::vector<Task> tasks = independent(5);
  for (Task& t : tasks)
    t.status = Status::Completed;
  // Indexes 1 and 4 are blocked, which the message must report as tasks 2 and 5. The other three
  // are complete, so no new worker starts and the handover is the only message expected.
  tasks[1].status = Status::NeedsYou;
  tasks[4].status = Status::NeedsYou;
  const std::uint64_t c = window.coordinator(std::move(tasks));
  window.worker_of(c, 1);
  window.worker_of(c, 4);
  Plans plans(window);
  frames(plans, 5);
  // Five passes give a single message that covers both tasks. A second one would mean that the
  // blocked tasks were handed over again on a later pass.
  ASSERT_EQ(texts_to(window, c).size(), 1u);
  EXPECT_TRUE(texts_to(window, c)[0].starts_with("Tasks 2, 5 need attention."));
  EXPECT_TRUE(window.plan(c).tasks[1].blocker_notified);

  // The coordinator's turn ends; the tasks end too, and the summary is asked for once.
  window.chats.at(c).starting = false;
  // These are the two fields that send() sets, so clearing them stands for the end of the
  // coordinator's turn. The summary is expected after that.
  window.chats.at(c).saved.session.pending_user_id.reset();
  window.plan(c).tasks[1].status = Status::Completed;
  // One task completed and one cancelled: the summary is asked for once no task is unfinished, not
  // just when all have succeeded.
  window.plan(c).tasks[4].status = Status::Cancelled;
  frames(plans, 3);
  window.chats.at(c).starting = false;
  window.chats.at(c).saved.session.pending_user_id.reset();
  // The counters are read after the summary has gone out, so that the hundred passes below can be
  // compared with a settled state.
  const int saves = window.saves;
  const int notifies = window.notifies;
  frames(plans, 100);
  ASSERT_EQ(texts_to(window, c).size(), 2u);
  EXPECT_TRUE(texts_to(window, c)[1].starts_with("Summarize the approved work"));
  EXPECT_TRUE(window.plan(c).summary_sent);
  // A finished plan settles: no save and no redraw.
  EXPECT_EQ(window.saves, saves);
  EXPECT_EQ(window.notifies, notifies);
}

TEST(FailedSaves, EachPathSaysWhatFailedAndSendsNothingUnknown) {
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    bool approved;
    void (*act)(Recorder&, Plans&, std::uint64_t coordinator);
    std::string error;
    bool paused;
  };
  // A failed save pauses the plan where work would have started or been stopped, so that the queue
  // does not run on from a state that was not stored. A failed summary or blocker handoff leaves
  // `paused` false, since no worker depends on it.
  const std::vector<Case> cases{
      {"approval", independent(1), false,
       [](Recorder&, Plans& p, std::uint64_t c) { p.approve_plan(c); },
       "Could not save the approved plan. Fix workspace storage, then resume.", true},
      {"next worker", independent(1), true,
       [](Recorder&, Plans& p, std::uint64_t) { p.advance_orchestration(); },
       "Could not save the next worker. Fix workspace storage, then resume.", true},
      {"summary",
       {task("A", std::vector<std::size_t>{}, Status::Completed)},
       true,
       [](Recorder&, Plans& p, std::uint64_t) { p.advance_orchestration(); },
       "Could not save the final handoff. Ask for a summary after fixing workspace storage.",
       false},
      {"blocker handoff",
       {task("A", std::vector<std::size_t>{}, Status::NeedsYou)},
       true,
       [](Recorder&, Plans& p, std::uint64_t) { p.advance_orchestration(); },
       "Could not save the blocker handoff. Resolve workspace storage before retrying.",
       false},
      {"control", independent(1), true,
       [](Recorder&, Plans& p, std::uint64_t c) {
         p.control_plan(c, Control{Action::Stop, std::nullopt});
       },
       "Could not save the worker action. The queue is held; check workspace storage before "
       "restarting the app.",
       true},
  };
  for (const Case& test : cases) {
    Recorder window;
    const std::uint64_t c = window.coordinator(test.tasks, test.approved);
    // Saving is turned off before the action, so the first save that the action attempts already
    // fails.
    window.saving = false;
    Plans plans(window);
    test.act(window, plans, c);
    EXPECT_EQ(window.plan(c).error, test.error) << test.name;
    EXPECT_EQ(window.plan(c).paused, test.paused) << test.name;
    // Saving has to come before sending. If a message went out first, a restart could load a plan
    // that knows nothing of it.
    EXPECT_TRUE(window.sent.empty()) << test.name;
  }
  {
    // A worker that is ready when the save of its dispatch fails gets nothing and says why.
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(1));
    const std::uint64_t w = window.worker_of(c, 0);
    window.saving = false;
    Plans plans(window);
    plans.advance_orchestration();
    EXPECT_TRUE(window.sent.empty());
    // The reason is stored as the task's result and the task becomes blocked, so the failure shows
    // on that task and not just on the plan.
    ASSERT_TRUE(window.plan(c).tasks[0].result);
    EXPECT_EQ(window.plan(c).tasks[0].result->summary,
              "Could not save dispatch state. The assignment was not sent.");
    EXPECT_EQ(window.plan(c).tasks[0].status, Status::NeedsYou);
    (void)w;
  }
}

TEST(Approval, RefusalsRejectionsAndTheRevision) {
  {
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(1), false);
    // This folder does not exist, so approval has to refuse before it marks the plan as approved.
    window.chats.at(c).saved.session.cwd = window.folder / "missing";
    Plans plans(window);
    plans.approve_plan(c);
    EXPECT_EQ(window.plan(c).error, "Choose an existing workspace folder before starting workers.");
    EXPECT_FALSE(window.plan(c).approved);
    // With its one task cancelled there is nothing to run. Approval then leaves the plan
    // unapproved and sets no error, even though the folder is valid again.
    window.plan(c).tasks[0].status = Status::Cancelled;
    window.plan(c).error.reset();
    window.chats.at(c).saved.session.cwd = window.folder;
    plans.approve_plan(c);
    EXPECT_FALSE(window.plan(c).approved);
    EXPECT_FALSE(window.plan(c).error);
  }
  {
    Recorder window;
    const std::uint64_t c = window.coordinator(
        {task("A"), task("B"), task("C", std::nullopt), task("D", std::vector<std::size_t>{1, 3})},
        false);
    Plans plans(window);
    // Takes an index from 0, so this rejects B. C moves up from task 3 to task 2, and D's
    // dependencies {1, 3} have to become {1, 2} to go on naming A and C.
    plans.reject_plan_task(c, 1);
    ASSERT_EQ(window.plan(c).tasks.size(), 3u);
    EXPECT_EQ(window.plan(c).tasks[2].assignment.depends_on, (std::vector<std::size_t>{1, 2}));
    // C now stands at index 1, and its unset dependencies must survive the renumbering.
    EXPECT_EQ(window.plan(c).tasks[1].assignment.depends_on, std::nullopt);
    EXPECT_EQ(window.plan(c).previous.back().status, Status::Cancelled);
    EXPECT_EQ(window.plan(c).notice, "Task rejected. Review the remaining tasks before approving.");
    // D still depends on A, so removing A would leave a dependency that names no task. The request
    // is refused and the list keeps its three tasks.
    plans.reject_plan_task(c, 0);
    EXPECT_EQ(window.plan(c).error,
              "Other tasks depend on task 1. Reject its dependent tasks first, or request a "
              "revised plan.");
    EXPECT_EQ(window.plan(c).tasks.size(), 3u);
    // Without an index the whole proposal is rejected, dependencies or not, because no task
    // remains that could refer to a missing one.
    plans.reject_plan_task(c, std::nullopt);
    EXPECT_TRUE(window.plan(c).tasks.empty());
    EXPECT_EQ(window.plan(c).notice,
              "Proposal rejected. Describe what should change in chat to request another "
              "proposal.");
  }
  {
    Recorder window;
    Task done = task("T", std::vector<std::size_t>{}, Status::Completed);
    // The padded summary checks that the text is trimmed. Two changed files are joined with a
    // semicolon, and the empty checks list adds no line to the prompt.
    done.result = Report{Outcome::Completed, "  S  ", {"a", "b"}, {}};
    const std::uint64_t c = window.coordinator({done, task("U")});
    Plans plans(window);
    ASSERT_TRUE(plans.can_revise_plan(c));
    plans.revise_plan(c);
    // The prompt is placed in the composer and saved as the chat's draft, but not sent, so the
    // user can edit it first.
    EXPECT_EQ(window.composers[c],
              "Revise the plan for: Ship. Preserve completed work and address unresolved "
              "findings. Earlier results:\n1. T (Completed): S\n   Changes: a; b\n2. U (Queued)");
    EXPECT_EQ(window.chats.at(c).saved.session.draft, window.composers[c]);
    EXPECT_TRUE(window.sent.empty());
    EXPECT_FALSE(window.plan(c).approved);
    ASSERT_EQ(window.plan(c).previous.size(), 2u);
    // Completed work keeps its status in the earlier plan, while the task that had not finished
    // becomes Superseded.
    EXPECT_EQ(window.plan(c).previous[0].status, Status::Completed);
    EXPECT_EQ(window.plan(c).previous[1].status, Status::Superseded);
  }
}

TEST(Results, AWorkersTurnEndSetsItsTask) {
  const std::string result =
      "```quorvel-result\n{\"status\": \"completed\", \"summary\": \"Done.\", "
      "\"changed_files\": [], \"checks\": [\"ctest\"]}\n```";
  struct Case {
    const char* name;
    std::string reply;
    Status before;
    Status after;
    std::string summary;
  };
  // `before` is the task's status when the turn ends. A valid result completes a running task, a
  // missing or broken one blocks it, and a cancelled task stays cancelled even when a valid result
  // arrives.
  const std::vector<Case> cases{
      {"result", result, Status::Running, Status::Completed, "Done."},
      {"no result", "I looked around.", Status::Running, Status::NeedsYou,
       "The worker has not confirmed completion. Open it to answer questions or request a result "
       "with changed files and checks."},
      {"bad result", "```quorvel-result\n{oops}\n```", Status::Running, Status::NeedsYou,
       "The worker's result is invalid. Ask it to correct the result."},
      {"cancelled", result, Status::Cancelled, Status::Cancelled, ""},
  };
  for (const Case& test : cases) {
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(1));
    const std::uint64_t w = window.worker_of(c, 0);
    window.plan(c).tasks[0].status = test.before;
    window.chats.at(w).items = chat::Items{
        agent::Item{.id = "m1", .kind = "agentMessage", .text = test.reply, .completed_at = 5000}};
    Plans plans(window);
    plans.turn_finished(w, true);
    plans.turn_finished(w, true);  // the same message again changes nothing
    EXPECT_EQ(window.plan(c).tasks[0].status, test.after) << test.name;
    // The message id is remembered whether or not the result could be read, which is how a later
    // call can tell that nothing new has arrived.
    EXPECT_EQ(window.chats.at(w).saved.worker->last_message, "m1") << test.name;
    // The cancelled case expects no summary, so the result is not looked at there.
    if (!test.summary.empty()) {
      ASSERT_TRUE(window.plan(c).tasks[0].result) << test.name;
      EXPECT_EQ(window.plan(c).tasks[0].result->summary, test.summary) << test.name;
    }
  }
  {
    // A turn that ends on the message already read: stopped without replying, once.
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(1));
    const std::uint64_t w = window.worker_of(c, 0);
    window.plan(c).tasks[0].status = Status::Running;
    // The message was already taken in while the task is still running, so this turn brought
    // nothing new and the task has to be blocked with a reason.
    window.chats.at(w).saved.worker->last_message = "m1";
    window.chats.at(w).items = chat::Items{
        agent::Item{.id = "m1", .kind = "agentMessage", .text = "x", .completed_at = 1}};
    Plans plans(window);
    plans.turn_finished(w, true);
    EXPECT_EQ(window.plan(c).tasks[0].status, Status::NeedsYou);
    EXPECT_EQ(window.plan(c).tasks[0].result->summary,
              "The worker stopped without replying. Open it to continue, or revise the task list.");
    // A stopped worker of a completed task keeps its report.
    window.plan(c).tasks[0].status = Status::Completed;
    window.plan(c).tasks[0].result = Report{Outcome::Completed, "Kept.", {}, {}};
    // Stopping a worker after its task is complete must not replace the report, or the record of
    // finished work would be lost.
    plans.mark_worker_blocked(c, w, "Worker stopped. Open it to continue or revise the task list.");
    EXPECT_EQ(window.plan(c).tasks[0].result->summary, "Kept.");
  }
}

TEST(CoordinatorReplies, PlansControlsAndTheirConflicts) {
  const std::string table =
      "Goal: G\n\n| # | Task | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n"
      "| 1 | T | fw-build | Independent | I |\n";
  const std::string stop = "```quorvel-control\n{\"action\": \"stop\"}\n```\n";
  struct Case {
    const char* name;
    bool approved;
    std::string reply;
    std::optional<std::string> error;
    std::size_t tasks;
  };
  // `tasks` is the number expected after the reply. An unapproved coordinator starts with none and
  // an approved one with two, so 2 shows that the approved list was left alone. Recovery is
  // refused because task 1 is running, not blocked.
  const std::vector<Case> cases{
      {"proposal", false, table, std::nullopt, 1},
      {"bad proposal", false,
       "Goal: G\n\n| # | Task | Skill | Depends on | Instructions |\n"
       "|-|-|-|-|-|\n| 2 | T | fw-build | Independent | I |\n",
       "Number tasks consecutively starting at 1.", 0},
      {"approved keeps its tasks", true, table,
       "The orchestrator proposed a new task list, but the approved one stays in effect. Use "
       "Revise to replace it.",
       2},
      {"both", true, stop + table, "Return a worker action or a plan, not both.", 2},
      // An unreadable task list beside a control leaves the control in force.
      {"control beside a broken table", true,
       stop + "Goal: G\n\n| # | Task | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n"
              "| 3 | T | fw-build | Independent | I |\n",
       std::nullopt, 2},
      {"recovery of a running task", true,
       "```quorvel-recovery\n{\"messages\": [[1, \"Retry\"]]}\n```",
       "Task 1 must be blocked and open before recovery.", 2},
  };
  for (const Case& test : cases) {
    Recorder window;
    // The approved plan has A running and B pending, so a stop has something to act on and a
    // recovery of task 1 meets a running task.
    const std::uint64_t c = window.coordinator(
        test.approved
            ? std::vector<Task>{task("A", std::vector<std::size_t>{}, Status::Running), task("B")}
            : std::vector<Task>{},
        test.approved);
    window.chats.at(c).items = chat::Items{
        agent::Item{.id = "r", .kind = "agentMessage", .text = test.reply, .completed_at = 9}};
    Plans plans(window);
    plans.turn_finished(c, true);
    EXPECT_EQ(window.plan(c).error, test.error) << test.name;
    EXPECT_EQ(window.plan(c).tasks.size(), test.tasks) << test.name;
    // The reply is marked as read even when it led to an error, so the same faulty text is not
    // taken for a new reply.
    EXPECT_EQ(window.plan(c).last_message, "r") << test.name;
  }
}

TEST(Controls, RefusalsAndAStopOfTheWholePlan) {
  struct Case {
    Control control;
    std::string error;
  };
  // Task numbers count from 1. With three tasks, 0 and 4 lie just outside the range on either
  // side, and 0 must not wrap round when it is turned into an index.
  const std::vector<Case> cases{
      {{Action::Pause, 1}, "Pause and resume apply to the entire task list."},
      {{Action::Stop, 0}, "That task is not in this plan."},
      {{Action::Stop, 4}, "That task is not in this plan."},
  };
  for (const Case& test : cases) {
    Recorder window;
    const std::uint64_t c = window.coordinator(independent(3));
    Plans plans(window);
    EXPECT_EQ(plans.apply_plan_control(c, test.control), test.error);
  }
  {
    Recorder window;
    // B can never start because its prerequisite is cancelled. It is still pending, but it does
    // not count as work that could be resumed.
    const std::uint64_t c =
        window.coordinator({task("A", std::vector<std::size_t>{}, Status::Cancelled),
                            task("B", std::vector<std::size_t>{1})});
    Plans plans(window);
    EXPECT_EQ(plans.apply_plan_control(c, {Action::Resume, std::nullopt}),
              "There is no remaining work to resume. Revise the task list for replacement work.");
  }
  Recorder window;
  std::vector<Task> tasks = independent(3);
  tasks[0].status = Status::Completed;
  // The completed task still carries a retirement mark and its worker is still running, which
  // tests how a stop treats work that is finished on paper.
  tasks[0].retirement = orchestration::Retirement::Done;
  tasks[1].status = Status::Running;
  tasks[2].status = Status::Running;
  const std::uint64_t c = window.coordinator(std::move(tasks));
  const std::uint64_t w0 = window.worker_of(c, 0);
  const std::uint64_t w1 = window.worker_of(c, 1);
  const std::uint64_t w2 = window.worker_of(c, 2);
  window.chats.at(w0).running = true;
  window.chats.at(w1).running = true;
  window.chats.at(w2).running = true;
  Plans plans(window);
  EXPECT_EQ(plans.apply_plan_control(c, {Action::Stop, std::nullopt}), std::nullopt);
  const Orchestrator& plan = window.plan(c);
  EXPECT_EQ(plan.tasks[0].status, Status::Completed);
  // The stop leaves the status Completed but clears the retirement mark, so the worker is no
  // longer on its way out.
  EXPECT_FALSE(plan.tasks[0].retirement);
  EXPECT_EQ(plan.tasks[1].status, Status::Cancelled);
  EXPECT_EQ(plan.tasks[2].status, Status::Cancelled);
  EXPECT_TRUE(plan.paused);
  // The first worker is interrupted too: whether a worker is stopped depends on its being busy,
  // not on its task being unfinished.
  EXPECT_EQ(window.stopped, (std::vector<std::uint64_t>{w0, w1, w2}));
  EXPECT_EQ(plan.notice,
            "Selected unfinished tasks cancelled. Interruption requested for active workers.");
}

TEST(Archive, ACoordinatorGoesWithItsWorkersOnceTheyAreIdle) {
  Recorder window;
  std::vector<Task> tasks = independent(3);
  tasks[0].status = Status::Running;
  tasks[1].status = Status::Completed;
  const std::uint64_t c = window.coordinator(std::move(tasks));
  const std::uint64_t busy = window.worker_of(c, 0);
  const std::uint64_t idle = window.worker_of(c, 1);
  // A worker of an earlier plan, retired, and one whose conversation was never resumed.
  window.saved[90].worker = orchestration::Worker{.parent = c, .skill = Skill::Build};
  const std::uint64_t resumed = window.worker_of(c, 2);
  // This worker has a stored conversation but no connection, so it is not yet known whether it is
  // idle. It has to be connected before it may be archived.
  window.chats.at(resumed).connection = {};
  window.chats.at(resumed).saved.session.thread_id = "thread-9";
  window.chats.at(busy).running = true;
  window.chats.at(c).running = true;
  window.chats.at(c).requests.push_back({.method = "quorvel/messageQuestion"});
  Plans plans(window);

  plans.request_orchestrator_archive(c);
  const Orchestrator& plan = window.plan(c);
  EXPECT_TRUE(plan.archive_requested && plan.paused);
  EXPECT_EQ(plan.tasks[0].status, Status::Cancelled);
  EXPECT_EQ(plan.tasks[1].status, Status::Completed);
  // The two busy chats alone are interrupted, the worker before the coordinator. The coordinator's
  // open question is dropped as well, since nobody will answer it.
  EXPECT_EQ(window.stopped, (std::vector<std::uint64_t>{busy, c}));
  EXPECT_TRUE(window.chats.at(c).requests.empty());
  EXPECT_TRUE(window.retired_ids.empty());
  // The gate holds every worker while the coordinator waits for them.
  EXPECT_EQ(plans.worker_send_error(idle),
            "This worker's orchestrator is closed or being archived.");

  // stop() in the recorder leaves `running` set, so both flags are cleared here to stand for turns
  // that have really ended.
  window.chats.at(busy).running = window.chats.at(busy).stop_requested = false;
  window.chats.at(c).running = window.chats.at(c).stop_requested = false;
  frames(plans, 1);
  // Nothing goes until the unresumed worker shows it has stopped too.
  EXPECT_TRUE(window.retired_ids.empty());
  // The first pass uses up its turn on connecting; the second finds the worker ready and idle, and
  // the whole group can go.
  EXPECT_EQ(window.connects, std::vector<std::uint64_t>{resumed});
  frames(plans, 1);
  // The coordinator comes last, after its workers and the saved one from the earlier plan. If it
  // went first, a failure part way would leave workers without a parent.
  EXPECT_EQ(window.retired_ids, (std::vector<std::uint64_t>{busy, idle, resumed, 90, c}));
  EXPECT_TRUE(window.chats.at(c).saved.archived && window.saved.at(90).archived);
  // `plan` is still a valid reference here, because archiving a live chat leaves its record in the
  // map.
  EXPECT_FALSE(plan.archive_requested);
  for (const Task& t : plan.tasks)
    EXPECT_TRUE(t.archived && !t.retirement);
  // Further passes must not archive anything a second time or send a summary for the closed plan.
  frames(plans, 3);
  EXPECT_EQ(window.retired_ids.size(), 5u);
  EXPECT_TRUE(window.sent.empty());
}

TEST(Archive, AnErrorHoldsTheArchiveAndAFailedSaveSaysSo) {
  struct Case {
    const char* name;
    int tasks;
    void (*arrange)(Recorder&, std::uint64_t coordinator);
    std::string error;
  };
  const std::vector<Case> cases{
      {"failed save", 0, [](Recorder& w, auto) { w.saving = false; },
       "Could not save the archive request. Check workspace storage and retry Archive."},
      // The stop is refused, so nothing is archived.
      {"foreign worker", 1,
       [](Recorder& w, auto c) { w.chats.at(w.worker_of(c, 0)).saved.worker->parent = 77; },
       "A worker is missing or belongs to another orchestrator. No action was taken."},
  };
  for (const Case& test : cases) {
    Recorder window;
    // The case without tasks is left unapproved, so nothing but the save can go wrong there.
    const std::uint64_t c = window.coordinator(independent(test.tasks), test.tasks > 0);
    test.arrange(window, c);
    Plans plans(window);
    plans.request_orchestrator_archive(c);
    EXPECT_EQ(window.plan(c).error, test.error) << test.name;
    // The request stays set after the error, yet these passes retire nothing: the error holds the
    // archive back until someone acts on it.
    frames(plans, 3);
    EXPECT_TRUE(window.retired_ids.empty()) << test.name;
    EXPECT_TRUE(window.plan(c).archive_requested) << test.name;
  }
  // A worker the archive control reaches that coordinates its own plan is archived through it.
  Recorder nested;
  const std::uint64_t top = nested.coordinator(independent(1));
  const std::uint64_t sub = nested.worker_of(top, 0);
  // This chat is now a worker and a coordinator at once. The control has to archive its own plan
  // as well, and it must be retired once, not once for each role.
  nested.chats.at(sub).saved.orchestrator = Orchestrator{};
  Plans more(nested);
  more.control_plan(top, {Action::Archive, 1});
  EXPECT_EQ(nested.retired_ids, std::vector<std::uint64_t>{sub});
  EXPECT_TRUE(nested.plan(top).tasks[0].archived);
}

TEST(Recovery, RefusalsAndTheCapOfThree) {
  Recorder window;
  std::vector<Task> tasks = independent(4);
  tasks[0].status = Status::Running;
  tasks[1].status = Status::Running;
  tasks[2].status = Status::NeedsYou;
  tasks[3].status = Status::NeedsYou;
  const std::uint64_t c = window.coordinator(std::move(tasks));
  for (std::size_t i = 0; i < 4; ++i)
    window.worker_of(c, i);
  Plans plans(window);
  using orchestration::WorkerMessage;
  // Two workers are running already, so two more would make four against a limit of three. The
  // batch is refused as a whole; task 3 is not started on its own.
  EXPECT_EQ(plans.recover_workers(c, {{3, "a"}, {4, "b"}}),
            "Wait for a running worker before recovering more tasks; at most three workers may "
            "run together.");
  // The duplicate is reported as such, although the batch also has two entries and would exceed
  // the limit if they were counted singly.
  EXPECT_EQ(plans.recover_workers(c, {{3, "a"}, {3, "b"}}),
            "A worker can receive only one recovery message per batch.");
  EXPECT_EQ(plans.recover_workers(c, {{1, "a"}}),
            "Task 1 must be blocked and open before recovery.");
  EXPECT_TRUE(window.sent.empty());
  window.saving = false;
  EXPECT_EQ(plans.recover_workers(c, {{3, "a"}}),
            "Could not save recovery. No worker messages were sent.");
  // The status is back at NeedsYou after the failed save. If it stayed Running, the task would
  // seem to be at work although no message was sent, and it could not be recovered again.
  EXPECT_EQ(window.plan(c).tasks[2].status, Status::NeedsYou);
  window.saving = true;
  // Two running workers and one recovery make exactly three, so the same request goes through once
  // saving works.
  EXPECT_EQ(plans.recover_workers(c, {{3, "Use the fixture."}}), std::nullopt);
  ASSERT_EQ(window.sent.size(), 1u);
  EXPECT_TRUE(window.sent[0].second.starts_with(
      "Orchestrator follow-up for your approved assignment:\n\nUse the fixture.\n\n"));
  EXPECT_EQ(window.plan(c).tasks[2].status, Status::Running);
}

TEST(WorkerAgent, PreferencesAndSkillDefaults) {
  // The coordinator has a value in each field, so an expected blank or false shows that the field
  // was dropped and not merely unset from the start.
  agent::SavedChat coordinator;
  coordinator.provider = agent::Provider::Codex;
  coordinator.session.model = "gpt-a";
  coordinator.session.effort = "high";
  coordinator.session.fast = true;
  struct Case {
    const char* name;
    Skill skill;
    std::optional<preferences::SkillAgent> preference;
    WorkerAgent expected;
  };
  using agent::Permissions;
  using agent::Provider;
  // A setting is inherited as long as what it belongs to stays the same. Another provider drops
  // model, effort and fast; another model drops effort and fast; another effort drops nothing
  // else. The review skill also lowers the permissions to read-only, and that happens without any
  // preference.
  const std::vector<Case> cases{
      {"none",
       Skill::Build,
       std::nullopt,
       {Provider::Codex, "gpt-a", "high", true, Permissions::Ask}},
      {"review",
       Skill::Review,
       std::nullopt,
       {Provider::Codex, "gpt-a", "high", true, Permissions::ReadOnly}},
      {"other provider",
       Skill::Build,
       preferences::SkillAgent{Provider::Claude, "", "", std::nullopt},
       {Provider::Claude, "", "", false, Permissions::Ask}},
      {"model",
       Skill::Lab,
       preferences::SkillAgent{std::nullopt, "gpt-b", "", std::nullopt},
       {Provider::Codex, "gpt-b", "", false, Permissions::Ask}},
      {"effort",
       Skill::Build,
       preferences::SkillAgent{Provider::Codex, "", "low", std::nullopt},
       {Provider::Codex, "gpt-a", "low", true, Permissions::Ask}},
  };
  for (const Case& test : cases)
    EXPECT_EQ(worker_agent(coordinator, test.skill, test.preference), test.expected) << test.name;
}

}  // namespace
}  // namespace quorvel::plans

/*
 * Runs the real main view in a window, with fake timers, a fixed clock and headless agents, and
 * checks how chat records become cards on the Board and Archive pages. A test puts records
 * straight into the hub in a state it picks, then asks the hub for entries and lanes, or opens a
 * page by command and reads the widgets by object name. Lanes are numbered 0 NeedsYou, 1 Working,
 * 2 Ready and 3 Done. Widgets catch up with a change when the event loop runs, so settle stands
 * between an action and a look at the page.
 */
#include "app/chat/board_ui.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "agent/protocol.h"
#include "app/chat/board_view.h"
#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/sidebar.h"
#include "app/workspaces/workspaces.h"
#include "json/document.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/board/card.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace board_ui = app::chat::board_ui;
using app::Command;
using app::chat::AgentStatus;
using board_ui::Lane;
using orchestration::Status;

// A finished item whose id is its kind followed by its time, as in "agentMessage20". Two items of
// one kind in the same chat need different times to have different ids.
agent::Item message(std::string kind, std::string text, std::int64_t at) {
  agent::Item item;
  item.id = kind + std::to_string(at);
  // Moved from here and not earlier, because the id above is built from it.
  item.kind = std::move(kind);
  item.text = std::move(text);
  item.timestamp = at;
  item.completed_at = at;
  return item;
}

// A worker of nullopt is a task that no chat has taken yet. The number isn't checked here, so a
// test can name a worker that has no chat.
orchestration::Task task(std::string title, std::optional<std::uint64_t> worker, Status status) {
  orchestration::Task out;
  out.assignment.title = std::move(title);
  out.worker = worker;
  out.status = status;
  return out;
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted by how
// bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    // Very dark values lie on the straight part of the sRGB curve, the others on the power part.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio, from 1 for equal colours to 1.05 / 0.05 = 21 for black on white. The
// lighter colour goes on top, so the order of the arguments doesn't matter, and the 0.05 keeps
// black from dividing by zero.
double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The contrast of what is painted in `area` of `picture`: its most common colour is taken as the
// background, the pixel that stands out most from it as the text.
double painted_contrast(const QImage& picture, QRect area) {
  // Counts exact colours. The edges of smoothed text give many blends of text and background, each
  // of them rare beside the plain fill.
  std::map<QRgb, int> counts;
  // Both bounds are inclusive because QRect's bottom and right are the last row and column inside
  // the rectangle.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      ++counts[picture.pixel(x, y)];
  // The area has to hold at least one pixel, since the largest count of an empty map can't be
  // read.
  const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                          })->first);
  // An area of one flat colour stays at 1, so a label that wasn't painted fails a contrast check
  // and doesn't slip through.
  double best = 1;
  for (const auto& [rgb, n] : counts)
    best = std::max(best, contrast(QColor(rgb), background));
  return best;
}

// The shared setting of these tests: a shown window around a full view, ways to put chats in, and
// ways to read back which cards are on a page.
class Board : public TempHomeTest {
 public:
  // The window is shown and the event loop run once before a test starts, because the helpers
  // below count cards by isVisible, which is false for the children of a hidden window.
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    window->resize(1280, 760);
    // The clock lambda reads the fixture's member at the moment of the call, so a time the hub
    // stamps can be compared with `now`.
    view = new app::Quorvel(window.get(), {.timers = timers,
                                           .now = [this] { return now; },
                                           .headless_agents = true,
                                           .first_run = false});
    view->hub().run_headless();
    window->setCentralWidget(view);
    window->show();
    QApplication::processEvents();
  }
  // The window owns the view as its central widget, so this deletes both while the clock and
  // timers they use still exist. `view` must not be used afterwards.
  void TearDown() override { window.reset(); }

  // A new agent tab with a live chat of that name, not connected, in the state `state` gives it.
  std::uint64_t add_chat(std::string name,
                         const std::function<void(chat::Record&)>& state = nullptr) {
    // The tab comes first because its id is the key under which the hub keeps the record. Adding
    // it also makes it the active tab, which is where the id is read from.
    view->workspaces().layout().add(layout::ViewKind::Agent);
    const std::uint64_t id = view->active_tab()->id;
    agent::SavedChat saved;
    saved.name = std::move(name);
    chat::Record record = live_record(saved);
    if (state)
      state(record);
    // The record goes in after `state` has changed it, so the hub takes it in its final state.
    view->hub().insert_live(id, std::move(record));
    return id;
  }
  // Throws when the id has no live record, so a wrong id ends the test here.
  const app::chat::Chat& chat(std::uint64_t id) { return view->hub().chats().at(id); }
  // An agent notification for the chat, as its connection would deliver it.
  void notify_chat(std::uint64_t id, const char* method, json::Dynamic params) {
    view->hub().agent_event(id, agent::event::Message{agent::make_notification(method, params)});
  }
  // Looks through either the Board's chats or the archived ones, as the flag says. An archived
  // chat asked for without the flag gives nullopt.
  std::optional<board_ui::Entry> entry(std::uint64_t id, bool archived = false) {
    for (board_ui::Entry& e : view->hub().board_entries(archived))
      if (e.id == id)
        return std::move(e);
    return std::nullopt;
  }
  // Needs a chat that is on the Board, as the entry is used without a check.
  Lane lane(std::uint64_t id) { return view->hub().board_lane(*entry(id)); }
  // Several rounds, since handling one event can queue others, such as a layout after a render.
  void settle() {
    for (int i = 0; i < 4; ++i)
      QApplication::processEvents();
  }
  // Goes through the same command as the interface and settles at once, so the page's widgets can
  // be looked up on return.
  void open_page(app::PageKind kind) {
    view->execute(Command::OpenWorkspacePage{view->workspaces().workspace().id, kind});
    settle();
  }
  // Null when no widget has both the name and the type, so asking for the wrong type looks the
  // same as a missing widget.
  template <typename T = QWidget>
  T* find(const QString& name) {
    return view->findChild<T*>(name);
  }
  // The card widgets shown in a lane, by chat id.
  std::vector<std::uint64_t> lane_cards(std::size_t index) {
    // Sorted by id, so the result tells which cards are in the lane, not where they stand. It is
    // empty both for a lane without visible cards and for a page that isn't open, so a check for
    // empty means something only when the page is known to be open.
    std::vector<std::uint64_t> out;
    auto* lane = find(QStringLiteral("board-lane-%1").arg(index));
    if (!lane)
      return out;
    // Hidden cards are passed over, as a card can still be a child of the lane while a search
    // filters it out.
    for (auto* card : lane->findChildren<board::Card*>())
      if (card->isVisible())
        out.push_back(card->model().id);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::uint64_t> archive_cards() {
    std::vector<std::uint64_t> out;
    auto* grid = find(QStringLiteral("workspace-archive-list"));
    // The grid as a whole has to be visible; the cards inside it are then taken without a check of
    // their own.
    if (!grid || !grid->isVisible())
      return out;
    for (auto* card : grid->findChildren<board::Card*>())
      out.push_back(card->model().id);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  // No test moves it, so a chat marked done during a test carries exactly this value.
  std::int64_t now = 1'700'000'000;
  std::unique_ptr<QMainWindow> window;
  // Owned by the window, not by this pointer.
  app::Quorvel* view = nullptr;
};

// Pins which sign wins when a chat shows several. A waiting request beats a running turn, and a
// running turn beats finished tasks. For a coordinator, the state of its tasks and workers counts
// as well as its own.
TEST_F(Board, ChatStatesGoToTheirLanes) {
  using State = std::function<void(Board&, chat::Record & chat, std::uint64_t id)>;
  struct Case {
    const char* name;
    // Gets the fixture and the chat's id besides the record, so a row can add a second chat that
    // refers to the one under test. It runs before the record is in the hub.
    State state;
    Lane lane;
  };
  // A coordinator of the chat under test, with one task of the given status.
  const auto coordinated = [](Status status) -> State {
    // Links both ways: the coordinator's task names this chat as its worker, and this chat names
    // the coordinator as its parent. The status is captured by value because the lambda is called
    // after this function has returned.
    return [status](Board& t, chat::Record& c, std::uint64_t id) {
      const std::uint64_t coordinator = t.add_chat("coordinator", [&](chat::Record& plan) {
        plan.saved.orchestrator.emplace().tasks = {task("a", id, status)};
      });
      c.saved.worker = orchestration::Worker{.parent = coordinator};
    };
  };
  const std::vector<Case> cases{
      {"a fresh chat", [](Board&, chat::Record&, std::uint64_t) {}, Lane::Ready},
      {"a running turn", [](Board&, chat::Record& c, std::uint64_t) { c.running = true; },
       Lane::Working},
      {"a queued approval",
       [](Board&, chat::Record& c, std::uint64_t) { c.requests.push_back({.method = "approve"}); },
       Lane::NeedsYou},
      {"a queued approval while running",
       [](Board&, chat::Record& c, std::uint64_t) {
         // The same request as in the row above, now with a turn in progress: the lane must not
         // change to Working.
         c.running = true;
         c.requests.push_back({.method = "approve"});
       },
       Lane::NeedsYou},
      {"marked done", [](Board&, chat::Record& c, std::uint64_t) { c.saved.done_at = 5; },
       Lane::Done},
      {"a finished reply",
       [](Board&, chat::Record& c, std::uint64_t) {
         // A reply alone doesn't finish a chat. It stays in Ready until it is marked done or, for
         // a worker, its task completes.
         c.items = {message("userMessage", "go", 1), message("agentMessage", "ok", 2)};
       },
       Lane::Ready},
      {"closed", [](Board&, chat::Record& c, std::uint64_t) { c.saved.closed = true; },
       Lane::Ready},
      {"offline", [](Board&, chat::Record& c, std::uint64_t) { c.connection.disconnected = true; },
       Lane::Ready},
      {"an agent that exited",
       [](Board&, chat::Record& c, std::uint64_t) { c.native_state = "exited"; }, Lane::NeedsYou},
      {"a coordinator without tasks",
       [](Board&, chat::Record& c, std::uint64_t) { c.saved.orchestrator.emplace(); }, Lane::Ready},
      {"a coordinator whose tasks all completed",
       [](Board&, chat::Record& c, std::uint64_t) {
         // The row adds no chats for 900 and 901, so the status of the tasks has to be enough to
         // decide.
         c.saved.orchestrator.emplace().tasks = {task("a", 900, Status::Completed),
                                                 task("b", 901, Status::Completed)};
         c.saved.orchestrator->approved = true;
       },
       Lane::Done},
      {"a coordinator whose tasks completed, while running",
       [](Board&, chat::Record& c, std::uint64_t) {
         c.saved.orchestrator.emplace().tasks = {task("a", 900, Status::Completed)};
         c.saved.orchestrator->approved = true;
         c.running = true;
       },
       Lane::Working},
      // Its own turn is idle, but its workers work.
      {"a coordinator with one task running",
       [](Board&, chat::Record& c, std::uint64_t) {
         // One of the two tasks has completed, which isn't enough for Done.
         c.saved.orchestrator.emplace().tasks = {task("a", 900, Status::Completed),
                                                 task("b", 901, Status::Running)};
         c.saved.orchestrator->approved = true;
       },
       Lane::Working},
      {"a coordinator whose plan waits for approval",
       [](Board&, chat::Record& c, std::uint64_t) {
         // The plan is left without approval, and that sets it apart from the rows above: a
         // pending task now means that the user has to act.
         c.saved.orchestrator.emplace().tasks = {task("a", std::nullopt, Status::Pending)};
       },
       Lane::NeedsYou},
      {"a coordinator whose worker waits on an approval",
       [](Board& t, chat::Record& c, std::uint64_t) {
         // The worker is added with its request first, so that its id can go into the task. The
         // task says Running, yet the coordinator lands in NeedsYou because the request of its
         // worker counts for it too.
         const std::uint64_t worker = t.add_chat(
             "worker", [](chat::Record& w) { w.requests.push_back({.method = "approve"}); });
         c.saved.orchestrator.emplace().tasks = {task("a", worker, Status::Running)};
       },
       Lane::NeedsYou},
      {"a worker whose task completed",
       [&](Board& t, chat::Record& c, std::uint64_t id) {
         // The items are those of the finished reply row, which stays in Ready, so it is the
         // completed task that moves this chat to Done.
         coordinated(Status::Completed)(t, c, id);
         c.items = {message("userMessage", "go", 1), message("agentMessage", "ok", 2)};
       },
       Lane::Done},
      {"a worker whose task completed, still running",
       [&](Board& t, chat::Record& c, std::uint64_t id) {
         coordinated(Status::Completed)(t, c, id);
         c.running = true;
       },
       Lane::Working},
      {"a worker whose task is still pending", coordinated(Status::Pending), Lane::Ready},
  };
  // The chats pile up on one board from row to row, and a row looks just at its own id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->workspaces().layout().add(layout::ViewKind::Agent);
    // Read before the state runs, because a state that adds another chat makes that one the active
    // tab. This is also why the row can't use add_chat, whose callback doesn't get the id.
    const std::uint64_t id = view->active_tab()->id;
    agent::SavedChat saved;
    saved.name = c.name;
    chat::Record record = live_record(saved);
    c.state(*this, record, id);
    view->hub().insert_live(id, std::move(record));
    EXPECT_EQ(lane(id), c.lane);
  }
}

TEST_F(Board, EntriesTakeTitlePreviewAndArchivedFlagFromTheRecord) {
  // The last item is reasoning without times, so both the preview and the time have to come from
  // the message before it, at 20. The bracketed part of the model is cut off: "gpt-5[high]" shows
  // as "gpt-5".
  const std::uint64_t a = add_chat("Alpha", [](chat::Record& c) {
    c.saved.session.model = "gpt-5[high]";
    c.items = {message("userMessage", "first", 10),
               message("agentMessage", "**Done** with `it`", 20), message("reasoning", "", 0)};
    // The helper sets both times, so they are taken away again here.
    c.items.back().completed_at.reset();
    c.items.back().timestamp.reset();
  });
  const std::uint64_t archived = add_chat("Old", [](chat::Record& c) { c.saved.archived = true; });
  // A tab whose chat has no record at all.
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t bare = view->active_tab()->id;

  const auto board = view->hub().board_entries(false);
  // Three tabs give two entries: the archived one is left out, and the others keep the order in
  // which they were added.
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].id, a);
  EXPECT_EQ(board[0].title, "Alpha");
  EXPECT_EQ(board[0].model, "gpt-5");
  // Items that are not messages are passed over; Markdown becomes plain preview text.
  EXPECT_EQ(board[0].preview.text, "Done with it");
  EXPECT_EQ(board[0].updated, 20);
  EXPECT_EQ(board[1].id, bare);
  EXPECT_EQ(board[1].model, "");
  // Without a record there is no chat name, so the title is the tab's own.
  EXPECT_EQ(board[1].title, view->active_tab()->title());
  EXPECT_EQ(view->hub().board_lane(board[1]), Lane::Ready);
  const auto archive = view->hub().board_entries(true);
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive[0].id, archived);
}

TEST_F(Board, ArchiveSortsNewestFirstThenByHigherId) {
  // Entries 1 and 3 get no time and have to come after the dated ones, with the higher id first:
  // 80 and 50 give 4 and 2, then 3 and 1.
  std::vector<board_ui::Entry> list(4);
  list[0].id = 1;
  list[1].id = 2;
  list[1].updated = 50;
  list[2].id = 3;
  list[3].id = 4;
  list[3].updated = 80;
  board_ui::sort_archived(list);
  std::vector<std::uint64_t> ids;
  for (const auto& e : list)
    ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 2, 3, 1}));
}

TEST_F(Board, LaneWidthsAndArchiveGrid) {
  // Four empty lanes share the width; a lane with cards weighs 1.6; the base stops at 120.
  EXPECT_EQ(board_ui::lane_widths(864, {false, false, false, false}),
            (std::array<int, 4>{200, 200, 200, 200}));
  // Both examples leave 64 px outside the lanes. Here 984 - 64 = 920 is shared by weights of 1.6 +
  // 3 = 4.6, which gives a base of 200 and 1.6 * 200 = 320 for the lane with cards.
  EXPECT_EQ(board_ui::lane_widths(984, {true, false, false, false}),
            (std::array<int, 4>{320, 200, 200, 200}));
  // The share would be (300 - 64) / 4 = 59, so the lower limit takes over and the lanes together
  // are wider than the page.
  EXPECT_EQ(board_ui::lane_widths(300, {false, false, false, false}),
            (std::array<int, 4>{120, 120, 120, 120}));
  // 7 entries at 950 px: 918 px, 3 columns of 306 px, 3 rows.
  const auto grid = board_ui::archive_grid(950, 7, false, 14);
  // The width used is 950 - 32 = 918, and 918 / 3 gives the 306 below. Seven entries fill two rows
  // and start a third.
  EXPECT_EQ(grid.columns, 3u);
  EXPECT_DOUBLE_EQ(grid.cell_width, 306);
  EXPECT_EQ(grid.rows, 3u);
  // 62 + 39 + 6 + 24 = 131. With the flag set, as in the next check, a row grows by 12 * 1.5 + 6 =
  // 24 to 155.
  EXPECT_DOUBLE_EQ(grid.row_height, 62 + 2 * 13 * 1.5 + 6 + 24);
  EXPECT_DOUBLE_EQ(board_ui::archive_grid(950, 7, true, 14).row_height,
                   62 + 12 * 1.5 + 6 + 2 * 13 * 1.5 + 6 + 24);
}

// Guards against widths that are worked out once and then kept. The single chat is in Ready, so
// lane 2 is the one that carries the larger weight.
TEST_F(Board, LanesTakeTheirShareOfTheWidthAfterTheWindowResizes) {
  add_chat("Write release notes", [&](chat::Record& c) {
    c.items = {message("userMessage", "notes", 1), message("agentMessage", "Draft.", 6)};
  });
  open_page(app::PageKind::Board);
  auto expect_shares = [&](const std::string& when) {
    // The page is measured each time instead of being worked out from the window, because the
    // sidebar takes a share of the window's width.
    const int page = find(QStringLiteral("workspace-page-view"))->width();
    const auto expected = board_ui::lane_widths(page, {false, false, true, false});
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(find(QStringLiteral("board-lane-%1").arg(i))->width(), expected[i])
          << when << ", lane " << i;
  };
  // The sizes go down, up and down again, so lanes that follow in just one direction would be
  // caught.
  for (int width : {1280, 900, 1600, 620}) {
    window->resize(width, 760);
    settle();
    expect_shares(std::to_string(width) + " px");
  }
  // The page widens when the sidebar goes, the window keeping its size.
  window->resize(1280, 760);
  // Settled before the sidebar goes, so that the next check sees the effect of the sidebar and not
  // a late resize.
  settle();
  view->execute(Command::ToggleSidebar{});
  settle();
  expect_shares("without the sidebar");
  view->execute(Command::ToggleSidebar{});
  settle();
  expect_shares("with the sidebar back");
}

// A query is matched without regard to case against titles, previews and the titles of a
// coordinator's tasks, and the pages share one search field.
TEST_F(Board, SearchNarrowsBothPages) {
  const std::uint64_t alpha = add_chat("Alpha fixes");
  const std::uint64_t beta = add_chat("Beta docs", [](chat::Record& c) {
    c.items = {message("userMessage", "Write the *README*", 5)};
  });
  // Approved and paused: a coordinator that waits, in the Ready lane.
  const std::uint64_t coordinator = add_chat("Planner", [](chat::Record& c) {
    c.saved.orchestrator.emplace().tasks = {
        task("Refactor the README links", std::nullopt, Status::Pending)};
    // Both flags are needed to reach the Ready lane: a pending plan without approval would be in
    // NeedsYou.
    c.saved.orchestrator->approved = true;
    c.saved.orchestrator->paused = true;
  });
  const auto archived = [](chat::Record& c) { c.saved.archived = true; };
  const std::uint64_t old_alpha = add_chat("Alpha of old", archived);
  const std::uint64_t old_gamma = add_chat("Gamma of old", archived);

  open_page(app::PageKind::Board);
  ASSERT_TRUE(view->hub().workspace_page());
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{alpha, beta, coordinator}));

  view->execute(Command::ToggleWorkspaceSearch{});
  settle();
  // The pointer is used again after the switch to the Archive, so this relies on the search widget
  // living on from one page to the next.
  auto* field = view->hub().workspace_page()->search.get();
  ASSERT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasFocus());
  // The capitals and the blanks around the word test the clean-up: "  README " has to become
  // "readme" before it is compared.
  field->field().replace(0, field->field().text().size(), "  README ");
  settle();
  EXPECT_EQ(view->hub().workspace_page()->query, "readme");
  // The preview matches Beta; the task title keeps the coordinator.
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{beta, coordinator}));
  field->field().replace(0, field->field().text().size(), "nothing like it");
  settle();
  EXPECT_TRUE(lane_cards(2).empty());
  EXPECT_EQ(find<QWidget>(QStringLiteral("board-lane-empty-0"))->isVisible(), true);

  // Switching to the Archive closes the search; a new search narrows the grid.
  open_page(app::PageKind::Archive);
  EXPECT_FALSE(view->hub().page_search_open());
  EXPECT_EQ(archive_cards(), (std::vector<std::uint64_t>{old_alpha, old_gamma}));
  view->execute(Command::ToggleWorkspaceSearch{});
  // Inserts at the start and replaces nothing, so it relies on the closed search having emptied
  // the field. Left-over text would join "ALPHA" into a query that matches no chat.
  field->field().replace(0, 0, "ALPHA");
  settle();
  EXPECT_EQ(archive_cards(), (std::vector<std::uint64_t>{old_alpha}));
  field->field().replace(0, field->field().text().size(), "zzz");
  settle();
  auto* empty = find<QLabel>(QStringLiteral("workspace-archive-empty"));
  ASSERT_TRUE(empty && empty->isVisible());
  EXPECT_EQ(empty->text(), QStringLiteral("No archived chats match this search."));

  // Escape closes the search and clears the filter.
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(view->hub().page_search_open());
  EXPECT_EQ(view->hub().workspace_page()->query, "");
  EXPECT_EQ(archive_cards(), (std::vector<std::uint64_t>{old_alpha, old_gamma}));
}

// Keys typed into the search show the cards that match, in the Board's order, as a Board opened
// on that query shows them; the sidebar, which none of them changes, is not listed again, and a
// change it shows is.
TEST_F(Board, TypingInTheSearchKeepsTheLanesInOrderAndLeavesTheSidebarAlone) {
  // Kept in the order of adding, which is the order the lane should show. The steps below name
  // chats by their place in this list.
  std::vector<std::uint64_t> ids;
  for (const char* name : {"alpha one", "beta two", "alpha three", "gamma four", "alpha five",
                           "beta six", "delta seven"})
    ids.push_back(add_chat(name));
  open_page(app::PageKind::Board);
  view->execute(Command::ToggleWorkspaceSearch{});
  settle();
  auto* field = find(QStringLiteral("board-search-field"));
  auto* sidebar = find<app::workspaces::Sidebar>(QStringLiteral("workspaces-section"));
  ASSERT_TRUE(field && sidebar);
  ASSERT_TRUE(field->hasFocus());

  // The lane's cards from top to bottom.
  const auto shown = [&] {
    // Sorts the cards by where they are on the screen, in the lane's own coordinates. The order of
    // the child widgets would prove nothing, as a card that comes back may be a late child in a
    // high place.
    auto* lane = find(QStringLiteral("board-lane-2"));
    std::vector<std::pair<int, std::uint64_t>> placed;
    for (auto* card : lane->findChildren<board::Card*>())
      if (card->isVisible())
        placed.emplace_back(card->mapTo(lane, QPoint()).y(), card->model().id);
    std::sort(placed.begin(), placed.end());
    std::vector<std::uint64_t> out;
    for (const auto& [y, id] : placed)
      out.push_back(id);
    return out;
  };
  const auto wanted = [&] {
    // Asks the hub afresh for the current query, which gives the order without the widgets that
    // have been through the earlier keys.
    const auto lanes = view->hub().board_lanes(view->hub().workspace_page()->query);
    std::vector<std::uint64_t> out;
    for (const board_ui::Entry& e : lanes[2])
      out.push_back(e.id);
    return out;
  };
  // Taken with the search already open, so opening it doesn't count against the keys.
  const std::size_t listed = sidebar->listings();
  // Cards go and come back, one key at a time.
  const struct {
    // The query carries over from step to step, and \b stands for Backspace. Thus "a", "l" gives
    // "al", which leaves the three alpha chats, and after "t", "a" the query is "ta", found in
    // beta twice and in delta once. The Backspace steps check that cards return to their old
    // places.
    const char* keys;
    std::vector<std::size_t> cards;
  } steps[] = {
      {"a", {0, 1, 2, 3, 4, 5, 6}},
      {"l", {0, 2, 4}},
      {"\b", {0, 1, 2, 3, 4, 5, 6}},
      {"\b", {0, 1, 2, 3, 4, 5, 6}},
      {"e", {0, 1, 2, 4, 5, 6}},
      {"\b", {0, 1, 2, 3, 4, 5, 6}},
      {"t", {1, 2, 5, 6}},
      {"a", {1, 5, 6}},
      {"\b\b", {0, 1, 2, 3, 4, 5, 6}},
      {"six", {5}},
      {"\b\b\bo", {0, 1, 3}},
  };
  for (const auto& step : steps) {
    // Rendered after each key and not once per step, so that the cards really pass through the
    // states in between.
    for (const char* k = step.keys; *k != '\0'; ++k) {
      if (*k == '\b')
        QTest::keyClick(field, Qt::Key_Backspace);
      else
        QTest::keyClicks(field, QString(QLatin1Char(*k)));
      settle();
    }
    std::vector<std::uint64_t> expected;
    for (std::size_t i : step.cards)
      expected.push_back(ids[i]);
    // The first comparison checks the filter and the second what is on the screen, so a failure
    // tells which of the two went wrong.
    EXPECT_EQ(wanted(), expected) << step.keys;
    EXPECT_EQ(shown(), expected) << step.keys;
  }
  EXPECT_EQ(sidebar->listings(), listed);

  // The counter has to move for a change that the sidebar does show, or the equality above could
  // hold just because nothing is counted.
  view->hub().name_chat(ids[3], "gamma renamed");
  view->notify();
  settle();
  EXPECT_GT(sidebar->listings(), listed);
  auto* link = find(QStringLiteral("workspace-agent-link-%1").arg(ids[3]));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->accessibleName().startsWith(QStringLiteral("gamma renamed")));
}

// Follows one chat from Ready through Done to the Archive with the same button, and then into the
// saved file.
TEST_F(Board, RetiringMovesTheCardToTheArchiveAndTheSavedFileSaysSo) {
  const std::uint64_t id = add_chat("Finished work", [](chat::Record& c) {
    c.items = {message("userMessage", "go", 1), message("agentMessage", "All done", 2)};
  });
  const std::uint64_t busy = add_chat("Busy", [](chat::Record& c) { c.running = true; });
  open_page(app::PageKind::Board);
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{id}));
  // A running chat has no button at all, so it can't be marked done from its card in the middle of
  // a turn.
  EXPECT_FALSE(find(QStringLiteral("board-action-%1").arg(busy)));
  // Archiving is refused outside the Done lane.
  view->execute(Command::RetireBoardAgentNow{id});
  EXPECT_FALSE(chat(id).saved.archived);

  auto* action = find<widgets::Control>(QStringLiteral("board-action-%1").arg(id));
  ASSERT_TRUE(action);
  // In the Ready lane the button marks the chat done. In the Done lane the button of the same name
  // archives it, which is what action_archives tells.
  action->activate();
  settle();
  EXPECT_EQ(chat(id).saved.done_at, now);
  EXPECT_EQ(lane_cards(3), (std::vector<std::uint64_t>{id}));
  auto* card = find<board::Card>(QStringLiteral("board-card-%1").arg(id));
  ASSERT_TRUE(card && card->model().action_archives);
  EXPECT_TRUE(*card->model().action_archives);

  // Looked up again, as the card has moved to another lane since `action` was found and its old
  // button may be gone.
  find<widgets::Control>(QStringLiteral("board-action-%1").arg(id))->activate();
  settle();
  EXPECT_TRUE(chat(id).saved.archived);
  EXPECT_TRUE(lane_cards(3).empty());
  open_page(app::PageKind::Archive);
  EXPECT_EQ(archive_cards(), (std::vector<std::uint64_t>{id}));

  ASSERT_TRUE(view->store());
  // Writes out what is still waiting, so the file read next holds the archived flag.
  view->store()->flush();
  const auto saved = json::Dynamic::parse(read_file(temp.quorvel_data() / "workspace.json"));
  const auto& agents = saved.at("agents");
  // A missing key reads as false, so the busy chat passes whether its flag is written out or left
  // out.
  EXPECT_EQ(agents.at(std::to_string(id)).value("archived", false), true);
  EXPECT_EQ(agents.at(std::to_string(busy)).value("archived", false), false);
}

// Cards are kept from render to render, so this checks that a kept card still shows new data, and
// that the search goes by the current text and not by what it was when the card was made.
TEST_F(Board, CardsFollowTheirChatsThroughSearchesAndChanges) {
  const std::uint64_t alpha = add_chat("Alpha", [](chat::Record& c) {
    c.items = {message("userMessage", "go", 1), message("agentMessage", "First words", 2)};
  });
  const std::uint64_t beta = add_chat("Beta");
  open_page(app::PageKind::Board);
  auto card = [&](std::uint64_t id) {
    return find<board::Card>(QStringLiteral("board-card-%1").arg(id));
  };
  ASSERT_TRUE(card(alpha) && card(beta));
  // Compared by address after a render, which shows that the widget itself was kept and not
  // replaced by an equal one.
  board::Card* kept = card(beta);
  view->notify();
  settle();
  // A render that changed nothing keeps the card widgets.
  EXPECT_EQ(card(beta), kept);

  view->execute(Command::ToggleWorkspaceSearch{});
  settle();
  auto& field = view->hub().workspace_page()->search->field();
  field.replace(0, field.text().size(), "first");
  settle();
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{alpha}));
  field.replace(0, field.text().size(), "");
  settle();
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{alpha, beta}));

  // A new message and a new name reach the kept card and the search.
  json::Dynamic item = json::Dynamic::object();
  // Has the shape of a finished item as the agent reports it, so the change reaches the chat
  // through its normal handling of events.
  item["type"] = "agentMessage";
  item["id"] = "a3";
  item["text"] = "Second *thoughts*";
  json::Dynamic params = json::Dynamic::object();
  params["item"] = item;
  notify_chat(alpha, "item/completed", params);
  view->hub().name_chat(alpha, "Alpha renamed");
  view->notify();
  settle();
  ASSERT_TRUE(card(alpha));
  // The preview is now the latest message, with its Markdown taken out.
  EXPECT_EQ(card(alpha)->model().preview, "Second thoughts");
  EXPECT_EQ(card(alpha)->model().title, "Alpha renamed");
  field.replace(0, field.text().size(), "first");
  settle();
  // "first" was in the old preview alone, so a search that still used the old text would find the
  // card.
  EXPECT_TRUE(lane_cards(2).empty());
  for (const char* query : {"renamed", "thoughts"}) {
    field.replace(0, field.text().size(), query);
    settle();
    EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{alpha})) << query;
  }
  field.replace(0, field.text().size(), "");
  settle();

  // A chat that starts a turn moves to Working and loses its button.
  ASSERT_TRUE(find(QStringLiteral("board-action-%1").arg(beta)));
  // The chat is told that a turn has started instead of having its flag set, so the move to
  // another lane comes from the event.
  json::Dynamic turn = json::Dynamic::object();
  turn["turn"] = json::Dynamic::object();
  turn["turn"]["id"] = "turn-1";
  notify_chat(beta, "turn/started", turn);
  settle();
  EXPECT_EQ(lane_cards(1), (std::vector<std::uint64_t>{beta}));
  EXPECT_EQ(lane_cards(2), (std::vector<std::uint64_t>{alpha}));
  EXPECT_FALSE(find(QStringLiteral("board-action-%1").arg(beta)));
  // This chat has no messages, so the card has no preview to show and the placeholder depends on
  // the state.
  EXPECT_EQ(card(beta)->model().placeholder, "Working on it…");
}

TEST_F(Board, ClickingACardClosesThePageAndOpensTheChat) {
  const std::uint64_t first = add_chat("First");
  // Added last and therefore the active tab, so that opening the first chat is a visible change.
  add_chat("Second");
  open_page(app::PageKind::Board);
  auto* card = find<board::Card>(QStringLiteral("board-card-%1").arg(first));
  ASSERT_TRUE(card);
  card->activate();
  settle();
  EXPECT_FALSE(view->hub().workspace_page());
  EXPECT_EQ(view->active_tab()->id, first);
}

// Five chats are spread so that no lane is empty: the request goes to NeedsYou, the running turn
// to Working, the notes and the empty chat to Ready, and the marked one to Done.
TEST_F(Board, ScreenshotsOfTheBoardAndTheArchive) {
  add_chat("Deploy the API", [](chat::Record& c) {
    c.saved.session.model = "gpt-5";
    c.items = {message("agentMessage", "May I run `make deploy` on the staging box?", 4)};
    c.requests.push_back({.method = "approve"});
  });
  add_chat("Refactor the parser", [](chat::Record& c) {
    c.saved.session.model = "claude-opus";
    c.saved.provider = agent::Provider::Claude;
    c.running = true;
    c.items = {message("userMessage",
                       "Split the tokenizer from the **parser** and keep "
                       "the tests green; then measure it again.",
                       5)};
  });
  add_chat("Write release notes", [](chat::Record& c) {
    c.saved.session.model = "gpt-5";
    c.items = {message("userMessage", "notes", 1),
               message("agentMessage", "Here is a first draft of the notes.", 6)};
  });
  add_chat("Empty chat");
  add_chat("Fix the flaky test", [this](chat::Record& c) {
    c.saved.done_at = now;
    c.items = {message("agentMessage", "Fixed: the timer now uses the fake clock.", 7)};
  });
  for (int i = 0; i < 3; ++i) {
    add_chat("Archived chat " + std::to_string(i + 1), [i](chat::Record& c) {
      c.saved.archived = true;
      c.saved.session.model = "gpt-5";
      c.items = {message("agentMessage", "An old answer number " + std::to_string(i), i)};
    });
  }
  open_page(app::PageKind::Board);
  // Checked before the picture is taken, so that it can't silently show an empty lane.
  for (std::size_t lane = 0; lane < 4; ++lane)
    EXPECT_FALSE(lane_cards(lane).empty()) << lane;
  save_screenshot(window.get(), "board");
  open_page(app::PageKind::Archive);
  EXPECT_EQ(archive_cards().size(), 3u);
  save_screenshot(window.get(), "archive");
}

// Measures the painted pixels instead of the theme's colours, so it also catches a label drawn in
// a colour that wasn't meant for its fill.
TEST_F(Board, EveryThemesControlsReadAgainstTheirFill) {
  const std::uint64_t done = add_chat("Fix the flaky test", [&](chat::Record& c) {
    c.saved.done_at = now;
    c.items = {message("agentMessage", "Fixed.", 7)};
  });
  const std::uint64_t ready = add_chat("Write release notes", [&](chat::Record& c) {
    c.items = {message("userMessage", "notes", 1), message("agentMessage", "Draft.", 6)};
  });
  settle();
  // This chat was added last, so its tab is the active one and its composer is there to type in.
  auto* field = find(QStringLiteral("composer-field-%1").arg(ready));
  ASSERT_TRUE(field);
  field->setFocus();
  // Without text the field would have no typed letters to measure.
  QTest::keyClicks(field, QStringLiteral("Hello"));
  // The label's part of each control: its icon and border left out.
  struct Control {
    QString id;
    bool on_board;
    // How many pixels to cut off on the left. With an icon in the area, its colour could stand out
    // more than the label and hide a label that is hard to read.
    int label_left;
  };
  const std::vector<Control> controls{{QStringLiteral("chat-mode"), false, 28},
                                      {QStringLiteral("terminal-mode"), false, 28},
                                      {QStringLiteral("board-mode"), true, 28},
                                      {QStringLiteral("workspace-page-archive"), true, 28},
                                      {QStringLiteral("board-action-%1").arg(done), true, 28},
                                      {QStringLiteral("board-action-%1").arg(ready), true, 28},
                                      {QStringLiteral("composer-field-%1").arg(ready), false, 2}};
  // The themes are switched in the running view, so a control that keeps the colours of the theme
  // before is measured with them.
  for (theme::Theme theme : theme::kThemes) {
    view->execute(Command::SetTheme{theme});
    for (bool board : {false, true}) {
      // The chat's controls are measured with the page closed and the Board's with it open.
      // Closing comes first in the loop because the previous theme ended on the Board.
      if (board)
        open_page(app::PageKind::Board);
      else
        view->execute(Command::CloseWorkspacePage{});
      settle();
      // One picture serves all the controls of this state, so they are compared under the same
      // render.
      const QImage picture = window->grab().toImage();
      for (const Control& control : controls) {
        if (control.on_board != board)
          continue;
        QWidget* widget = find(control.id);
        ASSERT_TRUE(widget && widget->isVisible()) << control.id.toStdString();
        // Moved into the window's coordinates, because the picture is of the whole window.
        const QRect box(widget->mapTo(window.get(), QPoint()), widget->size());
        // The 3 px taken off the other sides leave out the border, whose colour could otherwise
        // pass for the text.
        const double ratio = painted_contrast(picture, box.adjusted(control.label_left, 3, -3, -3));
        // 4.5 is the lowest contrast that WCAG level AA accepts for text of normal size.
        EXPECT_GE(ratio, 4.5) << theme::key(theme) << " " << control.id.toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::testing

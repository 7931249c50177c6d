// Terminal views against this build's own runtime (a private daemon per test, stopped again),
// and against the framed stand-in where the frames themselves matter.
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "core/install.h"
#include "environment/environment.h"
#include "support/runtime.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/terminal/main_loop.h"
#include "ui/terminal/terminal_view.h"
#include "ui/widgets/color.h"

namespace quorvel::terminal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Why a draft was refused, or "accepted".
std::string refusal(const Result<>& result) {
  return result ? std::string("accepted") : result.error().text();
}

// A drag that enters the view and is dropped on it.
void drop(QWidget* target, QPoint at, const QMimeData& data) {
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
}

class View : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(testing::fw_program());
    environment::replace_for_testing("/usr/local/bin:/usr/bin:/bin");
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    config = core::Config::defaults();
    window = std::make_unique<QWidget>();
    window->resize(820, 520);
    window->show();
  }

  void TearDown() override {
    window.reset();
    QApplication::processEvents();
    testing::wait_for_clients();
    testing::stop_daemon(temp.home() / "run", "quorvel");
    core::install::replace_for_testing(std::nullopt);
  }

  TerminalView* open(std::optional<std::string> address = std::nullopt,
                     theme::Theme theme = theme::Theme::Dark) {
    auto created = open_session(config, std::move(address), temp.home(), theme);
    EXPECT_TRUE(created) << created.error().text();
    subscriptions.push_back((*created)->subscribe(
        [this](const TerminalEvent& event) { events.push_back(event.index()); }));
    auto* view = new TerminalView(std::move(*created), window.get());
    view->setGeometry(0, 0, 820, 520);
    view->show();
    return view;
  }

  bool until(const std::function<bool()>& done, int ms = 15000) {
    return QTest::qWaitFor(done, ms);
  }
  bool attached(TerminalView* view) {
    const bool ok = until([view] {
      return view->session().address() &&
             view->session().status().find(" · Core ") != std::string::npos;
    });
    if (!ok)
      ADD_FAILURE() << "not attached: status \"" << view->session().status() << "\", address "
                    << view->session().address().value_or("none");
    return ok;
  }
  bool shows(TerminalView* view, std::string_view text, int ms = 15000) {
    const bool found = until(
        [&] { return view->session().engine().read_screen().find(text) != std::string::npos; }, ms);
    if (!found)
      ADD_FAILURE() << "screen lacks \"" << text << "\":\n"
                    << view->session().engine().read_screen();
    return found;
  }
  std::size_t count(std::size_t kind) const {
    return std::count(events.begin(), events.end(), kind);
  }

  core::Config config;
  std::unique_ptr<QWidget> window;
  std::vector<std::size_t> events;  // TerminalEvent indices
  std::vector<Subscription> subscriptions;
};

constexpr std::size_t kStatus = 1, kInput = 3, kClosed = 4;

TEST_F(View, KeysReachTheProgramAsItExpectsThem) {
  TerminalView* view = open();
  // The application's own Control shortcut, as the window carries it.
  auto* new_terminal = new QAction(window.get());
  new_terminal->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_T));
  new_terminal->setShortcutContext(Qt::ApplicationShortcut);
  window->addAction(new_terminal);
  int opened = 0;
  QObject::connect(new_terminal, &QAction::triggered, [&] { ++opened; });
  auto* settings = new QAction(window.get());
  settings->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Comma));
  settings->setShortcutContext(Qt::ApplicationShortcut);
  window->addAction(settings);
  int shown = 0;
  QObject::connect(settings, &QAction::triggered, [&] { ++shown; });

  view->session().run("stty raw -echo; echo re''ady; exec cat -vT");
  ASSERT_TRUE(shows(view, "ready"));
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  const std::size_t inputs = count(kInput);
  QTest::keyClicks(view, QStringLiteral("ab"));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_F5);  // types no text
  QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Tab);  // the program's, not a focus move
  ASSERT_TRUE(shows(view, "ab^C^[[15~^T^[[A^I"));
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(count(kInput), inputs + 7);
  // Control alone was the shell's; with Shift it reaches the application's shortcut.
  EXPECT_EQ(opened, 0);
  QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(opened, 1);
  // Shift makes the comma a "<", as the window system reports it.
  QTest::keyClick(view, Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(count(kInput), inputs + 7);

  // A program that asked for every key as an escape code, with event types, gets typing keys
  // as keys and their releases; Shift+Enter is told apart from Enter.
  view->session().engine().feed("\x1b[>11u");
  QTest::keyClick(view, Qt::Key_A);
  QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_TRUE(shows(view, "^[[97u^[[97;1:3u^[[13;2u^[[13;2:3u"));
}

TEST_F(View, RecordedRunsKeepTheLastHalfMebibyte) {
  TerminalView* view = open();
  // Asked before the terminal exists: nothing to show yet, and the record starts when the
  // command is typed.
  EXPECT_TRUE(view->session()
                  .run_recorded("head -c 600000 /dev/zero | tr '\\0' x; echo; echo recorded-''end")
                  .empty());
  ASSERT_TRUE(until(
      [view] {
        return view->session().record() &&
               view->session().record()->find("recorded-end") != std::string::npos;
      },
      30000));
  EXPECT_EQ(view->session().record()->size(), 524'288u);
  EXPECT_EQ(view->session().record()->find_first_not_of("x\r\n"),
            view->session().record()->find("recorded-end"));

  // Attached: the prompt the command follows, and a fresh record.
  ASSERT_TRUE(until([view] {
    const std::string screen = view->session().engine().read_screen();
    const std::size_t last = screen.find_last_not_of(" \n");
    return last != std::string::npos && last > screen.rfind("recorded-end") &&
           (screen[last] == '$' || screen[last] == '#');
  }));
  const std::vector<std::string> prompt = view->session().run_recorded("echo sec''ond");
  ASSERT_FALSE(prompt.empty());
  EXPECT_TRUE(prompt.back() == "$" || prompt.back() == "#") << prompt.back();
  ASSERT_TRUE(
      until([view] { return view->session().record()->find("second\r\n") != std::string::npos; }));
  EXPECT_EQ(view->session().record()->find("recorded-end"), std::string::npos);
}

TEST_F(View, ARecordedRunInANewTerminalWaitsForTheShellsPrompt) {
  // A shell slow to show its first prompt: a command typed at once would be echoed before the
  // prompt, which would then sit in front of the command's output.
  const fs::path shell = temp.home() / "slow-shell";
  std::ofstream(shell) << "#!/bin/sh\nsleep 0.5\nexec /bin/sh \"$@\"\n";
  fs::permissions(shell, fs::perms::owner_all);
  ::setenv("SHELL", shell.c_str(), 1);
  TerminalView* view = open();
  EXPECT_TRUE(view->session().run_recorded("echo first-''output").empty());
  ASSERT_TRUE(until([view] {
    return view->session().record() && view->session().record()->ends_with("first-output\r\n$ ");
  }));
  const auto rows =
      terminal_engine::Engine::replay(*view->session().record(), view->session().grid().columns);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"echo first-''output", "first-output", "$"}));
}

// A screen like Claude Code's input box: an empty prompt between two rules, the cursor after
// the prompt, bracketed paste on; then the program reads its input. The screen is cleared first,
// as the shell's prompt may land after the typed command.
constexpr const char* kInputBox =
    "printf '\\033[H\\033[2J\\033[?2004h\\342\\224\\200\\342\\224\\200\\n\\342\\235\\257 \\n"
    "\\342\\224\\200\\342\\224\\200\\n\\033[2A\\033[3G'; exec cat >/dev/null";

TEST_F(View, DraftsWaitForTheInputBox) {
  TerminalView* view = open();
  view->session().run(std::string("seq 1 80; ") + kInputBox);
  ASSERT_TRUE(shows(view, "❯"));
  ASSERT_TRUE(until([view] { return view->session().accepts_draft(agent::Provider::Claude); }));

  // Looking at the input box leaves a user who scrolled back where they are.
  view->session().engine().terminal().scroll_viewport(vt::Terminal::Scroll::Delta, -5);
  EXPECT_TRUE(view->session().accepts_draft(agent::Provider::Claude));
  EXPECT_EQ(view->session().engine().terminal().viewport_offset(), 5u);

  ASSERT_TRUE(view->session().prefill_draft(agent::Provider::Claude, "hello"));
  EXPECT_EQ(view->session().engine().terminal().viewport_offset(), 5u);
  EXPECT_FALSE(view->session().accepts_draft(agent::Provider::Claude));
  EXPECT_EQ(refusal(view->session().prefill_draft(agent::Provider::Claude, "again")),
            "The previous draft is still reaching CLI. Your text is saved in Chat.");
  // The terminal echoes the paste into the box: the draft has arrived, and the box is taken.
  ASSERT_TRUE(until([view] { return !view->session().draft_in_flight(); }));
  EXPECT_EQ(refusal(view->session().prefill_draft(agent::Provider::Claude, "again")),
            "CLI already has a draft or another input open. Both drafts are preserved; your "
            "text is saved in Chat.");
}

TEST_F(View, ADraftThatNeverArrivesGoesWithTheConnection) {
  TerminalView* view = open();
  view->session().run(std::string("stty -echo; ") + kInputBox);
  ASSERT_TRUE(shows(view, "❯"));
  ASSERT_TRUE(until([view] { return view->session().accepts_draft(agent::Provider::Claude); }));
  ASSERT_TRUE(view->session().prefill_draft(agent::Provider::Claude, "lost"));
  QTest::qWait(300);  // nothing echoes it
  EXPECT_TRUE(view->session().draft_in_flight());
  EXPECT_EQ(refusal(view->session().prefill_draft(agent::Provider::Claude, "next")),
            "The previous draft is still reaching CLI. Your text is saved in Chat.");

  view->session().connect();
  EXPECT_FALSE(view->session().draft_in_flight());
  ASSERT_TRUE(attached(view));
  ASSERT_TRUE(until([view] { return view->session().accepts_draft(agent::Provider::Claude); }));
  EXPECT_TRUE(view->session().prefill_draft(agent::Provider::Claude, "next"));
}

TEST_F(View, PastesCopiesAndDrops) {
  TerminalView* view = open();
  view->session().run("echo hello-''world; stty raw -echo; echo re''ady; exec cat -v");
  ASSERT_TRUE(shows(view, "ready"));
  view->repaint();

  // A drag over the first cells of the output selects them; Ctrl+Shift+C copies.
  // Where the output line is (the shell's prompt may land before it).
  const std::string screen = view->session().engine().read_screen();
  const std::size_t found = screen.find("hello-world\n");
  ASSERT_NE(found, std::string::npos);
  const std::size_t row =
      static_cast<std::size_t>(std::count(screen.begin(), screen.begin() + found, '\n'));
  const std::size_t column = found - (screen.rfind('\n', found) + 1);
  const auto cell = [view](std::size_t at, std::size_t line) {
    return QPoint(static_cast<int>(view->bounds().x() + (at + 0.5) * view->cell_width()),
                  static_cast<int>(view->bounds().y() + (line + 0.5) * 22));
  };
  QTest::mousePress(view, Qt::LeftButton, {}, cell(column, row));
  const QPoint end = cell(column + 4, row);
  QMouseEvent move(QEvent::MouseMove, QPointF(end), QPointF(view->mapToGlobal(end)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, {}, end);
  ASSERT_TRUE(view->selection());
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello"));

  // Dropped files arrive quoted, with a space after them.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b")),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/it's"))});
  drop(view, cell(2, 2), files);
  view->session().input("|");
  ASSERT_TRUE(shows(view, "'/tmp/a b' '/tmp/it'\\''s' |"));
  QMimeData bad;
  bad.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/line\nbreak"))});
  drop(view, cell(2, 2), bad);
  EXPECT_EQ(view->session().status(),
            "File names containing control characters cannot be inserted into a command.");
  // A paste of exactly 1 MiB goes; one byte more is refused.
  QApplication::clipboard()->setText(QString(1'048'576, QLatin1Char('p')));
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(view->session().failed());
  EXPECT_NE(view->session().status(), "Paste exceeds 1 MiB");
  const std::size_t statuses = count(kStatus);
  QApplication::clipboard()->setText(QString(1'048'577, QLatin1Char('p')));
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->session().status(), "Paste exceeds 1 MiB");
  EXPECT_EQ(count(kStatus), statuses + 1);

  EXPECT_FALSE(view->session().failed());
}

TEST_F(View, MouseReportsAndTheWheel) {
  TerminalView* view = open();
  view->session().run(
      "seq 1 100; printf '\\033[?1000h\\033[?1006h'; stty raw -echo; echo re''ady; exec cat -v");
  ASSERT_TRUE(shows(view, "ready"));
  view->repaint();
  const QPoint first(static_cast<int>(view->bounds().x() + 2),
                     static_cast<int>(view->bounds().y() + 2));

  // The program tracks the mouse: a click is reported, a shifted one selects instead.
  QTest::mouseClick(view, Qt::LeftButton, {}, first);
  ASSERT_TRUE(shows(view, "^[[<0;1;1M^[[<0;1;1m"));
  EXPECT_FALSE(view->selection());
  const QPoint further = first + QPoint(static_cast<int>(3 * view->cell_width()), 0);
  QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, first);
  QMouseEvent drag(QEvent::MouseMove, QPointF(further), QPointF(view->mapToGlobal(further)),
                   Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(view, &drag);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, further);
  EXPECT_TRUE(view->selection());

  // Two small trackpad movements make one line, reported as one wheel turn.
  const auto wheel = [&](QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(first), QPointF(view->mapToGlobal(first)), pixels, angle,
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
  };
  wheel(QPoint(0, 11), QPoint(0, 0), Qt::NoModifier);
  wheel(QPoint(0, 11), QPoint(0, 0), Qt::NoModifier);
  ASSERT_TRUE(shows(view, "^[[<0;1;1m^[[<64;1;1M"));
  EXPECT_EQ(view->session().engine().read_screen().find("^[[<64;1;1M^[[<64"), std::string::npos);
  EXPECT_FALSE(view->selection());
  // With Shift the wheel scrolls the terminal's own scrollback and sends nothing.
  wheel(QPoint(), QPoint(0, 120), Qt::ShiftModifier);
  EXPECT_EQ(view->session().engine().terminal().viewport_offset(),
            static_cast<std::size_t>(QApplication::wheelScrollLines()));
}

TEST_F(View, ExitFailureAndReconnect) {
  TerminalView* view = open();
  ASSERT_TRUE(attached(view));
  const std::string address = *view->session().address();
  auto* bar = view->findChild<QWidget*>(QStringLiteral("terminal-status"));
  auto* reconnect = view->findChild<QWidget*>(QStringLiteral("reconnect"));
  ASSERT_TRUE(bar && reconnect);
  EXPECT_FALSE(bar->isVisible());
  view->session().run("echo before-the-''break");
  ASSERT_TRUE(shows(view, "before-the-break"));

  // The client goes away: the view fails and offers to reconnect to the same terminal.
  for (pid_t client : testing::runtime_clients())
    ::kill(client, SIGKILL);
  ASSERT_TRUE(until([view] { return view->session().failed(); }));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(reconnect->isVisible());
  view->session().input("ignored");
  QTest::mouseClick(reconnect, Qt::LeftButton);
  ASSERT_TRUE(attached(view));
  EXPECT_EQ(*view->session().address(), address);
  EXPECT_FALSE(bar->isVisible());
  view->session().run("echo after-the-''break");
  ASSERT_TRUE(shows(view, "after-the-break"));
  EXPECT_NE(view->session().engine().read_screen().find("before-the-break"), std::string::npos);

  // The shell exits: the status says how, with no reconnect button.
  view->session().run("exit 7");
  ASSERT_TRUE(until([view] { return view->session().exited(); }));
  EXPECT_EQ(view->session().status(), "Exited (7)");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(reconnect->isVisible());
  testing::save_screenshot(window.get(), "terminal-exited");
  // The bar along the bottom says it, on the button surface.
  EXPECT_EQ(bar->accessibleName(), QStringLiteral("Exited (7)"));
  EXPECT_EQ(bar->y() + bar->height(), view->height());
  const QColor surface =
      widgets::qcolor(theme::palette(theme::Theme::Dark).surfaces[theme::kButton]);
  EXPECT_TRUE(testing::colour_near(
      testing::colour_at(bar, QPoint(bar->width() - 3, bar->height() / 2)), surface));
  EXPECT_TRUE(testing::paints_over(bar, surface, QRect(10, 0, 60, bar->height())));
  EXPECT_NE(view->session().engine().read_screen().find("exit 7"), std::string::npos);
}

TEST_F(View, KillReconnectsFirstWhenTheConnectionFailed) {
  TerminalView* view = open();
  ASSERT_TRUE(attached(view));
  for (pid_t client : testing::runtime_clients())
    ::kill(client, SIGKILL);
  ASSERT_TRUE(until([view] { return view->session().failed(); }));
  view->session().kill();
  ASSERT_TRUE(until([this] { return count(kClosed) == 1; }));
  EXPECT_TRUE(view->session().kill_requested());

  // Without a terminal there is nothing to kill: closed at once.
  core::install::replace_for_testing(temp.home() / "missing-fw");
  TerminalView* offline = open();
  ASSERT_TRUE(until([offline] { return offline->session().failed(); }));
  EXPECT_FALSE(offline->session().address());
  events.clear();
  offline->session().kill();
  EXPECT_EQ(events, std::vector<std::size_t>{kClosed});
}

TEST_F(View, ANewViewReattachesWithTheEarlierOutput) {
  TerminalView* first = open();
  first->session().run("echo kept-across-''views");
  ASSERT_TRUE(shows(first, "kept-across-views"));
  const std::string address = *first->session().address();
  delete first;

  TerminalView* second = open(address);
  ASSERT_TRUE(attached(second));
  EXPECT_EQ(*second->session().address(), address);
  ASSERT_TRUE(shows(second, "kept-across-views"));
  second->session().run("echo still-''live");
  ASSERT_TRUE(shows(second, "still-live"));
}

TEST_F(View, PaintsColoursSelectionAndTheCursor) {
  TerminalView* view = open(std::nullopt, theme::Theme::Light);
  view->session().run(
      "clear; printf '\\033[31mred\\033[0m \\033[1;32mbold\\033[0m \\033[2mfaint\\033[0m "
      "\\033[7minverse\\033[0m\\n'");
  ASSERT_TRUE(shows(view, "inverse"));
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  QTest::qWait(100);
  view->repaint();
  QTest::mousePress(
      view, Qt::LeftButton, {},
      QPoint(static_cast<int>(view->bounds().x() + 1), static_cast<int>(view->bounds().y() + 11)));
  const QPoint second(static_cast<int>(view->bounds().x() + view->cell_width() + 2),
                      static_cast<int>(view->bounds().y() + 11));
  QMouseEvent drag(QEvent::MouseMove, QPointF(second), QPointF(view->mapToGlobal(second)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &drag);
  QTest::mouseRelease(view, Qt::LeftButton, {}, second);
  const QImage image = view->grab().toImage();
  testing::save_screenshot(view, "terminal-colours");

  const auto at_cell = [&](std::size_t column, std::size_t row, qreal dx) {
    return image.pixelColor(static_cast<int>(view->bounds().x() + column * view->cell_width() + dx),
                            static_cast<int>(view->bounds().y() + row * 22 + 11));
  };
  // The inverse word is filled with the default foreground.
  EXPECT_EQ(at_cell(15, 0, 0.5), QColor(0x03, 0x03, 0x03));
  // The selected first cell has the selection background.
  EXPECT_EQ(at_cell(0, 0, 0.5), QColor(0xE0, 0xE0, 0xE0));
  // The bar cursor sits at the left edge of the cursor's cell, on the second row.
  const terminal_engine::Screen& screen = view->prepare(view->bounds());
  ASSERT_TRUE(screen.cursor);
  EXPECT_EQ(at_cell(screen.cursor->column, screen.cursor->row, 0.5), QColor(0x03, 0x03, 0x03));
  // Without focus there is no cursor.
  view->clearFocus();
  const QImage unfocused = view->grab().toImage();
  EXPECT_NE(
      unfocused.pixelColor(
          static_cast<int>(view->bounds().x() + screen.cursor->column * view->cell_width() + 0.5),
          static_cast<int>(view->bounds().y() + screen.cursor->row * 22 + 11)),
      QColor(0x03, 0x03, 0x03));
}

// A typed key's echo repaints the cursor's row, not the view; over an opaque backing the view
// fills its own background.
TEST_F(View, AnEchoRepaintsItsRowOverItsOwnBacking) {
  TerminalView* view = open();
  ASSERT_TRUE(attached(view));
  view->set_backing(QColor(0x20, 0x30, 0x40, 128));
  EXPECT_FALSE(view->testAttribute(Qt::WA_OpaquePaintEvent));
  view->set_backing(QColor(0x20, 0x30, 0x40));
  EXPECT_TRUE(view->testAttribute(Qt::WA_OpaquePaintEvent));
  // Split, so that only the prompt shows the word, not the typed command.
  view->session().run("PS1='re''ady> '");
  ASSERT_TRUE(shows(view, "ready>"));
  view->setFocus();
  QTest::qWait(200);

  struct Painted final : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint)
        rects.push_back(static_cast<QPaintEvent*>(event)->rect());
      return false;
    }
  } painted;
  view->installEventFilter(&painted);
  view->session().input("x");
  ASSERT_TRUE(shows(view, "ready> x"));
  ASSERT_TRUE(until([&] { return !painted.rects.empty(); }));
  view->removeEventFilter(&painted);
  ASSERT_FALSE(painted.rects.empty());
  for (const QRect& rect : painted.rects)
    EXPECT_LE(rect.height(), 24) << "a paint of " << rect.height() << " pixels";

  const QImage image = view->grab().toImage();
  EXPECT_EQ(image.pixelColor(view->width() - 20, view->height() - 20), QColor(0x20, 0x30, 0x40));
}

// Underlines and strike-throughs sit on their own text wherever the view is in its window, in
// the style and colour the program chose.
TEST_F(View, DecorationsSitOnTheirText) {
  TerminalView* view = open(std::nullopt, theme::Theme::Light);
  view->setGeometry(250, 40, 560, 440);
  view->session().run(
      "clear; printf '\\033[4mUNDERLINED\\033[0m \\033[9mSTRUCKTHROUGH\\033[0m "
      "\\033[4:3;58;2;255;0;0mCUR''LY\\033[0m\\n'");
  ASSERT_TRUE(shows(view, "STRUCKTHROUGH CURLY"));
  QTest::qWait(100);
  window->repaint();
  const QImage image = window->grab().toImage();
  testing::save_screenshot(window.get(), "terminal-decorations");
  const QPointF origin = view->mapTo(window.get(), QPoint(0, 0)) + view->bounds().topLeft();
  const qreal cw = view->cell_width();
  // Rows of the window (y) where at least 90 % of the pixels across cells [from, to) of grid
  // row `row` match `wanted`.
  const auto lines = [&](std::size_t from, std::size_t to, std::size_t row,
                         const std::function<bool(QColor)>& wanted) {
    std::vector<int> found;
    for (int y = static_cast<int>(origin.y() + row * 22); y < origin.y() + (row + 1) * 22; ++y) {
      int hits = 0, all = 0;
      for (int x = static_cast<int>(origin.x() + from * cw + 1); x < origin.x() + to * cw - 1;
           ++x, ++all)
        hits += wanted(image.pixelColor(x, y)) ? 1 : 0;
      if (all > 0 && hits * 10 >= all * 9)
        found.push_back(y - static_cast<int>(origin.y() + row * 22));
    }
    return found;
  };
  const auto dark = [](QColor c) { return qGray(c.rgb()) < 90; };
  const auto underline = lines(0, 10, 0, dark);
  ASSERT_FALSE(underline.empty()) << "no underline under the text";
  EXPECT_GE(underline.front(), 15);  // below the letters, within the row
  const auto strike = lines(11, 24, 0, dark);
  ASSERT_FALSE(strike.empty()) << "no line through the text";
  EXPECT_GT(strike.front(), 6);
  EXPECT_LT(strike.back(), 16);
  // Nothing is drawn where the view's offset would have put them.
  for (std::size_t row = 1; row < 4; ++row)
    EXPECT_TRUE(lines(0, 24, row, dark).empty()) << "row " << row;
  // The curly line is red and wavy: red pixels in more than one pixel row under the word.
  int red_rows = 0;
  for (int y = static_cast<int>(origin.y() + 14); y < origin.y() + 22; ++y) {
    bool red = false;
    for (int x = static_cast<int>(origin.x() + 25 * cw); x < origin.x() + 30 * cw; ++x) {
      const QColor c = image.pixelColor(x, y);
      red = red || (c.red() > 180 && c.green() < 120 && c.blue() < 120);
    }
    red_rows += red ? 1 : 0;
  }
  EXPECT_GE(red_rows, 2);
}

// Shift+PageUp pages back through the main screen's history, with a bar showing where; a click
// selects nothing and a drag selects.
TEST_F(View, ScrollbackPagesWithShiftAndClicksSelectNothing) {
  TerminalView* view = open();
  view->session().run("seq 1 2''00");
  ASSERT_TRUE(shows(view, "\n200\n"));
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  const std::size_t inputs = count(kInput);
  QTest::keyClick(view, Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_EQ(view->session().engine().terminal().viewport_offset(),
            view->session().grid().rows - 1u);
  EXPECT_EQ(count(kInput), inputs);  // the shell got nothing
  view->repaint();
  const QImage image = view->grab().toImage();
  const int bar = static_cast<int>(view->bounds().right() + 3);
  int marked = 0;
  for (int y = static_cast<int>(view->bounds().top()); y < view->bounds().bottom(); ++y)
    marked += image.pixelColor(bar, y) != image.pixelColor(bar, 1) ? 1 : 0;
  EXPECT_GT(marked, 10) << "no scroll bar";
  QTest::keyClick(view, Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(view->session().engine().terminal().viewport_offset(), 0u);

  const QPoint at(static_cast<int>(view->bounds().x() + 2),
                  static_cast<int>(view->bounds().y() + 5));
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  EXPECT_FALSE(view->selection());
  const QPoint end = at + QPoint(static_cast<int>(2 * view->cell_width()), 0);
  QTest::mousePress(view, Qt::LeftButton, {}, at);
  QMouseEvent drag(QEvent::MouseMove, QPointF(end), QPointF(view->mapToGlobal(end)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &drag);
  QTest::mouseRelease(view, Qt::LeftButton, {}, end);
  ASSERT_TRUE(view->selection());
  if (QApplication::clipboard()->supportsSelection()) {
    EXPECT_FALSE(QApplication::clipboard()->text(QClipboard::Selection).isEmpty());
  }
}

TEST_F(View, InputMethodComposition) {
  core::install::replace_for_testing(temp.home() / "missing-fw");
  TerminalView* view = open();
  EXPECT_FALSE(view->marked_text_range());
  view->replace_and_mark_text_in_range(std::nullopt, "にほ", std::nullopt);
  EXPECT_EQ(view->marked(), "にほ");
  EXPECT_EQ(view->marked_text_range(), (TerminalView::Range{0, 2}));
  EXPECT_EQ(view->selected_text_range(), (TerminalView::Range{2, 2}));
  TerminalView::Range adjusted;
  EXPECT_EQ(view->text_for_range({1, 9}, &adjusted), "ほ");
  EXPECT_EQ(adjusted, (TerminalView::Range{1, 2}));
  view->unmark_text();
  EXPECT_EQ(view->marked(), "");
}

// The frames themselves, from the framed stand-in that logs what it receives.
// A program that writes as fast as it can gets slices of the main thread between which the
// window goes on: no turn of the event loop is taken up by its output.
TEST_F(View, AFloodLeavesTheMainThreadItsTurns) {
#if defined(__SANITIZE_ADDRESS__)
  // A turn's length measures this build's speed, not the slicing: under the sanitizers and a
  // loaded machine it passes 300 ms either way.
  GTEST_SKIP() << "timed in the plain build";
#endif
  TerminalView* view = open();
  ASSERT_TRUE(until([&] { return view->session().address().has_value(); }));
  view->setFocus();
  QTest::keyClicks(view, QStringLiteral("yes"));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(until(
      [&] { return view->session().engine().read_screen().find("y\ny\ny") != std::string::npos; }));
  double longest = 0;
  auto last = std::chrono::steady_clock::now();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  tick.start(1);
  QTest::qWait(3000);
  // Unsliced, a flood held the loop for 100-170 ms at a time.
  EXPECT_LT(longest, 80.0);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
}

class Frames : public View {
 protected:
  void SetUp() override {
    View::SetUp();
    core::install::replace_for_testing(fs::path(QUORVEL_BUILD_DIR) / "tests/core/fake_runtime");
    ::setenv("FAKE_LOG", log().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_LOG");
    View::TearDown();
  }
  fs::path log() const { return temp.home() / "frames.log"; }
  // The frames of the terminal's channel, as "kind payload-in-hex".
  std::vector<std::string> frames() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(log()));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("7 "))
        out.push_back(line.substr(2));
    return out;
  }
};

TEST_F(Frames, ACommandRunBeforeTheTerminalExistsFollowsTheResize) {
  TerminalView* view = open();
  view->session().run("ls");
  const auto position = [this](std::string_view frame) {
    const auto f = frames();
    return std::find(f.begin(), f.end(), frame) - f.begin();
  };
  // "ls" and CR go after the view's size; the attach output "ready" is acknowledged.
  // The acknowledgement and the typed command travel apart, in either order.
  ASSERT_TRUE(until([&] {
    return position("1 4 05000000") < std::ssize(frames()) &&
           position("0 3 6c730d") < std::ssize(frames());
  }));
  const auto f = frames();
  const auto resize =
      std::find_if(f.begin(), f.end(), [](const std::string& x) { return x.starts_with("3 4 "); });
  EXPECT_LT(resize - f.begin(), position("0 3 6c730d"));

  // Switching to the theme in use sends nothing; another theme sends its display colours.
  const auto displays = [this] {
    const auto sent = frames();
    return std::count_if(sent.begin(), sent.end(),
                         [](const std::string& x) { return x.starts_with("5 "); });
  };
  view->session().set_theme(theme::Theme::Dark);
  view->session().input("x");
  ASSERT_TRUE(until([&] { return position("0 1 78") < std::ssize(frames()); }));
  EXPECT_EQ(displays(), 0);
  view->session().set_theme(theme::Theme::Light);
  ASSERT_TRUE(until([&] { return displays() == 1; }));
  EXPECT_EQ(view->session().theme(), theme::Theme::Light);
}

}  // namespace
}  // namespace quorvel::terminal

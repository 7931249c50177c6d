/*
 * Drives dictation in a chat composer through a real Qt window, with a scripted agent and a
 * scripted capture process behind it. The fixture opens one agent chat and keeps its `id`, which
 * the helpers use to find that chat's composer, button and notice. A test writes the capture
 * script, clicks the dictate button, lets held output through with cues and then polls the
 * composer and the hub's dictation state, rendering between polls. The script has to be written
 * before the click that starts the process. The last test swaps in the real capture executable and
 * a private sound server.
 */
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/answered_dialogs.h"
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "json/document.h"
#include "meeting/fake_helper.h"
#include "meeting_helper/process.h"
#include "meeting_helper/support.h"
#include "support/temp_home.h"
#include "ui/chat/column_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A turn/start request is answered with a result, a start and a completion in one go, so a message
// sent with Enter finishes its turn without further input from the test.
constexpr std::string_view kAgent = R"({"codex": {
  "models": [{"model": "gpt-a", "displayName": "Model A", "description": "The first",
              "defaultReasoningEffort": "medium",
              "supportedReasoningEfforts": [{"reasoningEffort": "medium", "description": "Even"}]}],
  "rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}]}})";

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. The times are
// the same for each segment; within a script, segments differ only in text and in whether they are
// final.
std::string segment(const std::string& text, bool final) {
  return fmt::format(R"(out {{"end":1.5,"final":{},"source":"me","start":0.5,"text":"{}"}})", final,
                     text);
}

// A live chat in the window whose composer dictates through the scripted capture stand-in.
class ComposerDictation : public TempHomeTest {
 protected:
  // The order matters: the project and the Agent view are added before `id` is read from the
  // active tab, and the agents are synced before the wait for a connection. A fatal failure here
  // keeps the test body from running.
  void SetUp() override {
    agents.scenario(kAgent);
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    view = new app::Quorvel(window.get(), {.timers = timers,
                                           .now = [] { return 1'700'000'000; },
                                           .headless_agents = true,
                                           .first_run = false,
                                           .dialogs = answers.dialogs()});
    // The path is copied into the callback, so the callback holds no reference to the fixture.
    view->hub().set_capture_helper([path = helper.path()] { return path; });
    // The window takes ownership of the view here, which is why `view` is a plain pointer that
    // nothing else deletes.
    window->setCentralWidget(view);
    window->show();
    const fs::path project = temp.home() / "project";
    fs::create_directories(project);
    view->workspaces().set_project(view->workspaces().workspace().id, project);
    view->workspaces().layout().add(layout::ViewKind::Agent);
    id = view->active_tab()->id;
    view->hub().sync_agents();
    ASSERT_TRUE(wait_for([&] { return chat().connected() && chat().history_ready; }));
  }
  void TearDown() override { window.reset(); }

  // Looks the chat up afresh on each call, so assigning another `id` points the helpers at another
  // chat.
  const app::chat::Chat& chat() { return view->hub().chats().at(id); }
  const text_field::TextField& composer() { return *chat().composer; }
  // Puts the chat's id behind the name: with id 7, "dictate" becomes "dictate-7". That keeps a
  // lookup from finding the same widget of another chat.
  QString named(const char* name) {
    return QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(id);
  }
  // Handles pending Qt events first and renders afterwards, so the widgets show what those events
  // changed.
  void frame() {
    QTest::qWait(1);
    view->render();
  }
  // Polls for up to ten seconds, handling events and rendering between checks. `ready` is called
  // once more after the loop, even when it has already held, so it must be repeatable.
  bool wait_for(const std::function<bool()>& ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 10'000) {
      QTest::qWait(5);
      view->render();
    }
    return ready();
  }
  // Renders before the lookup, so the button reflects the current state. The result is null when
  // the chat has no such button.
  widgets::IconButton* dictate() {
    frame();
    return view->findChild<widgets::IconButton*>(named("dictate"));
  }
  // A failed assertion returns from this helper only; the failure is recorded, but the calling
  // test carries on.
  void click_dictate() {
    widgets::IconButton* button = dictate();
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisibleTo(window.get()));
    // Triggers the button directly instead of sending mouse events, so the result doesn't depend
    // on where the button lies in the window.
    button->activate();
    frame();
  }
  QWidget* field() {
    frame();
    return view->hub().columns().column(id)->composer_field();
  }
  // Key events are sent to the field itself; the focus is set first so that a later check can tell
  // whether dictation left it there.
  void type(const QString& text) {
    field()->setFocus();
    QTest::keyClicks(field(), text);
  }
  void key(Qt::Key pressed) {
    QTest::keyClick(field(), pressed);
    frame();
  }
  // Tells three cases apart: no value when the row is absent or hidden, an empty string when it
  // shows without text, and otherwise the first label text that isn't empty.
  std::optional<QString> notice() {
    frame();
    QWidget* row = view->findChild<QWidget*>(named("dictation-notice"));
    if (!row || !row->isVisibleTo(window.get()))
      return std::nullopt;
    for (QLabel* label : row->findChildren<QLabel*>())
      if (!label->text().isEmpty())
        return label->text();
    return QString();
  }
  // The marked range is half open: in "Note: hello wor" it runs from 6 to 15 and gives "hello
  // wor". No mark and an empty mark both give an empty string.
  std::string marked_text() {
    const auto marked = composer().marked();
    return marked ? composer().text().substr(marked->start, marked->end - marked->start) : "";
  }

  FakeAgents agents;
  meeting::testing::FakeHelper helper;
  AnsweredDialogs answers;
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
  // The chat the helpers act on. A test that opens a second chat assigns the new tab's id here.
  std::uint64_t id = 0;
};

// Follows one dictation through provisional, final and cancelled words, with text typed beforehand
// to show that the words go in at the cursor.
TEST_F(ComposerDictation,
       ProvisionalWordsAtTheCursorThenFinalTextAndEscapeKeepsOnlyWhatWasCommitted) {
  // Each await holds the next segment back until the test gives its cue, so the composer can be
  // checked between segments.
  helper.script({R"(out {"name":"Built-in Mic","status":"microphone"})",
                 R"(out {"status":"started"})", "await one", segment("hello wor", false),
                 "await two", segment("hello world", true), "await three",
                 segment("and more", false), "read-to-eof"});
  type(QStringLiteral("Note: "));
  ASSERT_TRUE(dictate());
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Dictate"));
  click_dictate();
  // The process starts on its own time, so its log is polled before the first line, the arguments,
  // is read.
  ASSERT_TRUE(wait_for([&] { return helper.log().size() >= 2; }));
  EXPECT_EQ(helper.log().front(), "args --dictate");
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Stop dictation"));
  EXPECT_TRUE(dictate()->active());
  EXPECT_TRUE(field()->hasFocus());
  // "started" clears what the microphone line showed.
  ASSERT_TRUE(wait_for([&] { return !view->hub().dictation()->message.has_value(); }));
  EXPECT_FALSE(notice());

  helper.cue("one");
  ASSERT_TRUE(wait_for([&] { return composer().text() == "Note: hello wor"; }));
  EXPECT_EQ(marked_text(), "hello wor");
  helper.cue("two");
  // The final words replace the provisional ones instead of following them. They gain a trailing
  // space, which separates them from the next segment, and the mark is gone.
  ASSERT_TRUE(wait_for([&] { return composer().text() == "Note: hello world "; }));
  EXPECT_EQ(marked_text(), "");
  helper.cue("three");
  ASSERT_TRUE(wait_for([&] { return composer().text() == "Note: hello world and more"; }));

  // The process id has to be read before Escape, because the dictation that holds it is gone
  // afterwards.
  const pid_t pid = view->hub().dictation()->capture->id();
  // Escape drops the provisional "and more" and keeps the committed "hello world " with its space.
  key(Qt::Key_Escape);
  EXPECT_EQ(composer().text(), "Note: hello world ");
  EXPECT_FALSE(view->hub().dictation());
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Dictate"));
  EXPECT_FALSE(dictate()->active());
  // The escape went to the dictation, not to the composer's own handling.
  EXPECT_TRUE(chat().items.empty());
  // The capture process has ended and been reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ComposerDictation, EnterSendsOnlyCommittedTextAndDictationGoesOn) {
  // Nothing is awaited here, so the composer soon holds the committed "send this " followed by the
  // provisional "not this".
  helper.script({R"(out {"status":"started"})", segment("send this", true),
                 segment("not this", false), "read-to-eof"});
  click_dictate();
  ASSERT_TRUE(wait_for([&] { return composer().text() == "send this not this"; }));
  key(Qt::Key_Return);
  // Searches the agent's received messages for the first turn/start. Its text must be "send this",
  // without the trailing space and without the provisional words.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& line : agents.received("codex")) {
      const auto message = json::Dynamic::parse(line);
      if (message.value("method", "") == "turn/start")
        return message["params"]["input"][0]["text"] == "send this";
    }
    return false;
  }));
  // Sending empties the whole composer, so the provisional words vanish as well, although they
  // weren't sent.
  EXPECT_EQ(composer().text(), "");
  ASSERT_TRUE(view->hub().dictation());
  EXPECT_TRUE(view->hub().dictation()->listening);
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Stop dictation"));
}

TEST_F(ComposerDictation, AnErrorStaysInTheNoticeUntilTheNextToggleStartsAfresh) {
  // The error arrives while the process is still running, and the cue then lets out words that
  // must be ignored.
  helper.script({R"(out {"status":"started"})",
                 R"(out {"message":"The microphone went away.","status":"error"})", "await late",
                 segment("too late", true), R"(out {"status":"stopped"})",
                 segment("after the end", true), "read-to-eof"});
  click_dictate();
  ASSERT_TRUE(wait_for([&] { return notice() == QStringLiteral("The microphone went away."); }));
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Dictate"));
  helper.cue("late");
  // Words after the error, and after "stopped", are not taken; the process is let go.
  ASSERT_TRUE(wait_for([&] { return !view->hub().dictation()->capture; }));
  EXPECT_EQ(composer().text(), "");
  EXPECT_EQ(notice(), QStringLiteral("The microphone went away."));

  // The new script replaces the old one and must be in place before the click, or the next process
  // would replay the error.
  helper.script({R"(out {"status":"started"})", "read-to-eof"});
  click_dictate();
  EXPECT_FALSE(notice());
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Stop dictation"));
  // Twice started.
  ASSERT_TRUE(wait_for([&] { return std::ranges::count(helper.log(), "args --dictate") == 2; }));
  // Stopping by click removes the dictation altogether, whereas after an error it stays so that
  // its message can be shown.
  click_dictate();
  EXPECT_FALSE(view->hub().dictation());
}

TEST_F(ComposerDictation, WithoutTheCaptureExecutableTheNoticeSaysSo) {
  // Two failures are told apart: no path at all gives a fixed message, while a path to a file that
  // doesn't exist fails on starting it. For the second, only the beginning of the message is
  // checked.
  view->hub().set_capture_helper([] { return std::nullopt; });
  click_dictate();
  EXPECT_EQ(notice(), QStringLiteral("Dictation isn't available in this build."));
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Dictate"));
  view->hub().set_capture_helper([this] { return helper.folder() / "missing"; });
  click_dictate();
  ASSERT_TRUE(notice());
  EXPECT_TRUE(notice()->startsWith(QStringLiteral("Couldn't start ")));
}

TEST_F(ComposerDictation, StartingInAnotherChatEndsTheFirst) {
  helper.script({R"(out {"status":"started"})", segment("first words", false), "read-to-eof"});
  click_dictate();
  ASSERT_TRUE(wait_for([&] { return composer().text() == "first words"; }));
  // `id` is about to move to the second chat, so the first one is kept for the last check.
  const std::uint64_t first = id;
  view->workspaces().layout().add(layout::ViewKind::Agent);
  id = view->active_tab()->id;
  ASSERT_NE(id, first);
  view->hub().sync_agents();
  ASSERT_TRUE(wait_for([&] { return chat().connected() && chat().history_ready; }));
  // Without a new script the second process would dictate "first words" too.
  helper.script({R"(out {"status":"started"})", "read-to-eof"});
  click_dictate();
  ASSERT_TRUE(view->hub().dictation());
  // The hub holds one dictation at a time, and it now belongs to the second chat.
  EXPECT_EQ(view->hub().dictation()->chat, id);
  EXPECT_EQ(dictate()->accessibleName(), QStringLiteral("Stop dictation"));
  // The first chat's provisional words are gone with its dictation.
  EXPECT_EQ(view->hub().chats().at(first).composer->text(), "");
}

// The real capture executable on a private sound server: a sentence played into the microphone
// ends up in the composer.
TEST_F(ComposerDictation, TheRealHelperWritesSpokenWordsIntoTheComposer) {
  // The server goes away at the end of this body, before TearDown; the Escape below ends the
  // dictation while the server is still there.
  meeting_helper::testing::PulseServer server;
  const auto speech = meeting_helper::testing::speak(
      server.folder(), "budget", "the meeting starts at nine and we will review the budget");
  view->hub().set_capture_helper(
      [] { return fs::path(QUORVEL_BUILD_DIR) / "bin" / "quorvel-meeting"; });
  click_dictate();
  ASSERT_TRUE(wait_for([&] {
    return view->hub().dictation() && view->hub().dictation()->listening &&
           !view->hub().dictation()->message;
  }));
  // The recorder's stream may start a moment after "started"; the recogniser is not under test
  // here, so two of the four words will do.
  QTest::qWait(700);
  // Blocks until the sentence has been played, and no Qt events are handled here meanwhile. The
  // quotes hold only for a path without a single quote in it.
  ASSERT_EQ(std::system(("paplay -d micfeed '" + speech.string() + "'").c_str()), 0);
  // Provisional text comes and goes, so each poll adds to this flag instead of the mark being
  // checked once at the end.
  bool provisional = false;
  ASSERT_TRUE(wait_for([&] {
    provisional |= composer().marked().has_value();
    return !composer().marked() &&
           meeting_helper::testing::heard(composer().text(),
                                          {"meeting", "nine", "review", "budget"}, 2);
  })) << composer().text();
  EXPECT_TRUE(provisional);
  key(Qt::Key_Escape);
  EXPECT_FALSE(view->hub().dictation());
  EXPECT_TRUE(meeting_helper::testing::heard(composer().text(),
                                             {"meeting", "nine", "review", "budget"}, 2));
}

}  // namespace
}  // namespace quorvel::testing

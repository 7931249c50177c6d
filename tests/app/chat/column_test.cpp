/*
 * Drives a real chat window against a scripted fake agent and checks what the user sees, what the
 * saved chat holds and what reached the agent. The ChatColumn fixture builds the window and waits
 * for the chat to connect; its helpers then type, click, drop, paste or feed agent messages
 * straight into the hub. Rendering is explicit, so the helpers run a frame before they look at
 * widgets. HistoryList adds scroll measurements for the conversation list, and two plain test
 * groups at the end check pure functions without a window.
 */
#include "app/chat/column.h"
#include "chat/answers.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QWheelEvent>

#include "agent/fake_agents.h"
#include "agent/protocol.h"
#include "app/answered_dialogs.h"
#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "chat/history.h"
#include "markdown/find.h"
#include "orchestration/skills.h"
#include "shortcuts/shortcuts.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/board/card.h"
#include "ui/chat/column_view.h"
#include "ui/chat/history.h"
#include "ui/chat/status_strip.h"
#include "ui/markdown/layout.h"
#include "ui/markdown/message_view.h"
#include "ui/markdown/selection_owner.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/control.h"

// The printer has to sit in Qt's own namespace, because GoogleTest finds PrintTo by
// argument-dependent lookup on QString. With it a failed comparison prints the quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A catalogue with efforts and a fast tier, and a turn that runs until a steer arrives: the
// steer ends it. The user's message is echoed back only when asked for.
std::string scenario(bool echo, const std::string& rules = "") {
  // This piece is spliced in as a format argument, so its braces stay single while those in the
  // template below are doubled. It carries its own trailing comma; with echo off the empty string
  // leaves the surrounding list valid JSON.
  const std::string echo_action =
      echo ? R"({"send": {"method": "item/started", "params": {"item": {"type": "userMessage",
            "id": "user-1", "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}},)"
           : "";
  // Extra rules go in front of the built-in turn/start and turn/steer rules, which is how a test
  // replaces the answer to turn/start with its own. Each extra rule must end with a comma, since
  // another rule follows it directly. Model A has three efforts and a service tier, model B two
  // efforts and no tier; the picker test depends on both differences.
  return fmt::format(R"({{"codex": {{
  "models": [
    {{"model": "gpt-a", "displayName": "Model A", "description": "The first",
      "defaultReasoningEffort": "medium",
      "supportedReasoningEfforts": [{{"reasoningEffort": "low", "description": "Fast"}},
                                    {{"reasoningEffort": "medium", "description": "Even"}},
                                    {{"reasoningEffort": "xhigh", "description": "Deep"}}],
      "serviceTiers": [{{"id": "priority"}}]}},
    {{"model": "gpt-b", "displayName": "Model B", "description": "The second",
      "defaultReasoningEffort": "low",
      "supportedReasoningEfforts": [{{"reasoningEffort": "low", "description": "Fast"}},
                                    {{"reasoningEffort": "xhigh", "description": "Deep"}}]}}],
  "rules": [{rules}
    {{"match": {{"method": "turn/start"}}, "do": [
      {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1", "status": "inProgress"}}}}}}}},
      {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
      {echo}
      {{"send": {{"method": "item/started", "params": {{"item": {{"type": "agentMessage", "id": "item-1", "text": ""}}}}}}}},
      {{"send": {{"method": "item/agentMessage/delta", "params": {{"itemId": "item-1", "delta": "Hello **there**"}}}}}}]}},
    {{"match": {{"method": "turn/steer"}}, "do": [
      {{"send": {{"id": "$id", "result": {{}}}}}},
      {{"send": {{"method": "item/completed", "params": {{"item": {{"type": "agentMessage", "id": "item-1", "text": "Hello **there**"}}}}}}}},
      {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-1", "status": "completed"}}}}}}}}]}}]}}}})",
                     fmt::arg("echo", echo_action), fmt::arg("rules", rules));
}

// Tests share one chat, named by `id`, and the helpers look up widgets, columns and records
// through it. A test that opens a second chat can point all the helpers at it by assigning `id`,
// and must set it back before it goes on with the first.
class ChatColumn : public TempHomeTest {
 protected:
  // Runs the standard scenario. `rules` is raw JSON text that must end with a comma when it is not
  // empty, because it is pasted in front of the built-in rules.
  void start(bool echo = true, const std::string& rules = "") { launch(scenario(echo, rules)); }
  // Takes a whole scenario, for tests that need their own model list or none of the built-in
  // rules. Being connected is not enough to go on: the history must be ready too, or a message
  // typed early could meet a chat that is still loading.
  void launch(const std::string& agent_scenario) {
    show(agent_scenario);
    ASSERT_TRUE(wait_for([&] { return chat().connected() && chat().history_ready; }))
        << chat().connection.error.value_or("no error");
    // One more frame draws the state the wait ended on, so the first lookup in a test sees the
    // connected column.
    frame();
  }
  // The window with a new agent tab in front, its chat made live and started.
  void show(const std::string& agent_scenario) {
    // The scenario is set before the window exists, because the agent is started from within it
    // and has to find its script in place.
    agents.scenario(agent_scenario);
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    // The window owns the view from setCentralWidget on, so `view` is a plain pointer that ends
    // with `window`. Time comes from the fixture: the fake timers move only when a test advances
    // them, and `now` stays fixed unless a test assigns it.
    view = new app::Quorvel(window.get(), {.timers = timers,
                                           .now = [this] { return now; },
                                           .headless_agents = true,
                                           .first_run = false,
                                           .dialogs = answers.dialogs()});
    // The lambda holds its own shared pointer to the timers, so the hub's clock stays valid for as
    // long as the hub keeps it. The timers and the clock thereby move together, which the undo
    // window of a sent message is tested with.
    view->hub().set_clock([timers = timers] { return timers->now(); });
    window->setCentralWidget(view);
    window->show();
    project = temp.home() / "project";
    fs::create_directories(project);
    view->workspaces().set_project(view->workspaces().workspace().id, project);
    view->workspaces().layout().add(layout::ViewKind::Agent);
    // The tab just added is the active one, so its id names the chat under test. The sync that
    // follows makes the chat live for the new tab, and the render builds its column.
    id = view->active_tab()->id;
    view->hub().sync_agents();
    view->render();
  }
  // The window goes first, while the fake agents, dialogs and timers it uses are still alive.
  // `view` dangles from here on.
  void TearDown() override { window.reset(); }

  // Looks the chat up afresh on each call. Tests should call it again rather than keep a
  // reference, because restate() puts another chat under the same id.
  const app::chat::Chat& chat() { return view->hub().chats().at(id); }
  // Lets pending renders run and returns the chat's column.
  chat_ui::ColumnView* frame() {
    // The short wait spins the event loop, so replies from the agent process can arrive here as
    // well as pending paints. A check that must come before a reply therefore has to be made
    // before the next helper that runs a frame.
    QTest::qWait(1);
    view->render();
    return view->hub().columns().column(id);
  }
  // Runs a frame first, so the widget returned belongs to the current state. The result is null
  // when no widget of that type has the name, and a later frame may replace the widget, so callers
  // look it up again after a change.
  template <typename T = QWidget>
  T* find(const QString& name) {
    frame();
    return view->findChild<T*>(name);
  }
  // Widgets that exist once per chat carry the chat's id in their name: with id 3,
  // named("chat-view") gives "chat-view-3". Names without an id, such as "model-picker", are
  // searched directly.
  QString named(const char* name) {
    return QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(id);
  }
  // Runs a frame on each call and returns the field of the column that `id` names at that moment.
  text_field::FieldWidget* composer() { return frame()->composer_field(); }
  // Asks whether the widget and its parents up to the window are unhidden. A row scrolled out of
  // sight still counts as shown; in_view() is the check for pixels that can really be seen.
  bool shown(const QString& name) {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(window.get());
  }
  // Polls every 5 ms for up to ten real seconds and renders after each wait, so conditions may
  // depend on widgets as well as on the record. The condition is asked once more at the end, so it
  // can run twice after it first holds and must not count its calls.
  bool wait_for(const std::function<bool()>& ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 10'000) {
      QTest::qWait(5);
      view->render();
    }
    return ready();
  }
  // Activates the control directly, without a mouse event, so it works for a control that is
  // scrolled away or covered. Tests that care about what lies under the pointer use click_at()
  // instead. The assertions return from a void function only, which is why helpers like this one
  // return nothing.
  void click(const QString& name) {
    auto* control = find<widgets::Control>(name);
    ASSERT_TRUE(control) << name.toStdString();
    ASSERT_TRUE(control->isVisibleTo(window.get())) << name.toStdString();
    control->activate();
    frame();
  }
  // Fetches the field once and sends all the keys to it, so no frame runs between two letters.
  // Focus is set first because the keys go to the composer whatever the user had focused before.
  void type(const QString& text) {
    text_field::FieldWidget* field = composer();
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  // A click where the user would make it: the window finds the widget under the pointer.
  void click_at(QWidget* widget) {
    // The click goes to the native window at the widget's centre, and Qt picks the receiver. A
    // popup lying above or a clipped row would therefore take or miss the click, as it would for a
    // user.
    ASSERT_TRUE(widget);
    const QPoint at = widget->mapTo(window.get(), widget->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    frame();
  }
  // Turns the wheel over `area` until `done` holds or the area cannot scroll further.
  void scroll_until(QScrollArea* area, const std::function<bool()>& done) {
    ASSERT_TRUE(area);
    // A delta of -120 is one wheel notch downwards. The loop ends when the bar stops moving, so
    // reaching the end without `done` is no failure here; callers assert the condition again
    // afterwards. The limit of 100 turns keeps a broken list from looping forever.
    for (int turn = 0; turn < 100 && !done(); ++turn) {
      const int before = area->verticalScrollBar()->value();
      QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(area->viewport(), &event);
      if (area->verticalScrollBar()->value() == before)
        break;
    }
  }
  // Reads back what the fake codex program received and keeps the messages with this method;
  // replies carry no method and drop out. Messages sent to another provider's program are not in
  // it, which the skill test uses to show that codex was left alone.
  std::vector<json::Dynamic> requests(std::string_view method) {
    std::vector<json::Dynamic> out;
    for (const auto& line : agents.received("codex")) {
      auto message = json::Dynamic::parse(line);
      if (message.value("method", "") == method)
        out.push_back(std::move(message));
    }
    return out;
  }
  // What the chat's connection would deliver: a notification, a server request.
  void agent_says(const char* method, json::Dynamic params) {
    // The message enters the hub directly and skips the agent process, so it also works after
    // restate(), when the connection answers nothing, and it takes effect without waiting for a
    // pipe.
    view->hub().agent_event(
        id, agent::event::Message{agent::make_notification(method, std::move(params))});
  }
  // A message with both an id and a method is a request the agent expects an answer to. The id
  // matters later: a "serverRequest/resolved" notice with the same id takes the request away
  // again.
  void agent_asks(json::Dynamic request, const char* method, json::Dynamic params) {
    json::Dynamic message = json::Dynamic::object();
    message["id"] = std::move(request);
    message["method"] = method;
    message["params"] = std::move(params);
    view->hub().agent_event(id, agent::event::Message{std::move(message)});
  }
  // The items arrive as the agent's finished items, in order.
  void arrive(const std::vector<agent::Item>& items) {
    // The text goes through the JSON writer, which adds the quotes and escapes, so the template
    // leaves its placeholder unquoted. A status is sent only when the item has one, which keeps an
    // absent status apart from an empty one.
    for (const agent::Item& item : items) {
      json::Dynamic remote = json::Dynamic::object();
      remote["type"] = item.kind;
      remote["id"] = item.id;
      if (item.kind == "userMessage")
        remote["content"] = json::Dynamic::parse(
            fmt::format(R"([{{"type": "text", "text": {}}}])", json::Dynamic(item.text).dump()));
      else
        remote["text"] = item.text;
      if (!item.status.empty())
        remote["status"] = item.status;
      json::Dynamic params = json::Dynamic::object();
      params["item"] = std::move(remote);
      agent_says("item/completed", std::move(params));
    }
  }
  // More text streamed into an agent message.
  void stream(const std::string& item, const std::string& text) {
    json::Dynamic params = json::Dynamic::object();
    params["itemId"] = item;
    params["delta"] = text;
    agent_says("item/agentMessage/delta", std::move(params));
  }
  // The chat starts over live in the state `change` gives a copy of its record, its connection
  // replaced by one that stays connected and answers nothing.
  void restate(const std::function<void(chat::Record&)>& change) {
    // Each call starts from the state the chat is in now, so changes from successive calls add up.
    // A test that loops over cases has to set every field that differs between them, or the
    // previous case leaks into the next.
    chat::Record record = record_like(chat());
    change(record);
    view->hub().insert_live(id, std::move(record));
  }
  // Counts messages already in the conversation whether or not the agent has confirmed them. A
  // sent message is added at once, so tests can check this right after the Return key.
  int user_messages() {
    return static_cast<int>(
        std::count_if(chat().items.begin(), chat().items.end(),
                      [](const agent::Item& item) { return item.kind == "userMessage"; }));
  }
  QString hint() { return find<QLabel>(named("composer-hint"))->accessibleName(); }
  // Files dropped onto the chat view from outside, as the window delivers them.
  void drop(const std::vector<fs::path>& paths) {
    // The mime data lives on the stack and both events are sent synchronously, so it outlasts
    // their handling. The enter event comes first, as Qt orders a real drag, so the view can
    // decide whether it accepts the files.
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& path : paths)
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    data.setUrls(urls);
    QWidget* target = find(named("chat-view"));
    ASSERT_TRUE(target);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    frame();
  }
  // Drags the pointer across the first block of a message, from one offset to another.
  void drag_across(markdown_view::MessageView* message, std::size_t from, std::size_t to) {
    // Offsets count bytes of the block's text as the reader sees it, with markup already removed;
    // u16() turns them into the UTF-16 positions that QTextLine works with.
    const auto& texts = message->current_layout().texts();
    ASSERT_FALSE(texts.empty());
    const markdown_view::TextItem& text = texts.front();
    // The extra pixel puts the pointer just inside the character rather than on the border between
    // two. The height is the middle of the block's first line whatever the offset, so both ends of
    // the drag have to lie on that line.
    const auto at = [&](std::size_t offset) {
      const QTextLine line = text.shaped().lineForTextPosition(text.u16(offset));
      return (text.origin + QPointF(line.cursorToX(text.u16(offset)) + 1, text.line_height / 2.0))
          .toPoint();
    };
    // Mouse events follow Qt's convention: a move reports no button of its own but keeps the left
    // one in the set of held buttons, and the release reports an empty set. Without the held
    // button the move would not count as a drag.
    const auto mouse = [&](QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
      QMouseEvent event(type, point, message->mapToGlobal(point),
                        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(message, &event);
    };
    mouse(QEvent::MouseButtonPress, at(from), Qt::LeftButton);
    mouse(QEvent::MouseMove, at(to), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at(to), Qt::NoButton);
    frame();
  }
  // A picture put on the clipboard and pasted into the composer with the key.
  void paste_picture() {
    // Storing the picture is not finished when this returns. Callers wait until the draft lists an
    // image before they send the message or look for the thumbnail.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    composer()->setFocus();
    QTest::keyClick(composer(), Qt::Key_V, Qt::ControlModifier);
  }
  // A picture file the image importer can read.
  fs::path picture(const std::string& name) {
    // QImage::save picks the file format from the suffix, so `name` needs one that Qt can write,
    // such as ".png".
    const fs::path path = temp.home() / name;
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(QString::fromStdString(path.string()));
    return path;
  }
  // The user message the agent was sent with `turn/start` or `turn/steer`, in order.
  std::vector<std::string> sent_texts() {
    // Texts sent with turn/start come before those sent with turn/steer, whatever the order in
    // time. Only the first input part is read, so attached pictures do not show up here.
    std::vector<std::string> out;
    for (const char* method : {"turn/start", "turn/steer"})
      for (const auto& request : requests(method))
        out.push_back(request["params"]["input"][0]["text"].get<std::string>());
    return out;
  }
  // A draft picture's thumbnail in the composer.
  QString draft_image(const fs::path& picture) {
    // The final "true" marks the thumbnail in the composer's draft. The same picture inside the
    // conversation has a name ending in "false", so the two can be told apart when both are on
    // screen.
    return QStringLiteral("image-%1-%2-true").arg(id).arg(QString::fromStdString(picture.string()));
  }

  // Declared before the window, so these helpers outlive it when the fixture's members are
  // destroyed in reverse order.
  FakeAgents agents;
  AnsweredDialogs answers;
  // Shared, because the view's options and the hub's clock hold the same timers. Real time spent
  // in waits does not move them; only advance() does.
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  // Seconds since the epoch. Fields of an item that hold milliseconds need it multiplied by 1000,
  // as the question test does for `completed_at`.
  std::int64_t now = 1'700'000'000;
  fs::path project;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
  std::uint64_t id = 0;
};

// Whether every pixel of `rect` (in the widget's own coordinates) is in view.
bool in_view(const QWidget* widget, const QRect& rect) {
  // Takes what the widget can paint away from `rect`; if anything is left, that part is clipped or
  // hidden. An empty `rect` leaves nothing and would count as in view, which is why the overload
  // for whole widgets rejects an empty widget itself.
  return QRegion(rect).subtracted(widget->visibleRegion()).isEmpty();
}
bool in_view(const QWidget* widget) {
  return widget && !widget->rect().isEmpty() && in_view(widget, widget->rect());
}

// Pixels of `rect` that stand clearly apart from its commonest colour: what was drawn on it.
int ink(const QImage& picture, const QRect& rect) {
  // Builds a histogram of the colours and takes the most frequent one as the background, so the
  // check works under any theme. A rect outside the picture leaves the histogram empty and gives
  // zero.
  std::map<QRgb, int> counts;
  const QRect inside = rect.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      ++counts[picture.pixel(x, y)];
  if (counts.empty())
    return 0;
  const QColor ground(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->first);
  int out = 0;
  for (const auto& [rgb, count] : counts) {
    const QColor colour(rgb);
    // The differences of the three channels are added up and must exceed 60. On a white ground a
    // pixel of 230, 235, 240 differs by 25 + 20 + 15 = 60 and is not counted; one step darker
    // makes 61 and it is. Faint edges and shadows stay out this way.
    if (std::abs(colour.red() - ground.red()) + std::abs(colour.green() - ground.green()) +
            std::abs(colour.blue() - ground.blue()) >
        60)
      out += count;
  }
  return out;
}

// Follows one turn from the keyboard to the agent and back, then ends it with a steer. The fake's
// turn stays open until that steer arrives, so the running state can be checked at leisure and
// does not depend on timing.
TEST_F(ChatColumn, AMessageTypedAndSentTravelsToTheAgentAndItsAnswerAppears) {
  start();
  ASSERT_TRUE(shown(named("chat-column")));
  EXPECT_TRUE(shown(named("agent-welcome")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("agent-welcome-status"))->text(),
            QStringLiteral("Codex is ready. What should we build?"));
  EXPECT_FALSE(shown(QStringLiteral("agent-status")));
  EXPECT_EQ(hint(), QStringLiteral("↵ send · ⇧↵ new line"));

  type(QStringLiteral("Hi there"));
  // The draft is saved as it is typed, not when it is sent, so the record already holds the text
  // before Return is pressed.
  EXPECT_EQ(chat().saved.session.draft, "Hi there");
  QTest::keyClick(composer(), Qt::Key_Return);
  EXPECT_EQ(composer()->field().text(), "");
  ASSERT_TRUE(wait_for([&] { return requests("turn/start").size() == 1; }));
  EXPECT_EQ(requests("turn/start")[0]["params"]["input"][0]["text"], "Hi there");

  // The turn runs: the strip shows, the message and the streamed answer are rows.
  ASSERT_TRUE(wait_for([&] { return chat().turn_id == "turn-1" && chat().items.size() == 2; }));
  EXPECT_FALSE(shown(named("agent-welcome")));
  EXPECT_TRUE(shown(QStringLiteral("message-user-1")));
  EXPECT_TRUE(shown(QStringLiteral("message-item-1")));
  ASSERT_TRUE(shown(QStringLiteral("agent-status")));
  EXPECT_TRUE(find(QStringLiteral("agent-status"))
                  ->accessibleName()
                  .startsWith(QStringLiteral("Codex agent working")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("agent-working-title"))->text(),
            QStringLiteral("Agent Working"));
  EXPECT_TRUE(frame()->strip()->animating());
  EXPECT_TRUE(shown(QStringLiteral("stop-agent-response")));
  EXPECT_FALSE(shown(QStringLiteral("send-agent-message")));
  EXPECT_EQ(hint(), QStringLiteral("↵ steer · ⇧↵ new line"));

  // A second message steers the turn, which the fake then completes.
  type(QStringLiteral("Finish"));
  QTest::keyClick(composer(), Qt::Key_Return);
  // Return during a running turn sends turn/steer instead of a second turn/start. The strip has to
  // stop its animation as well as hide, or it would go on using timer ticks unseen.
  ASSERT_TRUE(wait_for([&] { return !chat().running; }));
  EXPECT_EQ(requests("turn/steer").size(), 1u);
  EXPECT_FALSE(shown(QStringLiteral("agent-status")));
  EXPECT_FALSE(frame()->strip()->animating());
  EXPECT_TRUE(shown(QStringLiteral("send-agent-message")));
}

// Counts the paints a widget receives.
class Paints final : public QObject {
 public:
  // Installs itself as an event filter on the widget. Qt drops a filter when its object is
  // destroyed, so a counter can be a local variable of the test.
  explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Adds one for a paint and zero for any other event. Returning false passes the event on, so
    // watching a widget does not change how it draws.
    count += event->type() == QEvent::Paint;
    return false;
  }
};

// The strip animates while the agent works, so a repaint of the whole column on each tick would be
// paid for through every long turn. The test counts paints of the badge, the composer box and the
// history side by side.
TEST_F(ChatColumn, TheStripAnimatesWithoutRepaintingTheColumn) {
  start(/*echo=*/false);
  type(QStringLiteral("Work"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return chat().turn_id == "turn-1"; }));
  chat_ui::StatusStrip* strip = frame()->strip();
  ASSERT_TRUE(strip->animating());
  // Lets the paints caused by the start of the turn finish, so the counters attached next see the
  // animation alone.
  QTest::qWait(100);
  Paints badge(strip->badge());
  Paints box(find(named("chat-composer-box")));
  Paints history(find(named("chat-history"))->findChild<QWidget*>());
  const int frames = strip->frames();
  // Only the event loop runs here; no helper is called that would render the view and add paints
  // of its own. Half a second at 24 frames a second makes 12, and the bounds of 3 and 13 leave
  // room for a slow machine but not for a faster timer.
  QTest::qWait(500);
  // About twelve frames at 24 a second, none of which repaints the column around the strip.
  EXPECT_GE(strip->frames() - frames, 3);
  EXPECT_LE(strip->frames() - frames, 13);
  EXPECT_GE(badge.count, 3);
  EXPECT_EQ(box.count, 0);
  EXPECT_EQ(history.count, 0);
}

TEST_F(ChatColumn, ThePickersChangeTheNextTurnsParameters) {
  start();
  EXPECT_EQ(find(QStringLiteral("model-picker"))->accessibleName(),
            QStringLiteral("Model: Model A"));
  EXPECT_EQ(find(QStringLiteral("reasoning-picker"))->accessibleName(),
            QStringLiteral("Reasoning: Medium"));
  EXPECT_TRUE(shown(QStringLiteral("fast-mode")));

  // Model B, then its deepest effort, full access and fast mode off (B has no fast tier).
  click(QStringLiteral("model-picker"));
  ASSERT_TRUE(shown(QStringLiteral("agent-picker")));
  EXPECT_EQ(find(QStringLiteral("agent-option-1"))->accessibleName(), QStringLiteral("Model B"));
  click(QStringLiteral("agent-option-1"));
  EXPECT_FALSE(shown(QStringLiteral("agent-picker")));
  EXPECT_EQ(chat().saved.session.model, "gpt-b");
  // Model B's default effort replaces the medium that was shown for model A. With no service tier
  // in its catalogue entry the fast switch disappears too.
  EXPECT_EQ(find(QStringLiteral("reasoning-picker"))->accessibleName(),
            QStringLiteral("Reasoning: Low"));
  EXPECT_FALSE(shown(QStringLiteral("fast-mode")));

  // Model B supports low and xhigh, so row 1 is xhigh here, whereas model A would have medium in
  // that row.
  click(QStringLiteral("reasoning-picker"));
  EXPECT_EQ(find(QStringLiteral("agent-option-1"))->accessibleName(), QStringLiteral("Extra high"));
  click(QStringLiteral("agent-option-1"));
  click(QStringLiteral("permissions-picker"));
  EXPECT_EQ(find(QStringLiteral("agent-option-2"))->accessibleName(),
            QStringLiteral("Full access"));
  click(QStringLiteral("agent-option-2"));
  EXPECT_EQ(find(QStringLiteral("permissions-picker"))->accessibleName(),
            QStringLiteral("Permissions: Full access"));
  // A press outside the list closes it.
  click(QStringLiteral("model-picker"));
  ASSERT_TRUE(shown(QStringLiteral("agent-picker")));
  // The press goes to the history's first child widget, outside the list. It is a bare press, so
  // the list has to close on the press and not wait for a release.
  QTest::mousePress(find(named("chat-history"))->findChild<QWidget*>(), Qt::LeftButton);
  EXPECT_FALSE(shown(QStringLiteral("agent-picker")));
  // Clicking the open picker's button closes its list.
  click(QStringLiteral("model-picker"));
  click(QStringLiteral("model-picker"));
  EXPECT_FALSE(shown(QStringLiteral("agent-picker")));

  type(QStringLiteral("Go"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return requests("turn/start").size() == 1; }));
  // The choices are checked once more in the request, because labels and the saved session could
  // be right while the turn still went out with old values. Full access also has to turn approvals
  // off.
  const json::Dynamic params = requests("turn/start")[0]["params"];
  EXPECT_EQ(params["model"], "gpt-b");
  EXPECT_EQ(params["effort"], "xhigh");
  EXPECT_EQ(params["approvalPolicy"], "never");
  EXPECT_EQ(params["quorvelPermissions"], "fullAccess");
  EXPECT_EQ(params["quorvelFast"], false);
}

// Fourteen rows do not fit into the card, so the later ones can be reached only by scrolling.
// Clicks go through the window, which makes a row covered by its neighbour or by the card's edge
// fail the test.
TEST_F(ChatColumn, EachOfFourteenModelsIsPickedByAClickOnItsOwnRow) {
  json::Dynamic models = json::Dynamic::array();
  for (int i = 0; i < 14; ++i) {
    json::Dynamic model = json::Dynamic::object();
    model["model"] = fmt::format("m-{}", i);
    model["displayName"] = fmt::format("Model {}", i);
    model["description"] = fmt::format("The model number {} of the catalogue", i);
    model["defaultReasoningEffort"] = "medium";
    model["supportedReasoningEfforts"] = json::Dynamic::array();
    models.push_back(model);
  }
  launch(fmt::format(R"({{"codex": {{"models": {}, "rules": []}}}})", models.dump()));
  // The list closes with each choice, so every round opens it again and looks up the card and its
  // row anew.
  for (int i = 0; i < 14; ++i) {
    click(QStringLiteral("model-picker"));
    auto* card = find(QStringLiteral("agent-picker"));
    ASSERT_TRUE(card && card->isVisibleTo(window.get())) << i;
    EXPECT_LE(card->height(), 358 + 2) << i;
    // Rows follow one another without overlapping.
    for (int k = 0; i == 0 && k + 1 < 14; ++k) {
      QWidget* row = find(QStringLiteral("agent-option-%1").arg(k));
      QWidget* next = find(QStringLiteral("agent-option-%1").arg(k + 1));
      ASSERT_TRUE(row && next);
      EXPECT_GE(next->y(), row->y() + row->height()) << k;
    }
    QWidget* row = find(QStringLiteral("agent-option-%1").arg(i));
    // The row must be wholly in view before the click, because click_at() aims at its centre and
    // would otherwise hit whatever is there instead.
    scroll_until(card->findChild<QScrollArea*>(), [&] { return in_view(row); });
    ASSERT_TRUE(in_view(row)) << i;
    click_at(row);
    EXPECT_EQ(chat().saved.session.model, fmt::format("m-{}", i));
    EXPECT_FALSE(shown(QStringLiteral("agent-picker")));
  }
}

TEST_F(ChatColumn, FastModeTogglesForTheNextTurn) {
  start();
  click(QStringLiteral("fast-mode"));
  EXPECT_TRUE(chat().saved.session.fast);
  EXPECT_EQ(find(QStringLiteral("fast-mode"))->accessibleName(),
            QStringLiteral("Fast mode on (higher usage)"));
  type(QStringLiteral("Go"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return requests("turn/start").size() == 1; }));
  EXPECT_EQ(requests("turn/start")[0]["params"]["quorvelFast"], true);
}

// The scenario leaves out the agent's echo, so nothing confirms the message while the test plays
// with the undo window. The window is measured by the fake timers, so the real time the test takes
// does not count against it.
TEST_F(ChatColumn, EscapeTakesTheSentMessageBackAndTheUndoKeyUndoesTyping) {
  using namespace std::chrono_literals;
  start(/*echo=*/false);
  type(QStringLiteral("Oops"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_EQ(user_messages(), 1);
  EXPECT_EQ(hint(), QStringLiteral("Esc undoes send"));

  // Within the five seconds Escape takes the message back into the composer.
  timers->advance(4900ms);
  frame();
  QTest::keyClick(composer(), Qt::Key_Escape);
  EXPECT_EQ(user_messages(), 0);
  EXPECT_EQ(composer()->field().text(), "Oops");
  EXPECT_EQ(chat().saved.session.draft, "Oops");
  EXPECT_FALSE(chat().saved.session.pending_user_id);

  // Typing runs undo in one step each.
  QTest::keyClicks(composer(), QStringLiteral(" now"));
  EXPECT_EQ(composer()->field().text(), "Oops now");
  // Typing " now" makes two undo steps, the word and the space before it, so the text goes from
  // "Oops now" to "Oops " to "Oops". Undo stops at the text that Escape brought back.
  QTest::keyClick(composer(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(composer()->field().text(), "Oops ");
  QTest::keyClick(composer(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(composer()->field().text(), "Oops");
  EXPECT_EQ(chat().saved.session.draft, "Oops");

  // Past the five seconds Escape is the field's again.
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_EQ(user_messages(), 1);
  // Now 100 ms past the limit. The hint changes and Escape leaves the sent message alone, so the
  // composer stays empty.
  timers->advance(5100ms);
  frame();
  EXPECT_NE(hint(), QStringLiteral("Esc undoes send"));
  QTest::keyClick(composer(), Qt::Key_Escape);
  EXPECT_EQ(user_messages(), 1);
  EXPECT_EQ(composer()->field().text(), "");
}

// Only the message that opened the turn can be taken back. A message sent while it runs is a
// steer; it neither gets an undo window nor closes the one that is open.
TEST_F(ChatColumn, EscapeUndoesOnlyTheFirstMessageAndGivesItsImagesBack) {
  using namespace std::chrono_literals;
  start(/*echo=*/false);
  // A picture pasted into the composer goes with the message.
  paste_picture();
  ASSERT_TRUE(wait_for([&] { return chat().saved.session.draft_images.size() == 1; }));
  // Kept so that the test can check that the very same stored file returns to the draft, not a
  // second copy of it.
  const fs::path pasted = chat().saved.session.draft_images[0];
  type(QStringLiteral("Look at this"));
  QTest::keyClick(composer(), Qt::Key_Return);
  EXPECT_TRUE(chat().saved.session.draft_images.empty());
  EXPECT_FALSE(shown(draft_image(pasted)));

  // A second message while the first is unconfirmed steers, and opens no window of its own.
  type(QStringLiteral("and this"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_EQ(user_messages(), 2);
  EXPECT_EQ(composer()->field().text(), "");

  QTest::keyClick(composer(), Qt::Key_Escape);
  // The assertion also protects the search that follows, which reads the found item without
  // checking that there is one.
  ASSERT_EQ(user_messages(), 1);
  // The steer stays; on a slow run the agent may have answered the first message after it.
  EXPECT_EQ(std::find_if(chat().items.begin(), chat().items.end(),
                         [](const agent::Item& item) { return item.kind == "userMessage"; })
                ->text,
            "and this");
  // The first message returns with its picture, thumbnail and focus, so the user can edit it and
  // send it again at once.
  EXPECT_EQ(composer()->field().text(), "Look at this");
  EXPECT_EQ(chat().saved.session.draft, "Look at this");
  EXPECT_EQ(chat().saved.session.draft_images, std::vector<fs::path>{pasted});
  EXPECT_TRUE(shown(draft_image(pasted)));
  EXPECT_EQ(window->focusWidget(), composer());

  // A steer alone has nothing to take back.
  QTest::keyClick(composer(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(composer(), Qt::Key_Backspace);
  find(draft_image(pasted))
      ->findChild<widgets::Control*>(QStringLiteral("remove-image-0"))
      ->activate();
  frame();
  ASSERT_TRUE(chat().saved.session.draft_images.empty());
  type(QStringLiteral("once more"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_EQ(user_messages(), 2);
  // The count stays at two, because this message went out as a steer too and opened no undo
  // window.
  QTest::keyClick(composer(), Qt::Key_Escape);
  EXPECT_EQ(user_messages(), 2);
  EXPECT_EQ(composer()->field().text(), "");
}

TEST_F(ChatColumn, AKeyPressedRightAfterEnterStartsTheNextDraft) {
  start();
  type(QStringLiteral("Hi there"));
  // No frame runs between the two keys.
  QTest::keyClick(composer(), Qt::Key_Return);
  QTest::keyClicks(composer(), QStringLiteral("x"));
  frame();
  EXPECT_EQ(composer()->field().text(), "x");
  EXPECT_EQ(chat().saved.session.draft, "x");
  ASSERT_TRUE(wait_for([&] { return requests("turn/start").size() == 1; }));
  // Exactly one text reached the agent, and the letter typed afterwards is not part of it.
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"Hi there"});
}

TEST_F(ChatColumn, APastedImageBecomesAnAttachmentChip) {
  start();
  paste_picture();
  ASSERT_TRUE(wait_for([&] { return chat().saved.session.draft_images.size() == 1; }));
  // The clipboard holds pixels and no file, so the app writes one of its own into an "attachments"
  // folder and the draft refers to that.
  const fs::path stored = chat().saved.session.draft_images[0];
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(stored.parent_path().filename(), "attachments");
  EXPECT_TRUE(stored.filename().string().starts_with("image-")) << stored;
  // The mask keeps the nine permission bits and drops special ones. Read and write for the owner
  // alone means that other users of the machine cannot open a pasted picture.
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A paste counts as pending until its file is stored. The count must return to zero, or the chat
  // would go on waiting for a picture it already has.
  EXPECT_EQ(chat().pending_pastes, 0u);
  const QString chip = draft_image(stored);
  ASSERT_TRUE(shown(chip));
  EXPECT_EQ(composer()->field().text(), "");

  // The chip's remove button drops it again.
  auto* remove = find(chip)->findChild<widgets::Control*>(QStringLiteral("remove-image-0"));
  ASSERT_TRUE(remove);
  remove->activate();
  frame();
  EXPECT_TRUE(chat().saved.session.draft_images.empty());
  EXPECT_FALSE(shown(chip));
}

// Twelve thumbnails of 112 pixels with gaps of 8 need 1432 pixels in a row, while the window is
// 1120 wide. They have to wrap, and must not shrink to fit instead.
TEST_F(ChatColumn, ManyDroppedImagesWrapOntoFurtherRowsOfFullSizeThumbnails) {
  start();
  std::vector<fs::path> dropped;
  for (int i = 0; i < 12; ++i)
    dropped.push_back(picture(fmt::format("shot-{}.png", i)));
  drop(dropped);
  // Each is copied into the attachments, in the order dropped.
  ASSERT_TRUE(wait_for([&] { return chat().saved.session.draft_images.size() == 12; }));
  // The draft lists the copies, whose paths differ from the files dropped. The thumbnails are
  // named after the copies, so the test goes on with these.
  const std::vector<fs::path> pictures = chat().saved.session.draft_images;

  frame();
  std::set<int> rows;
  QWidget* previous = nullptr;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    auto* thumb = find<widgets::Control>(draft_image(pictures[i]));
    ASSERT_TRUE(thumb) << i;
    EXPECT_EQ(thumb->size(), QSize(112, 80)) << i;
    EXPECT_EQ(thumb->accessibleName(), QStringLiteral("Preview image %1").arg(i + 1));
    EXPECT_TRUE(in_view(thumb)) << i;
    const QPoint at = thumb->mapTo(window.get(), QPoint(0, 0));
    // The set collects the distinct top edges, which makes its size the number of rows and its
    // last value the top of the lowest row.
    rows.insert(at.y());
    // Each thumbnail is compared with the one before it. In the same row it starts 120 pixels
    // further right, in a new row 88 pixels further down, so both gaps are 8.
    if (previous) {
      const QPoint before = previous->mapTo(window.get(), QPoint(0, 0));
      if (before.y() == at.y())
        EXPECT_EQ(at.x(), before.x() + 112 + 8) << i;
      else
        EXPECT_EQ(at.y(), before.y() + 80 + 8) << i;
    }
    previous = thumb;
  }
  EXPECT_GE(rows.size(), 2u);
  // The field stays below the pictures.
  EXPECT_GT(composer()->mapTo(window.get(), QPoint(0, 0)).y(), *rows.rbegin() + 80);

  // "×" drops its picture without opening the preview.
  auto* remove = find<widgets::Control>(draft_image(pictures[3]))
                     ->findChild<widgets::Control*>(QStringLiteral("remove-image-3"));
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove image 4"));
  click_at(remove);
  EXPECT_EQ(chat().saved.session.draft_images.size(), 11u);
  EXPECT_FALSE(chat().preview);
  EXPECT_FALSE(shown(draft_image(pictures[3])));
}

// A chat can carry several of these marks at once. Archived is shown ahead of done, and done ahead
// of closed; only a chat that is closed and nothing more offers to resume.
TEST_F(ChatColumn, RetiredChatsShowTheirBannerAndNoComposer) {
  start();
  struct Case {
    bool archived, closed, done;
    const char* banner;
    bool resume;
  };
  for (const Case& c : {
           Case{true, false, true, "Archived. This conversation is read-only.", false},
           Case{false, true, true,
                "Done. This conversation is read-only and moves to Archived later.", false},
           Case{false, true, false, "Closed. Resume to continue this conversation.", true},
       }) {
    // All three marks are set in every round, since restate() builds on the state the previous
    // case left. The record is also marked as running, so a missing strip is due to the chat being
    // retired and not to an idle agent.
    restate([&](chat::Record& record) {
      record.saved.archived = c.archived;
      record.saved.closed = c.closed;
      record.saved.done_at = c.done ? std::optional<std::int64_t>(1) : std::nullopt;
      record.running = true;
      // As it comes back from the saved map: never connected.
      record.connection = {};
    });
    const chat_ui::ColumnState state = view->hub().columns().state(id, true);
    EXPECT_EQ(state.banner, c.banner);
    EXPECT_EQ(state.resume, c.resume) << c.banner;
    EXPECT_FALSE(state.strip) << c.banner;
    EXPECT_TRUE(shown(named("retired-banner")));
    // Nothing of a new chat above it: no connection is coming, and no idea can be sent.
    EXPECT_FALSE(shown(named("agent-welcome"))) << c.banner;
    EXPECT_FALSE(shown(named("chat-composer")));
    EXPECT_EQ(shown(QStringLiteral("resume-agent")), c.resume);
    // A read-only chat must refuse dropped files as well, because there is no composer to put them
    // in.
    EXPECT_FALSE(frame()->acceptDrops());
  }
}

// The programs the fake codex was started as, so far.
std::size_t runs(const FakeAgents& agents, std::string_view program) {
  const auto lines = agents.log(program);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("args"); }));
}

// Every start of the agent raises the connection's generation. One step for two activations shows
// that the second was refused, and the number of program runs confirms it from outside.
TEST_F(ChatColumn, ReconnectIsRefusedWhileTheConnectionIsStillStarting) {
  // The first program ends at once; the next one starts but never answers.
  show(R"({"codex": {"start": [{"exit": 1}]}})");
  ASSERT_TRUE(wait_for([&] { return shown(QStringLiteral("reconnect-codex")); }));
  // The script is swapped after the first program has ended, so the reconnect finds one that
  // starts and stays silent. That holds the connection in its starting state for the rest of the
  // test.
  agents.scenario(R"({"codex": {"dialect": "none"}})");
  const std::uint64_t generation = chat().connection.generation;

  // Two quick clicks, the second before the window has drawn the first one's result.
  auto* reconnect = find<widgets::Control>(QStringLiteral("reconnect-codex"));
  ASSERT_TRUE(reconnect);
  // The pointer is used twice with no frame between, so the button cannot be hidden before the
  // second activation. The refusal has to come from the connection's state, not from the button
  // being gone.
  reconnect->activate();
  reconnect->activate();
  EXPECT_EQ(chat().connection.generation, generation + 1);
  frame();
  EXPECT_FALSE(shown(QStringLiteral("reconnect-codex")));
  EXPECT_EQ(find(QStringLiteral("model-picker"))->accessibleName(),
            QStringLiteral("Model: Connecting…"));
  ASSERT_TRUE(wait_for([&] { return runs(agents, "codex") >= 2; }));
  // A second program started by mistake would need a moment to write its log line. Waiting before
  // the exact count gives it the time to show up.
  QTest::qWait(200);
  EXPECT_EQ(runs(agents, "codex"), 2u);
  EXPECT_TRUE(chat().connection.client);
}

// The title, texts and button of the card depend on the request's method and parameters. The main
// text is the command if there is one, else the reason, else a fixed sentence.
TEST_F(ChatColumn, TheRequestCardTellsQuestionsFromApprovals) {
  start();
  struct Case {
    const char* method;
    const char* params;
    const char* title;
    std::optional<std::string> label;
    std::optional<std::string> reason;
    const char* allow;
  };
  for (const Case& c : {
           // With a command the reason gets its own line. With a reason alone it moves up to be
           // the main text and the second line stays empty, so the same words do not appear twice.
           Case{"item/tool/requestUserInput", "{}", "Your agent has a question", std::nullopt,
                std::nullopt, "Continue"},
           Case{"item/commandExecution/requestApproval",
                R"({"command": "rm -r build", "reason": "Clean up", "cwd": "/p"})",
                "Approval needed", "rm -r build", "Clean up", "Allow once"},
           Case{"item/commandExecution/requestApproval", R"({"reason": "Clean up"})",
                "Approval needed", "Clean up", std::nullopt, "Allow once"},
           Case{"item/fileChange/requestApproval", "{}", "Approval needed",
                "Your agent wants to apply the file changes shown above.", std::nullopt,
                "Allow once"},
       }) {
    app::chat::Request request;
    request.method = c.method;
    request.params = json::Dynamic::parse(c.params);
    // The record is running, so the strip would normally show. Its absence therefore proves that
    // the request took its place.
    restate([&](chat::Record& record) {
      record.requests = {request};
      record.running = true;
    });
    const chat_ui::ColumnState state = view->hub().columns().state(id, true);
    ASSERT_TRUE(state.request) << c.method;
    EXPECT_EQ(state.request->title, c.title);
    EXPECT_EQ(state.request->label, c.label) << c.params;
    EXPECT_EQ(state.request->reason, c.reason) << c.params;
    EXPECT_EQ(state.request->allow, c.allow);
    // A pending request takes the strip's place.
    EXPECT_FALSE(state.strip);
    EXPECT_TRUE(shown(named("agent-request")));
  }
}

TEST_F(ChatColumn, ALongCommandScrollsInsideTheRequestCardWithItsButtonsInReach) {
  std::string command;
  // The loop makes 59 lines that each end in a line break, and the last line follows without one:
  // 60 lines with 59 breaks, which the label is checked for further down.
  for (int line = 1; line < 60; ++line)
    command += fmt::format("cp build/part-{}.o out/\n", line);
  command += "rm -rf out/the-last-line-of-sixty";
  json::Dynamic params = json::Dynamic::object();
  params["itemId"] = "c1";
  params["command"] = command;
  params["cwd"] = "/p";
  // The parameters are inserted as finished JSON through a format argument, so their braces and
  // escaped line breaks pass through untouched. The request has id 90, by which the answer is
  // found at the end.
  start(true, fmt::format(R"({{"match": {{"method": "turn/start"}}, "do": [
      {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1", "status": "inProgress"}}}}}}}},
      {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
      {{"send": {{"id": 90, "method": "item/commandExecution/requestApproval", "params": {}}}}}]}},)",
                          params.dump()));
  type(QStringLiteral("Clean up"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return !chat().requests.empty(); }));
  QWidget* card = find(named("agent-request"));
  ASSERT_TRUE(card && card->isVisibleTo(window.get()));
  // The card takes its full height and no more.
  EXPECT_TRUE(wait_for([&] { return card->height() == 280; })) << card->height();
  QLabel* label = nullptr;
  for (QLabel* shown_label : card->findChildren<QLabel*>())
    if (shown_label->text().endsWith(QStringLiteral("the-last-line-of-sixty")))
      label = shown_label;
  ASSERT_TRUE(label);
  ASSERT_EQ(label->text().count(QLatin1Char('\n')), 59);
  // The label keeps room for every line; the card shows part of it at a time.
  const QFontMetrics metrics(label->font());
  EXPECT_GE(label->height(), 60 * metrics.height());
  // The strip of the label that holds its last line, one text height tall at the bottom. It must
  // be out of view at first, or the scrolling afterwards would prove nothing.
  const QRect last(0, label->height() - metrics.height(), label->width(), metrics.height());
  EXPECT_FALSE(in_view(label, last));
  auto* allow = find<widgets::Control>(QStringLiteral("allow-agent"));
  EXPECT_TRUE(in_view(allow));
  EXPECT_TRUE(in_view(find(QStringLiteral("decline-agent"))));
  save_screenshot(window.get(), "long-approval");

  // Scrolled to its end, the card shows and paints the command's last line, and the buttons
  // are still there.
  scroll_until(card->findChild<QScrollArea*>(), [&] { return in_view(label, last); });
  EXPECT_TRUE(in_view(label, last));
  const QImage picture = card->grab().toImage();
  // Being in view is only geometry. Counting pixels that differ from the background shows that the
  // last line was really painted in that place.
  EXPECT_GT(ink(picture, QRect(label->mapTo(card, last.topLeft()), last.size())), 20);
  EXPECT_TRUE(in_view(allow));
  save_screenshot(window.get(), "long-approval-end");

  click_at(allow);
  ASSERT_TRUE(wait_for([&] { return chat().requests.empty(); }));
  // The answer is the message that has id 90 and a result. Other messages may lack an id, so a
  // null stands in for it. The lambda gives an empty string until the answer has been written,
  // which lets the wait below poll it.
  const auto answered = [&] {
    for (const auto& line : agents.received("codex")) {
      const auto message = json::Dynamic::parse(line);
      if (message.value("id", json::Dynamic()) == 90 && message.contains("result"))
        return message["result"].dump();
    }
    return std::string();
  };
  ASSERT_TRUE(wait_for([&] { return !answered().empty(); }));
  EXPECT_EQ(answered(), R"({"decision":"accept"})");
}

// All twelve entries are lines of a single label inside a scroll area of limited height. The label
// must keep its full height, or the last lines would be cut off and not merely scrolled away.
TEST_F(ChatColumn, ALongListOfBackgroundWorkScrollsInItsBox) {
  start();
  restate([](chat::Record& record) {
    for (int i = 0; i < 12; ++i) {
      agent::Item item;
      item.id = fmt::format("shell-{}", i);
      item.kind = "backgroundShell";
      item.status = "running";
      item.text = fmt::format("npm run watch-{}", i);
      record.items.push_back(item);
    }
  });
  frame();
  auto* list = find<QScrollArea>(named("background-tasks"));
  ASSERT_TRUE(list && list->isVisibleTo(window.get()));
  EXPECT_LE(list->height(), 100);
  auto* lines = qobject_cast<QLabel*>(list->widget());
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->text().endsWith(QStringLiteral("Run npm run watch-11")));
  const QFontMetrics metrics(lines->font());
  EXPECT_GE(lines->height(), 12 * metrics.height());
  const QRect last(0, lines->height() - metrics.height(), lines->width(), metrics.height());
  EXPECT_FALSE(in_view(lines, last));
  scroll_until(list, [&] { return in_view(lines, last); });
  EXPECT_TRUE(in_view(lines, last));
}

// A request with questions to choose from gets the question card, and the plain approval card must
// stay away. The two are separate parts of the column's state.
TEST_F(ChatColumn, AQuestionIsAnsweredOnItsCardInTheColumn) {
  start();
  app::chat::Request request;
  request.method = "item/tool/requestUserInput";
  request.params = json::Dynamic::parse(R"({"questions": []})");
  // The record is put in place as it is, without the hub reading an agent message, so the test has
  // to build the question from its JSON itself.
  request.questions.push_back(quorvel::chat::new_question(json::Dynamic::parse(
      R"({"id": "scope", "question": "How big?", "options": [{"label": "Small"},
          {"label": "Large"}]})")));
  restate([&](chat::Record& record) { record.requests = {request}; });
  const chat_ui::ColumnState state = view->hub().columns().state(id, true);
  EXPECT_TRUE(state.question);
  EXPECT_FALSE(state.request);
  ASSERT_TRUE(shown(named("question-card")));
  EXPECT_FALSE(shown(named("agent-request")));
  // The name holds the chat, the question and the option, the last two counted from zero. This is
  // option 1 of question 0, "Large", and the click records index 1 in the set of selected options.
  auto* large = find(QStringLiteral("answer-%1-0-1").arg(id));
  ASSERT_NE(large, nullptr);
  QTest::mouseClick(large, Qt::LeftButton);
  EXPECT_EQ(chat().requests.front().questions[0].selected, (std::set<std::size_t>{1}));
}

// A conversation long enough to scroll: prompts and answers of a few lines.
std::vector<agent::Item> conversation(const std::string& prefix, int count) {
  std::vector<agent::Item> items;
  for (int i = 0; i < count; ++i) {
    agent::Item item;
    item.id = prefix + std::to_string(i);
    item.kind = i % 2 ? "agentMessage" : "userMessage";
    for (int words = 0; words < 12 + i % 4 * 10; ++words)
      item.text += "word ";
    items.push_back(std::move(item));
  }
  return items;
}

// Adds measurements of the virtual list to the fixture. Only rows near the viewport have widgets,
// so positions come either from a row's widget or from the list's own bookkeeping.
struct HistoryList : ChatColumn {
  chat_ui::HistoryView* history() { return frame()->history(); }
  virtual_list::ListState& list() { return history()->list_state(); }
  // The row in view showing `key` and its top in the viewport.
  int top_of(const std::string& key) {
    const auto& rows = history()->rows();
    for (std::size_t row = 0; row < rows.size(); ++row)
      if (rows[row].key == key)
        if (QWidget* widget = history()->list()->row_widget(row))
          return widget->y();
    ADD_FAILURE() << key << " is not in view";
    return 0;
  }
  // The key of the row at the top edge of the viewport, which is what the reader is taken to be
  // reading.
  std::string reading() {
    return std::string(history()->rows()[list().logical_scroll_top().row].key);
  }
  // Zero when the last row ends at the lower edge of the viewport, negative when part of it lies
  // below. With a viewport from 0 to 500 and a last row from 450 to 530 it is -30. The last row
  // must have been laid out, because its bounds are read unchecked.
  double gap_below() {
    const auto last = list().row_bounds(list().row_count() - 1);
    const auto port = list().viewport();
    return (port->top + port->height) - (last->top + last->height);
  }
  // Positive notches scroll up towards earlier messages, negative ones down, at 120 units of wheel
  // angle each.
  void wheel(int notches) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(history()->list()->viewport(), &event);
  }
};

// Covers the two modes of the list. At the end it follows and the last row stays on the lower edge
// as the answer grows; once the reader scrolls up, growth below must not move the row they are
// reading.
TEST_F(HistoryList, FollowsAStreamingAnswerAndKeepsTheReadersPlaceAwayFromTheEnd) {
  start();
  restate([](chat::Record& record) { record.items = conversation("item-", 40); });
  frame();
  ASSERT_TRUE(quorvel::chat::at_history_end(list()));
  const int builds = view->hub().columns().history(id)->builds();
  // The tail is the last row and the streaming answer the one above it, so this is the widget of
  // the message before the answer. Comparing the pointer later shows whether that row was rebuilt.
  QWidget* above = history()->list()->row_widget(list().row_count() - 3);
  ASSERT_NE(above, nullptr);
  for (int delta = 0; delta < 15; ++delta) {
    stream("item-39", "and more of the streamed answer ");
    frame();
    EXPECT_NEAR(gap_below(), 0, 1) << "delta " << delta;
  }
  // One build for each of the 15 pieces of text. More would mean that frames without a change do
  // work too, which would grow costly in long conversations.
  EXPECT_EQ(view->hub().columns().history(id)->builds(), builds + 15);
  // Only the answer's row and the tail were built again.
  EXPECT_EQ(history()->list()->row_widget(list().row_count() - 3), above);
  // Frames in which the chat did not change build nothing.
  frame();
  frame();
  EXPECT_EQ(view->hub().columns().history(id)->builds(), builds + 15);

  wheel(6);
  ASSERT_FALSE(list().following());
  // Remembers the row at the top and its exact position. Both matter, since a list could keep the
  // row but shift it by some pixels.
  const std::string key = reading();
  const int top = top_of(key);
  for (int delta = 0; delta < 10; ++delta) {
    stream("item-39", "words that grow the answer below the reader ");
    frame();
  }
  EXPECT_EQ(top_of(key), top);
  EXPECT_FALSE(quorvel::chat::at_history_end(list()));
}

// Loads an earlier page above the reader. Rows are inserted in front of the one being read, so its
// number changes while its place on the screen must not.
TEST_F(HistoryList, AnEarlierPageArrivesAboveWhileTheReaderKeepsTheirPlace) {
  // The newest page holds the conversation so far and points at older turns.
  std::string newest;
  // Pages list the newest turn first, hence the loop from 19 down to 0. Turn n holds items 2n and
  // 2n + 1, so 20 turns give the 40 items from item-0 to item-39. The comma goes in front of every
  // turn but the first one written.
  for (int turn = 19; turn >= 0; --turn) {
    const auto text = [](int i) {
      std::string words;
      for (int n = 0; n < 12 + i % 4 * 10; ++n)
        words += "word ";
      return json::Dynamic(words).dump();
    };
    newest += fmt::format(
        R"({}{{"id": "turn-{}", "status": "completed", "items": [
          {{"type": "userMessage", "id": "item-{}", "content": [{{"type": "text", "text": {}}}]}},
          {{"type": "agentMessage", "id": "item-{}", "text": {}}}]}})",
        turn == 19 ? "" : ",", turn, 2 * turn, text(2 * turn), 2 * turn + 1, text(2 * turn + 1));
  }
  // The agent's older turns, newest first, and no page before them.
  std::string turns;
  for (int turn = 9; turn >= 0; --turn)
    turns += fmt::format(
        R"({}{{"id": "old-turn-{}", "status": "completed", "items": [
          {{"type": "userMessage", "id": "old-u-{}", "content": [{{"type": "text", "text": "Earlier question {}"}}]}},
          {{"type": "agentMessage", "id": "old-a-{}", "text": "Earlier answer {}"}}]}})",
        turn == 9 ? "" : ",", turn, turn, turn, turn, turn);
  // Two rules for the same method, told apart by the cursor. The request without a cursor gets the
  // newest page and the cursor "c1"; asking with "c1" gets the older turns and no further cursor,
  // which marks the start of the conversation.
  start(true, fmt::format(
                  R"({{"match": {{"method": "thread/turns/list", "params": {{"cursor": null}}}},
                  "do": [{{"send": {{"id": "$id", "result": {{"data": [{}], "nextCursor": "c1"}}}}}}]}},
                  {{"match": {{"method": "thread/turns/list", "params": {{"cursor": "c1"}}}},
                  "do": [{{"send": {{"id": "$id", "result": {{"data": [{}], "nextCursor": null}}}}}}]}},)",
                  newest, turns));
  view->hub().load_agent_history(id);
  ASSERT_TRUE(wait_for([&] { return chat().items.size() == 40 && !chat().starting; }));
  ASSERT_EQ(chat().history_cursor, "c1");
  frame();
  ASSERT_EQ(history()->rows().front().key, "earlier");
  // Following is paused before the jump, so that the next frame does not pull the list back to its
  // end. Row 12 is message-item-11, because the row that loads earlier messages is row 0.
  list().pause_following();
  list().scroll_to({12, 7});
  history()->list()->refresh();
  const std::string key = reading();
  const int top = top_of(key);

  view->execute(app::Command{app::Command::LoadAgentHistory{id}});
  // One page at a time: the load row stays but cannot be pressed while the page is on its way
  // (asked before the event loop can bring the reply in).
  ASSERT_TRUE(chat().starting);
  EXPECT_TRUE(view->hub().columns().state(id, true).history->rows.front()->disabled);
  // Asked again while the first request is under way. The total of two list requests, the opening
  // one and one for "c1", shows that this call sent nothing.
  view->execute(app::Command{app::Command::LoadAgentHistory{id}});
  ASSERT_TRUE(wait_for([&] { return chat().items.size() == 60; }));
  frame();
  EXPECT_EQ(requests("thread/turns/list").size(), 2u);
  EXPECT_EQ(requests("thread/turns/list")[1]["params"]["cursor"], "c1");

  // Oldest first above what was there; the load row is gone with the cursor.
  const auto& rows = history()->rows();
  // Sixty messages and the tail. The ten older turns bring 20 rows and the load row disappears, so
  // message-item-11 moves from row 12 to row 31 and still has to appear at the same height.
  ASSERT_EQ(rows.size(), 61u);
  EXPECT_EQ(rows[0].key, "message-old-u-0");
  EXPECT_EQ(rows[19].key, "message-old-a-9");
  EXPECT_EQ(rows[20].key, "message-item-0");
  EXPECT_EQ(reading(), key);
  EXPECT_EQ(top_of(key), top);
  EXPECT_FALSE(list().following());
}

// Opening a search hit is a single jump. The hub clears its scroll request once it is done, while
// the highlight stays, so the reader can move on without being pulled back.
TEST_F(HistoryList, ARevealedMessageIsScrolledToOnce) {
  start();
  restate([](chat::Record& record) { record.items = conversation("item-", 40); });
  frame();
  ASSERT_TRUE(list().following());
  view->hub().reveal_hit({id, agent::Provider::Codex, "item-6", nullptr},
                         std::make_shared<markdown::SearchQuery>("word"));
  frame();
  EXPECT_FALSE(list().following());
  EXPECT_EQ(list().logical_scroll_top(), (virtual_list::ScrollTop{6, 0}));
  EXPECT_FALSE(view->hub().highlight()->scroll);
  // Its row stands out while it is the revealed one, and only its row.
  const auto& rows = history()->rows();
  // The last row is left out of the loop, as it is the tail and not a message.
  for (std::size_t row = 0; row + 1 < rows.size(); ++row)
    EXPECT_EQ(history()->shown(row).highlight, row == 6) << row;
  // The query's matches are marked in that message alone.
  const auto* revealed =
      history()->findChild<markdown_view::MessageView*>(QStringLiteral("message-item-6-text"));
  const auto* next =
      history()->findChild<markdown_view::MessageView*>(QStringLiteral("message-item-7-text"));
  ASSERT_TRUE(revealed && next);
  // The text of every message contains "word", so the next one would match as well. That it has no
  // match shows that the search is limited to the revealed message.
  EXPECT_TRUE(revealed->first_match());
  EXPECT_FALSE(next->first_match());
  // Scrolled elsewhere, the list is not taken back by later frames.
  stream("item-39", "more");
  wheel(-3);
  const auto moved = list().logical_scroll_top();
  frame();
  EXPECT_EQ(list().logical_scroll_top(), moved);
}

// Typing changes the chat on every key and so rebuilds the tail that holds the card. The widgets
// must survive that, or the field would lose the keyboard in the middle of a word.
TEST_F(HistoryList, TheQuestionCardSitsInTheTailAndKeepsTheKeyboardWhileTyped) {
  start();
  restate([](chat::Record& record) { record.items = conversation("item-", 40); });
  agent_asks(90, "item/tool/requestUserInput", json::Dynamic::parse(R"({"questions": [
      {"id": "scope", "question": "How big?", "options": [{"label": "Small"}, {"label": "Large"}]}]})"));
  frame();
  auto* card = find(named("question-card"));
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->isVisibleTo(window.get()));
  QWidget* tail = history()->list()->row_widget(list().row_count() - 1);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->objectName(), QStringLiteral("tail"));
  EXPECT_TRUE(tail->isAncestorOf(card));
  EXPECT_NEAR(gap_below(), 0, 1);

  auto* field = card->findChild<text_field::FieldWidget*>(QStringLiteral("question-field-0"));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // A frame runs after each word, which gives a rebuild the chance to take the focus away.
  // Checking once at the end could miss a field that lost it and got it back.
  for (const QString& word :
       {QStringLiteral("Medium "), QStringLiteral("but "), QStringLiteral("growing")}) {
    QTest::keyClicks(field, word);
    frame();
    EXPECT_TRUE(field->hasFocus());
  }
  EXPECT_EQ(chat().requests.front().questions[0].custom->text(), "Medium but growing");
  // The same tail widget is still in place, and it still ends at the lower edge although the
  // answer may have made it taller.
  EXPECT_EQ(history()->list()->row_widget(list().row_count() - 1), tail);
  EXPECT_NEAR(gap_below(), 0, 1);

  // Answered elsewhere, the card leaves the tail.
  agent_says("serverRequest/resolved", json::Dynamic::parse(R"({"requestId": 90})"));
  frame();
  EXPECT_FALSE(card->isVisibleTo(window.get()));
}

// Here the question is found in the answer's own text, not in a request from the agent. The card
// then stands inside that message, and the text is split into a part before it and a part after
// it.
TEST_F(HistoryList, AQuestionFoundInAnAnswerIsAnsweredWhereItWasAsked) {
  start();
  std::vector<agent::Item> items = conversation("item-", 4);
  const std::string asked = "Which database?\n\n- Postgres\n- SQLite";
  items.back().text = "Ready.\n\n" + asked + "\n\nThen I start.";
  items.back().completed_at = now * 1000;
  restate([&](chat::Record& record) { record.items = items; });
  // The finished answer ends with a question: it becomes the chat's pending question.
  view->hub().sync_message_question(id);
  ASSERT_EQ(chat().requests.size(), 1u);
  frame();
  QWidget* answer = find(QStringLiteral("message-item-3"));
  ASSERT_NE(answer, nullptr);
  auto* card = find(named("question-card"));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(answer->isAncestorOf(card));
  EXPECT_TRUE(card->isVisibleTo(window.get()));
  auto* before = find<markdown_view::MessageView>(QStringLiteral("message-item-3-before-text"));
  auto* after = find<markdown_view::MessageView>(QStringLiteral("message-item-3-after-text"));
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  // The card sits in a wrapper, and positions are relative to the parent. The wrapper's position
  // is therefore compared with the two texts, not the card's own.
  EXPECT_LT(before->y(), card->parentWidget()->y());
  EXPECT_GT(after->y(), card->parentWidget()->y());

  // Answered, the question leaves the answer whole again.
  QTest::mouseClick(find(QStringLiteral("answer-%1-0-0").arg(id)), Qt::LeftButton);
  frame();
  click(QStringLiteral("submit-answer"));
  ASSERT_TRUE(chat().requests.empty());
  frame();
  EXPECT_FALSE(shown(named("question-card")));
  // The single text widget is back in place of the two parts, so the message reads as the agent
  // wrote it.
  EXPECT_NE(find(QStringLiteral("message-item-3-text")), nullptr);
}

// The question sits between 30 earlier messages and a plan of 40 steps, so showing the end of the
// conversation would hide it. Opening the chat from the board or from the chat list must lead to
// the question and put the keyboard in its answer field.
TEST_F(HistoryList, OpeningAChatThatAsksRevealsTheQuestionAndItsAnswerField) {
  // The agent asks between a line of text and a long plan, so that the question is out of view
  // at the end of the conversation.
  std::string plan;
  for (int step = 1; step <= 40; ++step)
    plan += fmt::format("Step {} of the plan comes after the choice.\n\n", step);
  const std::string reply = "Ready.\n\nWhich database?\n\n- Postgres\n- SQLite\n\n" + plan;
  json::Dynamic item = json::Dynamic::object();
  item["type"] = "agentMessage";
  item["id"] = "ask";
  item["text"] = reply;
  launch(fmt::format(R"({{"codex": {{"rules": [{{"match": {{"method": "turn/start"}}, "do": [
      {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1", "status": "inProgress"}}}}}}}},
      {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
      {{"send": {{"method": "item/completed", "params": {{"item": {}}}}}}},
      {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-1", "status": "completed"}}}}}}}}]}}]}}}})",
                     item.dump()));
  arrive(conversation("item-", 30));
  type(QStringLiteral("Which one?"));
  QTest::keyClick(composer(), Qt::Key_Return);
  // The method name tells a question found in the answer's text from one the agent sent as a
  // request. The turn has to be over as well, since the question is looked for in the finished
  // answer.
  ASSERT_TRUE(wait_for([&] {
    return !chat().running && !chat().requests.empty() &&
           chat().requests.front().method == "quorvel/messageQuestion";
  }));
  frame();
  // Returns the number of rows when the key is missing, so the caller can tell by comparing with
  // the size.
  const auto row_of = [&](const std::string& key) {
    const auto rows = history()->rows();
    for (std::size_t row = 0; row < rows.size(); ++row)
      if (rows[row].key == key)
        return row;
    return rows.size();
  };
  const std::size_t asking = row_of("message-ask");
  ASSERT_LT(asking, history()->rows().size());

  // Goes through the board page and clicks the card as a user would. The first lane has to hold
  // the chat's card, as it is waiting for an answer.
  const auto from_board = [&] {
    view->execute(
        app::Command::OpenWorkspacePage{view->workspaces().workspace().id, app::PageKind::Board});
    frame();
    auto* card = find<board::Card>(QStringLiteral("board-card-%1").arg(id));
    ASSERT_TRUE(card && card->isVisibleTo(window.get()));
    ASSERT_TRUE(find(QStringLiteral("board-lane-0"))->isAncestorOf(card));
    click_at(card);
  };
  const auto from_chat_list = [&] { view->execute(app::Command{app::Command::OpenChat{id}}); };
  // Both ways run through the same steps. The list is first scrolled away and another chat brought
  // to the front, so neither the position nor the focus can be left over from the round before.
  for (const auto& [way, open] :
       {std::pair<const char*, std::function<void()>>{"board", from_board},
        std::pair<const char*, std::function<void()>>{"chat list", from_chat_list}}) {
    // The reader was elsewhere, then in another chat with the keyboard.
    wheel(40);
    list().pause_following();
    view->workspaces().layout().add(layout::ViewKind::Agent);
    view->hub().sync_agents();
    view->render();
    ASSERT_NE(view->active_tab()->id, id);
    open();
    text_field::FieldWidget* field = nullptr;
    ASSERT_TRUE(wait_for([&] {
      field = find<text_field::FieldWidget>(QStringLiteral("question-field-0"));
      return field && field->hasFocus();
    })) << way;
    EXPECT_FALSE(view->hub().workspace_page()) << way;
    EXPECT_TRUE(find(QStringLiteral("message-ask"))->isAncestorOf(field)) << way;
    EXPECT_EQ(list().logical_scroll_top(), (virtual_list::ScrollTop{asking, 0})) << way;
    EXPECT_FALSE(list().following()) << way;
    EXPECT_FALSE(field->visibleRegion().isEmpty()) << way;
    // Later frames leave the reader there.
    frame();
    frame();
    EXPECT_EQ(list().logical_scroll_top(), (virtual_list::ScrollTop{asking, 0})) << way;
    EXPECT_TRUE(field->hasFocus()) << way;
  }
}

// The welcome and the agent's controls belong to the tail row, so they scroll with the
// conversation. The two exclude each other: opening the controls removes the welcome.
TEST_F(HistoryList, TheWelcomeAndTheAgentControlsStandInTheHistorysLastRow) {
  start();
  const auto in_tail = [&](const QString& name) {
    QWidget* tail = history()->list()->row_widget(list().row_count() - 1);
    QWidget* widget = find(name);
    return tail && widget && tail->objectName() == QStringLiteral("tail") &&
           tail->isAncestorOf(widget) && widget->isVisibleTo(window.get());
  };
  EXPECT_TRUE(in_tail(named("agent-welcome")));

  // With the agent's controls out, they take the welcome's place.
  restate([](chat::Record& record) { record.saved.session.terminal = "77"; });
  view->hub().toggle_agent_controls(id);
  frame();
  EXPECT_FALSE(shown(named("agent-welcome")));
  EXPECT_TRUE(in_tail(named("agent-controls-card")));
}

// Closing a tab must free everything the chat owned. A weak pointer to the text model and a
// QPointer to the column watch this without keeping either alive; anything still holding on to
// them shows up as a pointer that is not empty.
TEST_F(ChatColumn, AClosedChatTakesItsColumnAndComposerWithIt) {
  start();
  type(QStringLiteral("draft"));
  std::weak_ptr<text_field::TextField> model = composer()->model();
  QPointer<chat_ui::ColumnView> column = frame();
  // Another chat takes the pane; the first one's tab is closed.
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t other = view->active_tab()->id;
  view->hub().sync_agents();
  frame();
  const std::uint64_t pane = view->workspaces().layout().root.panes().front()->id;
  view->execute(app::Command{app::Command::ClosePaneTab{pane, id}});
  ASSERT_FALSE(view->hub().chats().contains(id));
  view->notify();
  // The waits let the event loop carry out work that was queued, such as the deletion of widgets,
  // and the render between them drops the column of the chat that is gone.
  QTest::qWait(20);
  view->render();
  QTest::qWait(20);
  EXPECT_FALSE(column);
  EXPECT_FALSE(view->hub().columns().column(id));
  EXPECT_TRUE(model.expired());
  EXPECT_TRUE(view->hub().columns().column(other));
}

// Opening a chat is a request for the keyboard, whether the tab is new, in the background or
// already in front. A rename in progress is the exception, as it has its own text field.
TEST_F(ChatColumn, OpeningTheChatGivesTheComposerTheKeyboard) {
  start();
  // A new agent tab from its key binding: the keyboard is in its composer once the column is
  // built.
  const std::uint64_t first = id;
  view->on_action(shortcuts::Action::NewAgent);
  ASSERT_NE(view->active_tab()->id, first);
  id = view->active_tab()->id;
  ASSERT_TRUE(wait_for([&] { return composer() && composer()->hasFocus(); }));
  // The keys go to whichever widget has the focus and not to the composer by name, so the draft
  // shows where a user's typing would really land.
  QTest::keyClicks(window->focusWidget(), QStringLiteral("typed"));
  EXPECT_EQ(chat().saved.session.draft, "typed");
  // Points the helpers back at the first chat, so composer() below means that chat's field.
  id = first;
  view->execute(app::Command{app::Command::OpenChat{id}});
  ASSERT_TRUE(wait_for([&] { return composer()->hasFocus(); }));

  view->setFocus();
  ASSERT_FALSE(composer()->hasFocus());
  view->execute(app::Command{app::Command::OpenChat{id}});
  ASSERT_TRUE(wait_for([&] { return composer()->hasFocus(); }));
  // A rename begun meanwhile keeps the keyboard.
  view->setFocus();
  view->workspaces().start_rename(id, false);
  // The rename must really be open before the chat is opened again, or the check that the composer
  // stays without focus would have no cause.
  ASSERT_TRUE(view->workspaces().rename());
  view->execute(app::Command{app::Command::OpenChat{id}});
  QTest::qWait(20);
  frame();
  EXPECT_FALSE(composer()->hasFocus());
  view->workspaces().finish_rename(false);
}

// Being an orchestrator outranks the provider: the chat is still a Claude chat at the third check
// but shows the orchestrator icon. Chat 900 exists only as a saved record and gets its icon from
// there; 901 was not added, so the codex icon is the fallback.
TEST_F(ChatColumn, AgentIconsFollowTheRecord) {
  start();
  EXPECT_EQ(app::chat::agent_icon(view->hub(), id), icons::Icon::codex);
  restate([](chat::Record& record) { record.saved.provider = agent::Provider::Claude; });
  EXPECT_EQ(app::chat::agent_icon(view->hub(), id), icons::Icon::claude);
  restate([](chat::Record& record) { record.saved.orchestrator.emplace(); });
  EXPECT_EQ(app::chat::agent_icon(view->hub(), id), icons::Icon::orchestrator);
  agent::SavedChat grok;
  grok.provider = agent::Provider::Cursor;
  view->hub().insert_saved(900, grok);
  EXPECT_EQ(app::chat::agent_icon(view->hub(), 900), icons::Icon::grok);
  EXPECT_EQ(app::chat::agent_icon(view->hub(), 901), icons::Icon::codex);
}

// The agent offers a next step as a JSON object in a fenced "quorvel-next" block at the end of its
// answer. The composer shows the prompt in its empty field, and Tab turns it into a real draft.
TEST_F(ChatColumn, TheSuggestedNextStepIsPaintedAndTabTakesIt) {
  // The answer ends with a suggestion block and the turn finishes.
  start(true, R"({"match": {"method": "turn/start"}, "do": [
      {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
      {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
      {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-1",
        "clientId": "$/params/clientUserMessageId", "content": [{"type": "text", "text": "Go"}]}}}},
      {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "item-1", "text": ""}}}},
      {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "item-1",
        "text": "Done.\n\n```quorvel-next\n{\"prompt\": \"Run the tests\"}\n```\n"}}}},
      {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]},)");
  EXPECT_EQ(composer()->field().placeholder(), "Ask Codex to build, fix, or explain…");
  // The picture is taken with the focus already in the field, so that a difference found later
  // comes from the text shown and not from the focus.
  composer()->setFocus();
  const QImage before = composer()->grab().toImage();
  type(QStringLiteral("Go"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return !chat().running && chat().items.size() == 2; }));
  frame();
  ASSERT_EQ(composer()->field().suggestion(), std::optional<std::string>("Run the tests"));
  EXPECT_EQ(hint(), QStringLiteral("Tab to use · Esc to dismiss"));
  // What the empty field shows changed from the placeholder to the suggestion.
  EXPECT_NE(composer()->grab().toImage(), before);

  QTest::keyClick(composer(), Qt::Key_Tab);
  EXPECT_EQ(composer()->field().text(), "Run the tests");
  EXPECT_EQ(chat().saved.session.draft, "Run the tests");
  // The answer's id is stored along with taking the suggestion. That is what keeps it from
  // returning when the field is emptied again, whereas a later answer with another id can still
  // offer one.
  EXPECT_EQ(chat().saved.session.dismissed_suggestion, "item-1");
  // Taken once, it is not offered again for that answer.
  QTest::keyClick(composer(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(composer(), Qt::Key_Backspace);
  frame();
  EXPECT_FALSE(composer()->field().suggestion());
  EXPECT_NE(hint(), QStringLiteral("Tab to use · Esc to dismiss"));
}

// The menu has a fixed height and more rows than fit, so the test checks that all rows exist, that
// the last can be reached and that choosing it fills the composer.
TEST_F(ChatColumn, TheSkillMenuScrollsAndARowIsChosenByAClick) {
  start();
  type(QStringLiteral("/"));
  auto* menu = find(named("chat-skills"));
  ASSERT_TRUE(menu && menu->isVisible());
  std::vector<QString> labels;
  for (auto* label : menu->findChildren<QLabel*>())
    labels.push_back(label->text());
  EXPECT_EQ(labels, std::vector<QString>{QStringLiteral("Fennow skills")});
  auto* list = find<QScrollArea>(named("chat-skill-list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->height(), 200);
  for (std::size_t skill = 0; skill < orchestration::SKILLS.size(); ++skill)
    EXPECT_TRUE(find(QStringLiteral("chat-skill-%1").arg(skill))) << skill;

  // The last row is below the fold until the list is scrolled.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QWidget* last = find(QStringLiteral("chat-skill-9"));
  const QPoint centre = last->mapTo(list->viewport(), last->rect().center());
  // QTest sends the click below straight to the row, which would work even for a row out of sight.
  // Checking the row's centre against the viewport first is what proves that a user could reach
  // it.
  ASSERT_TRUE(list->viewport()->rect().contains(centre));
  QTest::mouseClick(last, Qt::LeftButton);
  // The choice becomes a slash, the skill's id and a space, so the user can go on typing the
  // arguments. The space also ends the query, and with it the menu.
  const std::string chosen = "/" + std::string(orchestration::SKILLS[9].id) + " ";
  EXPECT_EQ(composer()->field().text(), chosen);
  EXPECT_EQ(chat().saved.session.draft, chosen);
  frame();
  EXPECT_FALSE(shown(named("chat-skills")));

  // A press outside closes it as Escape does; a new query opens it again.
  QTest::keyClick(composer(), Qt::Key_A, Qt::ControlModifier);
  type(QStringLiteral("/fw"));
  ASSERT_TRUE(shown(named("chat-skills")));
  QTest::mousePress(find(named("chat-history"))->findChild<QWidget*>(), Qt::LeftButton);
  EXPECT_FALSE(shown(named("chat-skills")));
  // The press closed the menu for the query "/fw". One more letter makes it "/fw-", a different
  // query, so the menu may open again.
  type(QStringLiteral("-"));
  EXPECT_TRUE(shown(named("chat-skills")));
}

// The skill is set to run with another agent than the one the new chat started with. Enter first
// switches the provider and keeps the text in the composer; the message goes out once the new
// agent can take it, without a second key press.
TEST_F(ChatColumn, ASkillCommandInANewChatWaitsForTheSkillsAgentAndGoesThere) {
  start();
  write_file(project / ".claude/skills/fw-build/SKILL.md", "Build it.\n");
  view->preferences().skill_agents["fw-build"].provider = agent::Provider::Claude;
  type(QStringLiteral("/fw-build add a login page"));
  QTest::keyClick(composer(), Qt::Key_Return);
  EXPECT_EQ(chat().saved.provider, agent::Provider::Claude);
  EXPECT_EQ(composer()->field().text(), "/fw-build add a login page");
  EXPECT_EQ(composer()->field().placeholder(), "Ask Claude to build, fix, or explain…");
  // requests() reads what the codex program received, so an empty list here and at the end shows
  // that the first agent did not get the message, neither before nor after the switch.
  EXPECT_TRUE(requests("turn/start").empty());
  // Once Claude can take it, the message goes out from the composer.
  ASSERT_TRUE(wait_for([&] { return user_messages() == 1; }));
  EXPECT_EQ(composer()->field().text(), "");
  ASSERT_TRUE(wait_for([&] {
    for (const auto& line : agents.received("claude"))
      if (line.find("/fw-build add a login page") != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_TRUE(requests("turn/start").empty());
}

// Three ways of inserting something into a draft, each of which must keep what was typed, save the
// new draft and undo in one step back to "keep me".
TEST_F(ChatColumn, KeepMeSurvivesDroppedFilesAddFilesAndQuote) {
  start();
  // An answer to quote from.
  type(QStringLiteral("Go"));
  QTest::keyClick(composer(), Qt::Key_Return);
  // Waits for the answer's text too, since its item is created empty and there would be nothing to
  // select for the quote.
  ASSERT_TRUE(wait_for([&] { return chat().items.size() == 2 && !chat().items[1].text.empty(); }));
  type(QStringLiteral("keep me"));

  // Dropped: the picture is copied in as a draft image, the other path quoted at the caret.
  const fs::path shot = picture("shot.png");
  const fs::path notes = temp.home() / "my notes.txt";
  write_file(notes, "n");
  drop({shot, notes});
  const std::string quoted = fmt::format("'{}'", notes.string());
  // The path is put in quotes because of the blank in its name, and gets a space on either side.
  // The picture does not appear in the text; it is copied and listed as an image.
  EXPECT_EQ(composer()->field().text(), "keep me " + quoted + " ");
  EXPECT_EQ(chat().saved.session.draft, composer()->field().text());
  EXPECT_EQ(window->focusWidget(), composer());
  ASSERT_TRUE(wait_for([&] { return chat().saved.session.draft_images.size() == 1; }));
  const fs::path copied = chat().saved.session.draft_images[0];
  EXPECT_EQ(copied.parent_path().filename(), "attachments");
  EXPECT_NE(copied, shot);
  // The insertion undoes in one step.
  QTest::keyClick(composer(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(composer()->field().text(), "keep me");
  EXPECT_EQ(chat().saved.session.draft, "keep me");

  // "Add files…" puts its paths at the selection: here the word "me".
  QTest::keyClick(composer(), Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(composer(), Qt::Key_Left, Qt::ShiftModifier);
  // The fake file dialog hands out queued answers, so the reply has to be in place before the
  // button is pressed.
  answers.files->queued.push_back({notes});
  click(QStringLiteral("attach-files"));
  ASSERT_TRUE(wait_for([&] { return composer()->field().text() != "keep me"; }));
  EXPECT_EQ(composer()->field().text(), "keep  " + quoted + " ");
  QTest::keyClick(composer(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(composer()->field().text(), "keep me");

  // Quote sets the selected words apart below what was typed.
  QTest::keyClick(composer(), Qt::Key_End);
  auto* answer = find<markdown_view::MessageView>(QStringLiteral("message-item-1-text"));
  ASSERT_TRUE(answer);
  // Offsets 0 to 5 cover "Hello" in the text as shown, where the asterisks around the second word
  // are gone.
  drag_across(answer, 0, 5);
  // The selection bar floats over the window.
  auto* quote = window->findChild<QWidget*>(QStringLiteral("message-item-1-quote"));
  ASSERT_TRUE(quote);
  QTest::mouseClick(quote, Qt::LeftButton);
  frame();
  EXPECT_EQ(composer()->field().text(), "keep me\n\n> Hello\n\n");
  EXPECT_EQ(chat().saved.session.draft, composer()->field().text());
  EXPECT_EQ(window->focusWidget(), composer());
  QTest::keyClick(composer(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(composer()->field().text(), "keep me");
}

// Calls the column's quote and look-up entry points directly, which leaves out the selection with
// the mouse and allows text that is awkward to select.
TEST_F(ChatColumn, QuoteAndLookUpTakeAMessagesSelection) {
  start();
  // The outer white space is trimmed and the Windows line break counts as one break, so two lines
  // remain and each gets its "> ". In an empty field nothing has to be set apart above, so the
  // blank line comes only after the block.
  view->hub().columns().quote(id, "  a\r\nb \n");
  // The field sets a block apart with a blank line.
  EXPECT_EQ(composer()->field().text(), "> a\n> b\n\n");
  EXPECT_EQ(chat().saved.session.draft, "> a\n> b\n\n");
  EXPECT_EQ(window->focusWidget(), composer());
  // White space alone quotes nothing.
  view->hub().columns().quote(id, " \n ");
  EXPECT_EQ(composer()->field().text(), "> a\n> b\n\n");

  // A phrase is no identifier: the panel opens for it without a code search.
  auto& owner = frame()->history()->selection_owner();
  view->hub().columns().look_up(id, "two words");
  ASSERT_TRUE(owner.lookup());
  EXPECT_EQ(owner.lookup()->word, "two words");
  EXPECT_FALSE(owner.lookup()->loading);

  // An identifier is searched in the chat's project with the code index, and its places follow.
  fs::create_symlink(fs::path(QUORVEL_FIXTURES) / "mivok", agents.folder() / "bin" / "mivok");
  const fs::path reply = temp.home() / "reply.json";
  std::ofstream(reply) << R"({"groups": [{"path": "map.rs", "symbol": {"name": "HashMap"},
                               "hits": [{"line": 3}]}]})";
  ::setenv("FAKE_MIVOK_LOG", (temp.home() / "mivok.log").c_str(), 1);
  ::setenv("FAKE_MIVOK_REPLY", reply.c_str(), 1);
  view->hub().columns().look_up(id, "HashMap");
  ASSERT_TRUE(owner.lookup());
  // The panel opens at once in its loading state and the places follow when the program has
  // answered. The wait checks that the panel is still there before it reads it.
  EXPECT_TRUE(owner.lookup()->loading);
  ASSERT_TRUE(wait_for([&] { return owner.lookup() && !owner.lookup()->loading; }));
  ASSERT_EQ(owner.lookup()->places.size(), 1u);
  // The reply names a path relative to the project, and the place has to come out as a full path
  // below the project folder.
  EXPECT_EQ(owner.lookup()->places[0].path, project / "map.rs");
  ::unsetenv("FAKE_MIVOK_LOG");
  ::unsetenv("FAKE_MIVOK_REPLY");
}

// The open preview is part of the chat's record as well as a widget, so both are checked after
// each way of closing it. A preview left in the record would open again with the next frame.
TEST_F(ChatColumn, AHistoryPictureOpensItsPreviewAndEscapeOrAClickClosesIt) {
  start();
  const fs::path picture = temp.home() / "shot.png";
  QImage(40, 30, QImage::Format_RGB32).save(QString::fromStdString(picture.string()));
  agent::Item sent;
  sent.id = "u-pic";
  sent.kind = "userMessage";
  sent.text = "Look at this";
  sent.images = {picture};
  restate([&](chat::Record& record) { record.items.push_back(sent); });
  view->notify();
  const QString thumbnail =
      QStringLiteral("image-%1-%2-false").arg(id).arg(QString::fromStdString(picture.string()));
  click(thumbnail);
  EXPECT_EQ(chat().preview, picture);
  ASSERT_TRUE(shown(QStringLiteral("chat-image-preview")));
  QTest::keyClick(find(QStringLiteral("chat-image-preview")), Qt::Key_Escape);
  EXPECT_FALSE(chat().preview);
  EXPECT_FALSE(shown(QStringLiteral("chat-image-preview")));

  click(thumbnail);
  ASSERT_TRUE(shown(QStringLiteral("chat-image-preview")));
  QTest::mouseClick(find(QStringLiteral("chat-image-preview")), Qt::LeftButton);
  EXPECT_FALSE(chat().preview);
  EXPECT_FALSE(shown(QStringLiteral("chat-image-preview")));
}

// The pure rules of the column, case by case.
TEST_F(HistoryList, TheUsersMessageAndTheAgentsQuestionAreBroughtIntoViewAStreamedAnswerIsNot) {
  // The agent answers for a while and then asks.
  start(true, R"({"match": {"method": "turn/start"}, "do": [
      {"send": {"id": "$id", "result": {"turn": {"id": "turn-1"}}}},
      {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
      {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "answer", "text": ""}}}},
      {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "answer", "delta": "Looking. "}}},
      {"sleep_ms": 1000},
      {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "answer", "delta": "Still looking."}}},
      {"sleep_ms": 1000},
      {"send": {"id": 90, "method": "item/tool/requestUserInput", "params": {"questions": [
        {"id": "env", "question": "Which environment?", "options": [{"label": "Staging"}, {"label": "Production"}]}]}}}]},)");
  arrive(conversation("item-", 40));
  frame();
  const auto answer = [&] {
    const auto found = std::find_if(chat().items.begin(), chat().items.end(),
                                    [](const agent::Item& item) { return item.id == "answer"; });
    return found == chat().items.end() ? std::string() : found->text;
  };
  const auto row_in_view = [&](const std::string& key) {
    const auto& rows = history()->rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& each) { return each.key == key; });
    if (row == rows.end())
      return false;
    // Allows one pixel either way, since positions are fractions and may be rounded. A row that
    // has no bounds yet does not count as in view.
    const auto bounds = list().row_bounds(row - rows.begin());
    const auto port = list().viewport();
    return bounds && port && bounds->top >= port->top - 1 &&
           bounds->top + bounds->height <= port->top + port->height + 1;
  };

  // Reading earlier messages, the user sends one: it shows at the end.
  wheel(6);
  ASSERT_FALSE(quorvel::chat::at_history_end(list()));
  type(QStringLiteral("Deploy it"));
  QTest::keyClick(composer(), Qt::Key_Return);
  // The agent sends no echo here, so the message keeps the local id that it was given on sending,
  // and its row is found by that.
  ASSERT_TRUE(chat().saved.session.pending_user_id);
  const std::string sent = "message-" + *chat().saved.session.pending_user_id;
  frame();
  EXPECT_TRUE(quorvel::chat::at_history_end(list()));
  EXPECT_TRUE(row_in_view(sent));

  // Back among the earlier messages, the streamed answer leaves the reader where they are.
  ASSERT_TRUE(wait_for([&] { return answer() == "Looking. "; }));
  wheel(6);
  ASSERT_FALSE(quorvel::chat::at_history_end(list()));
  // Taken between the two pieces of text, while the reader is away from the end. Both the row and
  // its height on the screen must be the same after the second piece.
  const std::string key = reading();
  const int top = top_of(key);
  ASSERT_TRUE(wait_for([&] { return answer() == "Looking. Still looking."; }));
  frame();
  EXPECT_EQ(reading(), key);
  EXPECT_EQ(top_of(key), top);
  EXPECT_FALSE(quorvel::chat::at_history_end(list()));

  // The question waits for the user: its card is brought into view.
  ASSERT_TRUE(wait_for([&] { return !chat().requests.empty(); }));
  frame();
  EXPECT_TRUE(quorvel::chat::at_history_end(list()));
  auto* card = find(named("question-card"));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisibleTo(window.get()));
  EXPECT_TRUE(row_in_view("tail"));
}

// Whether the column shows `text` among its notices.
bool shows_notice(chat_ui::ColumnView* column, QWidget* window, const QString& text) {
  const auto labels = column->findChildren<QLabel*>();
  return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
    return label->text() == text && label->isVisibleTo(window);
  });
}

// The rule applies once, so the first thread/start gets a reply without an id and the second is
// handled normally. After the failure the message leaves the conversation and returns to the
// composer, where Return alone sends it again.
TEST_F(ChatColumn, AConversationTheAgentDidNotStartGivesTheMessageBackToSendAgain) {
  // The first thread comes back without its id; the next one starts.
  start(true, R"({"match": {"method": "thread/start"}, "once": true, "do": [
      {"send": {"id": "$id", "result": {"thread": {}}}}]},)");
  type(QStringLiteral("Hi there"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return !chat().running; }));
  EXPECT_TRUE(shows_notice(frame(), window.get(),
                           QStringLiteral("The agent returned no conversation ID.")));
  EXPECT_EQ(composer()->field().text(), "Hi there");
  EXPECT_EQ(user_messages(), 0);
  EXPECT_TRUE(requests("turn/start").empty());

  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return requests("turn/start").size() == 1; }));
  // The second attempt has to ask for a new thread, because the first never produced one that a
  // turn could be started in.
  EXPECT_EQ(requests("thread/start").size(), 2u);
  EXPECT_EQ(requests("turn/start")[0]["params"]["input"][0]["text"], "Hi there");
  EXPECT_EQ(composer()->field().text(), "");
}

// A draft the chat cannot take now stays in the composer, and the chat says why.
TEST_F(ChatColumn, EnterOnADraftTheChatCannotTakeSaysWhy) {
  start();
  type(QStringLiteral("Hi there"));
  const std::vector<std::pair<std::string, QString>> cases = {
      {"blocked",
       QStringLiteral("Choose an option in the agent\u2019s controls, then send again.")},
      {"exited",
       QStringLiteral(
           "The agent stopped. Restart it in the agent\u2019s controls, then send again.")},
      {"updating", QStringLiteral("The agent is not ready for a message yet. Your draft is kept.")},
  };
  for (const auto& [state, notice] : cases) {
    // What the agent's driver reports of its terminal.
    restate([&](chat::Record& record) { record.native_state = state; });
    // The draft is typed again only if restarting the chat emptied the field, so each state is
    // tested with the same text and never with it doubled.
    if (composer()->field().text().empty())
      type(QStringLiteral("Hi there"));
    QTest::keyClick(composer(), Qt::Key_Return);
    EXPECT_TRUE(shows_notice(frame(), window.get(), notice)) << state;
    EXPECT_EQ(composer()->field().text(), "Hi there");
  }
  EXPECT_EQ(user_messages(), 0);
  EXPECT_TRUE(requests("turn/start").empty());
  // Neither a thread nor a turn was requested in any of the states, so the draft was held back
  // before anything went to the agent.
  EXPECT_TRUE(requests("thread/start").empty());
}

// Closing a tab with a running turn first tries to stop the turn. When the agent refuses, the tab
// stays open and shows the agent's reason, even though the turn then ends by itself.
TEST_F(ChatColumn, ATabClosedWhileItsTurnRunsStaysWhenTheTurnCannotBeStopped) {
  // The agent refuses the interrupt and finishes the turn on its own.
  start(true, R"({"match": {"method": "turn/interrupt"}, "do": [
      {"send": {"id": "$id", "error": {"code": -32000, "message": "The turn cannot be stopped now."}}},
      {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]},)");
  type(QStringLiteral("Work"));
  QTest::keyClick(composer(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return chat().turn_id == "turn-1"; }));

  // The command the tab's Delete runs.
  const std::uint64_t pane = view->workspaces().layout().pane_of(id)->id;
  view->execute(app::Command{app::Command::ClosePaneTab{pane, id}});
  // Ends on either outcome. The check for the chat comes first because chat() may not be asked for
  // one that is gone; the next line then decides which outcome it was.
  ASSERT_TRUE(wait_for([&] { return !view->hub().chats().contains(id) || !chat().running; }));
  ASSERT_TRUE(view->hub().chats().contains(id));
  EXPECT_TRUE(view->workspaces().layout().contains(id));
  EXPECT_TRUE(
      shows_notice(frame(), window.get(), QStringLiteral("The turn cannot be stopped now.")));
  EXPECT_TRUE(requests("turn/interrupt").size() == 1);
}

// Calls the functions that produce the column's texts directly, with values on both sides of each
// limit.
TEST(ChatColumnRules, HintsLabelsAndSummaries) {
  using app::chat::composer_hint;
  // A suggestion counts only while the field is empty, where it comes ahead of a replacement. With
  // text in the field it is passed over and the running turn decides the hint.
  EXPECT_EQ(composer_hint({.text = "", .suggestion = true, .replacement = "word"}),
            "Tab to use · Esc to dismiss");
  EXPECT_EQ(composer_hint({.text = "x", .suggestion = true, .running = true}),
            "↵ steer · ⇧↵ new line");
  // Replacements longer than 32 characters are cut and get an ellipsis: 33 letters are shortened,
  // exactly 32 are shown whole.
  EXPECT_EQ(composer_hint({.text = "x", .replacement = std::string(33, 'a')}),
            "Tab replaces with " + std::string(32, 'a') + "…");
  EXPECT_EQ(composer_hint({.text = "x", .replacement = std::string(32, 'a')}),
            "Tab replaces with " + std::string(32, 'a'));
  // Undoing a send is offered only for an empty composer. An attached image already makes a new
  // draft, which taking the old message back would disturb.
  EXPECT_EQ(composer_hint({.text = "", .undo_open = true}), "Esc undoes send");
  EXPECT_EQ(composer_hint({.text = "", .images = 1, .undo_open = true}), "↵ send · ⇧↵ new line");

  // One value has a label of its own and the empty one falls back to the name of the setting.
  // Others get a capital first letter by Unicode rules, which is why the single letter "ß" becomes
  // two.
  EXPECT_EQ(app::chat::effort_label("xhigh"), "Extra high");
  EXPECT_EQ(app::chat::effort_label(""), "Reasoning");
  EXPECT_EQ(app::chat::effort_label("medium"), "Medium");
  EXPECT_EQ(app::chat::effort_label("ßig"), "SSig");

  auto item = [](const char* kind, const char* status) {
    agent::Item out;
    out.kind = kind;
    out.status = status;
    return out;
  };
  // Entries that are not running are left out, so the second background task is not counted. The
  // two kinds are counted apart, each with its own singular and plural, and with nothing running
  // the text is empty.
  EXPECT_EQ(app::chat::background_summary(
                {item("backgroundShell", "running"), item("backgroundShell", "running"),
                 item("backgroundTask", "running"), item("backgroundTask", "completed")}),
            "2 shells running · 1 background task running");
  EXPECT_EQ(app::chat::background_summary({item("backgroundShell", "running")}), "1 shell running");
  EXPECT_EQ(app::chat::background_summary({item("backgroundShell", "done")}), "");

  // The day changes at 5, 12 and 17 o'clock, and the hours before 5 still belong to the evening.
  // Only the first word of the name is used; a blank name drops the comma along with it.
  EXPECT_EQ(app::chat::greeting(4, "Ada Lovelace"), "Good evening, Ada");
  EXPECT_EQ(app::chat::greeting(5, "  "), "Good morning");
  EXPECT_EQ(app::chat::greeting(12, "Ada"), "Good afternoon, Ada");
  EXPECT_EQ(app::chat::greeting(17, ""), "Good evening");

  EXPECT_EQ(app::chat::permission_rows(agent::Provider::Cursor).size(), 5u);
  EXPECT_EQ(app::chat::permission_rows(agent::Provider::Claude)[5].label, "Bypass permissions");
}

// One loop lasts 2400 ms and the phase runs from 0 up to 1 within it. At 3000 ms one loop is over
// and 600 of 2400 have passed, which gives 0.25.
TEST(ChatColumnRules, TheLoopsRepeatEveryTwoPointFourSeconds) {
  EXPECT_DOUBLE_EQ(chat_ui::loop_phase(0), 0);
  EXPECT_DOUBLE_EQ(chat_ui::loop_phase(1200), 0.5);
  EXPECT_DOUBLE_EQ(chat_ui::loop_phase(2400 + 600), 0.25);
  // The glow is strongest halfway through the loop. The first bar goes the other way: fully opaque
  // at the start and down to 0.18 at the middle.
  EXPECT_DOUBLE_EQ(chat_ui::glow_amount(0.5), 1);
  EXPECT_NEAR(chat_ui::pulse_top(0.25), 7 - 0.75, 1e-9);
  EXPECT_NEAR(chat_ui::bar_opacity(0, 0), 1, 1e-9);
  EXPECT_NEAR(chat_ui::bar_opacity(0.5, 0), 0.18, 1e-9);
}

}  // namespace
}  // namespace quorvel::testing

/*
 * Drives a real main window in tests over a data folder that the test fills first. A test writes
 * settings and workspace files, then calls `open`, which builds the window on fake timers and a
 * fake clock and wraps the chat sessions so that staged statuses win over real ones. `click` and
 * `key` send input and then settle, so the caller can check the widgets at once. `saved` closes
 * the loop by flushing the store and loading the workspace back from the same folder.
 */
#include "app/workspaces/stage.h"

#include <QMouseEvent>
#include <QTest>

#include "json/writer.h"
#include "layout/saved_layout.h"
#include "support/temp_home.h"

namespace quorvel::testing {

void WorkspaceView::write_settings(std::string_view json) {
  write_file(data() / "settings.json", json);
}

void WorkspaceView::write_workspace(const Prepared& p) {
  json::Writer out(json::Style::Pretty);
  out.begin_object();
  out.member("info", p.info);
  out.member("inactive", p.stored);
  out.member("layout", p.layout);
  out.member("agents", p.chats);
  out.member("project", p.project);
  out.member("terminals", p.terminals);
  out.end_object();
  Result<std::string> text = std::move(out).text();
  // A failed assertion leaves only this function; the calling test goes on unless it checks for
  // the fatal failure itself.
  ASSERT_TRUE(text) << text.error().text();
  write_file(data() / "workspace.json", *text);
}

app::Quorvel& WorkspaceView::open(int width, int height) {
  window = std::make_unique<QMainWindow>();
  window->resize(width, height);
  app::Quorvel::Environment environment{timers, [this] { return now; }};
  environment.first_run = false;
  environment.dialogs = answers.dialogs();
  // The wrapper keeps a reference to `log`, so what a test stages there after `open` still takes
  // effect.
  environment.sessions = [this](app::chat::Sessions& real, app::Quorvel& root) {
    return std::make_unique<StagedSessions>(real, root, log);
  };
  view = new app::Quorvel(window.get(), std::move(environment));
  // The window owns the view from here on, so resetting `window` in `TearDown` frees both.
  window->setCentralWidget(view);
  window->show();
  settle();
  return *view;
}

void WorkspaceView::settle() {
  // Handling one event can post others, so a few rounds let such chains run out.
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    // Widgets let go with deleteLater go now, as they would in a running event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

workspace::Workspace WorkspaceView::saved() {
  // Pending events may still change the workspace, so they run before the flush.
  settle();
  view->store()->flush();
  Result<workspace::Workspace> loaded = workspace::Workspace::load(data());
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
  return loaded ? std::move(*loaded) : workspace::Workspace{};
}

QWidget* WorkspaceView::find_id(const char* name, std::uint64_t number) const {
  // `find_id("tab", 7)` looks for the object name `tab-7`.
  return find(QString::fromLatin1(name) + QLatin1Char('-') + QString::number(number));
}

void WorkspaceView::click(QWidget* widget, Qt::KeyboardModifiers modifiers) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
  settle();
}

void WorkspaceView::key(QWidget* widget, Qt::Key key, const QString& text,
                        Qt::KeyboardModifiers modifiers) {
  // The press goes straight to the widget, focused or not, and no release follows it.
  ASSERT_NE(widget, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  settle();
}

layout::Tab agent_tab(std::uint64_t id) {
  return {id, layout::ViewKind::Agent, "", "", layout::WorkspaceMode::Chat};
}

layout::Tab terminal_tab(std::uint64_t id) {
  return {id, layout::ViewKind::Terminal, "", "", layout::WorkspaceMode::Terminal};
}

agent::SavedChat chat_record(agent::Provider provider, std::string name) {
  agent::SavedChat chat;
  chat.provider = provider;
  chat.name = std::move(name);
  return chat;
}

}  // namespace quorvel::testing

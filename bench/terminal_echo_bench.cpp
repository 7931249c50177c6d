// Typing latency: from a key press in a terminal view to the painted frame that shows the echoed
// character, through this build's fw and an interactive bash (readline echoes each key). The view
// runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the daemon it starts
// lives in a temporary runtime folder and is stopped at the end.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "core/install.h"
#include "ui/terminal/main_loop.h"
#include "ui/terminal/terminal_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the paints of the view that show `wanted` characters 'a' on its screen.
class PaintWatch final : public QObject {
 public:
  // The constructor only stores the view, which must outlive the watch. The caller installs the
  // filter itself.
  PaintWatch(quorvel::terminal::TerminalView* view) : view_(view) {}
  std::size_t wanted = 0;
  bool shown = false;

 protected:
  // The filter runs before the view handles its paint event, so it reads the screen that this
  // paint is about to draw. Once `shown` is true the screen is no longer read, until the caller
  // resets the flag. Returning false lets the event go on to the view; true would swallow the
  // paint.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !shown) {
      const std::string screen = view_->session().engine().read_screen();
      shown = static_cast<std::size_t>(std::count(screen.begin(), screen.end(), 'a')) >= wanted;
    }
    return false;
  }

 private:
  quorvel::terminal::TerminalView* view_;
};

std::size_t count_a(quorvel::terminal::TerminalView* view) {
  const std::string screen = view->session().engine().read_screen();
  return static_cast<std::size_t>(std::count(screen.begin(), screen.end(), 'a'));
}

// The condition is tested before the deadline, so one that already holds returns true without
// handling an event. Between tests the event loop runs for up to 5 ms, which lets terminal output
// arrive and be painted while waiting.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// sendEvent delivers at once, past the event queue, so the view has handled the press when this
// returns. It takes no ownership, which is why both events can live on the stack.
void key(QWidget* view, Qt::Key code, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QApplication::sendEvent(view, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
  QApplication::sendEvent(view, &release);
}

// Stops the daemon this run started and removes its folder, on every way out.
struct Cleanup {
  fs::path root;
  ~Cleanup() {
    std::ifstream lock(root / "run/fw/quorvel.lock");
    pid_t pid = 0;
    // A missing file or one without a number leaves nothing to signal. The test for a positive pid
    // matters because kill with 0 or a negative number would reach whole process groups.
    if (lock >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      // Signal 0 only asks whether the process still exists. The wait ends after 200 × 10 ms,
      // about two seconds, and the folder is then removed either way.
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char home[] = "/tmp/quorvel-bench-XXXXXX";
  if (!::mkdtemp(home))
    return 1;
  const fs::path root(home);
  // Declared before the application and the window, so it is destroyed after them, and also on the
  // early returns below. Moving it further down would remove the folder while they still live.
  const Cleanup cleanup{root};
  for (const char* folder : {"data", "cache", "state", "config", "run"})
    fs::create_directories(root / folder);
  // The runtime folder is for its owner alone, as the XDG rules ask; create_directories alone
  // would leave its mode to the umask.
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("HOME", home, 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  quorvel::core::install::replace_for_testing(fs::path(QUORVEL_BUILD_DIR) / "bin" / "fw");

  QApplication app(argc, argv);
  const int samples = argc > 1 ? std::atoi(argv[1]) : 300;
  int status = 0;
  {
    // The window lives in this inner block so that it and its view are gone before the application
    // object, with one more pass of events after them.
    QWidget window;
    window.resize(820, 520);
    auto created = quorvel::terminal::open_session(quorvel::core::Config::defaults(), std::nullopt,
                                                   root, quorvel::theme::Theme::Dark);
    if (!created) {
      std::fprintf(stderr, "%s\n", created.error().text().c_str());
      return 1;
    }
    // The window is the parent and deletes the view, so the raw pointer is never deleted here.
    auto* view = new quorvel::terminal::TerminalView(std::move(*created), &window);
    view->setGeometry(0, 0, 820, 520);
    window.show();
    view->setFocus();
    // exec puts bash in the place of the first shell. Without start-up files and with a fixed PS1,
    // the prompt is the same on each machine and holds the `$` looked for below.
    view->session().run("exec env PS1='$ ' bash --norc --noprofile -i");
    // bash's prompt, after the typed command's line.
    const auto prompt = [&] {
      const std::string screen = view->session().engine().read_screen();
      const auto line = screen.find('\n');
      // The search starts after the first line break because the typed command has a `$` of its
      // own in PS1, which would otherwise count as the prompt.
      return line != std::string::npos && screen.find('$', line) != std::string::npos;
    };
    if (!wait_for(prompt, std::chrono::seconds(20))) {
      std::fprintf(stderr, "no shell prompt:\n%s\n",
                   view->session().engine().read_screen().c_str());
      return 1;
    }
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    wait_for([&] { return Clock::now() > settled; }, std::chrono::seconds(1));

    PaintWatch watch(view);
    view->installEventFilter(&watch);
    std::vector<double> latencies;
    // The first 20 rounds warm up and are not recorded, and each 40th round clears the line
    // instead. With 300 samples asked, 320 rounds less 20 and less 8 clearing rounds leave 292
    // figures.
    for (int i = 0; i < samples + 20; ++i) {
      if (i % 40 == 39) {
        // A fresh line now and then, outside the measurement.
        key(view, Qt::Key_U, QStringLiteral("\x15"), Qt::ControlModifier);
        wait_for([&] { return count_a(view) == 0; }, std::chrono::seconds(5));
        continue;
      }
      // The target is relative to what the screen holds now: with 12 on it, the paint must show
      // 13. It has to be set before the key is sent, or the echo could be counted in it.
      watch.wanted = count_a(view) + 1;
      watch.shown = false;
      const auto start = Clock::now();
      key(view, Qt::Key_A, QStringLiteral("a"));
      while (!watch.shown) {
        // Waiting for events sleeps until something arrives, so the latency is not rounded up to a
        // polling interval.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (Clock::now() - start > std::chrono::seconds(5)) {
          std::fprintf(stderr, "no echo\n");
          return 1;
        }
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (i >= 20)
        latencies.push_back(ms);
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the sorted value at the rank rounded down: with 292 figures, the median is index 145
    // and p90 is index 261.
    const auto at = [&](double q) {
      return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    std::printf("key press to painted echo through fw and bash (%zu samples, %s)\n",
                latencies.size(), qPrintable(QGuiApplication::platformName()));
    std::printf("  median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", at(0.5), at(0.9),
                at(0.99), latencies.back());
    // The exit status tells a median under 10 ms (0) from a slower one (2); a run that could not
    // measure returns 1.
    status = at(0.5) < 10.0 ? 0 : 2;
  }
  QCoreApplication::processEvents();
  return status;
}

#include "app/main/launch.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "agent/antigravity/status.h"
#include "app/quorvel.h"
#include "base/atomic_file.h"
#include "environment/environment.h"
#include "instance/instance.h"
#include "ui/assets/fonts.h"
#include "ui/instance/blank.h"
#include "ui/shortcuts/key_map.h"
#include "workspace/folder.h"

namespace quorvel {

namespace {

QWidget* open_main_window() {
  // Not deleted on close: the root view's quit handler runs after the window closed, and the
  // window goes only once that handler ran, whichever way the application ends.
  auto* window = new QMainWindow();
  window->setObjectName(QStringLiteral("main-window"));
  window->setWindowTitle(QStringLiteral("Quorvel"));
  window->setMinimumSize(720, 480);
  window->resize(1120, 760);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect bounds(QPoint(), QSize(1120, 760));
    bounds.moveCenter(screen->geometry().center());
    window->move(bounds.topLeft());
  }
  auto* root = new app::Quorvel(window);
  window->setCentralWidget(root);
  // Connected after the view's own quit handler, so it runs second.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window,
                   &QObject::deleteLater);
  shortcuts::install(window, [root = QPointer<app::Quorvel>(root)](shortcuts::Action action) {
    if (root)
      root->on_action(action);
  });
  window->show();
  window->activateWindow();
  window->raise();
  return window;
}

// Runs `then` once the window has shown its first frame.
void after_first_frame(QWidget* window, std::function<void()> then) {
  struct Watch final : QObject {
    Watch(QObject* parent, std::function<void()> then) : QObject(parent), run(std::move(then)) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Expose && run) {
        // The frame is painted while the expose is handled; what follows it runs next.
        QTimer::singleShot(0, this, [this, then = std::exchange(run, nullptr)] {
          then();
          deleteLater();
        });
      }
      return false;
    }
    std::function<void()> run;
  };
  QWindow* handle = window->windowHandle();
  if (!handle) {
    QTimer::singleShot(0, std::move(then));
    return;
  }
  handle->installEventFilter(new Watch(handle, std::move(then)));
}

}  // namespace

QWidget* launch(bool already_open) {
  assets::register_fonts();
  QApplication::setQuitOnLastWindowClosed(true);
  QWidget* window = nullptr;
  if (already_open) {
    window = instance::open_already_open_window();
    shortcuts::install(window);
  } else {
    window = open_main_window();
    if (window == nullptr)
      qFatal("could not open the Quorvel window");
  }
  // Building a menu bar loads Qt's image plugins, and no frame shows it (outside macOS it is
  // never shown at all): it comes after the first frame.
  after_first_frame(window, [] { shortcuts::application_menu(); });
  return window;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--antigravity-status") {
    return agent::antigravity::publish_status() ? 0 : 1;
  }
  environment::init();
  // Children that are started without an environment of their own get the merged path too.
  ::setenv("PATH", environment::PATH().c_str(), 1);

  bool already_open = false;
  std::optional<instance::LockFile> lock;
  if (auto folder = workspace::folder()) {
    if (auto claimed = instance::claim(*folder)) {
      if (*claimed) {
        lock = std::move(*claimed);
        // With the lock held no other instance writes here.
        remove_stale_temporaries(*folder);
      } else {
        already_open = true;
      }
    }
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  launch(already_open);
  QApplication::exec();
  return 0;
}

}  // namespace quorvel

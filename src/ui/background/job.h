#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "base/gate.h"

namespace quorvel::background {

namespace detail {

// Finished jobs post to the application through this gate, which closes as the application's
// destructor begins (its post routines run before it lets go of itself). Never destroyed: pool
// threads still pass it while the process exits.
inline Gate& delivery() {
  static auto& gate = *[] {
    auto* made = new Gate;
    qAddPostRoutine([] { delivery().close(); });
    return made;
  }();
  return gate;
}

}  // namespace detail

// Hands `continuation` to the main thread, where it runs unless `owner` is gone by then or the
// application is going away: the delivery of work that runs on threads of its own. Any thread.
inline void deliver(QPointer<QObject> owner, std::function<void()> continuation) {
  // The guard is checked on the main thread only.
  detail::delivery().run([&] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner, continuation = std::move(continuation)] {
          if (owner)
            continuation();
        },
        Qt::QueuedConnection);
  });
}

// Runs `work` on the background pool and hands its result to `done` on the main thread, unless
// `owner` is gone by then or the application is going away. The pool is Qt's global one, whose
// jobs the application's destructor waits for, so none runs into the process's exit. Main thread.
template <typename Work, typename Done>
void run_job(QObject* owner, Work work, Done done) {
  QPointer<QObject> guard(owner);
  detail::delivery();
  QThreadPool::globalInstance()->start(
      [guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        deliver(guard, [done = std::make_shared<Done>(std::move(done)), result] {
          (*done)(std::move(*result));
        });
      });
}

}  // namespace quorvel::background

#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace quorvel::background {

// Runs `work` on the background pool and hands its result to `done` on the main thread, unless
// `owner` is gone by then. Main thread.
template <typename Work, typename Done>
void run_job(QObject* owner, Work work, Done done) {
  QPointer<QObject> guard(owner);
  QThreadPool::globalInstance()->start(
      [guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        // qApp outlives every view; the guard is checked on the main thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result]() mutable {
              if (guard)
                done(std::move(*result));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace quorvel::background

/*
 * Runs a session's steps on the Qt event loop. Queued and delayed steps are bound to the context
 * object, so destroying it drops those still waiting.
 */
#include "ui/terminal/main_loop.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace quorvel::terminal {

MainLoop::MainLoop() : context_(std::make_unique<QObject>()), timer_(new QTimer(context_.get())) {
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] {
    // The member is emptied before the call, because the step may itself call set_timer and store
    // its successor.
    if (step_)
      std::exchange(step_, {})();
  });
}

MainLoop::~MainLoop() = default;

void MainLoop::post(std::function<void()> step) {
  QMetaObject::invokeMethod(context_.get(), std::move(step), Qt::QueuedConnection);
}

void MainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> step) {
  QTimer::singleShot(delay, context_.get(), std::move(step));
}

void MainLoop::set_timer(std::chrono::milliseconds delay, std::function<void()> step) {
  // There is one timer slot: a new step replaces the waiting one, and an empty step stops the
  // timer.
  step_ = std::move(step);
  if (step_)
    timer_->start(delay);
  else
    timer_->stop();
}

Result<std::shared_ptr<Session>> open_session(core::Config config,
                                              std::optional<std::string> address,
                                              std::filesystem::path cwd, theme::Theme theme) {
  return Session::create(std::move(config), std::move(address), std::move(cwd), theme,
                         std::make_unique<MainLoop>());
}

}  // namespace quorvel::terminal

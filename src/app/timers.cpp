#include "app/timers.h"

#include <QTimer>

namespace quorvel::app {

namespace {

class TimerTask final : public Task {
 public:
  TimerTask(std::chrono::milliseconds delay, std::function<void()> step) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, [step = std::move(step)] { step(); });
    timer_->start(delay);
  }
  // A step often drops its own handle (a save clears `pending_save`), so the timer may be in
  // the middle of its signal: disconnecting is safe there, deleting it is not.
  ~TimerTask() override {
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class EventLoopTimers final : public Timers {
 public:
  std::unique_ptr<Task> after(std::chrono::milliseconds delay,
                              std::function<void()> step) override {
    return std::make_unique<TimerTask>(delay, std::move(step));
  }
};

}  // namespace

std::shared_ptr<Timers> event_loop_timers() {
  static const auto timers = std::make_shared<EventLoopTimers>();
  return timers;
}

}  // namespace quorvel::app

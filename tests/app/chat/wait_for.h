#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QTest>

namespace quorvel::testing {

// Runs the event loop until `ready` holds, for at most ten seconds.
inline bool wait_for(const std::function<bool()>& ready) {
  QElapsedTimer clock;
  clock.start();
  while (!ready() && clock.elapsed() < 10'000)
    QTest::qWait(5);
  return ready();
}

}  // namespace quorvel::testing

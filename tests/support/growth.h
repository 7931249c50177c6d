#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <limits>

namespace quorvel::testing {

// How much more thread CPU time `work` takes on `make(factor * n)` than on `make(n)`: about 4 when
// the work is linear, 16 when it is quadratic (with the factor of 4). The two sizes take turns and
// each counts its best run, so neither a busy machine, a cold cache nor a sanitizer build decides
// the figure.
template <typename Make, typename Work>
double growth(Make&& make, Work&& work, std::size_t n, int runs = 5, std::size_t factor = 4) {
  const auto small = make(n);
  const auto large = make(factor * n);
  const auto time = [&](const auto& input) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    work(input);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
  };
  double best_small = std::numeric_limits<double>::max();
  double best_large = std::numeric_limits<double>::max();
  for (int i = 0; i < runs; ++i) {
    best_small = std::min(best_small, time(small));
    best_large = std::min(best_large, time(large));
  }
  return best_large / std::max(best_small, 1e-6);
}

}  // namespace quorvel::testing

#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <limits>

namespace quorvel::testing {

// How much more thread CPU time `work` takes on `make(4 * n)` than on `make(n)`: about 4 when the
// work is linear, 16 when it is quadratic. Each size counts its best of a few runs, so neither a
// busy machine nor a sanitizer build decides the figure.
template <typename Make, typename Work>
double growth(Make&& make, Work&& work, std::size_t n, int runs = 3) {
  const auto best = [&](std::size_t size) {
    const auto input = make(size);
    double least = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
      timespec a{}, b{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      work(input);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      least = std::min(least, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9);
    }
    return std::max(least, 1e-6);
  };
  return best(4 * n) / best(n);
}

}  // namespace quorvel::testing

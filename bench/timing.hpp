// Timing helpers shared by the benchmarks: the best time of repeated runs and the growth
// exponent fitted to times over input sizes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tessarovine::bench {

// Best time of one run, in seconds, repeating until `budget` seconds have been spent (at least
// three runs).
template <typename Run>
double best_seconds(Run&& run, double budget = 0.3) {
  double best = 1e300;
  double spent = 0;
  for (int runs = 0; runs < 3 || spent < budget; ++runs) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    spent += s;
  }
  return best;
}

// The k of time ~ size^k by least squares over the logarithms (linear growth is 1).
inline double growth_exponent(const std::vector<double>& sizes, const std::vector<double>& times) {
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    mx += std::log(sizes[i]);
    my += std::log(times[i]);
  }
  mx /= static_cast<double>(sizes.size());
  my /= static_cast<double>(sizes.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sxy += (std::log(sizes[i]) - mx) * (std::log(times[i]) - my);
    sxx += (std::log(sizes[i]) - mx) * (std::log(sizes[i]) - mx);
  }
  return sxy / sxx;
}

}  // namespace tessarovine::bench

// Two ways of doing the same work, timed call by call in turns (the first
// of each pair alternates), so a slow moment of the machine falls on both
// alike. Reports each side's median call time and the median over the
// pairs of the yardstick's time over ours: above 1 means ours is faster.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double MedianOf(std::vector<double>& values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

template <class Ours, class Yardstick>
void RunPairedCalls(benchmark::State& state, Ours&& ours, Yardstick&& yardstick) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> oursTimes, yardstickTimes, ratios;
  oursTimes.reserve(4096);
  yardstickTimes.reserve(4096);
  ratios.reserve(4096);
  bool oursFirst = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (oursFirst) ours(); else yardstick();
    const auto middle = Clock::now();
    if (oursFirst) yardstick(); else ours();
    const auto end = Clock::now();
    const double first = std::chrono::duration<double, std::micro>(middle - start).count();
    const double second = std::chrono::duration<double, std::micro>(end - middle).count();
    oursTimes.push_back(oursFirst ? first : second);
    yardstickTimes.push_back(oursFirst ? second : first);
    if (first > 0 && second > 0) ratios.push_back(oursFirst ? second / first : first / second);
    oursFirst = !oursFirst;
  }
  const double oursMedian = MedianOf(oursTimes);
  const double yardstickMedian = MedianOf(yardstickTimes);
  state.counters["ours_us"] = oursMedian;
  state.counters["yardstick_us"] = yardstickMedian;
  state.counters["speed_ratio"] = MedianOf(ratios);
}

}  // namespace bench

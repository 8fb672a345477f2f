// The block sums of shifted logarithms against a brute-force twin that
// shifts every infection's count one by one.
#include "sampler/shifted_log_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace epifit {
namespace {

struct Buckets {
  std::vector<int> count, closing;

  int level_at(int g) const {
    int level = 0;
    for (int q = 0; q < g; ++q) level += count[q] - closing[q];
    return level;
  }
  // No count of infectives below 0 anywhere.
  bool valid() const {
    int level = 0;
    for (std::size_t g = 0; g < count.size(); ++g) {
      if (level < 0) return false;
      level += count[g] - closing[g];
    }
    return level >= 0;
  }
  // A shift by -1 needs a count of at least 1 at every infection of the run.
  bool can_lower(int lo, int hi) const {
    int level = level_at(lo);
    for (int g = lo; g < hi; ++g) {
      if (count[g] > 0 && level < 1) return false;
      level += count[g] - closing[g];
    }
    return true;
  }
  // The twin: every infection of the run, its count moved by `change`.
  void shift(int lo, int hi, int change, double* dlog, int* dzeros) const {
    auto log0 = [](int n) { return n == 0 ? 0.0 : std::log(static_cast<double>(n)); };
    *dlog = 0;
    *dzeros = 0;
    int level = level_at(lo);
    for (int g = lo; g < hi; ++g) {
      for (int k = 0; k < count[g]; ++k) {
        const int I = level + k;
        *dlog += log0(I + change) - log0(I);
        *dzeros += static_cast<int>(I + change == 0) - static_cast<int>(I == 0);
      }
      level += count[g] - closing[g];
    }
  }
};

// Outbreaks whose counts of infectives climb into the hundreds (where the
// blocks' sums are read) and fall back to 0 and 1 (where they step bucket by
// bucket), under thousands of changes of one count.
TEST(ShiftedLogSums, AgreesWithShiftingEveryCountThroughChangesOfTheCounts) {
  std::mt19937 gen(11);
  const int D = 1500;
  Buckets b;
  for (int g = 0; g < D; ++g) {
    // Up for the first half, then down, with one bucket in 50 empty of both.
    const bool rising = g < D / 2;
    b.count.push_back(g % 50 == 7 ? 0 : static_cast<int>(gen() % (rising ? 3 : 2)));
    b.closing.push_back(g % 50 == 7 ? 0 : static_cast<int>(gen() % (rising ? 2 : 3)));
  }
  while (!b.valid()) b.closing[gen() % D] = 0;
  int total = 0;
  for (int n : b.count) total += n;
  // Counts of infectives never exceed the number of infections.
  const int most = total + 100;
  ShiftedLogSums sums(most);
  sums.assign(b.count, b.closing);
  int checked = 0, with_zeros = 0;
  for (int step = 0; step < 3000; ++step) {
    const int g = static_cast<int>(gen() % D);
    const int change = gen() % 2 == 0 ? 1 : -1;
    if (b.count[g] + change >= 0 && total + change <= most) {
      b.count[g] += change;
      if (b.valid()) {
        sums.add(g, change);
        total += change;
      } else {
        b.count[g] -= change;
      }
    }
    for (int q = 0; q < 3; ++q) {
      int lo = static_cast<int>(gen() % D), hi = static_cast<int>(gen() % (D + 1));
      if (lo > hi) std::swap(lo, hi);
      const int shift = gen() % 2 == 0 ? 1 : -1;
      if (shift < 0 && !b.can_lower(lo, hi)) continue;
      double want_log, got_log = 0;
      int want_zeros, got_zeros = 0;
      b.shift(lo, hi, shift, &want_log, &want_zeros);
      const ShiftedLogSums::Passed passed =
          sums.shift(lo, hi, b.level_at(lo), shift, &got_log, &got_zeros);
      ASSERT_EQ(passed.level, b.level_at(hi)) << "step " << step;
      int infections = 0;
      for (int g = lo; g < hi; ++g) infections += b.count[g];
      ASSERT_EQ(passed.infections, infections) << "step " << step;
      ASSERT_NEAR(got_log, want_log, 1e-11 * (1 + std::fabs(want_log))) << "step " << step;
      ASSERT_EQ(got_zeros, want_zeros) << "step " << step;
      ++checked;
      with_zeros += want_zeros != 0;
    }
  }
  EXPECT_GT(checked, 5000);
  EXPECT_GT(with_zeros, 10);
}

}  // namespace
}  // namespace epifit

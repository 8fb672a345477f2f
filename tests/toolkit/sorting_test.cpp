#include "toolkit/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace epifit {
namespace {

// 1-based views of std::vector: element 0 is unused.
std::vector<double> one_based(const std::vector<double>& values) {
  std::vector<double> v{0.0};
  v.insert(v.end(), values.begin(), values.end());
  return v;
}

struct TieCase {
  const char* what;
  std::vector<double> keys;
  // Original positions of the elements in their sorted order, traced by
  // hand through the partitioning and insertion steps.
  std::vector<std::int32_t> order;
};

const TieCase kTieCases[] = {
    // Insertion only: equal keys keep their order.
    {"n = 7", {2, 1, 2, 1, 2, 1, 2}, {2, 4, 6, 1, 3, 5, 7}},
    // Middle element 4 swapped with 2; 1 and 8 exchanged as l > r; pivot 1
    // (from position 4); the scans swap positions 3 and 6, then 4 with
    // itself; j = 3, so the pivot lands at 3 and the element there moves to
    // 2; both sides are then short and finished by insertion.
    {"n = 8, two values", {2, 1, 2, 1, 2, 1, 2, 1}, {8, 6, 4, 2, 5, 3, 7, 1}},
    // Middle 5 (the 9) swapped with 2; then l <-> r and l+1 <-> r leave 1 at
    // l, pivot 5 (from position 1) at l+1 and 9 at r; the scans swap 3/8,
    // 4/7, 5/6 and meet at j = 5; sides of equal size, the right one pushed.
    {"n = 9, one run of ties", {5, 5, 5, 5, 9, 5, 5, 5, 1}, {9, 6, 8, 7, 1, 2, 4, 3, 5}},
};

TEST(Sorting, TiesComeOutInTheOrderOfTheProcedure) {
  for (const TieCase& c : kTieCases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::uint32_t>(c.keys.size());
    std::vector<double> expected_keys{0.0};
    std::vector<double> expected_companions{0.0};
    std::vector<std::int32_t> expected_order{0};
    for (const std::int32_t p : c.order) {
      expected_keys.push_back(c.keys[p - 1]);
      expected_companions.push_back(p);
      expected_order.push_back(p);
    }

    std::vector<double> keys = one_based(c.keys);
    std::vector<double> companions(n + 1);
    std::iota(companions.begin(), companions.end(), 0.0);
    sort2(n, keys.data(), companions.data());
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(companions, expected_companions);

    keys = one_based(c.keys);
    sort(n, keys.data());
    EXPECT_EQ(keys, expected_keys);

    keys = one_based(c.keys);
    std::vector<std::int32_t> index(n + 1, 0);
    indexx(n, keys.data(), index.data());
    EXPECT_EQ(index, expected_order);
    EXPECT_EQ(keys, one_based(c.keys));  // not moved

    std::vector<double> second(n + 1);
    std::vector<int> codes(n + 1);
    for (std::uint32_t j = 0; j <= n; ++j) {
      second[j] = 100.0 + j;
      codes[j] = static_cast<int>(j % 3);
    }
    std::fill(index.begin(), index.end(), 0);
    my_sort3(n, index.data(), keys.data(), second.data(), codes.data());
    EXPECT_EQ(index, expected_order);
    EXPECT_EQ(keys, expected_keys);
    for (std::uint32_t j = 1; j <= n; ++j) {
      EXPECT_EQ(second[j], 100.0 + index[j]);
      EXPECT_EQ(codes[j], index[j] % 3);
    }
  }
}

TEST(Sorting, EmptyAndSingleElementInputsAreLeftAlone) {
  // n = 0 must not read the arrays at all.
  sort2(0, nullptr, nullptr);
  sort(0, nullptr);
  indexx(0, nullptr, nullptr);
  my_sort3(0, nullptr, nullptr, nullptr, nullptr);

  std::vector<double> keys{0.0, 3.5};
  std::vector<double> companions{0.0, -1.0};
  sort2(1, keys.data(), companions.data());
  EXPECT_EQ(keys[1], 3.5);
  EXPECT_EQ(companions[1], -1.0);
  std::vector<std::int32_t> index{0, 0};
  std::vector<int> codes{0, 2};
  my_sort3(1, index.data(), keys.data(), companions.data(), codes.data());
  EXPECT_EQ(index[1], 1);
  EXPECT_EQ(keys[1], 3.5);
  EXPECT_EQ(companions[1], -1.0);
  EXPECT_EQ(codes[1], 2);
}

// Sorts `original` with each sorter and checks: keys ascending; the
// companions of sort2 (the original positions) form a permutation and stay
// with their keys; indexx and my_sort3 give that same permutation (one
// procedure, so the same order of ties); sort gives the same keys.
void check_sorters(const std::vector<double>& original) {
  const auto n = static_cast<std::uint32_t>(original.size());
  std::vector<double> keys = one_based(original);
  std::vector<double> companions(n + 1);
  std::iota(companions.begin(), companions.end(), 0.0);
  sort2(n, keys.data(), companions.data());

  ASSERT_TRUE(std::is_sorted(keys.begin() + 1, keys.end()));
  std::vector<bool> seen(n + 1, false);
  for (std::uint32_t j = 1; j <= n; ++j) {
    const auto p = static_cast<std::uint32_t>(companions[j]);
    ASSERT_TRUE(p >= 1 && p <= n && !seen[p]) << "position " << j;
    seen[p] = true;
    ASSERT_EQ(keys[j], original[p - 1]) << "position " << j;
  }

  std::vector<double> plain = one_based(original);
  sort(n, plain.data());
  ASSERT_EQ(plain, keys);

  std::vector<double> unmoved = one_based(original);
  std::vector<std::int32_t> index(n + 1, 0);
  indexx(n, unmoved.data(), index.data());
  for (std::uint32_t j = 1; j <= n; ++j) ASSERT_EQ(index[j], companions[j]) << "position " << j;

  std::vector<double> ra = one_based(original);
  std::vector<double> rb(n + 1);
  std::vector<int> rc(n + 1);
  for (std::uint32_t j = 1; j <= n; ++j) {
    rb[j] = -static_cast<double>(j);
    rc[j] = static_cast<int>(j % 7) - 3;
  }
  std::vector<std::int32_t> perm(n + 1, 0);
  my_sort3(n, perm.data(), ra.data(), rb.data(), rc.data());
  ASSERT_EQ(ra, keys);
  for (std::uint32_t j = 1; j <= n; ++j) {
    ASSERT_EQ(perm[j], companions[j]) << "position " << j;
    ASSERT_EQ(rb[j], -static_cast<double>(perm[j])) << "position " << j;
    ASSERT_EQ(rc[j], perm[j] % 7 - 3) << "position " << j;
  }
}

TEST(Sorting, EveryPermutationOfSevenAndEightElementsIsSorted) {
  // 7 elements are sorted by insertion alone, 8 need one partition step.
  for (const int n : {7, 8}) {
    std::vector<double> keys(n);
    std::iota(keys.begin(), keys.end(), 1.0);
    do {
      check_sorters(keys);
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "n = " << n;
        return;
      }
    } while (std::next_permutation(keys.begin(), keys.end()));
  }
}

TEST(Sorting, LargeStructuredAndRandomInputsSortWithinTheStack) {
  constexpr int n = 5000;
  std::mt19937 engine(20240607);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  struct Case {
    const char* what;
    std::vector<double> keys;
  };
  std::vector<Case> cases(6);
  cases[0].what = "ascending";
  cases[1].what = "descending";
  cases[2].what = "all equal";
  cases[3].what = "organ pipe";
  cases[4].what = "random";
  cases[5].what = "random with many ties";
  for (int i = 0; i < n; ++i) {
    cases[0].keys.push_back(i);
    cases[1].keys.push_back(n - i);
    cases[2].keys.push_back(4.25);
    cases[3].keys.push_back(std::min(i, n - i));
    cases[4].keys.push_back(uniform(engine));
    cases[5].keys.push_back(std::floor(10.0 * uniform(engine)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check_sorters(c.keys);
  }
}

}  // namespace
}  // namespace epifit

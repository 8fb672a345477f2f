// The order-statistic tree against a brute-force twin: a plain list of its
// entries, searched in full.
#include "toolkit/order_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace epifit {
namespace {

struct Twin {
  std::vector<std::pair<double, int>> entries;  // (key, id)

  OrderTree::Below below(double x, int k) const {
    OrderTree::Below b;
    std::vector<std::pair<double, int>> sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [key, id] : sorted) {
      if (key < x || (key == x && id < k)) {
        ++b.count;
        b.sum += key;
      }
    }
    return b;
  }
};

// Keys on a grid of quarters, so that many entries tie and every sum is exact
// whatever the order of its terms.
TEST(OrderTree, AgreesWithABruteForceTwinThroughInsertionsAndRemovals) {
  const int capacity = 60;
  OrderTree tree(capacity);
  Twin twin;
  std::mt19937 gen(2024);
  std::vector<double> probes = {-std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity()};
  for (int q = -1; q <= 41; ++q) probes.push_back(q / 4.0);
  const int ks[] = {OrderTree::kBeforeAll, 1, 17, 30, capacity, OrderTree::kAfterAll};
  for (int step = 0; step < 3000; ++step) {
    const int id = 1 + static_cast<int>(gen() % capacity);
    auto it = std::find_if(twin.entries.begin(), twin.entries.end(),
                           [id](const auto& e) { return e.second == id; });
    if (it == twin.entries.end()) {
      const double key = static_cast<double>(gen() % 40) / 4.0;
      tree.insert(id, key);
      twin.entries.push_back({key, id});
    } else {
      tree.erase(id);
      twin.entries.erase(it);
    }
    ASSERT_EQ(tree.size(), static_cast<int>(twin.entries.size()));
    for (double x : probes) {
      for (int k : ks) {
        const OrderTree::Below got = tree.below(x, k), want = twin.below(x, k);
        ASSERT_EQ(got.count, want.count) << "step " << step << " x " << x << " k " << k;
        ASSERT_EQ(got.sum, want.sum) << "step " << step << " x " << x << " k " << k;
      }
    }
    std::vector<std::pair<double, int>> in_order;
    tree.for_each([&](int i, double key) { in_order.push_back({key, i}); });
    std::vector<std::pair<double, int>> sorted = twin.entries;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(in_order, sorted) << "step " << step;
    for (int i = 1; i <= capacity; ++i) {
      const bool present =
          std::any_of(sorted.begin(), sorted.end(), [i](const auto& e) { return e.second == i; });
      ASSERT_EQ(tree.contains(i), present);
    }
  }
}

// The shape depends only on the set of entries, so two trees that reached the
// same set by different routes return the same sums to the last bit, also
// for keys whose sums round.
TEST(OrderTree, SumsDependOnlyOnTheSetOfEntries) {
  const int n = 500;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> unif(0.0, 1000.0);
  std::vector<double> key(n + 1);
  for (int i = 1; i <= n; ++i) key[i] = unif(gen);
  OrderTree forward(n), shuffled(n);
  for (int i = 1; i <= n; ++i) forward.insert(i, key[i]);
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), gen);
  // The second tree also sees entries come and go, and a key change.
  for (int i : order) shuffled.insert(i, i % 3 == 0 ? key[i] + 1 : key[i]);
  for (int i : order) {
    if (i % 3 == 0) {
      shuffled.erase(i);
      shuffled.insert(i, key[i]);
    }
  }
  for (int q = 0; q <= 100; ++q) {
    const double x = q * 10.0 + 0.5;
    const OrderTree::Below a = forward.below(x, OrderTree::kBeforeAll);
    const OrderTree::Below b = shuffled.below(x, OrderTree::kBeforeAll);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.sum, b.sum);  // bit for bit
  }
  EXPECT_EQ(forward.sum(), shuffled.sum());
}

TEST(OrderTree, RefusesAnIdTwiceOrAnAbsentOne) {
  OrderTree tree(3);
  tree.insert(2, 1.0);
  EXPECT_THROW(tree.insert(2, 5.0), std::logic_error);
  EXPECT_THROW(tree.erase(1), std::logic_error);
  EXPECT_THROW(tree.insert(4, 1.0), std::logic_error);
  EXPECT_THROW(tree.insert(0, 1.0), std::logic_error);
}

}  // namespace
}  // namespace epifit

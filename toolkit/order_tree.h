// A set of entries (key, id), ordered by key and then by id, that answers in
// O(log n) expected time how many entries lie below a bound and what their
// keys add up to; insertion and removal take O(log n) expected too.
//
// It is a treap (Seidel and Aragon, "Randomized search trees", 1996) whose
// nodes are the ids themselves, 1..capacity. Invariants:
//   - search order: the in-order sequence of the nodes is sorted by (key, id);
//   - heap order: no node has a child of higher priority (priority, then id);
//   - every node holds the number of entries of its subtree and the sum of
//     their keys, recomputed from its children whenever they change.
// A node's priority is a fixed hash of its id, so the shape of the tree, and
// with it every sum the tree returns, depends only on the set of entries and
// not on the order in which they came and went; no random stream is drawn.
#ifndef EPIFIT_TOOLKIT_ORDER_TREE_H_
#define EPIFIT_TOOLKIT_ORDER_TREE_H_

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace epifit {

class OrderTree {
 public:
  // Entries below a bound: how many, and the sum of their keys.
  struct Below {
    int count = 0;
    double sum = 0;
  };

  // Ids 1..capacity.
  explicit OrderTree(int capacity) : nodes_(static_cast<std::size_t>(capacity) + 1) {
    for (int id = 1; id <= capacity; ++id) nodes_[id].priority = hash(id);
  }

  int capacity() const { return static_cast<int>(nodes_.size()) - 1; }
  int size() const { return nodes_[root_].count; }
  double sum() const { return nodes_[root_].sum; }
  bool contains(int id) const { return in_set(id); }
  double key(int id) const { return nodes_[id].key; }

  void insert(int id, double key) {
    if (id < 1 || id > capacity() || in_set(id)) throw std::logic_error("OrderTree::insert");
    Node& n = nodes_[id];
    n.key = key;
    n.left = n.right = 0;
    n.count = 1;
    n.sum = key;
    root_ = insert_at(root_, id);
  }

  void erase(int id) {
    if (id < 1 || id > capacity() || !in_set(id)) throw std::logic_error("OrderTree::erase");
    root_ = erase_at(root_, id);
    Node& n = nodes_[id];
    n.left = n.right = 0;
    n.count = 0;
    n.sum = 0;
  }

  void clear() {
    for (std::size_t id = 1; id < nodes_.size(); ++id) {
      nodes_[id].left = nodes_[id].right = 0;
      nodes_[id].count = 0;
      nodes_[id].sum = 0;
    }
    root_ = 0;
  }

  // Entries with (key, id) < (x, k). With k = kBeforeAll: keys < x; with
  // k = kAfterAll: keys <= x.
  static constexpr int kBeforeAll = std::numeric_limits<int>::min();
  static constexpr int kAfterAll = std::numeric_limits<int>::max();
  Below below(double x, int k) const {
    Below b;
    int t = root_;
    while (t != 0) {
      const Node& n = nodes_[t];
      if (n.key < x || (n.key == x && t < k)) {
        const Node& l = nodes_[n.left];
        b.count += l.count + 1;
        b.sum += l.sum + n.key;
        t = n.right;
      } else {
        t = n.left;
      }
    }
    return b;
  }

  // Calls f(id, key) for every entry in order.
  template <typename F>
  void for_each(F&& f) const {
    std::vector<int> path;
    int t = root_;
    while (t != 0 || !path.empty()) {
      while (t != 0) {
        path.push_back(t);
        t = nodes_[t].left;
      }
      t = path.back();
      path.pop_back();
      f(t, nodes_[t].key);
      t = nodes_[t].right;
    }
  }

 private:
  struct Node {
    double key = 0;
    double sum = 0;  // of the subtree's keys
    int left = 0, right = 0;
    int count = 0;  // entries in the subtree; 0 for an id not in the set
    std::uint32_t priority = 0;
  };

  // SplitMix64's finaliser: well-spread priorities from consecutive ids.
  static std::uint32_t hash(int id) {
    std::uint64_t z = static_cast<std::uint64_t>(id) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

  bool in_set(int id) const { return nodes_[id].count > 0; }
  bool before(int a, int b) const {  // search order of two nodes
    const Node &x = nodes_[a], &y = nodes_[b];
    return x.key < y.key || (x.key == y.key && a < b);
  }
  bool above(int a, int b) const {  // heap order of two nodes
    const std::uint32_t pa = nodes_[a].priority, pb = nodes_[b].priority;
    return pa > pb || (pa == pb && a < b);
  }
  void pull(int t) {
    Node& n = nodes_[t];
    const Node &l = nodes_[n.left], &r = nodes_[n.right];
    n.count = l.count + 1 + r.count;
    n.sum = l.sum + n.key + r.sum;
  }

  // Splits the subtree t into the nodes before `id` and the others.
  void split(int t, int id, int* lo, int* hi) {
    if (t == 0) {
      *lo = *hi = 0;
      return;
    }
    if (before(t, id)) {
      split(nodes_[t].right, id, &nodes_[t].right, hi);
      *lo = t;
    } else {
      split(nodes_[t].left, id, lo, &nodes_[t].left);
      *hi = t;
    }
    pull(t);
  }

  // Joins two subtrees whose every node of a comes before every node of b.
  int merge(int a, int b) {
    if (a == 0) return b;
    if (b == 0) return a;
    if (above(a, b)) {
      nodes_[a].right = merge(nodes_[a].right, b);
      pull(a);
      return a;
    }
    nodes_[b].left = merge(a, nodes_[b].left);
    pull(b);
    return b;
  }

  int insert_at(int t, int id) {
    if (t == 0) return id;
    if (above(id, t)) {
      split(t, id, &nodes_[id].left, &nodes_[id].right);
      pull(id);
      return id;
    }
    if (before(id, t)) {
      nodes_[t].left = insert_at(nodes_[t].left, id);
    } else {
      nodes_[t].right = insert_at(nodes_[t].right, id);
    }
    pull(t);
    return t;
  }

  int erase_at(int t, int id) {
    if (t == id) return merge(nodes_[t].left, nodes_[t].right);
    if (before(id, t)) {
      nodes_[t].left = erase_at(nodes_[t].left, id);
    } else {
      nodes_[t].right = erase_at(nodes_[t].right, id);
    }
    pull(t);
    return t;
  }

  std::vector<Node> nodes_;  // node 0: the empty subtree (count 0, sum 0)
  int root_ = 0;
};

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_ORDER_TREE_H_

#include "toolkit/sorting.h"

#include <cstdint>
#include <utility>

#include "toolkit/arrays.h"

namespace epifit {

namespace {

constexpr int kStackSize = 50;
// Partitions with r - l below this (at most 7 elements) are finished by
// straight insertion.
constexpr std::uint32_t kInsertionLimit = 7;

// Quicksort of positions 1..n of `seq` (median-of-three partitioning, whose
// outer two then act as sentinels for the scans; straight insertion for
// small partitions; an explicit stack on which the larger side is pushed, so
// it holds at most about two entries per halving). `seq` gives the key at a
// position and moves entries; `Item` is what one position holds.
//
// Indices are unsigned and l >= 1 throughout, so no step below l wraps.
template <typename Sequence>
void quicksort(std::uint32_t n, Sequence seq, const char* stack_message) {
  if (n == 0) return;
  int* istack = ivector(1, kStackSize);
  int jstack = 0;
  std::uint32_t l = 1;
  std::uint32_t ir = n;
  for (;;) {
    if (ir - l < kInsertionLimit) {
      // j runs over l + 1 .. ir; incremented first so that it cannot wrap.
      for (std::uint32_t j = l; j < ir;) {
        ++j;
        const auto item = seq.take(j);
        const double a = seq.key_of(item);
        std::uint32_t i = j - 1;
        for (; i >= l; --i) {
          if (seq.key(i) <= a) break;
          seq.copy(i, i + 1);
        }
        seq.put(i + 1, item);
      }
      if (jstack == 0) {
        free_ivector(istack, 1, kStackSize);
        return;
      }
      ir = static_cast<std::uint32_t>(istack[jstack]);
      l = static_cast<std::uint32_t>(istack[jstack - 1]);
      jstack -= 2;
    } else {
      // The midpoint in 64 bits: l + ir may exceed 32 bits for huge n.
      const auto k = static_cast<std::uint32_t>((std::uint64_t{l} + ir) / 2);
      seq.swap(k, l + 1);
      if (seq.key(l) > seq.key(ir)) seq.swap(l, ir);
      if (seq.key(l + 1) > seq.key(ir)) seq.swap(l + 1, ir);
      if (seq.key(l) > seq.key(l + 1)) seq.swap(l, l + 1);
      std::uint32_t i = l + 1;
      std::uint32_t j = ir;
      const auto pivot = seq.take(l + 1);
      const double a = seq.key_of(pivot);
      for (;;) {
        do ++i;
        while (seq.key(i) < a);
        do --j;
        while (seq.key(j) > a);
        if (j < i) break;
        seq.swap(i, j);
      }
      seq.copy(j, l + 1);
      seq.put(j, pivot);
      jstack += 2;
      if (jstack > kStackSize) tabulaerror(stack_message);
      // Push the larger side, go on with the smaller; on a tie the right side
      // is pushed.
      if (ir - i + 1 >= j - l) {
        istack[jstack] = static_cast<int>(ir);
        istack[jstack - 1] = static_cast<int>(i);
        ir = j - 1;
      } else {
        istack[jstack] = static_cast<int>(j - 1);
        istack[jstack - 1] = static_cast<int>(l);
        l = i;
      }
    }
  }
}

// Keys alone.
struct Keys {
  using Item = double;
  double* arr;

  double key(std::uint32_t i) const { return arr[i]; }
  double key_of(Item item) const { return item; }
  Item take(std::uint32_t i) const { return arr[i]; }
  void put(std::uint32_t i, Item item) const { arr[i] = item; }
  void copy(std::uint32_t from, std::uint32_t to) const { arr[to] = arr[from]; }
  void swap(std::uint32_t i, std::uint32_t j) const { std::swap(arr[i], arr[j]); }
};

// Keys with a companion that moves with them.
struct KeysWithCompanion {
  using Item = std::pair<double, double>;
  double* arr;
  double* brr;

  double key(std::uint32_t i) const { return arr[i]; }
  double key_of(const Item& item) const { return item.first; }
  Item take(std::uint32_t i) const { return {arr[i], brr[i]}; }
  void put(std::uint32_t i, const Item& item) const {
    arr[i] = item.first;
    brr[i] = item.second;
  }
  void copy(std::uint32_t from, std::uint32_t to) const {
    arr[to] = arr[from];
    brr[to] = brr[from];
  }
  void swap(std::uint32_t i, std::uint32_t j) const {
    std::swap(arr[i], arr[j]);
    std::swap(brr[i], brr[j]);
  }
};

// Index entries ordered by the keys they name; the keys stay where they are.
struct IndexIntoKeys {
  using Item = std::int32_t;
  const double* arr;
  std::int32_t* indx;

  double key(std::uint32_t i) const { return arr[indx[i]]; }
  double key_of(Item item) const { return arr[item]; }
  Item take(std::uint32_t i) const { return indx[i]; }
  void put(std::uint32_t i, Item item) const { indx[i] = item; }
  void copy(std::uint32_t from, std::uint32_t to) const { indx[to] = indx[from]; }
  void swap(std::uint32_t i, std::uint32_t j) const { std::swap(indx[i], indx[j]); }
};

}  // namespace

void sort2(std::uint32_t n, double* arr, double* brr) {
  quicksort(n, KeysWithCompanion{arr, brr}, "NSTACK too small in sort2.");
}

void sort(std::uint32_t n, double* arr) {
  quicksort(n, Keys{arr}, "NSTACK too small in sort.");
}

void indexx(std::uint32_t n, const double* arr, std::int32_t* indx) {
  for (std::uint32_t j = 1; j <= n && j != 0; ++j) indx[j] = static_cast<std::int32_t>(j);
  quicksort(n, IndexIntoKeys{arr, indx}, "NSTACK too small in indexx.");
}

void my_sort3(std::uint32_t n, std::int32_t* indx, double* ra, double* rb, int* rc) {
  if (n == 0) return;
  // A count beyond the int range cannot be allocated; vector() reports it.
  const int nh = static_cast<int>(n);
  double* work = vector(1, nh);
  indexx(n, ra, indx);
  for (std::uint32_t j = 1; j <= n; ++j) work[j] = ra[j];
  for (std::uint32_t j = 1; j <= n; ++j) ra[j] = work[indx[j]];
  for (std::uint32_t j = 1; j <= n; ++j) work[j] = rb[j];
  for (std::uint32_t j = 1; j <= n; ++j) rb[j] = work[indx[j]];
  // The codes travel through the double work vector and come back truncated,
  // unchanged since they are whole numbers.
  for (std::uint32_t j = 1; j <= n; ++j) work[j] = rc[j];
  for (std::uint32_t j = 1; j <= n; ++j) rc[j] = static_cast<int>(work[indx[j]]);
  free_vector(work, 1, nh);
}

}  // namespace epifit

// Quicksort family with companion arrays: median-of-three partitioning,
// straight insertion for partitions of at most 7 elements and an explicit
// 50-entry work stack. Arrays are 1-based (indices 1..n). The sort is not
// stable: equal keys come out in the order that this exact procedure gives.
// n = 0 returns at once.
#ifndef EPIFIT_TOOLKIT_SORTING_H_
#define EPIFIT_TOOLKIT_SORTING_H_

#include <cstdint>

namespace epifit {

// Sorts arr[1..n] ascending and applies the same rearrangement to brr[1..n].
void sort2(std::uint32_t n, double* arr, double* brr);

// Sorts arr[1..n] ascending.
void sort(std::uint32_t n, double* arr);

// Fills indx[1..n] so that arr[indx[1]] <= arr[indx[2]] <= ...; arr is not moved.
void indexx(std::uint32_t n, const double* arr, std::int32_t* indx);

// Sorts ra[1..n] ascending, moves rb and rc with it, and leaves in indx[j]
// the position before sorting of the element now at position j.
void my_sort3(std::uint32_t n, std::int32_t* indx, double* ra, double* rb, int* rc);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_SORTING_H_

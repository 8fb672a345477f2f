#include "toolkit/arrays.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "program_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define EPIFIT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EPIFIT_LEAK_CHECKED 1
#endif
#endif
#ifdef EPIFIT_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace epifit {
namespace {

struct Range {
  int low;
  int high;
};

// Index ranges used for every vector creator: the two low bounds the
// programs use, empty ranges, and unusual low bounds.
const Range kVectorRanges[] = {
    {0, 9},   // 0-based
    {1, 9},   // 1-based
    {1, 1},   // one element
    {0, -1},  // empty, 0-based
    {1, 0},   // empty, 1-based
    {-3, 4},  // negative low bound
    {7, 12},  // low bound above 1
};

// Creates the vector between two guard vectors of the same kind, writes and
// reads back every index and checks that the guards are untouched.
template <typename T>
void check_vector(T* (*create)(int, int), void (*release)(T*, int, int), const char* name) {
  for (const Range& r : kVectorRanges) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(r.low) + ".." + std::to_string(r.high));
    T* before = create(r.low, r.high);
    T* v = create(r.low, r.high);
    T* after = create(r.low, r.high);
    for (int i = r.low; i <= r.high; ++i) {
      before[i] = static_cast<T>(101);
      after[i] = static_cast<T>(102);
    }
    for (int i = r.low; i <= r.high; ++i) v[i] = static_cast<T>(3 * (i - r.low) + 1);
    for (int i = r.low; i <= r.high; ++i) {
      EXPECT_EQ(v[i], static_cast<T>(3 * (i - r.low) + 1)) << "index " << i;
      EXPECT_EQ(before[i], static_cast<T>(101)) << "index " << i;
      EXPECT_EQ(after[i], static_cast<T>(102)) << "index " << i;
    }
    if (r.high >= r.low) {
      EXPECT_EQ(&v[r.high] - &v[r.low], r.high - r.low);
    }
    release(after, r.low, r.high);
    release(v, r.low, r.high);
    release(before, r.low, r.high);
  }
}

TEST(Vectors, EveryIndexOfTheRangeIsUsableWithoutTouchingNeighbours) {
  check_vector<double>(vector, free_vector, "vector");
  check_vector<double>(dvector, free_dvector, "dvector");
  check_vector<int>(ivector, free_ivector, "ivector");
  check_vector<std::int32_t>(lvector, free_lvector, "lvector");
  check_vector<unsigned char>(cvector, free_cvector, "cvector");
  check_vector<short>(svector, free_svector, "svector");
}

struct MatrixRange {
  int nrl, nrh, ncl, nch;
};

const MatrixRange kMatrixRanges[] = {
    {1, 3, 0, 4},    // 1-based rows, 0-based columns
    {0, 2, 1, 3},    // 0-based rows, 1-based columns
    {1, 1, 1, 1},    // one element
    {1, 4, 1, 0},    // no columns
    {0, 3, 0, -1},   // no columns, 0-based
    {1, 0, 1, 3},    // no rows
    {0, -1, 0, -1},  // neither
    {-2, 1, 5, 7},   // unusual low bounds
};

// Writes and reads every element and checks that element (i, j) lies
// (i - nrl) * ncol + (j - ncl) elements after element (nrl, ncl).
template <typename T>
void check_matrix(T** (*create)(int, int, int, int), void (*release)(T**, int, int, int, int),
                  const char* name) {
  for (const MatrixRange& r : kMatrixRanges) {
    SCOPED_TRACE(std::string(name) + " rows " + std::to_string(r.nrl) + ".." +
                 std::to_string(r.nrh) + " cols " + std::to_string(r.ncl) + ".." +
                 std::to_string(r.nch));
    T** m = create(r.nrl, r.nrh, r.ncl, r.nch);
    const int ncol = r.nch - r.ncl + 1;
    for (int i = r.nrl; i <= r.nrh; ++i) {
      for (int j = r.ncl; j <= r.nch; ++j) m[i][j] = static_cast<T>(10 * i + j);
    }
    for (int i = r.nrl; i <= r.nrh; ++i) {
      for (int j = r.ncl; j <= r.nch; ++j) {
        EXPECT_EQ(m[i][j], static_cast<T>(10 * i + j)) << i << "," << j;
        EXPECT_EQ(&m[i][j] - &m[r.nrl][r.ncl], (i - r.nrl) * ncol + (j - r.ncl)) << i << "," << j;
      }
    }
    release(m, r.nrl, r.nrh, r.ncl, r.nch);
  }
}

TEST(Matrices, RowsLieOneAfterAnotherInOneBlock) {
  check_matrix<double>(matrix, free_matrix, "matrix");
  check_matrix<double>(dmatrix, free_dmatrix, "dmatrix");
  check_matrix<int>(imatrix, free_imatrix, "imatrix");
  check_matrix<short>(smatrix, free_smatrix, "smatrix");
}

TEST(Matrices, RowTwoOfAOneToThreeByZeroToFourMatrixFollowsRowOne) {
  double** m = dmatrix(1, 3, 0, 4);
  EXPECT_EQ(&m[2][0], &m[1][4] + 1);
  // 15 elements after the spare: (3, 4) is the last of them.
  EXPECT_EQ(&m[3][4], &m[1][0] + 14);
  free_dmatrix(m, 1, 3, 0, 4);
}

TEST(Tensors, ElementsLieInRowColumnDepthOrder) {
  struct TensorRange {
    int nrl, nrh, ncl, nch, ndl, ndh;
  };
  const TensorRange ranges[] = {
      {1, 2, 0, 3, 1, 4},    // mixed low bounds
      {0, 1, 1, 2, 0, 2},    // mixed the other way
      {1, 3, 1, 2, 1, 0},    // no depth
      {1, 3, 1, 0, 1, 2},    // no columns
      {1, 0, 1, 2, 1, 2},    // no rows
      {-1, 0, 3, 4, -2, 0},  // unusual low bounds
  };
  for (const TensorRange& r : ranges) {
    SCOPED_TRACE(std::to_string(r.nrl) + " " + std::to_string(r.ncl) + " " + std::to_string(r.ndl));
    double*** t = f3tensor(r.nrl, r.nrh, r.ncl, r.nch, r.ndl, r.ndh);
    const int ncol = r.nch - r.ncl + 1;
    const int ndep = r.ndh - r.ndl + 1;
    for (int i = r.nrl; i <= r.nrh; ++i) {
      for (int j = r.ncl; j <= r.nch; ++j) {
        for (int k = r.ndl; k <= r.ndh; ++k) t[i][j][k] = 100.0 * i + 10.0 * j + k;
      }
    }
    for (int i = r.nrl; i <= r.nrh; ++i) {
      for (int j = r.ncl; j <= r.nch; ++j) {
        for (int k = r.ndl; k <= r.ndh; ++k) {
          EXPECT_EQ(t[i][j][k], 100.0 * i + 10.0 * j + k);
          EXPECT_EQ(&t[i][j][k] - &t[r.nrl][r.ncl][r.ndl],
                    ((i - r.nrl) * ncol + (j - r.ncl)) * ndep + (k - r.ndl));
        }
      }
    }
    free_f3tensor(t, r.nrl, r.nrh, r.ncl, r.nch, r.ndl, r.ndh);
  }
}

TEST(Views, SubmatrixReindexesPartOfAMatrixInPlace) {
  struct Case {
    int oldrl, oldrh, oldcl, oldch, newrl, newcl;
  };
  const Case cases[] = {
      {2, 3, 2, 4, 1, 1},  // shifted to 1-based
      {2, 3, 2, 4, 0, 0},  // shifted to 0-based
      {1, 4, 1, 5, 1, 1},  // the whole matrix, same indices
      {3, 4, 1, 2, 5, 3},  // moved to higher indices
  };
  double** a = dmatrix(1, 4, 1, 5);
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 5; ++j) a[i][j] = 10.0 * i + j;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.newrl) + "," + std::to_string(c.newcl));
    double** b = submatrix(a, c.oldrl, c.oldrh, c.oldcl, c.oldch, c.newrl, c.newcl);
    const int nrh = c.newrl + (c.oldrh - c.oldrl);
    const int nch = c.newcl + (c.oldch - c.oldcl);
    for (int i = c.newrl; i <= nrh; ++i) {
      for (int j = c.newcl; j <= nch; ++j) {
        EXPECT_EQ(&b[i][j], &a[c.oldrl + (i - c.newrl)][c.oldcl + (j - c.newcl)]);
      }
    }
    free_submatrix(b, c.newrl, nrh, c.newcl, nch);
  }
  free_dmatrix(a, 1, 4, 1, 5);
}

TEST(Views, ConvertMatrixAddressesACallerOwnedBlockInRowOrder) {
  const MatrixRange ranges[] = {{1, 2, 1, 3}, {0, 1, 0, 2}, {-1, 0, 4, 6}};
  double block[6] = {0, 1, 2, 3, 4, 5};
  for (const MatrixRange& r : ranges) {
    double** m = convert_matrix(block, r.nrl, r.nrh, r.ncl, r.nch);
    for (int i = r.nrl; i <= r.nrh; ++i) {
      for (int j = r.ncl; j <= r.nch; ++j)
        EXPECT_EQ(&m[i][j], &block[3 * (i - r.nrl) + (j - r.ncl)]);
    }
    free_convert_matrix(m, r.nrl, r.nrh, r.ncl, r.nch);
  }
}

// The regular expression of the three lines that tabulaerror writes.
std::string fatal_pattern(const std::string& escaped_message) {
  return "Tabula run-time error\\.\\.\\.\n" + escaped_message +
         "\n\\.\\.\\.now exiting to system\\.\\.\\.\n";
}

TEST(TabulaerrorDeathTest, WritesThreeLinesToStandardErrorAndExitsWithStatusOne) {
  testing::TempDir dir;
  const std::string out_path = dir.file("stdout.txt");
  // Standard output goes to a file: a pending, unflushed line written before
  // the error must arrive there, and nothing else.
  EXPECT_EXIT(
      {
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) std::abort();
        std::printf("pending output");
        tabulaerror("something went wrong");
      },
      ::testing::ExitedWithCode(1), "^" + fatal_pattern("something went wrong") + "$");
  EXPECT_EQ(testing::read_file(out_path), "pending output");
}

// A creator that fails ends the program without releasing the blocks it had
// already obtained; the leak checker of the sanitizer build would report them
// at exit and change the exit status.
void without_leak_check(const std::function<void()>& create) {
#ifdef EPIFIT_LEAK_CHECKED
  __lsan_disable();
#endif
  create();
}

// A failed allocation of every creator. A range with high < low - 1 asks for
// a negative number of elements, which no allocator can provide (taken as a
// byte count it is beyond any address space), so it fails reliably for every
// shape. A real refusal by the allocator is made with element blocks of
// 2^51 or more elements behind small row-pointer blocks: far beyond any
// address space, so they fail under overcommit and under the sanitizers'
// allocator alike. Vectors hold at most 2^32 elements, which a machine may
// grant, so they are covered through the reversed range; they share one
// allocation routine with the matrices.
TEST(AllocationFailureDeathTest, EachCreatorReportsItsMessage) {
  struct Case {
    const char* what;
    std::function<void()> create;
    const char* message;  // as a regular expression
  };
  constexpr int kBig = 1 << 20;
  const Case cases[] = {
      {"vector", [] { vector(5, 3); }, "allocation failure in vector\\(\\)"},
      {"dvector", [] { dvector(1, -1); }, "allocation failure in dvector\\(\\)"},
      {"ivector", [] { ivector(INT_MAX, INT_MIN); }, "allocation failure in ivector\\(\\)"},
      {"lvector", [] { lvector(0, -2); }, "allocation failure in lvector\\(\\)"},
      {"cvector", [] { cvector(5, 3); }, "allocation failure in cvector\\(\\)"},
      {"svector", [] { svector(5, 3); }, "allocation failure in svector\\(\\)"},
      {"matrix rows", [] { matrix(5, 3, 1, 1); }, "allocation failure 1 in matrix\\(\\)"},
      {"matrix elements", [] { matrix(1, kBig, 0, INT_MAX); },
       "allocation failure 2 in matrix\\(\\)"},
      {"dmatrix rows", [] { dmatrix(1, -1, 1, 1); }, "allocation failure 1 in matrix\\(\\)"},
      {"dmatrix elements", [] { dmatrix(1, kBig, 0, INT_MAX); },
       "allocation failure 2 in matrix\\(\\)"},
      {"dmatrix reversed columns", [] { dmatrix(1, 2, 3, 1); },
       "allocation failure 2 in matrix\\(\\)"},
      {"imatrix rows", [] { imatrix(5, 3, 1, 1); }, "allocation failure 1 in matrix\\(\\)"},
      {"imatrix elements", [] { imatrix(0, kBig, INT_MIN, INT_MAX); },
       "allocation failure 2 in matrix\\(\\)"},
      {"smatrix rows", [] { smatrix(5, 3, 1, 1); }, "allocation failure 1 in matrix\\(\\)"},
      {"smatrix elements", [] { smatrix(1, kBig, 0, INT_MAX); },
       "allocation failure 2 in matrix\\(\\)"},
      {"submatrix", [] { submatrix(nullptr, 5, 3, 1, 1, 1, 1); },
       "allocation failure in submatrix\\(\\)"},
      {"convert_matrix", [] { convert_matrix(nullptr, 5, 3, 1, 1); },
       "allocation failure in convert_matrix\\(\\)"},
      {"f3tensor block 1", [] { f3tensor(5, 3, 1, 1, 1, 1); },
       "allocation failure 1 in f3tensor\\(\\)"},
      {"f3tensor block 2", [] { f3tensor(1, kBig, 0, INT_MAX, 1, 1); },
       "allocation failure 2 in f3tensor\\(\\)"},
      {"f3tensor block 3", [] { f3tensor(1, 1 << 10, 1, 1 << 10, 0, INT_MAX); },
       "allocation failure 3 in f3tensor\\(\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(without_leak_check(c.create), ::testing::ExitedWithCode(1),
                fatal_pattern(c.message));
  }
}

}  // namespace
}  // namespace epifit

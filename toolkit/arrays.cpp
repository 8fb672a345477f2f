#include "toolkit/arrays.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace epifit {

void tabulaerror(const char* message) {
  std::fprintf(stderr, "Tabula run-time error...\n");
  std::fprintf(stderr, "%s\n", message);
  std::fprintf(stderr, "...now exiting to system...\n");
  // std::exit flushes and closes every C stream and runs the static
  // destructors, so output written before the failure is not lost.
  std::exit(1);
}

namespace {

// Element count of the inclusive range [low, high]; negative when high < low - 1.
std::int64_t extent(int low, int high) {
  return static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low) + 1;
}

// Product of two element counts, or -1 when either is negative or the product
// does not fit: such a request can never be satisfied.
std::int64_t product(std::int64_t a, std::int64_t b) {
  if (a < 0 || b < 0) return -1;
  if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return -1;
  return a * b;
}

// A block of `count` usable elements plus the leading spare one, or nullptr
// when the request cannot be met. A negative count (a reversed range) or a
// byte count beyond size_t is refused here, as the allocator would refuse it.
template <typename T>
T* allocate_block(std::int64_t count) {
  if (count < 0) return nullptr;
  const auto elements = static_cast<std::uint64_t>(count) + 1;
  if (elements > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
  return static_cast<T*>(std::malloc(static_cast<std::size_t>(elements) * sizeof(T)));
}

// `p` moved by `k` elements where the result may lie outside p's block.
// Pointer arithmetic is only defined inside one block, so such positions are
// computed on the address instead; the low bounds 0 and 1 never need this.
template <typename T>
T* displaced(T* p, std::int64_t k) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto delta = static_cast<std::uintptr_t>(k) * sizeof(T);
  return reinterpret_cast<T*>(address + delta);  // NOLINT(performance-no-int-to-ptr)
}

// The pointer that, indexed with `low`, reaches the element after the spare:
// block + 1 - low.
template <typename T>
T* positioned(T* block, int low) {
  if (low == 0 || low == 1) return block + (1 - low);
  return displaced(block, 1 - static_cast<std::int64_t>(low));
}

// The start of the block again, from a pointer made by positioned(): p + low - 1.
template <typename T>
T* block_start(T* p, int low) {
  if (low == 0) return p - 1;
  if (low == 1) return p;
  return displaced(p, static_cast<std::int64_t>(low) - 1);
}

template <typename T>
T* make_vector(int nl, int nh, const char* message) {
  T* block = allocate_block<T>(extent(nl, nh));
  if (block == nullptr) tabulaerror(message);
  return positioned(block, nl);
}

template <typename T>
void release_vector(T* v, int nl) {
  std::free(block_start(v, nl));
}

// Pointer blocks of the matrices and the tensor always have an entry after
// the spare, even for an empty range: that entry keeps the address of the next
// block, which the releaser finds there from the low bounds alone.
template <typename T>
T* allocate_pointer_block(std::int64_t count) {
  return allocate_block<T>(count == 0 ? 1 : count);
}

// Row pointers over one contiguous element block in row order. Rows are set
// from the blocks themselves, so that the only positions formed outside a
// block are those of low bounds other than 0 and 1.
template <typename T>
T** make_matrix(int nrl, int nrh, int ncl, int nch) {
  const std::int64_t nrow = extent(nrl, nrh);
  const std::int64_t ncol = extent(ncl, nch);
  T** rows = allocate_pointer_block<T*>(nrow);
  if (rows == nullptr) tabulaerror("allocation failure 1 in matrix()");
  T* elements = allocate_block<T>(product(nrow, ncol));
  if (elements == nullptr) tabulaerror("allocation failure 2 in matrix()");
  rows[1] = positioned(elements, ncl);
  for (std::int64_t k = 1; k < nrow; ++k) rows[1 + k] = positioned(elements + k * ncol, ncl);
  return positioned(rows, nrl);
}

template <typename T>
void release_matrix(T** m, int nrl, int ncl) {
  T** rows = block_start(m, nrl);
  std::free(block_start(rows[1], ncl));
  std::free(rows);
}

// `p` moved by `k` elements; the result may lie outside the block of `p`.
template <typename T>
T* shifted(T* p, std::int64_t k) {
  return k == 0 ? p : displaced(p, k);
}

}  // namespace

double* vector(int nl, int nh) {
  return make_vector<double>(nl, nh, "allocation failure in vector()");
}
double* dvector(int nl, int nh) {
  return make_vector<double>(nl, nh, "allocation failure in dvector()");
}
int* ivector(int nl, int nh) {
  return make_vector<int>(nl, nh, "allocation failure in ivector()");
}
std::int32_t* lvector(int nl, int nh) {
  return make_vector<std::int32_t>(nl, nh, "allocation failure in lvector()");
}
unsigned char* cvector(int nl, int nh) {
  return make_vector<unsigned char>(nl, nh, "allocation failure in cvector()");
}
short* svector(int nl, int nh) {
  return make_vector<short>(nl, nh, "allocation failure in svector()");
}

void free_vector(double* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}
void free_dvector(double* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}
void free_ivector(int* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}
void free_lvector(std::int32_t* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}
void free_cvector(unsigned char* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}
void free_svector(short* v, int nl, int /*nh*/) {
  release_vector(v, nl);
}

double** matrix(int nrl, int nrh, int ncl, int nch) {
  return make_matrix<double>(nrl, nrh, ncl, nch);
}
double** dmatrix(int nrl, int nrh, int ncl, int nch) {
  return make_matrix<double>(nrl, nrh, ncl, nch);
}
int** imatrix(int nrl, int nrh, int ncl, int nch) {
  return make_matrix<int>(nrl, nrh, ncl, nch);
}
short** smatrix(int nrl, int nrh, int ncl, int nch) {
  return make_matrix<short>(nrl, nrh, ncl, nch);
}

void free_matrix(double** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl);
}
void free_dmatrix(double** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl);
}
void free_imatrix(int** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl);
}
void free_smatrix(short** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl);
}

double** submatrix(double** a, int oldrl, int oldrh, int oldcl, int /*oldch*/, int newrl,
                   int newcl) {
  const std::int64_t nrow = extent(oldrl, oldrh);
  double** rows = allocate_block<double*>(nrow);
  if (rows == nullptr) tabulaerror("allocation failure in submatrix()");
  // The source rows are read through the caller's own row pointers, which it
  // may index from any low bound.
  const std::int64_t column_shift = static_cast<std::int64_t>(oldcl) - newcl;
  for (std::int64_t k = 0; k < nrow; ++k) {
    rows[1 + k] = shifted(a[oldrl + k], column_shift);
  }
  return positioned(rows, newrl);
}

void free_submatrix(double** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/) {
  std::free(block_start(b, nrl));
}

double** convert_matrix(double* a, int nrl, int nrh, int ncl, int nch) {
  const std::int64_t nrow = extent(nrl, nrh);
  const std::int64_t ncol = extent(ncl, nch);
  double** rows = allocate_block<double*>(nrow);
  if (rows == nullptr) tabulaerror("allocation failure in convert_matrix()");
  // The caller's block has no spare element: row nrl + k starts k * ncol
  // elements after its first element, which becomes column ncl.
  for (std::int64_t k = 0; k < nrow; ++k) rows[1 + k] = shifted(a + k * ncol, -std::int64_t{ncl});
  return positioned(rows, nrl);
}

void free_convert_matrix(double** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/) {
  std::free(block_start(b, nrl));
}

double*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh) {
  const std::int64_t nrow = extent(nrl, nrh);
  const std::int64_t ncol = extent(ncl, nch);
  const std::int64_t ndep = extent(ndl, ndh);
  const std::int64_t nrowcol = product(nrow, ncol);
  double*** rows = allocate_pointer_block<double**>(nrow);
  if (rows == nullptr) tabulaerror("allocation failure 1 in f3tensor()");
  double** columns = allocate_pointer_block<double*>(nrowcol);
  if (columns == nullptr) tabulaerror("allocation failure 2 in f3tensor()");
  double* elements = allocate_block<double>(product(nrowcol, ndep));
  if (elements == nullptr) tabulaerror("allocation failure 3 in f3tensor()");
  rows[1] = positioned(columns, ncl);
  for (std::int64_t i = 1; i < nrow; ++i) rows[1 + i] = positioned(columns + i * ncol, ncl);
  columns[1] = positioned(elements, ndl);
  for (std::int64_t k = 1; k < nrowcol; ++k) columns[1 + k] = positioned(elements + k * ndep, ndl);
  return positioned(rows, nrl);
}

void free_f3tensor(double*** t, int nrl, int /*nrh*/, int ncl, int /*nch*/, int ndl, int /*ndh*/) {
  double*** rows = block_start(t, nrl);
  double** columns = block_start(rows[1], ncl);
  std::free(block_start(columns[1], ndl));
  std::free(columns);
  std::free(rows);
}

}  // namespace epifit

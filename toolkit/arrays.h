// Offset-indexed vectors, matrices and a three-dimensional tensor whose
// inclusive index ranges are chosen at creation, and the toolkit's fatal error.
//
// A vector created with low bound l is indexed l..h directly; a matrix is a
// row-pointer array over one contiguous element block in row order. Each
// array is released only by the releaser of its own kind, given the bounds it
// was created with. A failed allocation ends the program through tabulaerror.
//
// Ranges are inclusive; high = low - 1 is an empty range and valid (its
// releaser accepts it). A range with high < low - 1 asks for a negative
// number of elements and is reported as a failed allocation. Only the low
// bounds 0 and 1 keep every pointer the creators form inside its block;
// other low bounds work, their positions being computed on the address.
#ifndef EPIFIT_TOOLKIT_ARRAYS_H_
#define EPIFIT_TOOLKIT_ARRAYS_H_

#include <cstdint>

namespace epifit {

// Writes "Tabula run-time error...", the message and "...now exiting to
// system..." as three lines on standard error, flushes every open stream and
// exits with status 1.
[[noreturn]] void tabulaerror(const char* message);

double* vector(int nl, int nh);
double* dvector(int nl, int nh);
int* ivector(int nl, int nh);
std::int32_t* lvector(int nl, int nh);
unsigned char* cvector(int nl, int nh);
short* svector(int nl, int nh);  // 16-bit elements, allocated and indexed as such

void free_vector(double* v, int nl, int nh);
void free_dvector(double* v, int nl, int nh);
void free_ivector(int* v, int nl, int nh);
void free_lvector(std::int32_t* v, int nl, int nh);
void free_cvector(unsigned char* v, int nl, int nh);
void free_svector(short* v, int nl, int nh);

double** matrix(int nrl, int nrh, int ncl, int nch);
double** dmatrix(int nrl, int nrh, int ncl, int nch);
int** imatrix(int nrl, int nrh, int ncl, int nch);
short** smatrix(int nrl, int nrh, int ncl, int nch);

void free_matrix(double** m, int nrl, int nrh, int ncl, int nch);
void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);
void free_imatrix(int** m, int nrl, int nrh, int ncl, int nch);
void free_smatrix(short** m, int nrl, int nrh, int ncl, int nch);

// A view of rows oldrl..oldrh and columns from oldcl of `a`, re-indexed from
// (newrl, newcl). Only the row pointers are allocated; `oldch` is not used.
double** submatrix(double** a, int oldrl, int oldrh, int oldcl, int oldch, int newrl, int newcl);
void free_submatrix(double** b, int nrl, int nrh, int ncl, int nch);

// A matrix view of a caller-owned contiguous block of doubles in row order.
double** convert_matrix(double* a, int nrl, int nrh, int ncl, int nch);
void free_convert_matrix(double** b, int nrl, int nrh, int ncl, int nch);

double*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh);
void free_f3tensor(double*** t, int nrl, int nrh, int ncl, int nch, int ndl, int ndh);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_ARRAYS_H_

// Bracketing of a minimum of a function of one variable and golden-section
// search within the bracket.
#ifndef EPIFIT_TOOLKIT_MINIMISE_H_
#define EPIFIT_TOOLKIT_MINIMISE_H_

namespace epifit {

// The objective is a plain function: any data it needs lives with its owner.
using Objective = double (*)(double);

// From two distinct starting abscissae *ax, *bx, searches downhill and leaves
// a bracket *ax, *bx, *cx (bx between the others, f(bx) not above f(ax) or
// f(cx)) with the objective values *fa, *fb, *fc.
void mnbrak(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc, Objective func);

// Golden-section search on the bracket (ax, bx, cx) to relative width tol;
// stores the abscissa of the minimum in *xmin and returns the objective there.
double golden(double ax, double bx, double cx, Objective f, double tol, double* xmin);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_MINIMISE_H_

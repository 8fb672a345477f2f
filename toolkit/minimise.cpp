#include "toolkit/minimise.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace epifit {

namespace {

// Default step growth (the golden ratio), the furthest a parabolic step may
// reach beyond c in units of (c - b), and the floor on the magnitude of the
// parabola's denominator.
constexpr double kGold = 1.618034;
constexpr double kGrowthLimit = 100.0;
constexpr double kTiny = 1e-20;

// Golden-section fractions.
constexpr double kR = 0.61803399;
constexpr double kC = 1.0 - kR;

}  // namespace

void mnbrak(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc,
            Objective func) {
  *fa = func(*ax);
  *fb = func(*bx);
  if (*fb > *fa) {
    // Search downhill from a to b.
    std::swap(*ax, *bx);
    std::swap(*fa, *fb);
  }
  *cx = *bx + kGold * (*bx - *ax);
  *fc = func(*cx);
  while (*fb > *fc) {
    // Parabolic extrapolation through a, b, c.
    const double r = (*bx - *ax) * (*fb - *fc);
    const double q = (*bx - *cx) * (*fb - *fa);
    const double magnitude = std::max(std::fabs(q - r), kTiny);
    const double d = q - r >= 0.0 ? magnitude : -magnitude;
    double u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) / (2.0 * d);
    const double ulim = *bx + kGrowthLimit * (*cx - *bx);
    double fu;
    if ((*bx - u) * (u - *cx) > 0.0) {
      // u between b and c.
      fu = func(u);
      if (fu < *fc) {
        *ax = *bx;
        *bx = u;
        *fa = *fb;
        *fb = fu;
        return;
      }
      if (fu > *fb) {
        *cx = u;
        *fc = fu;
        return;
      }
      u = *cx + kGold * (*cx - *bx);
      fu = func(u);
    } else if ((*cx - u) * (u - ulim) > 0.0) {
      // u between c and its allowed limit.
      fu = func(u);
      if (fu < *fc) {
        *bx = *cx;
        *cx = u;
        u = *cx + kGold * (*cx - *bx);
        *fb = *fc;
        *fc = fu;
        fu = func(u);
      }
    } else if ((u - ulim) * (ulim - *cx) >= 0.0) {
      // u at or beyond the limit: take the limit.
      u = ulim;
      fu = func(u);
    } else {
      u = *cx + kGold * (*cx - *bx);
      fu = func(u);
    }
    *ax = *bx;
    *bx = *cx;
    *cx = u;
    *fa = *fb;
    *fb = *fc;
    *fc = fu;
  }
}

double golden(double ax, double bx, double cx, Objective f, double tol, double* xmin) {
  // Golden-section search: each pass evaluates one new point at the golden
  // fraction of the larger segment and keeps the sub-bracket around the lower
  // of the two inner points.
  double x0 = ax;
  double x3 = cx;
  double x1;
  double x2;
  if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
    x1 = bx;
    x2 = bx + kC * (cx - bx);
  } else {
    x2 = bx;
    x1 = bx - kC * (bx - ax);
  }
  double f1 = f(x1);
  double f2 = f(x2);
  while (std::fabs(x3 - x0) > tol * (std::fabs(x1) + std::fabs(x2))) {
    if (f2 < f1) {
      x0 = x1;
      x1 = x2;
      x2 = kR * x1 + kC * x3;
      f1 = f2;
      f2 = f(x2);
    } else {
      x3 = x2;
      x2 = x1;
      x1 = kR * x2 + kC * x0;
      f2 = f1;
      f1 = f(x1);
    }
  }
  if (f1 < f2) {
    *xmin = x1;
    return f1;
  }
  *xmin = x2;
  return f2;
}

}  // namespace epifit

#include "toolkit/minimise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace epifit {
namespace {

double parabola_at_2(double x) {
  return (x - 2.0) * (x - 2.0);
}
double parabola_at_10(double x) {
  return (x - 10.0) * (x - 10.0);
}

// Abscissae at which flat() was evaluated, in order.
std::vector<double> flat_evaluations;
double flat(double x) {
  flat_evaluations.push_back(x);
  return 1.5;
}

constexpr double kUlp = std::numeric_limits<double>::epsilon();

struct Bracket {
  double a, b, c, fa, fb, fc;
};

Bracket bracket_from(double a, double b, Objective f) {
  Bracket r{a, b, 0.0, 0.0, 0.0, 0.0};
  mnbrak(&r.a, &r.b, &r.c, &r.fa, &r.fb, &r.fc, f);
  return r;
}

void expect_valid_bracket(const Bracket& r, Objective f) {
  EXPECT_TRUE((r.a < r.b && r.b < r.c) || (r.c < r.b && r.b < r.a));
  EXPECT_LE(r.fb, r.fa);
  EXPECT_LE(r.fb, r.fc);
  EXPECT_EQ(r.fa, f(r.a));
  EXPECT_EQ(r.fb, f(r.b));
  EXPECT_EQ(r.fc, f(r.c));
}

TEST(Mnbrak, OneParabolicStepBracketsTheMinimumOfAParabola) {
  // Starting downhill (0, 1) and uphill (1, 0): the uphill pair is exchanged
  // first, so both searches are the same.
  for (const auto& start : {std::vector<double>{0.0, 1.0}, std::vector<double>{1.0, 0.0}}) {
    SCOPED_TRACE(start[0]);
    const Bracket r = bracket_from(start[0], start[1], parabola_at_2);
    expect_valid_bracket(r, parabola_at_2);
    EXPECT_EQ(r.a, 1.0);
    EXPECT_NEAR(r.b, 2.0, 4 * 2.0 * kUlp);
    EXPECT_EQ(r.c, 1.0 + 1.618034);
    EXPECT_LT(r.fb, 1e-28);

    double xmin = 0.0;
    const double fmin = golden(r.a, r.b, r.c, parabola_at_2, 1e-8, &xmin);
    EXPECT_NEAR(xmin, 2.0, 2.0 * 2e-8);
    EXPECT_EQ(fmin, parabola_at_2(xmin));
  }
}

TEST(Mnbrak, SearchesDownhillOverSeveralSteps) {
  const Bracket r = bracket_from(0.1, 0.9, parabola_at_10);
  expect_valid_bracket(r, parabola_at_10);
  EXPECT_LT(r.a, 10.0);
  EXPECT_GT(r.c, 10.0);
  double xmin = 0.0;
  golden(r.a, r.b, r.c, parabola_at_10, 1e-8, &xmin);
  EXPECT_NEAR(xmin, 10.0, 10.0 * 2e-8);
}

TEST(Golden, NarrowsTheBracketToTheRelativeTolerance) {
  struct Case {
    double a, b, c;  // bracket of the minimum at 2
    double tol;
  };
  const Case cases[] = {
      {1.0, 2.5, 3.0, 1e-8},  // b right of the minimum, larger left segment
      {0.0, 1.0, 5.0, 1e-8},  // larger right segment
      {5.0, 1.5, 0.0, 1e-8},  // bracket given from right to left
      {1.0, 2.5, 3.0, 1e-3},  // coarse tolerance
  };
  for (const Case& c : cases) {
    double xmin = 0.0;
    golden(c.a, c.b, c.c, parabola_at_2, c.tol, &xmin);
    // The final bracket is narrower than tol (|x1| + |x2|), about 4 tol.
    EXPECT_NEAR(xmin, 2.0, 4.0 * c.tol) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(Golden, ReportsTheRightInnerPointWhenBothValuesAreEqual) {
  // On a flat objective every pass keeps the left sub-bracket: the last
  // point evaluated is the new x1, the one before it the new x2.
  flat_evaluations.clear();
  double xmin = 0.0;
  const double fmin = golden(1.0, 2.0, 4.0, flat, 1e-8, &xmin);
  EXPECT_EQ(fmin, 1.5);
  ASSERT_GE(flat_evaluations.size(), 2u);
  const double x1 = flat_evaluations.back();
  const double x2 = flat_evaluations[flat_evaluations.size() - 2];
  EXPECT_LT(x1, x2);
  EXPECT_EQ(xmin, x2);
}

}  // namespace
}  // namespace epifit

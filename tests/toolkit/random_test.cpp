#include "toolkit/random.h"
#include "toolkit/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace epifit {
namespace {

// Every test starts from the program-start state of the generators.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_random_state(); }
};
using RandomDeathTest = RandomTest;

// The number of uniforms that `draw` consumes.
std::uint64_t uniforms_used(const std::function<void()>& draw) {
  const std::uint64_t before = ran1_call_count();
  draw();
  return ran1_call_count() - before;
}

// Regularised lower incomplete gamma P(a, x), by its power series
// x^a e^-x / Gamma(a + 1) * sum_k x^k / ((a + 1) ... (a + k)); all terms are
// positive, so the sum is accurate, and it converges after about x terms.
double gamma_cdf(double a, double x) {
  if (x <= 0.0) return 0.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 10000 && term > 1e-17 * sum; ++k) {
    term *= x / (a + k);
    sum += term;
  }
  return std::exp(a * std::log(x) - x - std::lgamma(a + 1.0)) * sum;
}

double normal_cdf(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// Dvoretzky-Kiefer-Wolfowitz bound: for n draws from F,
// P(sup |F_n - F| > eps) <= 2 exp(-2 n eps^2). With eps chosen for a
// false-alarm rate of 1e-6, a correct generator fails one case in a million;
// the seed is fixed, so the outcome never changes between runs.
::testing::AssertionResult follows_distribution(std::vector<double> sample,
                                                const std::function<double(double)>& cdf) {
  const double n = static_cast<double>(sample.size());
  const double eps = std::sqrt(std::log(2.0 / 1e-6) / (2.0 * n));
  std::sort(sample.begin(), sample.end());
  double worst = 0.0;
  double worst_at = 0.0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const double f = cdf(sample[i]);
    const double gap = std::max(f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f);
    if (gap > worst) {
      worst = gap;
      worst_at = sample[i];
    }
  }
  if (worst <= eps) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "sup |F_n - F| = " << worst << " at " << worst_at << " exceeds " << eps;
}

TEST_F(RandomTest, GammaCdfAgreesWithClosedForms) {
  for (const double x : {0.01, 0.5, 1.0, 3.0, 20.0}) {
    EXPECT_NEAR(gamma_cdf(1.0, x), 1.0 - std::exp(-x), 1e-14) << x;
    EXPECT_NEAR(gamma_cdf(0.5, x), std::erf(std::sqrt(x)), 1e-14) << x;
  }
}

TEST_F(RandomTest, Ran1FromSeedMinusOneGivesTheKnownSequence) {
  std::int32_t seed = -1;
  EXPECT_NEAR(ran1(&seed), 0.415999357, 5e-10);
  EXPECT_NEAR(ran1(&seed), 0.091964891, 5e-10);
  EXPECT_NEAR(ran1(&seed), 0.756410486, 5e-10);
}

TEST_F(RandomTest, Ran1SeedsAtOrAboveZeroOnAFirstCallStartTheSameSequence) {
  std::vector<double> reference;
  std::int32_t seed = -1;
  for (int i = 0; i < 50; ++i) reference.push_back(ran1(&seed));
  for (const std::int32_t start : {0, 1, 12345, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(start);
    reset_random_state();
    seed = start;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ran1(&seed), reference[i]) << "draw " << i;
    EXPECT_GE(seed, 1);
  }
}

// -2147483647 negates to the modulus itself, a state that is 0 modulo the
// modulus; the most negative seed has no 32-bit negation. Both start as -1.
TEST_F(RandomTest, Ran1SeedsWhoseNegationIsNotAValidStateStartAsMinusOne) {
  std::vector<double> reference;
  std::int32_t seed = -1;
  for (int i = 0; i < 50; ++i) reference.push_back(ran1(&seed));
  for (const std::int32_t start : {-2147483647, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(start);
    reset_random_state();
    seed = start;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ran1(&seed), reference[i]) << "draw " << i;
  }
}

TEST_F(RandomTest, Ran1SeedVariableCarriesTheStreamAndANonPositiveValueRestartsIt) {
  std::int32_t seed = -1;
  std::vector<double> first;
  for (int i = 0; i < 10; ++i) first.push_back(ran1(&seed));
  // A copy of the seed variable continues the same stream: no reinitialisation.
  reset_random_state();
  seed = -1;
  for (int i = 0; i < 5; ++i) ran1(&seed);
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 2147483646);
  std::int32_t copy = seed;
  for (int i = 5; i < 10; ++i) EXPECT_EQ(ran1(&copy), first[i]) << "draw " << i;
  // Storing -1 again restarts the sequence, whatever the table holds.
  seed = -1;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ran1(&seed), first[i]) << "draw " << i;
}

TEST_F(RandomTest, Ran1StaysStrictlyInsideZeroOne) {
  std::int32_t seed = -7;
  double lowest = 1.0;
  double highest = 0.0;
  for (int i = 0; i < 20000000; ++i) {
    const double u = ran1(&seed);
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
  }
  EXPECT_GE(lowest, 1.0 / 2147483647.0);
  EXPECT_LE(highest, 0.99999988);
}

TEST_F(RandomTest, GasdevDrawsAPairEveryOtherCallAndCachesTheSecond) {
  std::int32_t seed = -3;
  for (int pair = 0; pair < 100; ++pair) {
    const std::uint64_t drawn = uniforms_used([&] { gasdev(&seed); });
    EXPECT_GE(drawn, 2u);
    EXPECT_EQ(drawn % 2, 0u);  // whole pairs only
    EXPECT_EQ(uniforms_used([&] { gasdev(&seed); }), 0u);
  }
  // Resetting clears the cache.
  gasdev(&seed);
  reset_random_state();
  EXPECT_GE(uniforms_used([&] { gasdev(&seed); }), 2u);
}

TEST_F(RandomTest, MyGamdevConsumesExactlyAUniformsForWholeShapesUpToSix) {
  std::int32_t seed = -11;
  for (int a = 1; a <= 6; ++a) {
    for (int rep = 0; rep < 20; ++rep) {
      EXPECT_EQ(uniforms_used([&] { my_gamdev(a, &seed); }), static_cast<std::uint64_t>(a))
          << "shape " << a;
    }
  }
}

TEST_F(RandomTest, MyGamdevOfShapeOneIsMinusLogOfOneUniform) {
  std::int32_t seed = -5;
  std::vector<double> u;
  for (int i = 0; i < 10; ++i) u.push_back(ran1(&seed));
  reset_random_state();
  seed = -5;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(my_gamdev(1.0, &seed), -std::log(u[i]));
}

TEST_F(RandomTest, MyGamdevOfShapeHalfUsesOneNormalDeviateIncludingACachedOne) {
  std::int32_t seed = -9;
  const double z1 = gasdev(&seed);
  const double z2 = gasdev(&seed);
  const double z3 = gasdev(&seed);
  reset_random_state();
  seed = -9;
  // No cached deviate: draws a pair and returns half the square of the first.
  EXPECT_EQ(my_gamdev(0.5, &seed), z1 * z1 / 2.0);
  // The deviate cached by that call is used without drawing a uniform.
  double x = 0.0;
  EXPECT_EQ(uniforms_used([&] { x = my_gamdev(0.5, &seed); }), 0u);
  EXPECT_EQ(x, z2 * z2 / 2.0);
  EXPECT_EQ(gasdev(&seed), z3);
}

// Rejection is used above 6 and for shapes that are not whole: my_gamdev and
// gamdev then run the same procedure and agree draw for draw, as they do
// for the products of uniforms up to 5.
TEST_F(RandomTest, GamdevAgreesWithMyGamdevOnWholeShapes) {
  for (const int a : {1, 2, 5, 7, 12}) {
    std::int32_t seed = -21;
    reset_random_state();
    std::vector<double> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(my_gamdev(a, &seed));
    reset_random_state();
    seed = -21;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(gamdev(a, &seed), expected[i]) << "shape " << a;
  }
}

TEST_F(RandomTest, GammaShapesJustAboveSixAndSevenUseTheRejectionMethod) {
  // A candidate accepted at once costs three uniforms and every rejection
  // costs more, so the cost varies from draw to draw with a minimum of 3;
  // a product of uniforms would always cost the shape.
  for (const double a : {6.000001, 7.0}) {
    std::int32_t seed = -2;
    std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t most = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::uint64_t used = uniforms_used([&] { my_gamdev(a, &seed); });
      fewest = std::min(fewest, used);
      most = std::max(most, used);
    }
    EXPECT_EQ(fewest, 3u) << a;
    EXPECT_GT(most, 3u) << a;
  }
}

// Sample mean and variance of n = 200000 deviates of Gamma(a, 1), whose mean
// and variance are both a. The sample mean has standard error sqrt(a / n);
// the sample variance about sqrt((mu4 - a^2) / n) with the fourth central
// moment mu4 = 3a^2 + 6a. The tolerance is 5 standard errors (a false alarm
// about once in 1.7 million); the seed is fixed.
TEST_F(RandomTest, MyGamdevMeanAndVarianceMatchTheShape) {
  constexpr int n = 200000;
  for (const double a : {0.3, 2.5, 40.0}) {
    std::int32_t seed = -12345;
    double sum = 0.0;
    double sum_sq = 0.0;
    std::vector<double> x(n);
    for (double& xi : x) {
      xi = my_gamdev(a, &seed);
      sum += xi;
    }
    const double mean = sum / n;
    for (const double xi : x) sum_sq += (xi - mean) * (xi - mean);
    const double variance = sum_sq / (n - 1);
    EXPECT_NEAR(mean, a, 5.0 * std::sqrt(a / n)) << "shape " << a;
    EXPECT_NEAR(variance, a, 5.0 * std::sqrt((2.0 * a * a + 6.0 * a) / n)) << "shape " << a;
  }
}

// One line per generator: its draws against its distribution function.
TEST_F(RandomTest, DeviatesFollowTheirDistributions) {
  struct Case {
    std::string what;
    std::function<double(std::int32_t*)> draw;
    std::function<double(double)> cdf;
  };
  const auto gamma = [](double a) {
    return Case{"my_gamdev " + std::to_string(a), [a](std::int32_t* s) { return my_gamdev(a, s); },
                [a](double x) { return gamma_cdf(a, x); }};
  };
  const Case cases[] = {
      {"ran1", ran1, [](double x) { return std::clamp(x, 0.0, 1.0); }},
      {"gasdev", gasdev, normal_cdf},
      gamma(0.3),   // Johnk's method
      gamma(0.5),   // half a squared normal deviate
      gamma(1.0),   // one exponential
      gamma(2.5),   // rejection
      gamma(6.0),   // product of six uniforms
      gamma(6.5),   // rejection
      gamma(40.0),  // rejection, far from the origin
      {"gamdev 9", [](std::int32_t* s) { return gamdev(9, s); },
       [](double x) { return gamma_cdf(9.0, x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t seed = -4242;
    std::vector<double> sample(100000);
    for (double& x : sample) x = c.draw(&seed);
    EXPECT_TRUE(follows_distribution(sample, c.cdf));
  }
}

TEST_F(RandomDeathTest, InvalidShapesEndThroughTheFatalError) {
  struct Case {
    const char* what;
    std::function<void()> draw;
    const char* message;
  };
  const Case cases[] = {
      {"negative",
       [] {
         std::int32_t s = -1;
         my_gamdev(-0.5, &s);
       },
       "Gamma density not defined for a<0\\.0\n"},
      {"negative zero",
       [] {
         std::int32_t s = -1;
         my_gamdev(-0.0, &s);
       },
       "Gamma density not defined for a<=0\\.0 or a not a number\n"},
      {"zero",
       [] {
         std::int32_t s = -1;
         my_gamdev(0.0, &s);
       },
       "Gamma density not defined for a<=0\\.0 or a not a number\n"},
      {"not a number",
       [] {
         std::int32_t s = -1;
         my_gamdev(std::numeric_limits<double>::quiet_NaN(), &s);
       },
       "Gamma density not defined for a<=0\\.0 or a not a number\n"},
      {"gamdev 0",
       [] {
         std::int32_t s = -1;
         gamdev(0, &s);
       },
       "Error in routine gamdev\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.draw(), ::testing::ExitedWithCode(1),
                std::string("^Tabula run-time error\\.\\.\\.\n") + c.message +
                    "\\.\\.\\.now exiting to system\\.\\.\\.\n$");
  }
}

TEST(Gammln, MatchesKnownValues) {
  struct Case {
    double x;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {0.5, 0.5 * std::log(3.14159265358979323846), 1e-12},  // ln sqrt(pi)
      {1.0, 0.0, 4 * std::numeric_limits<double>::epsilon()},
      {2.0, 0.0, 4 * std::numeric_limits<double>::epsilon()},
      {10.0, std::log(362880.0), 1e-12 * 12.8},  // ln 9!
  };
  for (const Case& c : cases) EXPECT_NEAR(gammln(c.x), c.expected, c.tolerance) << c.x;
}

// The own streams' uniforms lie strictly inside (0, 1) for every 64 random
// bits: the top of the range rounded to 1.0 once, which an index of
// floor(u n) would take one past the end.
TEST(RandomStreamUniform, StaysStrictlyInsideZeroOneAtBothEnds) {
  for (const std::uint64_t bits : {std::uint64_t{0}, std::uint64_t{1} << 11, ~std::uint64_t{0},
                                   ~std::uint64_t{0} << 11, std::uint64_t{1} << 63}) {
    const double u = RandomStream::unit_interval(bits);
    EXPECT_GT(u, 0.0) << bits;
    EXPECT_LT(u, 1.0) << bits;
  }
}

}  // namespace
}  // namespace epifit

#include "toolkit/random.h"

#include <cmath>
#include <cstdint>

#include "toolkit/arrays.h"

namespace epifit {

namespace {

// Park-Miller minimal standard generator, x <- 16807 x mod (2^31 - 1),
// evaluated with Schrage's factorisation m = a q + r so that no intermediate
// value leaves the signed 32-bit range.
constexpr std::int32_t kMultiplier = 16807;
constexpr std::int32_t kModulus = 2147483647;
constexpr std::int32_t kQuotient = 127773;  // kModulus / kMultiplier
constexpr std::int32_t kRemainder = 2836;   // kModulus % kMultiplier
// Bays-Durham shuffle table.
constexpr int kTableSize = 32;
constexpr std::int32_t kTableDivisor = 1 + (kModulus - 1) / kTableSize;
constexpr double kScale = 1.0 / kModulus;
// Largest value handed out, so that a result is never exactly 1.
constexpr double kUpperClamp = 0.99999988;

// Shared by every caller whatever seed variable it passes; iy == 0 marks a
// generator that has not been initialised.
std::int32_t iv[kTableSize];
std::int32_t iy = 0;
// gasdev's second deviate of the last pair, handed out by the next call.
int iset = 0;
double gset = 0.0;

std::uint64_t ran1_calls = 0;

void congruential_step(std::int32_t* x) {
  const std::int32_t k = *x / kQuotient;
  *x = kMultiplier * (*x - k * kQuotient) - kRemainder * k;
  if (*x < 0) *x += kModulus;
}

// Rejection from a Cauchy-shaped envelope centred on the mode m of a gamma
// density of shape m + 1 > 1: y = tan of a uniform angle (the ratio of a
// point drawn inside the unit half-disc), x = s y + m, accepted with
// probability (1 + y^2) exp(m ln(x/m) - s y). Each rejection starts again.
double gamma_by_rejection(double m, std::int32_t* idum) {
  const double s = std::sqrt(2.0 * m + 1.0);
  for (;;) {
    const double u = ran1(idum);
    const double t = 2.0 * ran1(idum) - 1.0;
    if (u * u + t * t > 1.0) continue;
    const double y = t / u;
    const double x = s * y + m;
    if (x <= 0.0) continue;
    const double e = (1.0 + y * y) * std::exp(m * std::log(x / m) - s * y);
    if (ran1(idum) > e) continue;
    return x;
  }
}

// A gamma deviate of small integer shape: the sum of n exponentials, taken as
// minus the logarithm of a product of n uniforms.
double gamma_by_product(int n, std::int32_t* idum) {
  double product = 1.0;
  for (int j = 1; j <= n; ++j) product *= ran1(idum);
  return -std::log(product);
}

}  // namespace

double ran1(std::int32_t* idum) {
  ++ran1_calls;
  if (*idum <= 0 || iy == 0) {
    // Negation in 64 bits: the most negative seed has no 32-bit negation.
    // A state of kModulus (or more) is 0 modulo kModulus, where the generator
    // would return 0 once and restart; like a negation below 1 it becomes 1.
    const std::int64_t negated = -static_cast<std::int64_t>(*idum);
    *idum = (negated >= 1 && negated < kModulus) ? static_cast<std::int32_t>(negated) : 1;
    // Warm up with 8 steps, then fill the table from the next 32.
    for (int j = kTableSize + 7; j >= 0; --j) {
      congruential_step(idum);
      if (j < kTableSize) iv[j] = *idum;
    }
    iy = iv[0];
  }
  congruential_step(idum);
  const int j = iy / kTableDivisor;
  iy = iv[j];
  iv[j] = *idum;
  const double result = kScale * iy;
  return result > kUpperClamp ? kUpperClamp : result;
}

double gasdev(std::int32_t* idum) {
  if (iset == 1) {
    iset = 0;
    return gset;
  }
  // Polar Box-Muller: draws pairs until they fall inside the unit circle
  // (and off its centre), then turns the pair into two normal deviates.
  double x;
  double y;
  double r;
  do {
    x = 2.0 * ran1(idum) - 1.0;
    y = 2.0 * ran1(idum) - 1.0;
    r = x * x + y * y;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  gset = x * f;
  iset = 1;
  return y * f;
}

double my_gamdev(double a, std::int32_t* idum) {
  if (a < 0.0) tabulaerror("Gamma density not defined for a<0.0");
  if (a == 0.5) {
    // Half the square of a standard normal deviate.
    const double z = gasdev(idum);
    return z * z / 2.0;
  }
  if (a > 0.0 && a < 1.0) {
    // Johnk's method: accept a pair of powered uniforms when their sum is at
    // most 1, then scale an exponential deviate by p / (p + q).
    double p;
    double q;
    do {
      p = std::pow(ran1(idum), 1.0 / a);
      q = std::pow(ran1(idum), 1.0 / (1.0 - a));
    } while (p + q > 1.0);
    return -std::log(ran1(idum)) * p / (p + q);
  }
  if (a >= 1.0 && a <= 6.0 && a == std::floor(a))
    return gamma_by_product(static_cast<int>(a), idum);
  if (a >= 1.0) return gamma_by_rejection(a - 1.0, idum);
  // Only a shape of 0 and a shape that is not a number get here.
  tabulaerror("Gamma density not defined for a<=0.0 or a not a number");
}

double gamdev(int ia, std::int32_t* idum) {
  if (ia < 1) tabulaerror("Error in routine gamdev");
  if (ia <= 5) return gamma_by_product(ia, idum);
  return gamma_by_rejection(ia - 1.0, idum);
}

double gammln(double xx) {
  // Lanczos series for gamma = 5 with six terms.
  static const double cof[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                -1.231739572450155, 0.001208650973866179, -5.395239384953e-06};
  const double x = xx;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  double y = x;
  for (const double c : cof) {
    y += 1.0;
    ser += c / y;
  }
  return std::log(2.5066282746310007 * ser / x) - tmp;
}

std::uint64_t ran1_call_count() {
  return ran1_calls;
}

void reset_random_state() {
  for (std::int32_t& entry : iv) entry = 0;
  iy = 0;
  iset = 0;
  gset = 0.0;
}

}  // namespace epifit

// Helpers of the statistical tests: a chain's mean with its batch-means
// standard error, and quadrature for the exact answers it is compared with.
#ifndef EPIFIT_TESTS_SUPPORT_MONTE_CARLO_H_
#define EPIFIT_TESTS_SUPPORT_MONTE_CARLO_H_

#include <cmath>
#include <cstddef>
#include <vector>

namespace epifit::testing {

struct MeanAndError {
  double mean;
  double se;
};

// Chain mean with its batch-means standard error: 50 batches, so that the
// standardised error of the mean is close to a t variable with 49 degrees of
// freedom when the batches are long against the chain's autocorrelation.
inline MeanAndError batch_mean(const std::vector<double>& x) {
  const int batches = 50;
  const std::size_t len = x.size() / batches;
  double total = 0;
  std::vector<double> means(batches);
  for (int b = 0; b < batches; ++b) {
    double sum = 0;
    for (std::size_t k = 0; k < len; ++k) sum += x[b * len + k];
    means[b] = sum / static_cast<double>(len);
    total += means[b];
  }
  const double mean = total / batches;
  double ss = 0;
  for (double m : means) ss += (m - mean) * (m - mean);
  return {mean, std::sqrt(ss / (batches - 1) / batches)};
}

// Composite Simpson's rule on [a, b] with n (even) intervals.
template <typename F>
double simpson(F f, double a, double b, int n) {
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int k = 1; k < n; ++k) sum += f(a + k * h) * (k % 2 == 1 ? 4 : 2);
  return sum * h / 3;
}

}  // namespace epifit::testing

#endif  // EPIFIT_TESTS_SUPPORT_MONTE_CARLO_H_

#include "summary/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace epifit::summary {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool all_equal(const Chain& x) {
  return std::all_of(x.begin(), x.end(), [&](double v) { return v == x.front(); });
}

bool all_draws_equal(const Chains& chains) {
  for (const Chain& c : chains)
    if (!c.empty() && (!all_equal(c) || c.front() != chains.front().front())) return false;
  return true;
}

double mean_of(const Chain& x) {
  return std::accumulate(x.begin(), x.end(), 0.0) / x.size();
}

// Number of draws per chain; the chains must not be ragged.
std::size_t common_length(const Chains& chains) {
  if (chains.empty()) return 0;
  std::size_t n = chains.front().size();
  for (const Chain& c : chains)
    if (c.size() != n) throw std::logic_error("chains of different lengths");
  return n;
}

// In-place iterative radix-2 transform; a.size() is a power of two. The
// inverse is left unscaled.
void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Twiddle factors from cos and sin directly rather than by recurrence, so
  // their rounding errors do not accumulate.
  std::vector<std::complex<double>> twiddle(n / 2);
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n / 2; ++k) {
    double angle = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
    twiddle[k] = {std::cos(angle), sign * std::sin(angle)};
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2, stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        std::complex<double> u = a[i + k];
        std::complex<double> v = a[i + k + half] * twiddle[k * stride];
        a[i + k] = u + v;
        a[i + k + half] = u - v;
      }
    }
  }
}

// Chain means and variances (divisor n - 1), exact for constant chains.
struct ChainMoments {
  std::vector<double> means, variances;
  double within = 0;   // W: mean of the within-chain variances
  double between = 0;  // B: n times the variance of the chain means
};

ChainMoments moments(const Chains& chains, std::size_t n) {
  ChainMoments m;
  for (const Chain& c : chains) {
    const bool constant = all_equal(c);
    double mu = constant ? c.front() : mean_of(c);
    double ss = 0;
    if (!constant)
      for (double v : c) ss += (v - mu) * (v - mu);
    m.means.push_back(mu);
    m.variances.push_back(ss / static_cast<double>(n - 1));
  }
  m.within = mean_of(m.variances);
  if (chains.size() > 1) {
    double grand = mean_of(m.means), ss = 0;
    for (double mu : m.means) ss += (mu - grand) * (mu - grand);
    m.between = static_cast<double>(n) * ss / static_cast<double>(chains.size() - 1);
  }
  return m;
}

double pooled_variance_estimate(const ChainMoments& m, std::size_t n) {
  double nd = static_cast<double>(n);
  return (nd - 1) / nd * m.within + m.between / nd;
}

// The exponent that brings the largest magnitude of the draws into [1, 2).
// The statistics are computed on the draws times 2^-exponent, where squares
// and sums of squares neither overflow (draws near 1e200) nor underflow
// (draws near 1e-200). A power of two scales without rounding, so results at
// any scale are exactly those at scale 1 times the power of two, and draws
// of ordinary size give the results they gave before the scaling.
int scale_exponent(const Chains& chains) {
  double largest = 0;
  for (const Chain& c : chains)
    for (double v : c) largest = std::max(largest, std::fabs(v));
  if (largest == 0 || !std::isfinite(largest)) return 0;
  // Kept within the normal range, so that 2^-exponent is finite.
  return std::max(std::ilogb(largest), std::numeric_limits<double>::min_exponent - 1);
}

Chains scaled(const Chains& chains, int exponent) {
  Chains out = chains;
  if (exponent == 0) return out;
  for (Chain& c : out)
    for (double& v : c) v = std::ldexp(v, -exponent);
  return out;
}

}  // namespace

double inverse_normal_cdf(double p) {
  if (!(p > 0 && p < 1)) throw std::domain_error("inverse_normal_cdf needs 0 < p < 1");
  // Work in the lower tail, where the normal CDF through erfc keeps its
  // relative accuracy; 1 - p is exact for p >= 1/2.
  const bool upper = p > 0.5;
  const double q = upper ? 1 - p : p;
  // Starting value from the rational approximation 26.2.23 of Abramowitz and
  // Stegun (error under 4.5e-4), then Halley steps on Phi(x) - q = 0.
  double t = std::sqrt(-2 * std::log(q));
  double x = -(t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                       (1 + t * (1.432788 + t * (0.189269 + t * 0.001308))));
  for (int i = 0; i < 6; ++i) {
    double density = std::exp(-0.5 * x * x) / std::sqrt(2 * kPi);
    if (density == 0) break;
    double u = (0.5 * std::erfc(-x / std::sqrt(2.0)) - q) / density;
    double step = u / (1 + 0.5 * x * u);
    x -= step;
    if (std::fabs(step) <= 1e-17 * std::max(1.0, std::fabs(x))) break;
  }
  return upper ? -x : x;
}

double quantile_of_sorted(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) throw std::logic_error("quantile of no values");
  double h = (static_cast<double>(sorted.size()) - 1) * p;
  std::size_t lo = static_cast<std::size_t>(std::floor(h));
  if (lo + 1 >= sorted.size()) return sorted.back();
  const double a = sorted[lo], b = sorted[lo + 1], f = h - static_cast<double>(lo);
  // The gap b - a overflows only for values of opposite signs near the
  // largest double; the weighted sum then keeps to the range.
  const double gap = b - a;
  return std::isfinite(gap) ? a + f * gap : (1 - f) * a + f * b;
}

std::vector<double> autocovariance(const Chain& x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const double mu = mean_of(x);
  // Zero padding to at least 2n makes the circular correlation linear.
  std::size_t size = 1;
  while (size < 2 * n) size <<= 1;
  std::vector<std::complex<double>> a(size);
  for (std::size_t i = 0; i < n; ++i) a[i] = x[i] - mu;
  fft(a, false);
  for (auto& v : a) v = std::norm(v);
  fft(a, true);
  std::vector<double> acov(n);
  const double scale = static_cast<double>(size) * static_cast<double>(n);
  for (std::size_t t = 0; t < n; ++t) acov[t] = a[t].real() / scale;
  return acov;
}

Chains split_chains(const Chains& chains) {
  const std::size_t n = common_length(chains), half = n / 2;
  Chains out;
  for (const Chain& c : chains) {
    out.emplace_back(c.begin(), c.begin() + half);
    out.emplace_back(c.end() - half, c.end());
  }
  return out;
}

Chains rank_normalise(const Chains& chains) {
  struct Draw {
    double value;
    std::size_t chain, index;
  };
  std::vector<Draw> draws;
  for (std::size_t j = 0; j < chains.size(); ++j)
    for (std::size_t i = 0; i < chains[j].size(); ++i) draws.push_back({chains[j][i], j, i});
  std::sort(draws.begin(), draws.end(),
            [](const Draw& a, const Draw& b) { return a.value < b.value; });
  Chains out(chains.size());
  for (std::size_t j = 0; j < chains.size(); ++j) out[j].resize(chains[j].size());
  const double total = static_cast<double>(draws.size());
  for (std::size_t i = 0; i < draws.size();) {
    std::size_t end = i;
    while (end < draws.size() && draws[end].value == draws[i].value) ++end;
    // Positions i..end-1 hold ranks i+1..end; ties share their average.
    double rank = 0.5 * (static_cast<double>(i + 1) + static_cast<double>(end));
    double score = inverse_normal_cdf((rank - 0.375) / (total + 0.25));
    for (; i < end; ++i) out[draws[i].chain][draws[i].index] = score;
  }
  return out;
}

Chains fold(const Chains& chains, double centre) {
  Chains out = chains;
  for (Chain& c : out)
    for (double& v : c) v = std::fabs(v - centre);
  return out;
}

Chains indicator(const Chains& chains, double threshold) {
  Chains out = chains;
  for (Chain& c : out)
    for (double& v : c) v = v <= threshold ? 1.0 : 0.0;
  return out;
}

std::optional<double> rhat(const Chains& chains) {
  const std::size_t n = common_length(chains);
  if (chains.size() < 2 || n < 2 || all_draws_equal(chains)) return std::nullopt;
  ChainMoments m = moments(scaled(chains, scale_exponent(chains)), n);
  // Every chain stuck at its own value: the chains cannot have mixed.
  if (m.within == 0) return std::numeric_limits<double>::infinity();
  return std::sqrt(pooled_variance_estimate(m, n) / m.within);
}

std::optional<double> ess(const Chains& given) {
  const std::size_t n = common_length(given), m = given.size();
  if (m == 0 || n < 2 || all_draws_equal(given)) return std::nullopt;
  const Chains chains = scaled(given, scale_exponent(given));
  ChainMoments mom = moments(chains, n);
  // Every chain stuck at a value of its own: the draws tell nothing of the
  // autocorrelation (the estimate would be 1 at every lag).
  if (mom.within == 0) return std::nullopt;
  const double var_plus = pooled_variance_estimate(mom, n);
  const double nd = static_cast<double>(n);
  // Sum over chains of s_j^2 rho_{t,j} = n / (n - 1) acov_{t,j}; a constant
  // chain contributes nothing.
  std::vector<double> weighted(n, 0.0);
  for (const Chain& c : chains) {
    if (all_equal(c)) continue;
    std::vector<double> acov = autocovariance(c);
    for (std::size_t t = 0; t < n; ++t) weighted[t] += acov[t] * nd / (nd - 1);
  }
  auto rho = [&](std::size_t t) {
    return 1 - (mom.within - weighted[t] / static_cast<double>(m)) / var_plus;
  };
  // Geyer's initial positive sequence of sums of adjacent pairs, made
  // monotone by carrying the running minimum.
  double sum = 0, previous = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
    double pair = rho(2 * k) + rho(2 * k + 1);
    if (!(pair > 0)) break;
    pair = std::min(pair, previous);
    sum += pair;
    previous = pair;
  }
  const double total = static_cast<double>(m) * nd;
  const double tau = std::max(-1 + 2 * sum, 1 / std::log10(total));
  return total / tau;
}

QuantitySummary summarise(const Chains& given) {
  const std::size_t n = common_length(given);
  if (given.empty() || n == 0) throw std::logic_error("summary of no draws");
  // Everything below is computed on the scaled draws; the statistics in the
  // units of the draws are scaled back at the end.
  const int exponent = scale_exponent(given);
  const Chains chains = scaled(given, exponent);
  QuantitySummary s;
  s.chains = chains.size();
  s.draws_per_chain = n;
  if (n >= 2)
    for (std::size_t j = 0; j < given.size(); ++j)
      if (all_equal(given[j])) s.constant_chains.push_back({j, given[j].front()});
  std::vector<double> pooled;
  for (const Chain& c : chains) pooled.insert(pooled.end(), c.begin(), c.end());
  std::sort(pooled.begin(), pooled.end());
  s.constant = pooled.front() == pooled.back();
  s.mean = s.constant ? pooled.front() : mean_of(pooled);
  if (pooled.size() > 1) {
    double ss = 0;
    if (!s.constant)
      for (double v : pooled) ss += (v - s.mean) * (v - s.mean);
    s.sd = std::sqrt(ss / static_cast<double>(pooled.size() - 1));
  }
  s.q05 = quantile_of_sorted(pooled, 0.05);
  s.q50 = quantile_of_sorted(pooled, 0.50);
  s.q95 = quantile_of_sorted(pooled, 0.95);
  if (!s.constant && n < 4) s.too_few_draws = true;
  if (!s.constant && !s.too_few_draws) {
    const Chains split = split_chains(chains);
    const Chains bulk = rank_normalise(split);
    std::optional<double> bulk_rhat = rhat(bulk);
    std::optional<double> folded_rhat = rhat(rank_normalise(fold(split, s.q50)));
    if (bulk_rhat && folded_rhat)
      s.rhat = std::max(*bulk_rhat, *folded_rhat);
    else
      s.rhat = bulk_rhat ? bulk_rhat : folded_rhat;
    s.ess_bulk = ess(bulk);
    if (std::optional<double> raw = ess(split)) s.mcse = *s.sd / std::sqrt(*raw);
    // An indicator that is constant has no tail ESS; the other one decides.
    std::optional<double> lower = ess(indicator(split, s.q05));
    std::optional<double> upper = ess(indicator(split, s.q95));
    if (lower && upper)
      s.ess_tail = std::min(*lower, *upper);
    else
      s.ess_tail = lower ? lower : upper;
  }
  const auto unscale = [&](double v) { return std::ldexp(v, exponent); };
  s.mean = unscale(s.mean);
  if (s.sd) s.sd = unscale(*s.sd);
  if (s.mcse) s.mcse = unscale(*s.mcse);
  s.q05 = unscale(s.q05);
  s.q50 = unscale(s.q50);
  s.q95 = unscale(s.q95);
  return s;
}

}  // namespace epifit::summary

// Posterior summaries and convergence diagnostics of MCMC draws: rank-normalised
// split R-hat and bulk and tail effective sample sizes as defined by Vehtari,
// Gelman, Simpson, Carpenter and Buerkner (2021, Bayesian Analysis 16:667),
// with Geyer's (1992) initial monotone sequence for the autocorrelation sum.
//
// A set of chains is a vector of chains of equal length. The low-level
// functions take the chains as given; summarise() splits them itself.
//
// rhat, ess and summarise work on the draws scaled by a power of two that
// brings the largest into [1, 2), so draws of any finite magnitude (1e-200,
// 1e200) give finite results, and results follow the scale exactly.
#ifndef EPIFIT_SUMMARY_DIAGNOSTICS_H_
#define EPIFIT_SUMMARY_DIAGNOSTICS_H_

#include <cstddef>
#include <optional>
#include <vector>

namespace epifit::summary {

using Chain = std::vector<double>;
using Chains = std::vector<Chain>;

// The quantile function of the standard normal distribution, for 0 < p < 1.
double inverse_normal_cdf(double p);

// The p-quantile of sorted values by linear interpolation between order
// statistics: position (n - 1) p counted from 0. Needs at least one value.
double quantile_of_sorted(const std::vector<double>& sorted, double p);

// Autocovariances of x at lags 0..n-1 with divisor n (the usual biased
// estimator), through a zero-padded fast Fourier transform. Computed in the
// units of x: squares of draws beyond 1e154 overflow (ess scales first).
std::vector<double> autocovariance(const Chain& x);

// Each chain cut into its first and second half; of an odd number of draws
// the middle one is left out so that all halves have the same length.
Chains split_chains(const Chains& chains);

// Every draw replaced by the normal score of its rank among all draws:
// inverse_normal_cdf((r - 3/8) / (S + 1/4)), ties taking their average rank.
Chains rank_normalise(const Chains& chains);

// |x - centre| for every draw.
Chains fold(const Chains& chains, double centre);

// 1 for a draw at most `threshold`, else 0.
Chains indicator(const Chains& chains, double threshold);

// R-hat of the chains as given: sqrt(var+ / W). Empty when it is not defined:
// fewer than two chains, fewer than two draws per chain, or every draw equal.
// Infinite when each chain is constant but the chains differ.
std::optional<double> rhat(const Chains& chains);

// Effective sample size of the chains as given, from the combined
// autocorrelation estimate and Geyer's initial monotone sequence; at most
// S log10(S) for S draws in all, which bounds antithetic chains. Empty when
// there are fewer than two draws per chain or every chain is constant.
std::optional<double> ess(const Chains& chains);

// A chain whose draws all have the same value: a sampler stuck at its
// starting value leaves one.
struct ConstantChain {
  std::size_t chain = 0;  // its place among the chains given
  double value = 0;
  bool operator==(const ConstantChain& o) const { return chain == o.chain && value == o.value; }
};

// One quantity over all chains. Optional values are empty where the
// statistic is not defined (printed as NA).
struct QuantitySummary {
  std::size_t chains = 0;
  std::size_t draws_per_chain = 0;
  double mean = 0;
  std::optional<double> mcse;                  // sd / sqrt(ESS of the split raw draws)
  std::optional<double> sd;                    // of the pooled draws, divisor S - 1
  double q05 = 0, q50 = 0, q95 = 0;            // of the pooled draws
  std::optional<double> ess_bulk;              // of the rank-normalised split chains
  std::optional<double> ess_tail;              // min over the 5% and 95% indicators
  std::optional<double> rhat;                  // max of bulk and folded split R-hat
  bool constant = false;                       // every draw has the same value
  std::vector<ConstantChain> constant_chains;  // of at least 2 draws, in chain order
  bool too_few_draws = false;                  // under 4 draws per chain: no diagnostics
};

// Needs at least one chain, all of the same positive length.
QuantitySummary summarise(const Chains& chains);

}  // namespace epifit::summary

#endif  // EPIFIT_SUMMARY_DIAGNOSTICS_H_

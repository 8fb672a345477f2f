// The joint update of the Weibull shape nu and rate lambda, with lambda
// integrated out of the conditional of nu (derivation in
// docs/collapsed_weibull.md).
//
// Given the infection times, lambda has a gamma full conditional, so the
// marginal of nu given them is known up to a constant:
//   p(nu | s) ~ nu^(nrem + xi - 1) e^(-fi nu) prod_closed d^(nu - 1)
//               (lambda_rate + sum_closed d^nu + sum_open e^nu)^-(lambda_shape + nrem).
// nu is drawn from it by an independence Metropolis-Hastings step on
// theta = log nu, with a Student t proposal centred at the mode and scaled by
// the curvature there; then lambda from its gamma conditional given the new
// nu. Neither draw reads the old lambda, so the strong posterior correlation
// of the two does not slow the chain down.
//
// Under a prior on the mean period (sampler/period_prior.h) lambda does not
// integrate out in closed form; PeriodPriorWeibull then draws the pair in
// one independence step that follows the same ridge (docs/period_prior.md).
#ifndef EPIFIT_SAMPLER_WEIBULL_COLLAPSED_H_
#define EPIFIT_SAMPLER_WEIBULL_COLLAPSED_H_

#include <cstdint>
#include <vector>

#include "sampler/period_prior.h"
#include "sampler/settings.h"

namespace epifit {

// The logarithms of the periods of a state, which both updates below read
// for every nu they try: the closed periods (removal less infection) and the
// open ones (T less infection).
struct LogPeriods {
  std::vector<double> logs;
  double sum_log_closed = 0;
  double max_log = 0;
  double centre = 0;  // mean of the logarithms, around which the moments are summed
  double start_theta = 0;
};

// The mode of a log density of theta = log nu and its second derivative
// there, with the passes over the periods that finding it took.
struct WeibullMode {
  double theta = 0;
  double curvature = 0;
  int evaluations = 0;
};

// One joint draw of the two updates below.
struct WeibullDraw {
  double nu = 0;
  double lambda = 0;
  bool accepted = false;
};

class CollapsedWeibull {
 public:
  CollapsedWeibull(const Priors& priors, int nrem);

  // Caches the logarithms of the infectious periods of a state: closed ones
  // (status 1, r - s) and open ones (status 2, T - s; an open period of
  // length 0 has no power and is left out). Forgets the mode.
  void set_periods(int N_indiv, double T, const double* r, const double* s, const int* status);

  // The log density of theta = log nu (the Jacobian nu included) up to a
  // constant, its first two derivatives in theta, and the logarithm of the
  // rate of lambda's gamma conditional given nu, lambda_rate + sum of the
  // period powers. One pass over the cached logarithms, one exponential per
  // period; the sums are scaled by their largest term, so large nu and long
  // periods cannot overflow them.
  struct Value {
    double log_density = 0;
    double d1 = 0;
    double d2 = 0;
    double log_rate = 0;
  };
  Value evaluate(double theta) const;

  // The mode of the log density of theta and the second derivative there.
  // The density is unimodal in theta (every stationary point has a negative
  // second derivative, see the note), so Newton steps safeguarded by the
  // bracket that the signs of the slope give find it: from a start computed
  // from the periods alone, so that the proposal depends on the infection
  // times only. Computed once per set_periods. Throws std::runtime_error
  // when there is no finite mode (an improper marginal).
  using Mode = WeibullMode;
  const Mode& mode();

  // One joint draw: nu by the independence step from nu_old, then lambda
  // given the nu kept. The random stream is read in this order: the t
  // proposal (a normal deviate, then a gamma deviate of shape kDegrees / 2),
  // the acceptance uniform, the gamma deviate of lambda.
  using Draw = WeibullDraw;
  Draw update(double nu_old, std::int32_t* seed);

  // Degrees of freedom of the t proposal: heavier tails than the target on
  // either side, so the ratio of target to proposal is bounded and the step
  // is uniformly ergodic.
  static constexpr double kDegrees = 4.0;

  // Evaluations of the log density since construction.
  long evaluations() const { return evaluations_; }

 private:
  double fi_;
  double rate_shape_;  // lambda_shape + nrem
  double log_lambda_rate_;
  double theta_weight_;  // nrem + xi: the power of nu, with the Jacobian
  LogPeriods periods_;

  bool mode_known_ = false;
  Mode mode_;
  // The value at the last nu kept, reused while the periods are unchanged.
  bool last_known_ = false;
  double last_nu_ = 0;
  Value last_;

  mutable long evaluations_ = 0;
};

// The joint update of (nu, lambda) under a prior on the mean period. With
// theta = log nu and ell = log lambda, the log posterior given the infection
// times is, up to a constant,
//   J(theta, ell) = (n + xi - 1) theta + nu (L - fi) + n ell - e^ell S(nu)
//                   - (ell / nu - lgamma(1 + 1/nu) + mu)^2 / (2 sigma^2),
// L the sum of the logarithms of the closed periods, S(nu) the sum of the
// powers of all periods. For fixed theta it is strictly concave in ell. One
// independence Metropolis-Hastings step proposes theta' from a t centred at
// the maximum of the profile p(theta) = max_ell J(theta, ell) and scaled by
// its curvature, then ell' from a t centred at the maximising ell at theta'
// and scaled by the curvature in ell there. The proposal depends on the
// infection times only, so the step leaves the joint posterior invariant
// whatever the quality of the fit.
class PeriodPriorWeibull {
 public:
  PeriodPriorWeibull(const Priors& priors, const PeriodPrior& period, int nrem);

  // As CollapsedWeibull::set_periods: caches the logarithms of the periods
  // and forgets the mode.
  void set_periods(int N_indiv, double T, const double* r, const double* s, const int* status);

  // J and its derivatives at (theta, ell): one pass over the periods.
  struct Joint {
    double value = 0;
    double d_theta = 0, d_ell = 0;
    double d_theta_theta = 0, d_theta_ell = 0, d_ell_ell = 0;
  };
  Joint joint(double theta, double ell) const;

  // The profile at theta: its value, slope and curvature, the maximising
  // ell and the scale 1 / sqrt(-d^2 J / d ell^2) there. One pass.
  struct Profile {
    double value = 0, d1 = 0, d2 = 0;
    double ell = 0, ell_scale = 0;
  };
  Profile profile(double theta) const;

  // The maximum of the profile, found once per set_periods; throws
  // std::runtime_error when there is none.
  using Mode = WeibullMode;
  const Mode& mode();

  // One joint step from (nu_old, lambda_old). The stream is read in this
  // order: the t deviate of theta, the t deviate of ell, the acceptance
  // uniform.
  using Draw = WeibullDraw;
  Draw update(double nu_old, double lambda_old, std::int32_t* seed);

  // Passes over the periods since construction.
  long evaluations() const { return evaluations_; }

 private:
  // What J needs of nu: the sums of the period powers and the gamma
  // functions of 1 + 1/nu.
  struct AtNu {
    double theta = 0, nu = 0;
    double log_s = 0;                      // log S(nu); -infinity without periods
    double mean_log = 0;                   // S'(nu) / S(nu): the mean of log d, weighted by d^nu
    double var_log = 0;                    // the variance of that weighted log d
    double lgamma = 0, psi = 0, psi1 = 0;  // log Gamma, psi and psi' at 1 + 1/nu
  };
  AtNu at_nu(double theta) const;
  Joint joint_at(const AtNu& a, double ell) const;
  Profile profile_at(const AtNu& a) const;
  // log of the target over the proposal density at (theta, ell), the
  // proposal's constant factors left out.
  double log_weight(const AtNu& a, const Profile& p, double ell) const;

  double xi_, fi_, mu_, sigma_;
  int n_;
  LogPeriods periods_;

  bool mode_known_ = false;
  Mode mode_;
  // The weight at the last pair kept, reused while the periods are unchanged.
  bool last_known_ = false;
  double last_nu_ = 0, last_lambda_ = 0, last_weight_ = 0;

  mutable long evaluations_ = 0;
};

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_WEIBULL_COLLAPSED_H_

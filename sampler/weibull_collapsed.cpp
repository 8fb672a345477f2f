#include "sampler/weibull_collapsed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "toolkit/random.h"

namespace epifit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// Newton steps in theta are capped: far from the mode the log density is
// close to linear in nu, not quadratic in theta.
constexpr double kMaxStep = 2.0;
// The search stops once a Newton step is below this share of the
// proposal's scale: the next step would be of the order of its square.
// (Any location makes the step exact; this one only has to be good.)
constexpr double kTolerance = 1e-4;
constexpr int kMaxIterations = 200;

// log of the t density with kDegrees degrees of freedom at standardised z,
// up to a constant.
double log_t_kernel(double z) {
  const double k = CollapsedWeibull::kDegrees;
  return -0.5 * (k + 1.0) * std::log1p(z * z / k);
}

}  // namespace

CollapsedWeibull::CollapsedWeibull(const Priors& priors, int nrem)
    : fi_(priors.fi),
      rate_shape_(priors.lambda_shape + nrem),
      log_lambda_rate_(std::log(priors.lambda_rate)),
      theta_weight_(nrem + priors.xi) {}

void CollapsedWeibull::set_periods(int N_indiv, double T, const double* r, const double* s,
                                   const int* status) {
  logs_.clear();
  sum_log_closed_ = 0;
  double sum_sq_closed = 0;
  int n_closed = 0;
  for (int i = 1; i <= N_indiv; ++i) {
    if (status[i] == kRemoved) {
      const double l = std::log(r[i] - s[i]);
      logs_.push_back(l);
      sum_log_closed_ += l;
      sum_sq_closed += l * l;
      ++n_closed;
    }
  }
  for (int i = 1; i <= N_indiv; ++i) {
    if (status[i] == kNotRemoved && T - s[i] > 0) logs_.push_back(std::log(T - s[i]));
  }
  max_log_ = -kInf;
  double sum = 0;
  for (double l : logs_) {
    max_log_ = std::max(max_log_, l);
    sum += l;
  }
  centre_ = logs_.empty() ? 0.0 : sum / static_cast<double>(logs_.size());

  // The log of a Weibull period has standard deviation pi / (sqrt(6) nu):
  // the moment estimate of nu from the closed periods starts the search
  // close to the mode whenever the data say much about nu.
  start_theta_ = 0;
  if (n_closed >= 2) {
    const double mean = sum_log_closed_ / n_closed;
    const double var = (sum_sq_closed - n_closed * mean * mean) / (n_closed - 1);
    if (var > 0) start_theta_ = std::clamp(std::log(kPi / std::sqrt(6.0 * var)), -3.0, 4.0);
  }
  mode_known_ = false;
  last_known_ = false;
}

CollapsedWeibull::Value CollapsedWeibull::evaluate(double theta) const {
  ++evaluations_;
  const double nu = std::exp(theta);
  // b + S(nu) = e^M (e^(log b - M) + sum e^(nu l - M)), with M the largest
  // exponent, so that every term lies in (0, 1].
  const double M = logs_.empty() ? log_lambda_rate_ : std::max(nu * max_log_, log_lambda_rate_);
  const double w_rate = std::exp(log_lambda_rate_ - M);
  double sw = 0, s1 = 0, s2 = 0;
  for (double l : logs_) {
    const double w = std::exp(nu * l - M);
    const double u = l - centre_;
    sw += w;
    s1 += w * u;
    s2 += w * u * u;
  }
  const double total = w_rate + sw;
  // The powers' share of b + S as weights p_k, the rate's share p_b: the
  // first two derivatives of log(b + S(nu)) in nu are the mean and the
  // variance of a variable that is l_k with probability p_k and 0 with
  // probability p_b, summed around the centre c to spare the variance the
  // cancellation of its raw moments.
  const double p_rate = w_rate / total;
  const double m1 = s1 / total - p_rate * centre_;            // E[Y - c]
  const double m2 = s2 / total + p_rate * centre_ * centre_;  // E[(Y - c)^2]
  const double mean_log = m1 + centre_;
  const double var_log = std::max(m2 - m1 * m1, 0.0);

  Value v;
  v.log_rate = M + std::log(total);
  const double linear = nu * (sum_log_closed_ - fi_);
  v.log_density = theta_weight_ * theta + linear - rate_shape_ * v.log_rate;
  v.d1 = theta_weight_ + linear - rate_shape_ * nu * mean_log;
  v.d2 = linear - rate_shape_ * (nu * mean_log + nu * nu * var_log);
  return v;
}

const CollapsedWeibull::Mode& CollapsedWeibull::mode() {
  if (mode_known_) return mode_;
  // The slope is positive left of the mode and negative right of it, so
  // every evaluation narrows the bracket (lo, hi); a Newton step that leaves
  // it, or one from a point of non-negative curvature, is replaced by
  // bisection (or by a capped step while one end is still open).
  double lo = -kInf, hi = kInf;
  double theta = start_theta_;
  Mode m;
  for (int k = 0; k < kMaxIterations; ++k) {
    const Value v = evaluate(theta);
    ++m.evaluations;
    if (!std::isfinite(v.d1) || !std::isfinite(v.d2)) break;
    if (v.d1 > 0) {
      lo = theta;
    } else if (v.d1 < 0) {
      hi = theta;
    }
    double step = v.d2 < 0 ? -v.d1 / v.d2 : (v.d1 > 0 ? kMaxStep : -kMaxStep);
    step = std::clamp(step, -kMaxStep, kMaxStep);
    double next = theta + step;
    if (!(next > lo && next < hi)) {
      if (std::isfinite(lo) && std::isfinite(hi)) {
        next = 0.5 * (lo + hi);
      } else {
        next = std::isfinite(lo) ? lo + kMaxStep : hi - kMaxStep;
      }
    }
    // Only where the curvature is negative can the search end.
    if (v.d2 < 0 && (v.d1 == 0 || std::fabs(next - theta) <= kTolerance / std::sqrt(-v.d2))) {
      m.theta = v.d1 == 0 ? theta : next;
      m.curvature = v.d2;
      mode_ = m;
      mode_known_ = true;
      return mode_;
    }
    theta = next;
  }
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "the marginal posterior of nu has no usable mode (search ended at nu = %g); check "
                "the priors of nu and lambda",
                std::exp(theta));
  throw std::runtime_error(buf);
}

CollapsedWeibull::Draw CollapsedWeibull::update(double nu_old, std::int32_t* seed) {
  const Mode& m = mode();
  const double scale = 1.0 / std::sqrt(-m.curvature);

  const double theta_old = std::log(nu_old);
  const Value old_value = last_known_ && last_nu_ == nu_old ? last_ : evaluate(theta_old);

  // t deviate: a normal over the root of an independent chi-square over its
  // degrees of freedom (a chi-square with k degrees is twice a gamma of
  // shape k / 2).
  const double z = gasdev(seed);
  const double chi2 = 2.0 * my_gamdev(kDegrees / 2.0, seed);
  const double t = z / std::sqrt(chi2 / kDegrees);
  // Both densities are evaluated at the logarithm of the nu the chain
  // would hold, so that a value reused from the last step is the one a
  // fresh evaluation would give.
  const double nu_new = std::exp(m.theta + scale * t);
  const double theta_new = std::log(nu_new);
  const Value new_value = evaluate(theta_new);

  // Independence proposal: the ratio of target to proposal, new over old.
  const double log_alpha =
      (new_value.log_density - old_value.log_density) +
      (log_t_kernel((theta_old - m.theta) / scale) - log_t_kernel((theta_new - m.theta) / scale));
  Draw d;
  d.accepted = std::log(ran1(seed)) <= log_alpha;
  d.nu = d.accepted ? nu_new : nu_old;
  last_nu_ = d.nu;
  last_ = d.accepted ? new_value : old_value;
  last_known_ = true;

  // lambda | nu, s is gamma with shape lambda_shape + nrem and rate
  // b + S(nu) = exp(log_rate).
  d.lambda = my_gamdev(rate_shape_, seed) / std::exp(last_.log_rate);
  return d;
}

}  // namespace epifit

#include "sampler/weibull_collapsed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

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

static_assert(CollapsedWeibull::kDegrees == kTDegrees, "one t proposal for both steps");

// The logarithms of the periods of a state, closed ones (status 1, r - s)
// first and then open ones (status 2, T - s; one of length 0 has no power
// and is left out), with what the updates of nu read of them.
LogPeriods log_periods(int N_indiv, double T, const double* r, const double* s, const int* status) {
  LogPeriods p;
  double sum_sq_closed = 0;
  int n_closed = 0;
  for (int i = 1; i <= N_indiv; ++i) {
    if (status[i] == kRemoved) {
      const double l = std::log(r[i] - s[i]);
      p.logs.push_back(l);
      p.sum_log_closed += l;
      sum_sq_closed += l * l;
      ++n_closed;
    }
  }
  for (int i = 1; i <= N_indiv; ++i) {
    if (status[i] == kNotRemoved && T - s[i] > 0) p.logs.push_back(std::log(T - s[i]));
  }
  p.max_log = -kInf;
  double sum = 0;
  for (double l : p.logs) {
    p.max_log = std::max(p.max_log, l);
    sum += l;
  }
  p.centre = p.logs.empty() ? 0.0 : sum / static_cast<double>(p.logs.size());

  // The log of a Weibull period has standard deviation pi / (sqrt(6) nu):
  // the moment estimate of nu from the closed periods starts the search
  // close to the mode whenever the data say much about nu.
  p.start_theta = 0;
  if (n_closed >= 2) {
    const double mean = p.sum_log_closed / n_closed;
    const double var = (sum_sq_closed - n_closed * mean * mean) / (n_closed - 1);
    if (var > 0) p.start_theta = std::clamp(std::log(kPi / std::sqrt(6.0 * var)), -3.0, 4.0);
  }
  return p;
}

}  // namespace

CollapsedWeibull::CollapsedWeibull(const Priors& priors, int nrem)
    : fi_(priors.fi),
      rate_shape_(priors.lambda_shape + nrem),
      log_lambda_rate_(std::log(priors.lambda_rate)),
      theta_weight_(nrem + priors.xi) {}

void CollapsedWeibull::set_periods(int N_indiv, double T, const double* r, const double* s,
                                   const int* status) {
  periods_ = log_periods(N_indiv, T, r, s, status);
  mode_known_ = false;
  last_known_ = false;
}

CollapsedWeibull::Value CollapsedWeibull::evaluate(double theta) const {
  ++evaluations_;
  const double nu = std::exp(theta);
  // b + S(nu) = e^M (e^(log b - M) + sum e^(nu l - M)), with M the largest
  // exponent, so that every term lies in (0, 1].
  const double M =
      periods_.logs.empty() ? log_lambda_rate_ : std::max(nu * periods_.max_log, log_lambda_rate_);
  const double w_rate = std::exp(log_lambda_rate_ - M);
  double sw = 0, s1 = 0, s2 = 0;
  for (double l : periods_.logs) {
    const double w = std::exp(nu * l - M);
    const double u = l - periods_.centre;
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
  const double m1 = s1 / total - p_rate * periods_.centre;                    // E[Y - c]
  const double m2 = s2 / total + p_rate * periods_.centre * periods_.centre;  // E[(Y - c)^2]
  const double mean_log = m1 + periods_.centre;
  const double var_log = std::max(m2 - m1 * m1, 0.0);

  Value v;
  v.log_rate = M + std::log(total);
  const double linear = nu * (periods_.sum_log_closed - fi_);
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
  double theta = periods_.start_theta;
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

PeriodPriorWeibull::PeriodPriorWeibull(const Priors& priors, const PeriodPrior& period, int nrem)
    : xi_(priors.xi), fi_(priors.fi), mu_(period.log_mean()), sigma_(period.log_sd()), n_(nrem) {}

void PeriodPriorWeibull::set_periods(int N_indiv, double T, const double* r, const double* s,
                                     const int* status) {
  periods_ = log_periods(N_indiv, T, r, s, status);
  mode_known_ = false;
  last_known_ = false;
}

PeriodPriorWeibull::AtNu PeriodPriorWeibull::at_nu(double theta) const {
  ++evaluations_;
  AtNu a;
  a.theta = theta;
  a.nu = std::exp(theta);
  // S = e^M sum e^(nu l - M), M the largest exponent, and the weighted
  // moments of l summed around the centre, as in CollapsedWeibull::evaluate.
  a.log_s = -kInf;
  if (!periods_.logs.empty()) {
    const double M = a.nu * periods_.max_log;
    double sw = 0, s1 = 0, s2 = 0;
    for (double l : periods_.logs) {
      const double w = std::exp(a.nu * l - M);
      const double u = l - periods_.centre;
      sw += w;
      s1 += w * u;
      s2 += w * u * u;
    }
    const double m1 = s1 / sw;
    a.log_s = M + std::log(sw);
    a.mean_log = m1 + periods_.centre;
    a.var_log = std::max(s2 / sw - m1 * m1, 0.0);
  }
  const double x = 1 + 1 / a.nu;
  a.lgamma = std::lgamma(x);
  a.psi = digamma(x);
  a.psi1 = trigamma(x);
  return a;
}

PeriodPriorWeibull::Joint PeriodPriorWeibull::joint_at(const AtNu& a, double ell) const {
  const double nu = a.nu;
  // e^ell S(nu) and its derivatives: d/dtheta brings nu S'/S, d/dell itself.
  const double e = std::exp(ell + a.log_s);
  const double e_theta = e * nu * a.mean_log;
  const double e_theta_theta = e * nu * (a.mean_log + nu * (a.var_log + a.mean_log * a.mean_log));
  // w = log m - mu with sign reversed, (ell / nu - lgamma(1 + 1/nu) + mu),
  // and its derivatives in theta and ell.
  const double var = sigma_ * sigma_;
  const double w = ell / nu - a.lgamma + mu_;
  const double w_theta = (a.psi - ell) / nu;
  const double w_theta_theta = -a.psi1 / (nu * nu) - (a.psi - ell) / nu;
  const double w_ell = 1 / nu;
  const double w_theta_ell = -1 / nu;
  const double linear = nu * (periods_.sum_log_closed - fi_);
  Joint j;
  j.value = (n_ + xi_ - 1) * a.theta + linear + n_ * ell - e - 0.5 * w * w / var;
  j.d_theta = (n_ + xi_ - 1) + linear - e_theta - w * w_theta / var;
  j.d_ell = n_ - e - w * w_ell / var;
  j.d_theta_theta = linear - e_theta_theta - (w_theta * w_theta + w * w_theta_theta) / var;
  j.d_theta_ell = -e_theta - (w_theta * w_ell + w * w_theta_ell) / var;
  j.d_ell_ell = -e - w_ell * w_ell / var;
  return j;
}

PeriodPriorWeibull::Joint PeriodPriorWeibull::joint(double theta, double ell) const {
  return joint_at(at_nu(theta), ell);
}

PeriodPriorWeibull::Profile PeriodPriorWeibull::profile_at(const AtNu& a) const {
  // Strictly concave in ell: from the prior's mode of ell, Newton steps to
  // well below the scale, so that the slope of the profile, d J / d theta
  // at the maximising ell, is accurate.
  const double start = a.nu * (a.lgamma - mu_);
  const Maximum m = find_maximum(
      [&](double ell) {
        const Joint j = joint_at(a, ell);
        return Slope{j.d_ell, j.d_ell_ell};
      },
      start, 1e-10);
  const Joint j = joint_at(a, m.x);
  Profile p;
  p.value = j.value;
  p.d1 = j.d_theta;
  p.d2 = j.d_theta_theta - j.d_theta_ell * j.d_theta_ell / j.d_ell_ell;
  p.ell = m.x;
  p.ell_scale = 1 / std::sqrt(-j.d_ell_ell);
  return p;
}

PeriodPriorWeibull::Profile PeriodPriorWeibull::profile(double theta) const {
  return profile_at(at_nu(theta));
}

const PeriodPriorWeibull::Mode& PeriodPriorWeibull::mode() {
  if (mode_known_) return mode_;
  try {
    const Maximum m = find_maximum(
        [&](double theta) {
          const Profile p = profile(theta);
          return Slope{p.d1, p.d2};
        },
        periods_.start_theta, kTolerance);
    mode_.theta = m.x;
    mode_.curvature = m.curvature;
    mode_.evaluations = m.evaluations;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("the posterior of nu and lambda has ") + e.what() +
                             "; check the priors of nu and of the mean period");
  }
  mode_known_ = true;
  return mode_;
}

double PeriodPriorWeibull::log_weight(const AtNu& a, const Profile& p, double ell) const {
  const double scale = 1 / std::sqrt(-mode_.curvature);
  // The proposal density of (theta, ell): t in theta times t in ell given
  // theta, whose scale depends on theta and so stays in the ratio.
  const double log_q = log_t_kernel((a.theta - mode_.theta) / scale) +
                       log_t_kernel((ell - p.ell) / p.ell_scale) - std::log(p.ell_scale);
  return joint_at(a, ell).value - log_q;
}

PeriodPriorWeibull::Draw PeriodPriorWeibull::update(double nu_old, double lambda_old,
                                                    std::int32_t* seed) {
  const Mode& m = mode();
  const double scale = 1 / std::sqrt(-m.curvature);
  double old_weight = last_weight_;
  if (!(last_known_ && last_nu_ == nu_old && last_lambda_ == lambda_old)) {
    const AtNu a = at_nu(std::log(nu_old));
    old_weight = log_weight(a, profile_at(a), std::log(lambda_old));
  }

  // Both densities at the logarithms of the values the chain would hold.
  const double nu_new = std::exp(m.theta + scale * t_deviate(seed));
  const AtNu a = at_nu(std::log(nu_new));
  const Profile p = profile_at(a);
  const double lambda_new = std::exp(p.ell + p.ell_scale * t_deviate(seed));
  const double new_weight = log_weight(a, p, std::log(lambda_new));

  Draw d;
  d.accepted = std::log(ran1(seed)) <= new_weight - old_weight;
  d.nu = d.accepted ? nu_new : nu_old;
  d.lambda = d.accepted ? lambda_new : lambda_old;
  last_known_ = true;
  last_nu_ = d.nu;
  last_lambda_ = d.lambda;
  last_weight_ = d.accepted ? new_weight : old_weight;
  return d;
}

}  // namespace epifit

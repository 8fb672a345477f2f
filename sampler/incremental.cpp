#include "sampler/incremental.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace epifit {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

IncrementalLikelihood::IncrementalLikelihood(const OutbreakData& data)
    : d_(data),
      unlisted_(data.pop_size - data.N_indiv),
      log_int_(data.N_indiv + 1, 0.0),
      infected_(data.N_indiv + 1, 0),
      status_(data.N_indiv + 1, 0),
      s_(data.N_indiv + 1, 0.0),
      e_(data.N_indiv + 1, 0.0),
      sig_(data.N_indiv + 1, 0.0),
      cover_end_(data.N_indiv + 1, 0.0),
      removal_tie_(data.N_indiv + 1, 0.0),
      I_at_(data.N_indiv + 1, 0) {
  for (int n = 1; n <= data.N_indiv; ++n) log_int_[n] = std::log(static_cast<double>(n));
  for (int k = 1; k <= data.N_indiv; ++k) {
    removal_tie_[k] = std::numeric_limits<double>::quiet_NaN();
  }
}

IncrementalLikelihood::Values IncrementalLikelihood::values_of(int j, int status, double s) const {
  const double T = d_.T;
  if (status == kRemoved) return {true, s, d_.r[j], s, d_.r[j]};
  if (status == kNotRemoved) return {true, s, T, s, kInf};
  // Never infected: susceptible up to T, never infective. With s = e = T its
  // pair terms vanish.
  return {false, T, T, T, -kInf};
}

double IncrementalLikelihood::period_term(int j, int status, double s, double* pow_removed,
                                          double* pow_open) const {
  *pow_removed = 0;
  *pow_open = 0;
  if (status == kRemoved) {
    const double d = d_.r[j] - s;
    *pow_removed = std::pow(d, nu_);
    return log_nu_lambda_ + (nu_ - 1.0) * std::log(d) - lambda_ * *pow_removed;
  }
  if (status == kNotRemoved) {
    *pow_open = std::pow(d_.T - s, nu_);
    return -lambda_ * *pow_open;
  }
  return 0;
}

double IncrementalLikelihood::components_loglik(double si, int ninf, double sum_log_I, int zeros,
                                                double log_periods) const {
  // Every infection but the first needs somebody infective before it.
  if (zeros > 1) return -kInf;
  const double log_B = ninf > 0 ? (ninf - 1) * log_beta_ + sum_log_I : 0.0;
  return -beta_ * si + log_B + log_periods;
}

void IncrementalLikelihood::rebuild(const int* status, const double* s,
                                    const SufficientStats& stats, double beta, double nu,
                                    double lambda) {
  const int N = d_.N_indiv;
  beta_ = beta;
  nu_ = nu;
  lambda_ = lambda;
  log_beta_ = std::log(beta);
  log_nu_lambda_ = std::log(nu) + std::log(lambda);
  si_ = stats.si_integral;
  sum_removed_ = stats.sum_pow_removed;
  sum_open_ = stats.sum_pow_open;

  std::vector<double> infection_times, removal_times;
  ninf_ = 0;
  log_periods_ = 0;
  for (int k = 1; k <= N; ++k) {
    const Values v = values_of(k, status[k], s[k]);
    status_[k] = status[k];
    infected_[k] = v.infected;
    s_[k] = v.s;
    e_[k] = v.e;
    sig_[k] = v.sig;
    cover_end_[k] = v.cover_end;
    removal_tie_[k] = status[k] == kRemoved ? d_.r[k] : std::numeric_limits<double>::quiet_NaN();
    if (v.infected) {
      ++ninf_;
      infection_times.push_back(s[k]);
    }
    if (status[k] == kRemoved) removal_times.push_back(d_.r[k]);
    double pr, po;
    log_periods_ += period_term(k, status[k], s[k], &pr, &po);
  }
  std::sort(infection_times.begin(), infection_times.end());
  std::sort(removal_times.begin(), removal_times.end());

  sum_log_I_ = 0;
  zeros_ = 0;
  ties_ = 0;
  for (int k = 1; k <= N; ++k) {
    if (!infected_[k]) continue;
    const double x = s_[k];
    auto inf_range = std::equal_range(infection_times.begin(), infection_times.end(), x);
    auto rem_range = std::equal_range(removal_times.begin(), removal_times.end(), x);
    // Infected before x, less those removed before x.
    const int I = static_cast<int>((inf_range.first - infection_times.begin()) -
                                   (rem_range.first - removal_times.begin()));
    I_at_[k] = I;
    if (I == 0) ++zeros_;
    sum_log_I_ += log_int_[I];
    ties_ += static_cast<int>(inf_range.second - inf_range.first) - 1 +
             static_cast<int>(rem_range.second - rem_range.first);
  }
}

bool IncrementalLikelihood::propose(int j, int status, double s, Proposal* p) const {
  if (ties_ > 0) return false;
  const int N = d_.N_indiv;
  const Values o = values_of(j, status_[j], s_[j]);
  const Values n = values_of(j, status, s);

  // One pass over the other individuals: their pair terms with j before and
  // after the move, j's own count of infectives, the infections whose count
  // j's period changes, and any tie that the move would create.
  double row_o = 0, row_n = 0, col_o = 0, col_n = 0, dlog = 0;
  int I_j = 0, dzeros = 0, ties_o = 0, ties_n = 0;
  const char* inf = infected_.data();
  const double* sk = s_.data();
  const double* ek = e_.data();
  const double* sg = sig_.data();
  const double* ce = cover_end_.data();
  const double* rt = removal_tie_.data();
  const int* I_at = I_at_.data();
  const double* log_int = log_int_.data();
  for (int k = 1; k <= N; ++k) {
    if (k == j) continue;
    row_o += std::min(o.e, sg[k]) - std::min(o.s, sg[k]);
    row_n += std::min(n.e, sg[k]) - std::min(n.s, sg[k]);
    col_o += std::min(ek[k], o.sig) - std::min(sk[k], o.sig);
    col_n += std::min(ek[k], n.sig) - std::min(sk[k], n.sig);
    ties_o += (rt[k] == o.s);
    ties_n += (rt[k] == n.s);
    if (inf[k]) {
      const double x = sk[k];
      I_j += (x < n.s) & (n.s < ce[k]);
      const int d = static_cast<int>(n.infected & (n.s < x) & (x < n.cover_end)) -
                    static_cast<int>(o.infected & (o.s < x) & (x < o.cover_end));
      if (d != 0) {
        const int I = I_at[k];
        const int I2 = I + d;
        dlog += log_int[I2] - log_int[I];
        dzeros += static_cast<int>(I2 == 0) - static_cast<int>(I == 0);
      }
      ties_o += 2 * (x == o.s);
      ties_n += 2 * (x == n.s);
    }
  }
  const int delta_ties = (n.infected ? ties_n : 0) - (o.infected ? ties_o : 0);
  if (ties_ + delta_ties > 0) return false;

  p->j = j;
  p->status = status;
  p->s = s;
  p->I_j = I_j;
  p->delta_si = (row_n + col_n) - (row_o + col_o) + unlisted_ * ((n.e - n.s) - (o.e - o.s));
  double pr_o, po_o, pr_n, po_n;
  const double term_o = period_term(j, status_[j], s_[j], &pr_o, &po_o);
  const double term_n = period_term(j, status, s, &pr_n, &po_n);
  p->delta_log_periods = term_n - term_o;
  p->delta_sum_removed = pr_n - pr_o;
  p->delta_sum_open = po_n - po_o;
  const int I_o = I_at_[j];
  p->delta_sum_log_I = dlog + (n.infected ? log_int[I_j] : 0.0) - (o.infected ? log_int[I_o] : 0.0);
  p->delta_zeros =
      dzeros + static_cast<int>(n.infected && I_j == 0) - static_cast<int>(o.infected && I_o == 0);
  p->delta_ties = delta_ties;
  return true;
}

double IncrementalLikelihood::proposal_loglik(const Proposal& p, double current_loglik) const {
  const int ninf = ninf_ + static_cast<int>(p.status != kNotInfected) -
                   static_cast<int>(status_[p.j] != kNotInfected);
  const int zeros = zeros_ + p.delta_zeros;
  if (zeros > 1) return -kInf;
  if (zeros_ > 1 || !std::isfinite(current_loglik)) {
    // From an impossible state no difference can be taken: evaluate whole.
    return components_loglik(si_ + p.delta_si, ninf, sum_log_I_ + p.delta_sum_log_I, zeros,
                             log_periods_ + p.delta_log_periods);
  }
  const double delta_log_B = (ninf > 0 ? (ninf - 1) * log_beta_ : 0.0) -
                             (ninf_ > 0 ? (ninf_ - 1) * log_beta_ : 0.0) + p.delta_sum_log_I;
  return current_loglik + (-beta_ * p.delta_si + delta_log_B + p.delta_log_periods);
}

SufficientStats IncrementalLikelihood::proposal_stats(const Proposal& p) const {
  return {si_ + p.delta_si, sum_removed_ + p.delta_sum_removed, sum_open_ + p.delta_sum_open};
}

void IncrementalLikelihood::accept(const Proposal& p) {
  const int N = d_.N_indiv;
  const int j = p.j;
  const Values o = values_of(j, status_[j], s_[j]);
  const Values n = values_of(j, p.status, p.s);
  for (int k = 1; k <= N; ++k) {
    if (k == j || !infected_[k]) continue;
    const double x = s_[k];
    I_at_[k] += static_cast<int>(n.infected & (n.s < x) & (x < n.cover_end)) -
                static_cast<int>(o.infected & (o.s < x) & (x < o.cover_end));
  }
  ninf_ += static_cast<int>(n.infected) - static_cast<int>(o.infected);
  I_at_[j] = n.infected ? p.I_j : 0;
  status_[j] = p.status;
  infected_[j] = n.infected;
  s_[j] = n.s;
  e_[j] = n.e;
  sig_[j] = n.sig;
  cover_end_[j] = n.cover_end;
  si_ += p.delta_si;
  sum_removed_ += p.delta_sum_removed;
  sum_open_ += p.delta_sum_open;
  log_periods_ += p.delta_log_periods;
  sum_log_I_ += p.delta_sum_log_I;
  zeros_ += p.delta_zeros;
  ties_ += p.delta_ties;
}

}  // namespace epifit

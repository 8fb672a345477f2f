#include "sampler/incremental.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace epifit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

int count_before(const std::vector<double>& sorted, double x) {
  return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
}

int count_at(const std::vector<double>& sorted, double x) {
  auto range = std::equal_range(sorted.begin(), sorted.end(), x);
  return static_cast<int>(range.second - range.first);
}

// Sum over v of min(x, v), from the sorted values and their prefix sums.
double sum_min(const std::vector<double>& sorted, const std::vector<double>& prefix, double x) {
  const int p = count_before(sorted, x);
  return prefix[p] + x * static_cast<double>(sorted.size() - p);
}

}  // namespace

IncrementalLikelihood::IncrementalLikelihood(const OutbreakData& data)
    : d_(data),
      unlisted_(data.pop_size - data.N_indiv),
      log_int_(data.N_indiv + 1, 0.0),
      status_(data.N_indiv + 1, 0),
      s_(data.N_indiv + 1, 0.0) {
  for (int n = 1; n <= data.N_indiv; ++n) log_int_[n] = std::log(static_cast<double>(n));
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

double IncrementalLikelihood::sum_min_infected(double x) const {
  return sum_min(inf_time_, inf_prefix_, x);
}
double IncrementalLikelihood::sum_min_removed(double x) const {
  return sum_min(rem_sorted_, rem_prefix_, x);
}
int IncrementalLikelihood::infected_before(double x) const {
  return count_before(inf_time_, x);
}
int IncrementalLikelihood::removed_before(double x) const {
  return count_before(rem_sorted_, x);
}
int IncrementalLikelihood::infected_at(double x) const {
  return count_at(inf_time_, x);
}
int IncrementalLikelihood::removed_at(double x) const {
  return count_at(rem_sorted_, x);
}

void IncrementalLikelihood::refresh_prefix(int from) {
  inf_prefix_.resize(inf_time_.size() + 1);
  inf_prefix_[0] = 0;
  for (std::size_t p = std::max(from, 0); p < inf_time_.size(); ++p) {
    inf_prefix_[p + 1] = inf_prefix_[p] + inf_time_[p];
  }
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

  std::vector<std::pair<double, int>> infections;
  rem_sorted_.clear();
  log_periods_ = 0;
  uninfected_ = 0;
  for (int k = 1; k <= N; ++k) {
    status_[k] = status[k];
    s_[k] = s[k];
    if (status[k] == kNotInfected) {
      ++uninfected_;
    } else {
      infections.emplace_back(s[k], k);
    }
    if (status[k] == kRemoved) rem_sorted_.push_back(d_.r[k]);
    double pr, po;
    log_periods_ += period_term(k, status[k], s[k], &pr, &po);
  }
  ninf_ = static_cast<int>(infections.size());
  std::sort(infections.begin(), infections.end());
  std::sort(rem_sorted_.begin(), rem_sorted_.end());
  rem_prefix_.assign(rem_sorted_.size() + 1, 0.0);
  for (std::size_t p = 0; p < rem_sorted_.size(); ++p) {
    rem_prefix_[p + 1] = rem_prefix_[p] + rem_sorted_[p];
  }
  inf_time_.clear();
  inf_who_.clear();
  for (const auto& [time, who] : infections) {
    inf_time_.push_back(time);
    inf_who_.push_back(who);
  }
  refresh_prefix(0);

  inf_I_.assign(inf_time_.size(), 0);
  sum_log_I_ = 0;
  zeros_ = 0;
  ties_ = 0;
  for (std::size_t p = 0; p < inf_time_.size(); ++p) {
    const double x = inf_time_[p];
    // Infected before x, less those removed before x.
    const int I = infected_before(x) - removed_before(x);
    inf_I_[p] = I;
    if (I == 0) ++zeros_;
    sum_log_I_ += log_int_[I];
    ties_ += infected_at(x) - 1 + removed_at(x);
  }
}

int IncrementalLikelihood::covered_runs(const Values& o, const Values& n, Run runs[2]) const {
  // Positions of the infections strictly between lo and hi.
  auto run = [this](double lo, double hi, int change) {
    const int from = static_cast<int>(std::upper_bound(inf_time_.begin(), inf_time_.end(), lo) -
                                      inf_time_.begin());
    const int to = std::max(from, count_before(inf_time_, hi));
    return Run{from, to, change};
  };
  if (o.infected && n.infected) {
    // Same end of the infective period: only the stretch between the old and
    // the new infection time changes, and only before that end.
    if (n.s < o.s) {
      runs[0] = run(n.s, std::min(o.s, n.cover_end), +1);
    } else {
      runs[0] = run(o.s, std::min(n.s, o.cover_end), -1);
    }
    return 1;
  }
  if (n.infected) {
    runs[0] = run(n.s, n.cover_end, +1);
    return 1;
  }
  if (o.infected) {
    runs[0] = run(o.s, o.cover_end, -1);
    return 1;
  }
  return 0;
}

bool IncrementalLikelihood::propose(int j, int status, double s, Proposal* p) const {
  if (ties_ > 0) return false;
  const Values o = values_of(j, status_[j], s_[j]);
  const Values n = values_of(j, status, s);
  const double T = d_.T;

  // A tie with another event makes the order of the from-scratch list matter.
  int ties_new = 0, ties_old = 0;
  if (n.infected) {
    ties_new =
        2 * (infected_at(n.s) - static_cast<int>(o.infected && o.s == n.s)) + removed_at(n.s);
    if (ties_new > 0) return false;
  }
  if (o.infected) ties_old = 2 * (infected_at(o.s) - 1) + removed_at(o.s);

  // Sums of min(x, v) over the other listed individuals' infection times
  // (T for the uninfected, which is also their end of susceptibility) and
  // over the ends of their infectious periods (T when not removed).
  const int n_listed_not_removed = d_.N_indiv - static_cast<int>(rem_sorted_.size());
  auto sum_min_s = [&](double x) {
    return sum_min_infected(x) + uninfected_ * std::min(x, T) - std::min(x, o.s);
  };
  auto sum_min_e = [&](double x) {
    return sum_min_removed(x) + n_listed_not_removed * std::min(x, T) - std::min(x, o.e);
  };
  // Pairs with j as the infective (row) and as the susceptible (column).
  auto pairs = [&](const Values& v) {
    const double row = sum_min_s(v.e) - sum_min_s(v.s);
    const double col = sum_min_e(v.sig) - sum_min_s(v.sig);
    return row + col;
  };

  p->j = j;
  p->status = status;
  p->s = s;
  p->delta_si = pairs(n) - pairs(o) + unlisted_ * ((n.e - n.s) - (o.e - o.s));

  int I_j = 0;
  if (n.infected) {
    I_j = infected_before(n.s) - static_cast<int>(o.infected && o.s < n.s) -
          (removed_before(n.s) - static_cast<int>(status_[j] == kRemoved && d_.r[j] < n.s));
  }
  p->I_j = I_j;

  p->n_runs = covered_runs(o, n, p->runs);
  double dlog = 0;
  int dzeros = 0;
  const int* I_at = inf_I_.data();
  const double* log_int = log_int_.data();
  for (int r = 0; r < p->n_runs; ++r) {
    const Run& run = p->runs[r];
    for (int q = run.from; q < run.to; ++q) {
      const int I = I_at[q];
      const int I2 = I + run.change;
      dlog += log_int[I2] - log_int[I];
      dzeros += static_cast<int>(I2 == 0) - static_cast<int>(I == 0);
    }
  }

  double pr_o, po_o, pr_n, po_n;
  const double term_o = period_term(j, status_[j], s_[j], &pr_o, &po_o);
  const double term_n = period_term(j, status, s, &pr_n, &po_n);
  p->delta_log_periods = term_n - term_o;
  p->delta_sum_removed = pr_n - pr_o;
  p->delta_sum_open = po_n - po_o;
  int I_o = 0;
  if (o.infected) {
    I_o = inf_I_[std::lower_bound(inf_time_.begin(), inf_time_.end(), o.s) - inf_time_.begin()];
  }
  p->delta_sum_log_I = dlog + (n.infected ? log_int[I_j] : 0.0) - (o.infected ? log_int[I_o] : 0.0);
  p->delta_zeros =
      dzeros + static_cast<int>(n.infected && I_j == 0) - static_cast<int>(o.infected && I_o == 0);
  p->delta_ties = ties_new - ties_old;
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
  const int j = p.j;
  const Values o = values_of(j, status_[j], s_[j]);
  const Values n = values_of(j, p.status, p.s);
  for (int r = 0; r < p.n_runs; ++r) {
    for (int q = p.runs[r].from; q < p.runs[r].to; ++q) inf_I_[q] += p.runs[r].change;
  }
  int first_changed = static_cast<int>(inf_time_.size());
  if (o.infected) {
    const int q = static_cast<int>(std::lower_bound(inf_time_.begin(), inf_time_.end(), o.s) -
                                   inf_time_.begin());
    inf_time_.erase(inf_time_.begin() + q);
    inf_who_.erase(inf_who_.begin() + q);
    inf_I_.erase(inf_I_.begin() + q);
    first_changed = q;
    ++uninfected_;
  }
  if (n.infected) {
    const int q = count_before(inf_time_, n.s);
    inf_time_.insert(inf_time_.begin() + q, n.s);
    inf_who_.insert(inf_who_.begin() + q, j);
    inf_I_.insert(inf_I_.begin() + q, p.I_j);
    first_changed = std::min(first_changed, q);
    --uninfected_;
  }
  refresh_prefix(first_changed);
  ninf_ += static_cast<int>(n.infected) - static_cast<int>(o.infected);
  status_[j] = p.status;
  s_[j] = p.s;
  si_ += p.delta_si;
  sum_removed_ += p.delta_sum_removed;
  sum_open_ += p.delta_sum_open;
  log_periods_ += p.delta_log_periods;
  sum_log_I_ += p.delta_sum_log_I;
  zeros_ += p.delta_zeros;
  ties_ += p.delta_ties;
}

}  // namespace epifit

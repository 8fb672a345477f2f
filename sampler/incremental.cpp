#include "sampler/incremental.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace epifit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

IncrementalLikelihood::IncrementalLikelihood(const OutbreakData& data)
    : d_(data),
      unlisted_(data.pop_size - data.N_indiv),
      sums_(data.N_indiv),
      infections_(data.N_indiv),
      status_(data.N_indiv + 1, 0),
      s_(data.N_indiv + 1, 0.0) {}

IncrementalLikelihood::Values IncrementalLikelihood::values_of(int j, int status, double s) const {
  const double T = d_.T;
  if (status == kRemoved) return {true, s, d_.r[j], s};
  if (status == kNotRemoved) return {true, s, T, s};
  // Never infected: susceptible up to T, never infective. With s = e = T its
  // pair terms vanish.
  return {false, T, T, T};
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

IncrementalLikelihood::RemovalsBefore IncrementalLikelihood::removals_before(double x) const {
  const int p = static_cast<int>(std::lower_bound(rem_sorted_.begin(), rem_sorted_.end(), x) -
                                 rem_sorted_.begin());
  return {p, bucket_of_[p], rem_prefix_[p]};
}

void IncrementalLikelihood::load(const int* status, const double* s) {
  const int N = d_.N_indiv;
  rem_sorted_.clear();
  infections_.clear();
  uninfected_ = 0;
  ninf_ = 0;
  for (int k = 1; k <= N; ++k) {
    status_[k] = status[k];
    s_[k] = s[k];
    if (status[k] == kNotInfected) {
      ++uninfected_;
    } else {
      infections_.insert(k, s[k]);
      ++ninf_;
    }
    if (status[k] == kRemoved) rem_sorted_.push_back(d_.r[k]);
  }
  std::sort(rem_sorted_.begin(), rem_sorted_.end());
  const int nrem = static_cast<int>(rem_sorted_.size());
  rem_prefix_.assign(nrem + 1, 0.0);
  bucket_of_.assign(nrem + 1, 0);
  distinct_.clear();
  at_time_.clear();
  for (int p = 0; p < nrem; ++p) {
    rem_prefix_[p + 1] = rem_prefix_[p] + rem_sorted_[p];
    if (p == 0 || rem_sorted_[p] != rem_sorted_[p - 1]) {
      distinct_.push_back(rem_sorted_[p]);
      at_time_.push_back(0);
    }
    ++at_time_.back();
    bucket_of_[p + 1] = static_cast<int>(distinct_.size());
  }
  const int D = static_cast<int>(distinct_.size());
  at_time_.push_back(0);  // the last bucket, after every removal, closes at infinity
  removed_before_.assign(D + 1, 0);
  for (int g = 0; g < D; ++g) removed_before_[g + 1] = removed_before_[g] + at_time_[g];
  in_bucket_.assign(D + 1, 0);  // counted by evaluate
}

// The exact evaluation in one pass over the events in time order. It is
// long because the pass keeps its running counts (susceptibles, infectives,
// the bucket of each removal time) in locals that every step reads and
// updates; split into pieces, each would take them all.
double IncrementalLikelihood::evaluate(double beta, double nu, double lambda,
                                       SufficientStats* stats) {
  const int N = d_.N_indiv;
  const double T = d_.T;
  beta_ = beta;
  nu_ = nu;
  lambda_ = lambda;
  log_beta_ = std::log(beta);
  log_nu_lambda_ = std::log(nu) + std::log(lambda);

  // The events in the order of the from-scratch list, with its sums in its
  // order: the same doubles come out.
  double A = 0;
  double log_B = 0;
  int S = d_.pop_size;
  int I = 0;
  int events = 0;
  double t_prev = 0;
  sum_log_I_ = 0;
  zeros_ = 0;
  std::fill(in_bucket_.begin(), in_bucket_.end(), 0);
  const double* log_int = sums_.log_table();
  const int nrem = static_cast<int>(rem_sorted_.size());
  int removals = 0;
  auto step = [&](double t, bool infection) {
    if (++events >= 2) {
      A += beta * I * S * (t - t_prev);
      if (infection) log_B += std::log(beta * I);
    }
    if (infection) {
      if (I == 0) {
        ++zeros_;
      } else {
        sum_log_I_ += log_int[I];
      }
      ++in_bucket_[bucket_of_[removals]];
      --S;
      ++I;
    } else {
      --I;
    }
    t_prev = t;
  };
  int listed = 0;
  infections_.for_each([&](int id, double t) {
    if (status_[id] == kNotInfected || t != s_[id]) {
      throw std::logic_error("IncrementalLikelihood: the tree of infection times lost the state");
    }
    ++listed;
    // At equal times the infection comes first.
    while (removals < nrem && rem_sorted_[removals] < t) step(rem_sorted_[removals++], false);
    step(t, true);
  });
  while (removals < nrem) step(rem_sorted_[removals++], false);
  if (events > 0) A += beta * I * S * (T - t_prev);
  if (listed != ninf_ || listed + uninfected_ != N) {
    throw std::logic_error("IncrementalLikelihood: the tree of infection times lost the state");
  }

  double sum_removed = 0;
  double sum_open = 0;
  double log_periods = 0;
  const double log_nu_lambda = log_nu_lambda_;
  for (int i = 1; i <= N; ++i) {
    if (status_[i] == kRemoved) {
      const double d = d_.r[i] - s_[i];
      const double d_pow = std::pow(d, nu);
      sum_removed += d_pow;
      log_periods += log_nu_lambda + (nu - 1.0) * std::log(d) - lambda * d_pow;
    } else if (status_[i] == kNotRemoved) {
      const double e_pow = std::pow(T - s_[i], nu);
      sum_open += e_pow;
      log_periods -= lambda * e_pow;
    }
  }
  sums_.assign(in_bucket_, at_time_);
  si_ = A / beta;
  sum_removed_ = sum_removed;
  sum_open_ = sum_open;
  log_periods_ = log_periods;
  *stats = {si_, sum_removed_, sum_open_};
  if (log_B == -kInf) return log_B;
  return -A + log_B + log_periods;
}

namespace {

// The counts level .. level + n - 1 of n consecutive infections all change
// by `change`: the change of the sum of their logarithms telescopes to two
// terms (log_int[0] = 0), and one count may reach or leave 0. Nothing
// changes for n = 0.
template <int change>
void shift_counts(const double* log_int, int level, int n, double* dlog, int* dzeros) {
  if (change > 0) {
    *dlog += log_int[level + n] - log_int[level];
    *dzeros -= static_cast<int>((level == 0) & (n > 0));
  } else {
    *dlog += log_int[level - 1] - log_int[level + n - 1];
    *dzeros += static_cast<int>((level == 1) & (n > 0));
  }
}

}  // namespace

void IncrementalLikelihood::window_change(int before, int count, int first, int last, int change,
                                          double* dlog, int* dzeros) {
  *dlog = 0;
  *dzeros = 0;
  if (count == 0) return;
  auto shift = change > 0 ? &shift_counts<+1> : &shift_counts<-1>;
  const double* log_int = sums_.log_table();
  // Count of infectives just before the window's first infection in the
  // first bucket. While j leaves (change -1) it is infective throughout the
  // window, so that count is at least 1 wherever an infection is.
  int level = before - removed_before_[first];
  if (first == last) {
    shift(log_int, level, count, dlog, dzeros);
    return;
  }
  const int n_first = infections_.below(distinct_[first], OrderTree::kAfterAll).count - before;
  shift(log_int, level, n_first, dlog, dzeros);
  level += n_first - at_time_[first];
  // Every infection of the buckets strictly inside is in the window.
  const ShiftedLogSums::Passed inside = sums_.shift(first + 1, last, level, change, dlog, dzeros);
  shift(log_int, inside.level, count - n_first - inside.infections, dlog, dzeros);
}

void IncrementalLikelihood::propose(int j, int status, double s, Proposal* p) {
  const Values o = values_of(j, status_[j], s_[j]);
  const Values n = values_of(j, status, s);
  const double T = d_.T;
  const int nrem = static_cast<int>(rem_sorted_.size());
  const int n_listed_not_removed = d_.N_indiv - nrem;
  const int ninf = infections_.size();
  const double inf_sum = infections_.sum();

  // Infections before j's old and new place in the event order; for j's
  // place when uninfected (time T, after every infection) nothing is asked.
  const OrderTree::Below at_o = o.infected ? infections_.below(o.s, j) : OrderTree::Below{};
  const OrderTree::Below at_n = n.infected ? infections_.below(n.s, j) : OrderTree::Below{};
  const RemovalsBefore rem_o = removals_before(o.s);
  const RemovalsBefore rem_n = removals_before(n.s);

  // Sums of min(x, v) over the other listed individuals' infection times (T
  // for the uninfected, which is also their end of susceptibility) and over
  // the ends of their infectious periods (T when not removed).
  auto sum_min_s = [&](double x, bool infected, const OrderTree::Below& below) {
    const double infected_part =
        infected ? below.sum + x * (ninf - below.count) : inf_sum;  // x = T: every time <= T
    return infected_part + uninfected_ * std::min(x, T) - std::min(x, o.s);
  };
  auto sum_min_e = [&](double x, const RemovalsBefore& rem) {
    return rem.sum + x * (nrem - rem.count) + n_listed_not_removed * std::min(x, T) -
           std::min(x, o.e);
  };
  // Pairs with j as the infective (row) and as the susceptible (column). The
  // end of j's infectious period never changes in a move (r_j, or T both for
  // status 2 and for the uninfected), so the row's term at that end cancels.
  auto pairs = [&](const Values& v, const OrderTree::Below& below, const RemovalsBefore& rem) {
    const double at_s = sum_min_s(v.s, v.infected, below);
    return -2.0 * at_s + sum_min_e(v.sig, rem);
  };

  p->j = j;
  p->status = status;
  p->s = s;
  p->delta_si =
      pairs(n, at_n, rem_n) - pairs(o, at_o, rem_o) + unlisted_ * ((n.e - n.s) - (o.e - o.s));

  // j's own count of infectives: those before its place, less the removed.
  const int I_o = o.infected ? at_o.count - rem_o.count : 0;
  const bool o_before_n = o.infected && o.s < n.s;
  const int I_n = n.infected ? at_n.count - static_cast<int>(o_before_n) - rem_n.count : 0;

  // The infections whose count j's move changes lie strictly between its old
  // and new place (or after its place, for an addition or a deletion): j
  // starts covering them (+1) or stops (-1).
  double dlog = 0;
  int dzeros = 0;
  const int D = static_cast<int>(distinct_.size());
  if (o.infected && n.infected) {
    if (n.s < o.s) {
      window_change(at_n.count, at_o.count - at_n.count, rem_n.bucket, rem_o.bucket, +1, &dlog,
                    &dzeros);
    } else if (n.s > o.s) {
      window_change(at_o.count + 1, at_n.count - at_o.count - 1, rem_o.bucket, rem_n.bucket, -1,
                    &dlog, &dzeros);
    }
  } else if (n.infected) {
    window_change(at_n.count, ninf - at_n.count, rem_n.bucket, D, +1, &dlog, &dzeros);
  } else if (o.infected) {
    window_change(at_o.count + 1, ninf - at_o.count - 1, rem_o.bucket, D, -1, &dlog, &dzeros);
  }
  p->bucket_old = rem_o.bucket;
  p->bucket_new = rem_n.bucket;

  double pr_o, po_o, pr_n, po_n;
  const double term_o = period_term(j, status_[j], s_[j], &pr_o, &po_o);
  const double term_n = period_term(j, status, s, &pr_n, &po_n);
  p->delta_log_periods = term_n - term_o;
  p->delta_sum_removed = pr_n - pr_o;
  p->delta_sum_open = po_n - po_o;
  const double* log_int = sums_.log_table();
  p->delta_sum_log_I = dlog + (n.infected ? log_int[I_n] : 0.0) - (o.infected ? log_int[I_o] : 0.0);
  p->delta_zeros =
      dzeros + static_cast<int>(n.infected && I_n == 0) - static_cast<int>(o.infected && I_o == 0);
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
  if (status_[j] != kNotInfected) {
    sums_.add(p.bucket_old, -1);
    infections_.erase(j);
    ++uninfected_;
    --ninf_;
  }
  if (p.status != kNotInfected) {
    sums_.add(p.bucket_new, +1);
    infections_.insert(j, p.s);
    --uninfected_;
    ++ninf_;
  }
  status_[j] = p.status;
  s_[j] = p.s;
  si_ += p.delta_si;
  sum_removed_ += p.delta_sum_removed;
  sum_open_ += p.delta_sum_open;
  log_periods_ += p.delta_log_periods;
  sum_log_I_ += p.delta_sum_log_I;
  zeros_ += p.delta_zeros;
}

}  // namespace epifit

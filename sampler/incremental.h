// Change of the log-likelihood under a move of one infection, computed from
// what the move changes instead of from the whole event list.
//
// Events are ordered as the from-scratch event list orders them: by time,
// and at equal times the infections before the removals (see sw_SI_count);
// infections at one time are taken in the order of the individuals, which
// changes no count that the likelihood reads.
//
// The integral of S(t) I(t) is a sum over (infective k, susceptible l) pairs
// of the time that k's infectious period overlaps l's susceptible period, so
// moving individual j changes only the pairs that involve j; their sums are
// sums of min(x, v) over the infection and removal times, which an
// order-statistic tree of the infection times (toolkit/order_tree.h) and the
// sorted removal times give in O(log N).
//
// The infection factors beta I(s_k-) change only for the infections whose
// count of infectives j's move changes: the infections between j's old and
// new place in the event order (or after it, for an addition or deletion),
// each by the same +1 or -1. Between two consecutive distinct removal times
// those infections' counts are consecutive integers, so the change of their
// sum of log I telescopes to two logarithms; what is left is a sum with one
// term per distinct removal time between the two places, which a tree of
// sums kept by the count at each node's start (sampler/shifted_log_sums.h)
// gives from O(log D) nodes where it holds those counts. The counts it reads
// shift under every accepted move, and a sum of logarithms does not follow a
// shift the way a sum of counts does: counts the tree has not held are
// summed again from below it.
#ifndef EPIFIT_SAMPLER_INCREMENTAL_H_
#define EPIFIT_SAMPLER_INCREMENTAL_H_

#include <vector>

#include "outbreak/likelihood.h"
#include "sampler/settings.h"
#include "sampler/shifted_log_sums.h"
#include "toolkit/order_tree.h"

namespace epifit {

class IncrementalLikelihood {
 public:
  explicit IncrementalLikelihood(const OutbreakData& data);

  // Takes the state (status, s) as the current one: O(N log N), once.
  void load(const int* status, const double* s);

  // Log-likelihood and statistics of the current state under the given
  // parameters, in one pass over the events in time order, summed exactly
  // as sw_loglikel sums them; every running value restarts from it.
  double evaluate(double beta, double nu, double lambda, SufficientStats* stats);

  struct Proposal {
    int j = 0;
    int status = 0;
    double s = 0;
    double delta_si = 0;
    double delta_sum_removed = 0;
    double delta_sum_open = 0;
    double delta_log_periods = 0;
    double delta_sum_log_I = 0;
    int delta_zeros = 0;
    // The buckets of j's old and new infection times, for accept.
    int bucket_old = 0, bucket_new = 0;
  };

  // Evaluates moving individual j to (status, s) from its current values.
  // Not const: the tree of sums of log I fills its tables as they are read.
  void propose(int j, int status, double s, Proposal* p);

  // Log-likelihood and statistics of a proposal. `current_loglik` is the
  // value the caller holds for the current state.
  double proposal_loglik(const Proposal& p, double current_loglik) const;
  SufficientStats proposal_stats(const Proposal& p) const;

  // Makes the proposal the current state.
  void accept(const Proposal& p);

 private:
  struct Values {
    bool infected;
    double s, e, sig;
  };
  Values values_of(int j, int status, double s) const;
  double period_term(int j, int status, double s, double* pow_removed, double* pow_open) const;
  double components_loglik(double si, int ninf, double sum_log_I, int zeros,
                           double log_periods) const;
  // Removals before time x, and the distinct removal times before x (the
  // bucket of an infection at x), from one search.
  struct RemovalsBefore {
    int count;
    int bucket;
    double sum;
  };
  RemovalsBefore removals_before(double x) const;
  // Change of the sum of log I, and of the number of infections with nobody
  // infective before them, when the counts of `count` consecutive infections
  // of the event order, preceded by `before` infections and lying between
  // the buckets `first` and `last` (D: up to the last infection), all change
  // by `change`. Through sums_, from O(log D) of its nodes for D distinct
  // removal times.
  void window_change(int before, int count, int first, int last, int change, double* dlog,
                     int* dzeros);

  const OutbreakData& d_;
  int unlisted_;  // individuals of the population who are not listed

  // Removal times of the removed individuals, sorted, with prefix sums; they
  // never change. Their distinct values split the time axis into buckets:
  // bucket g holds the infections after distinct time g - 1 up to and
  // including distinct time g. removed_before_[g] removals precede bucket g,
  // at_time_[g] removals happen at its closing time, and bucket_of_[p] is
  // the bucket of an infection with p removals before it.
  std::vector<double> rem_sorted_, rem_prefix_;
  std::vector<double> distinct_;
  std::vector<int> removed_before_, at_time_, bucket_of_;
  // Infections in each bucket, and the changes of sum of log I over runs of
  // buckets; in_bucket_ is only the count of the last evaluate.
  std::vector<int> in_bucket_;
  ShiftedLogSums sums_;

  // Infection times of the infected individuals.
  OrderTree infections_;

  std::vector<int> status_;
  std::vector<double> s_;
  int uninfected_ = 0;  // listed individuals not infected

  double beta_ = 0, nu_ = 0, lambda_ = 0, log_beta_ = 0, log_nu_lambda_ = 0;
  int ninf_ = 0;
  double si_ = 0, sum_removed_ = 0, sum_open_ = 0, log_periods_ = 0, sum_log_I_ = 0;
  int zeros_ = 0;  // infections with nobody infective before them
};

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_INCREMENTAL_H_

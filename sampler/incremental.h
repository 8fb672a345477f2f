// Change of the log-likelihood under a move of one infection, computed from
// what the move changes instead of from the whole event list.
//
// The integral of S(t) I(t) is a sum over (infective k, susceptible l) pairs
// of the time that k's infectious period overlaps l's susceptible period, so
// moving individual j changes only the pairs that involve j; their sums are
// sums of min(x, v) over the infection and removal times, which sorted arrays
// with prefix sums give in O(log N). The infection factors beta I(s_k-)
// change only for the infections that j's infectious period starts or stops
// covering: a contiguous run of the infections in time order.
//
// The from-scratch computation orders events at equal times by the sort that
// builds its event list; such ties (an infection time equal to another
// infection or a removal time) are therefore left to it: propose() declines
// and the caller evaluates the proposal from scratch.
#ifndef EPIFIT_SAMPLER_INCREMENTAL_H_
#define EPIFIT_SAMPLER_INCREMENTAL_H_

#include <vector>

#include "sampler/data.h"
#include "sampler/likelihood.h"

namespace epifit {

class IncrementalLikelihood {
 public:
  explicit IncrementalLikelihood(const OutbreakData& data);

  // Rebuilds every per-individual quantity for the state (status, s) under
  // the given parameters; `stats` are the from-scratch statistics of it.
  void rebuild(const int* status, const double* s, const SufficientStats& stats, double beta,
               double nu, double lambda);

  // Positions [from, to) in time order of infections whose count of
  // infectives a move changes, and by how much (+1 or -1).
  struct Run {
    int from = 0, to = 0, change = 0;
  };

  struct Proposal {
    int j = 0;
    int status = 0;
    double s = 0;
    int I_j = 0;  // infectives just before j's new infection time
    Run runs[2] = {};
    int n_runs = 0;
    double delta_si = 0;
    double delta_sum_removed = 0;
    double delta_sum_open = 0;
    double delta_log_periods = 0;
    double delta_sum_log_I = 0;
    int delta_zeros = 0;
    int delta_ties = 0;
  };

  // Evaluates moving individual j to (status, s) from its current values.
  // Returns false when ties make the from-scratch order matter; then nothing
  // is filled in.
  bool propose(int j, int status, double s, Proposal* p) const;

  // Log-likelihood and statistics of the current state and of a proposal.
  // `current_loglik` is the value the caller holds for the current state.
  double proposal_loglik(const Proposal& p, double current_loglik) const;
  SufficientStats proposal_stats(const Proposal& p) const;

  // Makes the proposal the current state.
  void accept(const Proposal& p);

  bool has_ties() const { return ties_ > 0; }

 private:
  struct Values {
    bool infected;
    double s, e, sig, cover_end;
  };
  Values values_of(int j, int status, double s) const;
  double period_term(int j, int status, double s, double* pow_removed, double* pow_open) const;
  double components_loglik(double si, int ninf, double sum_log_I, int zeros,
                           double log_periods) const;
  // Sums of min(x, v) and counts of v < x, over the infection times of the
  // infected and over the removal times.
  double sum_min_infected(double x) const;
  double sum_min_removed(double x) const;
  int infected_before(double x) const;
  int removed_before(double x) const;
  int infected_at(double x) const;
  int removed_at(double x) const;
  int covered_runs(const Values& o, const Values& n, Run runs[2]) const;
  void refresh_prefix(int from);

  const OutbreakData& d_;
  int unlisted_;  // individuals of the population who are not listed
  std::vector<double> log_int_;

  // Removal times of the removed individuals, sorted, with prefix sums; they
  // never change.
  std::vector<double> rem_sorted_, rem_prefix_;
  // The infected individuals in order of infection time: their times, who
  // they are, the number infective just before each, and prefix sums of the
  // times.
  std::vector<double> inf_time_, inf_prefix_;
  std::vector<int> inf_who_, inf_I_;

  std::vector<int> status_;
  std::vector<double> s_;
  int uninfected_ = 0;  // listed individuals not infected

  double beta_ = 0, nu_ = 0, lambda_ = 0, log_beta_ = 0, log_nu_lambda_ = 0;
  int ninf_ = 0;
  double si_ = 0, sum_removed_ = 0, sum_open_ = 0, log_periods_ = 0, sum_log_I_ = 0;
  int zeros_ = 0;  // infected individuals with nobody infective before them
  int ties_ = 0;
};

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_INCREMENTAL_H_

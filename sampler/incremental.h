// Change of the log-likelihood under a move of one infection, computed from
// what the move changes instead of from the whole event list.
//
// The integral of S(t) I(t) is a sum over (infective k, susceptible l) pairs
// of the time that k's infectious period overlaps l's susceptible period, so
// moving individual j changes only the pairs that involve j. The infection
// factors beta I(s_k-) change only for the infections that j's infectious
// period starts or stops covering. One pass over the listed individuals, with
// no sort and no power function, gives both.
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

  struct Proposal {
    int j = 0;
    int status = 0;
    double s = 0;
    int I_j = 0;  // infectives just before j's new infection time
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

  const OutbreakData& d_;
  int unlisted_;  // individuals of the population who are not listed
  std::vector<double> log_int_;

  // Per listed individual k (index 1..N): whether infected, its infection
  // time s, the end e of its infectious period within the window, the end of
  // its susceptible period sig (T when never infected) and of its infective
  // period for counting infectives (+inf while not removed).
  std::vector<char> infected_;
  std::vector<int> status_;
  std::vector<double> s_, e_, sig_, cover_end_, removal_tie_;
  std::vector<int> I_at_;  // infectives just before k's infection

  double beta_ = 0, nu_ = 0, lambda_ = 0, log_beta_ = 0, log_nu_lambda_ = 0;
  int ninf_ = 0;
  double si_ = 0, sum_removed_ = 0, sum_open_ = 0, log_periods_ = 0, sum_log_I_ = 0;
  int zeros_ = 0;  // infected individuals with nobody infective before them
  int ties_ = 0;
};

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_INCREMENTAL_H_

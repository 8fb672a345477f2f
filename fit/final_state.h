// The chain's state when a run ended, "final_state.json" (the parameters,
// the tests' accuracy and every listed individual's status and infection
// time), and a refit that starts from it (--start-from RUN): an outbreak
// team refits as its line list grows without burning in again.
#ifndef EPIFIT_FIT_FINAL_STATE_H_
#define EPIFIT_FIT_FINAL_STATE_H_

#include <string>
#include <vector>

#include "outbreak/data.h"
#include "toolkit/output_set.h"

namespace epifit {

inline constexpr const char* kFinalState = "final_state.json";

// A state of the chain, as final_state.json holds it.
struct ChainState {
  int iteration = 0;
  double beta = 0, nu = 0, lambda = 0, sensitivity = 1, specificity = 1;
  std::vector<int> status;  // per listed individual, in data-file order
  std::vector<double> s;    // infection times; ignored where status is 0
  // The line-list id of each row, when the data held ids.csv: a refit
  // matches its rows by them even after the data folder was imported anew.
  std::vector<std::string> ids;
};

// Stages final_state.json in `outputs`.
void stage_final_state(OutputSet& outputs, const ChainState& state);

// What a refit starts from: the state of the run in `run_folder` (its
// final_state.json, as its run record lists it), moved onto the rows of
// `data` (by line-list id when the state holds them, or else the earlier
// data folder holds ids.csv, and `data` holds ids too; otherwise by row,
// which then must agree in number). A row of the earlier run that
// `data` no longer lists is refused, naming it. Rows keep their infection
// time where it still fits the data (before their removal, or before T, and
// inside their infection window); the others, a known infection that the
// earlier chain held uninfected, and new rows, start as `data` does. Replaces the starting
// state and values of `data`; throws InputError.
struct StartedFrom {
  std::string run;     // the folder, absolute
  std::string sha256;  // of its final_state.json
  int moved = 0;       // rows whose earlier infection time no longer fitted
  int added = 0;       // rows the earlier run did not list
};
StartedFrom start_from_run(const std::string& run_folder, OutbreakData* data);

}  // namespace epifit

#endif  // EPIFIT_FIT_FINAL_STATE_H_

// Several chains in one command (--chains K): each chain is the single-chain
// run with its own seed, --chain k and a dispersed start, into OUTPUT/chain_k,
// run as a process of its own (the chain's random stream is process-wide),
// at most --threads at once; then the summary over them, printed and written
// to OUTPUT/summary.csv, and the report page OUTPUT/report.html.
#ifndef EPIFIT_FIT_CHAINS_H_
#define EPIFIT_FIT_CHAINS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fit/start_up.h"
#include "sampler/settings.h"
#include "toolkit/cli.h"

namespace epifit {

// The starting beta, nu and lambda of a chain: the file's values times
// exp(sd z), z standard normal from the minimal standard generator (Park and
// Miller 1988) seeded by the chain's seed, through Box-Muller, so that a
// chain's start depends only on its seed.
std::array<double, 3> dispersed_start(std::int64_t seed, const std::array<double, 3>& values,
                                      double sd);

// The command line of chain k (1..K) of a --chains run: the options given
// (all but those that --chains decides) and the chain's own.
std::vector<std::string> chain_arguments(const ParsedOptions& options, int k,
                                         std::int32_t first_seed, const std::string& output);

// The options with the run settings that they lack (the test file, the
// length of the run, the tests) answered once on the console, by the start-up
// dialogue of a single run, so that every chain is given them as options.
// Returns the options as they are when they lack none.
ParsedOptions with_console_answers(const ParsedOptions& options, const ProgramVariant& variant,
                                   const ChainSettings& build, const GivenAnswers& given);

// Runs the chains as the options ask (every run setting among them, as
// with_console_answers gives them) and the summary over them; returns the
// exit status.
int run_chains(const ParsedOptions& options);

}  // namespace epifit

#endif  // EPIFIT_FIT_CHAINS_H_

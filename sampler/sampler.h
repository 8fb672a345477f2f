// A whole sampler run: start-up dialogue and data, the iterations of the
// chain, and its outputs.
#ifndef EPIFIT_SAMPLER_SAMPLER_H_
#define EPIFIT_SAMPLER_SAMPLER_H_

#include <optional>

#include "sampler/data.h"

namespace epifit {

// Runs one sampler program on standard input and the working directory.
// `seed` (positive) starts the random stream at -seed; without it the stream
// is seeded from the clock. Returns the exit status: 0 after a complete run,
// 130 or 143 after an interruption by SIGINT or SIGTERM (the iterations done
// so far are written out).
int run_sampler(const ProgramVariant& variant, const BuildSettings& build, std::optional<int> seed);

// The build settings of the sampler programs.
constexpr BuildSettings kBuiltSettings{'g', 'w', 'n', 'n'};

// The entry point of a sampler program: options, then run_sampler.
int sampler_main(int argc, char** argv, const ProgramVariant& variant,
                 const BuildSettings& build = kBuiltSettings);

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_SAMPLER_H_

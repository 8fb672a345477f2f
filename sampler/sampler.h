// A whole sampler run: start-up dialogue and data, the iterations of the
// chain, and its outputs.
#ifndef EPIFIT_SAMPLER_SAMPLER_H_
#define EPIFIT_SAMPLER_SAMPLER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "sampler/data.h"

namespace epifit {

// Runs one sampler program on standard input and the working directory.
// `seed` (positive) starts the random stream at -seed; without it the stream
// is seeded from the clock. Returns the exit status: 0 after a complete run,
// 130 or 143 after an interruption by SIGINT or SIGTERM (the iterations done
// so far are written out).
int run_sampler(const ProgramVariant& variant, const BuildSettings& build, std::optional<int> seed);

// A seed for a run without --seed: a negative 32-bit value (never 0) mixed
// from the time to the nanosecond, the process and a count of calls, so that
// runs started in the same second (several chains at once) differ.
std::int32_t clock_seed_from(std::int64_t seconds, std::int64_t nanoseconds, std::int64_t pid,
                             std::uint64_t count);

// The value of --seed: N or -N (the form a run prints, "seed=-N"), N from 1
// to 2^31 - 1; returns N. Throws UsageError otherwise.
int parse_seed_option(const std::string& value);

// The build settings of the sampler programs.
constexpr BuildSettings kBuiltSettings{'g', 'w', 'n', 'n'};

// The entry point of a sampler program: options, then run_sampler.
int sampler_main(int argc, char** argv, const ProgramVariant& variant,
                 const BuildSettings& build = kBuiltSettings);

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_SAMPLER_H_

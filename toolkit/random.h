// Random deviates on one shared stream and the log-gamma function.
//
// Every draw comes from ran1 (Park-Miller minimal standard generator with a
// Bays-Durham shuffle). The caller owns the seed variable and passes it by
// address; the shuffle table and gasdev's cached deviate are shared by all
// callers, so the routines are not re-entrant.
#ifndef EPIFIT_TOOLKIT_RANDOM_H_
#define EPIFIT_TOOLKIT_RANDOM_H_

#include <cstdint>

namespace epifit {

// Uniform deviate in [4.656612875245797e-10, 0.99999988]; never 0 or 1.
// A seed variable <= 0 (or a first call) (re)initialises the generator.
double ran1(std::int32_t* idum);

// Standard normal deviate (polar Box-Muller); every second call returns the
// deviate cached by the previous one without drawing.
double gasdev(std::int32_t* idum);

// Gamma deviate of shape a and rate 1. A negative shape, a shape of 0 or one
// that is not a number ends the program through tabulaerror.
double my_gamdev(double a, std::int32_t* idum);

// Gamma deviate of integer shape ia >= 1 and rate 1.
double gamdev(int ia, std::int32_t* idum);

// ln Gamma(xx) for xx > 0 (Lanczos series, six terms).
double gammln(double xx);

// Number of ran1 calls since the program started: lets tests count the
// uniforms that a routine consumes.
std::uint64_t ran1_call_count();

// Returns the generators to their state at program start (empty shuffle
// table, no cached normal deviate), so that one process can repeat a run.
void reset_random_state();

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_RANDOM_H_

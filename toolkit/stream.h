// A random stream of its own, apart from the shared stream of random.h: a
// computation that must leave the main stream untouched (a forecast made
// beside a chain) draws from one of these, seeded from a number and a
// purpose, so that it is reproducible without changing any other draw.
//
// The generator is xoshiro256** (Blackman and Vigna, "Scrambled linear
// pseudorandom number generators", 2018), its state filled by splitmix64.
#ifndef EPIFIT_TOOLKIT_STREAM_H_
#define EPIFIT_TOOLKIT_STREAM_H_

#include <cstdint>

namespace epifit {

class RandomStream {
 public:
  explicit RandomStream(std::uint64_t seed);

  std::uint64_t next();
  // Uniform on (0, 1), never 0 or 1: 53 random bits, centred in their cell
  // (from 1/2 up the centre rounds to an end of the cell, and at the top to
  // the largest double below 1).
  double uniform() { return unit_interval(next()); }
  // The uniform of 64 random bits (their top 53).
  static double unit_interval(std::uint64_t bits);
  // Exponential of rate 1, by inversion.
  double exponential();

 private:
  std::uint64_t s_[4];
};

// A 64-bit value in which every bit of `a` and `b` affects every bit: seeds
// of streams for distinct purposes or items from one run's seed.
std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_STREAM_H_

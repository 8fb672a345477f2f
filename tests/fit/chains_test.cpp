// The dispersed starts of several chains: a chain's start depends only on its
// seed, through the documented generator.
#include "fit/chains.h"

#include <gtest/gtest.h>

namespace epifit {
namespace {

TEST(DispersedStart, DrawsWhatAnIndependentComputationDraws) {
  // The same generator and Box-Muller step written in awk (as run_chains.sh
  // drew the starts before it became a wrapper of --chains), on
  // "0.002 1.5 0.05" for seed 3 and SD 0.5.
  const std::array<double, 3> start = dispersed_start(3, {0.002, 1.5, 0.05}, 0.5);
  EXPECT_DOUBLE_EQ(start[0], 0.0042014561005843006);
  EXPECT_DOUBLE_EQ(start[1], 1.9782911397371645);
  EXPECT_DOUBLE_EQ(start[2], 0.041873715716415391);
  // SD 0 is the file's values.
  const std::array<double, 3> same = dispersed_start(3, {0.002, 1.5, 0.05}, 0.0);
  EXPECT_EQ(same[0], 0.002);
  EXPECT_EQ(same[1], 1.5);
  EXPECT_EQ(same[2], 0.05);
}

}  // namespace
}  // namespace epifit

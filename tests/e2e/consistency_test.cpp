// The sampler's check of its running statistics on a user's ward outbreak:
// rounding alone must never trip it, and it must never end a run.
#include <string>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sampler_fixture.h"

namespace {

using epifit::testing::answers;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::TempDir;

const std::string kWardDir = WARD_FIXTURE_DIR;

// A 60-person ward with weekly tests, times to a tenth of a day. Large
// powers of long periods cancel in the running sum of the open periods, so a
// check relative to the final sum aborted these seeds.
TEST(RunningStatistics, RoundingNeverTripsTheCheckOnAWard) {
  for (const char* seed : {"1", "2", "6"}) {
    TempDir dir;
    for (const char* name : {"rem_times.txt", "inf_times.txt", "ward_tests.txt",
                             "prior_parameters.txt", "param_start_values.txt"}) {
      dir.write(name, read_file(kWardDir + "/" + name));
    }
    const auto r =
        run_program(EPIDEMIC_FIT_PATH, {"--seed", seed},
                    answers({"ward_tests.txt", "3000", "20", "500", "10", "0"}), dir.path());
    EXPECT_EQ(r.exit_status, 0) << "seed " << seed << ": " << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << "seed " << seed << ": " << r.err;
    EXPECT_TRUE(dir.exists("sample.out")) << "seed " << seed;
  }
}

}  // namespace

// The sampler's check of its running statistics on a user's ward outbreak:
// rounding alone must never trip it, and it must never end a run.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sampler_fixture.h"

namespace {

using epifit::testing::answers;
using epifit::testing::Files;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::small_outbreak;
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

std::string scaled_list(const std::vector<double>& values, double c) {
  std::string text;
  char buf[40];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%.17g\n", v * c);
    text += buf;
  }
  return text;
}

// The small outbreak with every time and rate in another unit: times times c,
// beta and lambda (periods exponential) divided by c, and their priors' rates
// times c. With c a power of two every number scales exactly.
Files small_outbreak_in_unit(double c) {
  Files f = small_outbreak();
  f["rem_times.txt"] = "10\n2\n" + scaled_list({4.0, 6.0, 12.0}, c);
  f["inf_times.txt"] = "3\n" + scaled_list({10.0, 2.0}, c) + scaled_list({1.0}, c) + "1\n" +
                       scaled_list({2.0}, c) + "1\n" + scaled_list({5.0}, c) + "2\n";
  std::vector<double> test_times;
  for (int j = 1; j <= 10; ++j) test_times.push_back(j - 0.5);
  const std::string matrix = f["test_matrix.txt"];
  const auto results = matrix.substr(matrix.find("\n  0"));
  f["test_matrix.txt"] = "10\n0.9 0.8\n" + scaled_list(test_times, c) + results;
  f["prior_parameters.txt"] = "1 " + scaled_list({1.0}, c) + "2 1 1 " + scaled_list({1.0}, c);
  f["param_start_values.txt"] = scaled_list({0.1}, 1.0 / c) + "1\n" + scaled_list({0.2}, 1.0 / c);
  return f;
}

// Whether an individual is infected follows its status: an uninfected one
// stays uninfected at tests however late they are, so the chain of the
// number infected does not depend on the unit of time (here days, and
// 2^24 times finer, past the value stored as the infection time of the
// uninfected).
TEST(InfectionStatus, ChainOfTheNumberInfectedDoesNotDependOnTheTimeUnit) {
  std::string ninf_chain[2];
  const double units[2] = {1.0, 16777216.0};
  for (int u = 0; u < 2; ++u) {
    TempDir dir;
    epifit::testing::write_files(dir, small_outbreak_in_unit(units[u]));
    // Exponential periods (nu fixed), so that lambda scales with the unit.
    const auto r =
        run_program(SAMPLER_WITH_SETTINGS_PATH, {"genn", "--seed", "3"},
                    answers({"test_matrix.txt", "2000", "5", "0", "1", "10"}), dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ninf_chain[u] = dir.read("sample_3.out");
  }
  const auto a = epifit::testing::split_lines(ninf_chain[0]);
  const auto b = epifit::testing::split_lines(ninf_chain[1]);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k], b[k]) << "the chains part at kept draw " << k + 1;
  }
}

// The demo outbreak started from nu = 0.1: the shape's proposals are never
// accepted there, and the report must say so rather than end quietly.
TEST(StuckChain, ANeverAcceptedShapeIsReportedByName) {
  TempDir dir;
  const std::string examples = EXAMPLES_DIR;
  ASSERT_EQ(run_program(EPIDEMIC_GEN_PATH, {}, read_file(examples + "/gen_answers.txt"), dir.path())
                .exit_status,
            0);
  dir.write("prior_parameters.txt", read_file(examples + "/prior_parameters.txt"));
  dir.write("param_start_values.txt", "0.002 0.1 0.05\n");
  const auto r =
      run_program(EPIDEMIC_FIT_PATH, {"--seed", "1"},
                  answers({"test_matrix.txt", "1000", "20", "100", "10", "12"}), dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string warning =
      "warning: nu: no proposal was accepted in 1000 iterations (acceptance rate 0.00); the chain "
      "stayed at 0.1 and its draws are not a sample of the posterior; start it from another value "
      "in param_start_values.txt";
  EXPECT_NE(r.out.find("\n" + warning + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("epidemic_fit: " + warning + "\n"), std::string::npos) << r.err;

  // From the demo's own start nothing is said.
  dir.write("param_start_values.txt", read_file(examples + "/param_start_values.txt"));
  const auto good =
      run_program(EPIDEMIC_FIT_PATH, {"--seed", "1"},
                  answers({"test_matrix.txt", "1000", "20", "100", "10", "12"}), dir.path());
  ASSERT_EQ(good.exit_status, 0) << good.err;
  EXPECT_EQ(good.out.find("warning"), std::string::npos) << good.out;
}

// A run repeats from the seed it printed, sign included.
TEST(Seeds, ThePrintedSeedRepeatsTheRun) {
  std::string chains[2];
  const char* seeds[2] = {"1797931164", "-1797931164"};
  for (int k = 0; k < 2; ++k) {
    TempDir dir;
    epifit::testing::write_files(dir, small_outbreak());
    const auto r =
        run_program(EPIDEMIC_FIT_PATH, {"--seed", seeds[k]},
                    answers({"test_matrix.txt", "200", "5", "0", "1", "10"}), dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("\nseed=-1797931164\n"), std::string::npos) << r.err;
    chains[k] = dir.read("sample.out");
  }
  EXPECT_TRUE(chains[0] == chains[1]);
}

}  // namespace

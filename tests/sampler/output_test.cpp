// The pieces of the sampler's output: how many iterations are kept, the
// histogram bins, the chain files and the acceptance rate of the infection moves.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sampler/output.h"

namespace epifit {
namespace {

struct KeptCase {
  int n_iter, burn_in, thin, kept;
};

TEST(Output, NumberOfKeptIterations) {
  const std::vector<KeptCase> cases = {
      {10, 2, 3, 3},   // iterations 3, 6, 9
      {10, 2, 1, 8},   // every iteration after burn-in
      {10, 10, 1, 0},  // burn-in as long as the run
      {10, 4, 20, 1},  // only iteration 5
      {10, 0, 5, 2},   // 1 and 6: the quotient has no remainder
      {10, 0, 3, 4},   // 1, 4, 7, 10
      {1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(n_kept(c.n_iter, c.burn_in, c.thin), c.kept)
        << c.n_iter << " iterations, burn-in " << c.burn_in << ", thin " << c.thin;
  }
}

struct BinCase {
  const char* what;
  int n;
  double lo, hi, x;
  int bin;
};

TEST(Output, HistogramBins) {
  const double w = (0.4 - 0.1) / 3;  // a width that is not exact in binary
  const std::vector<BinCase> cases = {
      {"below the range", 4, 0, 4, -1, 1},
      {"at the lower end", 4, 0, 4, 0, 1},
      {"inside the first bin", 4, 0, 4, 0.5, 1},
      {"on the upper edge of the first bin", 4, 0, 4, 1, 1},
      {"just above that edge", 4, 0, 4, 1.0000001, 2},
      {"at the upper end", 4, 0, 4, 4, 4},
      {"above the range", 4, 0, 4, 5, 4},
      {"on an inexact edge", 3, 0.1, 0.4, 0.1 + 2 * w, 2},
      {"zero width, at the value", 5, 1, 1, 1, 1},
      {"zero width, below", 5, 1, 1, 0.5, 1},
      {"zero width, above", 5, 1, 1, 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> counts(c.n + 1, 0);  // bins 1..n
    hist_heights(c.n, c.x, c.lo, c.hi, counts.data());
    for (int i = 1; i <= c.n; ++i) EXPECT_EQ(counts[i], i == c.bin ? 1 : 0) << "bin " << i;
  }
}

struct RateCase {
  double accepted;
  int n_iter, n_inf_upd;
  double rate;
};

TEST(Output, AcceptanceRateOfInfectionMoves) {
  const std::vector<RateCase> cases = {
      {5e9, 100000, 100000, 0.5},  // 1e10 moves do not fit 32 bits
      {3, 10, 1, 0.3},
      {0, 10, 0, 0},  // no move made
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(acceptance_rate_s(c.accepted, c.n_iter, c.n_inf_upd), c.rate)
        << c.accepted << " of " << c.n_iter << " x " << c.n_inf_upd;
  }
}

// The chain writers work in the current directory; run them in a scratch one.
class ChainFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  epifit::testing::TempDir dir_;
  char previous_[4096];
};

// Iterations 2 and 4 of four, with burn-in 1 and thinning 2.
TEST_F(ChainFiles, WriteTheRetainedValuesOfEachQuantityInTurn) {
  const double beta[] = {9, 0.5, 0.25, 0.125, 2};
  const double nu[] = {9, 1, 1, 1, 1};  // the period is then exponential
  const double lambda[] = {9, 1, 0.5, 4, 0.25};
  const int ninf[] = {9, 3, 4, 5, 6};
  sample(4, 2, 1, beta, nu, lambda);
  sample_2(4, 2, 1, beta, nu, lambda);
  sample_3(4, 2, 1, ninf);

  EXPECT_EQ(dir_.read("sample.ind"),
            "beta       1       2\nnu       3       4\nlambda       5       6\n");
  EXPECT_EQ(dir_.read("sample.out"),
            "     1 0.250000000000000\n     2 2.000000000000000\n"
            "     1 1.000000000000000\n     2 1.000000000000000\n"
            "     1 0.500000000000000\n     2 0.250000000000000\n");
  EXPECT_EQ(dir_.read("sample_2.ind"),
            "beta       1       2\nmean       3       4\nsd       5       6\n");
  // Mean and sd 1/lambda, up to the accuracy of the log-gamma function.
  const auto lines = epifit::testing::split_lines(dir_.read("sample_2.out"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "     1 0.250000000000000");
  EXPECT_EQ(lines[1], "     2 2.000000000000000");
  const double expected[] = {2, 4, 2, 4};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[2 + k].substr(0, 7), k % 2 == 0 ? "     1 " : "     2 ");
    EXPECT_NEAR(std::stod(lines[2 + k].substr(7)), expected[k], 1e-9);
  }
  EXPECT_EQ(dir_.read("sample_3.ind"), "ninf       1       2\n");
  EXPECT_EQ(dir_.read("sample_3.out"), "     1 4\n     2 6\n");
  EXPECT_EQ(dir_.read("monit_mean"), "");
  EXPECT_EQ(dir_.read("monit_mean_2"), "");
}

}  // namespace
}  // namespace epifit

// The round trip: an outbreak simulated by epidemic_gen and fitted by
// epidemic_fit gives a posterior centred near the values that made it.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"

namespace epifit::testing {
namespace {

// The chains of a CODA pair, by quantity name.
std::map<std::string, std::vector<double>> read_coda(const TempDir& dir, const std::string& stem) {
  std::map<std::string, std::vector<double>> chains;
  std::vector<double> values;
  for (const std::string& line : split_lines(dir.read(stem + ".out"))) {
    std::istringstream in(line);
    int number;
    double value;
    in >> number >> value;
    values.push_back(value);
  }
  for (const std::string& line : split_lines(dir.read(stem + ".ind"))) {
    std::istringstream in(line);
    std::string name;
    int first, last;
    in >> name >> first >> last;
    chains[name].assign(values.begin() + first - 1, values.begin() + last);
  }
  return chains;
}

struct Moments {
  double mean, sd;
};

Moments moments(const std::vector<double>& x) {
  double mean = 0, ss = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  for (double v : x) ss += (v - mean) * (v - mean);
  return {mean, std::sqrt(ss / static_cast<double>(x.size() - 1))};
}

TEST(RoundTripTest, FitOfASimulatedOutbreakRecoversBetaAndTheMeanPeriod) {
  TempDir dir;
  const double beta = 0.0015, nu = 2.0, lambda = 0.03;
  std::ostringstream gen;
  gen << "-12\n250\n30\n" << beta << "\n" << nu << "\n" << lambda << "\n0.9\n0.95\n3\n";
  RunResult sim = run_program(EPIDEMIC_GEN_PATH, {}, gen.str(), dir.path());
  ASSERT_EQ(sim.exit_status, 0) << sim.err;
  const int n_infected = std::stoi(split_lines(dir.read("inf_times.txt"))[0]);
  ASSERT_GE(n_infected, 60) << "the outbreak should be of moderate size";

  dir.write("prior_parameters.txt", "1.0 100.0 2.0 2.0 1.0 1.0\n");
  dir.write("param_start_values.txt", "0.002 1.5 0.05\n");
  RunResult fit = run_program(EPIDEMIC_FIT_PATH, {"--seed", "3"},
                              "test_matrix.txt\n4000\n40\n1000\n2\n10\n", dir.path());
  ASSERT_EQ(fit.exit_status, 0) << fit.err;

  // Weibull mean lambda^(-1/nu) Gamma(1 + 1/nu).
  const double true_mean_period = std::pow(lambda, -1 / nu) * std::tgamma(1 + 1 / nu);
  const Moments b = moments(read_coda(dir, "sample")["beta"]);
  const Moments m = moments(read_coda(dir, "sample_2")["mean"]);
  // "A few posterior standard deviations": 3, the posterior spread being far
  // larger than the Monte Carlo error of these chains.
  EXPECT_NEAR(b.mean, beta, 3 * b.sd);
  EXPECT_NEAR(m.mean, true_mean_period, 3 * m.sd);
}

}  // namespace
}  // namespace epifit::testing

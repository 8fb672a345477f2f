#include "summary/diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "summary/coda.h"

namespace epifit::summary {
namespace {

// Deterministic draws for the known-answer tests: a 64-bit linear
// congruential generator (Knuth's MMIX constants), the same as the one that
// wrote the stored fixture chains.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  double uniform() {
    state_ = 6364136223846793005ULL * state_ + 1442695040888963407ULL;
    return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  // Box-Muller, one normal per pair of uniforms.
  double normal() {
    double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.14159265358979323846 * u2);
  }

 private:
  std::uint64_t state_;
};

Chains iid_normal(std::uint64_t seed, std::size_t chains, std::size_t n) {
  Lcg rng(seed);
  Chains out(chains);
  for (Chain& c : out)
    for (std::size_t i = 0; i < n; ++i) c.push_back(rng.normal());
  return out;
}

// Stationary AR(1) chains x_{t+1} = phi x_t + e_t.
Chains ar1(std::uint64_t seed, std::size_t chains, std::size_t n, double phi) {
  Lcg rng(seed);
  Chains out(chains);
  for (Chain& c : out) {
    double x = rng.normal() / std::sqrt(1 - phi * phi);
    for (std::size_t i = 0; i < n; ++i) {
      c.push_back(x);
      x = phi * x + rng.normal();
    }
  }
  return out;
}

TEST(InverseNormalCdf, KnownQuantiles) {
  const struct {
    double p, z;
  } cases[] = {
      {0.5, 0.0},
      {0.975, 1.9599639845400536},
      {0.025, -1.9599639845400538},
      {0.8413447460685429, 1.0},      // Phi(1)
      {0.3, -0.5244005127080407},     // no closed form; value of an independent routine
      {1e-10, -6.361340902404056},    // far lower tail
      {0.999999, 4.753424308817089},  // upper tail through 1 - p
      {1e-300, -37.0470962993612},    // where the density nearly underflows
  };
  for (const auto& c : cases)
    EXPECT_NEAR(inverse_normal_cdf(c.p), c.z, 1e-13 * std::max(1.0, std::fabs(c.z))) << c.p;
}

TEST(InverseNormalCdf, InvertsTheNormalCdf) {
  for (double p = 0.0005; p < 1; p += 0.001) {
    double x = inverse_normal_cdf(p);
    EXPECT_NEAR(0.5 * std::erfc(-x / std::sqrt(2.0)), p, 4e-16 * std::max(p, 0.5)) << p;
  }
}

TEST(QuantileOfSorted, InterpolatesBetweenOrderStatistics) {
  const std::vector<double> four = {1, 2, 3, 4};
  const struct {
    std::vector<double> sorted;
    double p, expected;
  } cases[] = {
      {four, 0.0, 1},                 // minimum
      {four, 1.0, 4},                 // maximum
      {four, 0.5, 2.5},               // between the middle two
      {four, 0.05, 1.15},             // position 0.15
      {four, 0.95, 3.85},             // position 2.85
      {{7}, 0.05, 7},                 // one value
      {{-1.5e308, 1.5e308}, 0.5, 0},  // a span beyond the largest double
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(quantile_of_sorted(c.sorted, c.p), c.expected);
}

TEST(Autocovariance, MatchesTheDirectSum) {
  Lcg rng(7);
  for (std::size_t n : {1, 2, 3, 5, 8, 17, 1000}) {
    Chain x;
    for (std::size_t i = 0; i < n; ++i) x.push_back(3 + rng.normal());
    double mean = 0;
    for (double v : x) mean += v / n;
    std::vector<double> acov = autocovariance(x);
    ASSERT_EQ(acov.size(), n);
    for (std::size_t t = 0; t < n; ++t) {
      double direct = 0;
      for (std::size_t i = 0; i + t < n; ++i) direct += (x[i] - mean) * (x[i + t] - mean);
      direct /= n;
      EXPECT_NEAR(acov[t], direct, 1e-12 * std::max(1.0, acov[0])) << "n " << n << " lag " << t;
    }
  }
}

TEST(SplitChains, HalvesLeavingOutTheMiddleOfAnOddChain) {
  EXPECT_EQ(split_chains({{1, 2, 3, 4}, {5, 6, 7, 8}}), (Chains{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
  EXPECT_EQ(split_chains({{1, 2, 3, 4, 5}}), (Chains{{1, 2}, {4, 5}}));
}

TEST(RankNormalise, TiesShareTheirAverageRank) {
  // Ranks 4, 1 | 2.5, 2.5 of S = 4 draws: scores of (r - 3/8) / (S + 1/4).
  Chains z = rank_normalise({{3, 1}, {2, 2}});
  const double top = 1.0491313979639711;  // inverse normal CDF of 3.625 / 4.25
  EXPECT_NEAR(z[0][0], top, 1e-14);
  EXPECT_NEAR(z[0][1], -top, 1e-14);
  EXPECT_EQ(z[1][0], z[1][1]);
  EXPECT_NEAR(z[1][0], 0.0, 1e-15);
}

// Small cases worked out by hand (the working is in the comments).
TEST(HandWorked, RhatOfTwoShortChains) {
  // Means 2 and 4, s^2 = 1 each: W = 1, B = 3 (1 + 1) = 6,
  // var+ = (2/3) 1 + 6 / 3 = 8/3, R-hat = sqrt(8/3).
  EXPECT_NEAR(*rhat({{1, 2, 3}, {3, 4, 5}}), std::sqrt(8.0 / 3.0), 1e-14);
}

TEST(HandWorked, EssOfTwoStepChains) {
  // a = 0 0 0 1 1 1 and b = 1 1 1 0 0 0: B = 0, W = 0.3, var+ = 0.25;
  // acov (divisor 6) = .25, .125, 0, -.125, ..., so rho_t = -0.2 + 4.8 acov_t
  // = 1, 0.4, -0.2, -0.8: P_0 = 1.4, P_1 = -1 stops; tau = -1 + 2.8 = 1.8,
  // ESS = 12 / 1.8.
  EXPECT_NEAR(*ess({{0, 0, 0, 1, 1, 1}, {1, 1, 1, 0, 0, 0}}), 12 / 1.8, 1e-12);
}

TEST(HandWorked, EssOfAntitheticChainsIsCappedAtSLog10S) {
  // a = 1 2 3 4 and b = 4 3 2 1: rho_1 = 0 gives tau = 1, below the floor
  // 1 / log10(8), so ESS = 8 log10(8).
  EXPECT_NEAR(*ess({{1, 2, 3, 4}, {4, 3, 2, 1}}), 8 * std::log10(8.0), 1e-12);
}

TEST(Degenerate, ConstantAndStuckChains) {
  // Every draw equal: nothing is defined.
  EXPECT_FALSE(rhat({{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}}));
  EXPECT_FALSE(ess({{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}}));
  // Each chain stuck at its own value: they cannot have mixed.
  EXPECT_EQ(*rhat({{0.1, 0.1, 0.1}, {0.2, 0.2, 0.2}}), INFINITY);

  QuantitySummary constant = summarise({{2.5, 2.5, 2.5, 2.5}, {2.5, 2.5, 2.5, 2.5}});
  EXPECT_TRUE(constant.constant);
  EXPECT_EQ(constant.mean, 2.5);
  EXPECT_EQ(*constant.sd, 0.0);
  EXPECT_FALSE(constant.rhat || constant.ess_bulk || constant.ess_tail || constant.mcse);

  // Chains stuck at values of their own say nothing of autocorrelation.
  EXPECT_FALSE(ess({{0.1, 0.1, 0.1}, {0.2, 0.2, 0.2}}));
  QuantitySummary stuck = summarise({{0.1, 0.1, 0.1, 0.1}, {0.2, 0.2, 0.2, 0.2}});
  EXPECT_EQ(*stuck.rhat, INFINITY);
  EXPECT_FALSE(stuck.ess_bulk || stuck.ess_tail || stuck.mcse);
  EXPECT_EQ(stuck.constant_chains, (std::vector<ConstantChain>{{0, 0.1}, {1, 0.2}}));
  // One chain stuck beside one that moves: its chain is named, and the
  // diagnostics are those of the draws.
  QuantitySummary one = summarise({{0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, {0.3, 0.1, 0.5, 0.2, 0.4, 0.6}});
  EXPECT_EQ(one.constant_chains, (std::vector<ConstantChain>{{0, 0.1}}));
  EXPECT_TRUE(one.rhat && std::isfinite(*one.rhat) && *one.rhat > 1.01);
  EXPECT_TRUE(one.ess_bulk && std::isfinite(*one.ess_bulk) && one.mcse && std::isfinite(*one.mcse));
  EXPECT_EQ(constant.constant_chains, (std::vector<ConstantChain>{{0, 2.5}, {1, 2.5}}));

  QuantitySummary short_chains = summarise({{1, 2, 3}, {2, 3, 4}});
  EXPECT_TRUE(short_chains.too_few_draws);
  EXPECT_DOUBLE_EQ(short_chains.mean, 2.5);
  EXPECT_FALSE(short_chains.rhat || short_chains.ess_bulk || short_chains.ess_tail);
  // One draw is no sign of a stuck sampler.
  EXPECT_TRUE(summarise({{0.1}, {0.1}}).constant_chains.empty());
}

TEST(KnownAnswers, IndependentDrawsHaveEssNearTheirNumberAndRhatNearOne) {
  const Chains chains = iid_normal(11, 4, 2000);
  const double draws = 8000;
  QuantitySummary s = summarise(chains);
  EXPECT_NEAR(*s.ess_bulk / draws, 1.0, 0.1);
  EXPECT_NEAR(*s.ess_tail / draws, 1.0, 0.2);
  EXPECT_NEAR(*ess(split_chains(chains)) / draws, 1.0, 0.1);
  EXPECT_LT(*s.rhat, 1.01);
  // MCSE of the mean near sd / sqrt(S) = 1 / sqrt(8000).
  EXPECT_NEAR(*s.mcse * std::sqrt(draws), 1.0, 0.06);
}

TEST(KnownAnswers, Ar1ChainHasTheTheoreticalEss) {
  // For AR(1) with coefficient phi, tau = (1 + phi) / (1 - phi), so the ESS
  // of the mean is S (1 - 0.9) / (1 + 0.9) = 100000 / 19.
  const Chains chains = ar1(12, 4, 25000, 0.9);
  const double expected = 100000 * 0.1 / 1.9;
  QuantitySummary s = summarise(chains);
  EXPECT_NEAR(*ess(split_chains(chains)) / expected, 1.0, 0.1);
  EXPECT_NEAR(*s.ess_bulk / expected, 1.0, 0.1);
  EXPECT_LT(*s.rhat, 1.01);
}

TEST(KnownAnswers, ChainsThatDisagreeHaveRhatAboveTheLimit) {
  const struct {
    const char* what;
    Chains chains;
    std::function<void(Chains&)> change;
    double at_least;
  } cases[] = {
      {"one of four chains shifted by one sd", iid_normal(13, 4, 1000),
       [](Chains& c) {
         for (double& v : c[3]) v += 1;
       },
       1.05},  // about sqrt(1 + B/n) with B/n = 8/7 (1/4)(3/4)
      {"one chain drifting: its split halves differ", iid_normal(14, 1, 2000),
       [](Chains& c) {
         for (std::size_t i = 0; i < c[0].size(); ++i) c[0][i] += 2.0 * i / c[0].size();
       },
       1.1},
      {"one of four chains three times as wide: the folded R-hat sees it", iid_normal(15, 4, 1000),
       [](Chains& c) {
         for (double& v : c[0]) v *= 3;
       },
       1.05},
  };
  for (const auto& c : cases) {
    EXPECT_LT(*summarise(c.chains).rhat, 1.01) << c.what << ", unchanged";
    Chains changed = c.chains;
    c.change(changed);
    EXPECT_GT(*summarise(changed).rhat, c.at_least) << c.what;
  }
  // The wide chain leaves the bulk R-hat of the rank-normalised draws near 1.
  Chains wide = cases[2].chains;
  cases[2].change(wide);
  EXPECT_LT(*rhat(rank_normalise(split_chains(wide))), 1.01);
}

TEST(Scale, ResultsFollowTheScaleOfTheDraws) {
  // Autocorrelated chains that disagree a little, so that every statistic,
  // the raw ESS behind the MCSE included, has a value of its own.
  Chains base = ar1(16, 2, 400, 0.5);
  for (double& v : base[1]) v += 0.3;
  const QuantitySummary ref = summarise(base);
  const struct {
    double scale;
    double tolerance;  // relative; 0 for exact
  } cases[] = {
      {std::ldexp(1.0, -664), 0},  // about 1e-200; a power of two scales exactly
      {std::ldexp(1.0, 664), 0},   // about 1e200
      // Decimal factors round every draw by half an ulp; the statistics are
      // smooth in the draws, so they move by a few ulps.
      {1e-200, 1e-12},
      {1e200, 1e-12},
      {1e300, 1e-12},  // the sum of the draws is near the largest double
  };
  for (const auto& c : cases) {
    Chains scaled = base;
    for (Chain& chain : scaled)
      for (double& v : chain) v *= c.scale;
    const QuantitySummary s = summarise(scaled);
    const auto expect = [&](double mine, double reference, const char* what) {
      if (c.tolerance == 0)
        EXPECT_EQ(mine, reference) << what << " at scale " << c.scale;
      else
        EXPECT_NEAR(mine / reference, 1.0, c.tolerance) << what << " at scale " << c.scale;
    };
    ASSERT_TRUE(s.sd && s.mcse && s.ess_bulk && s.ess_tail && s.rhat) << c.scale;
    expect(s.mean, ref.mean * c.scale, "mean");
    expect(*s.sd, *ref.sd * c.scale, "sd");
    expect(*s.mcse, *ref.mcse * c.scale, "MCSE");
    expect(s.q05, ref.q05 * c.scale, "5%");
    expect(s.q50, ref.q50 * c.scale, "50%");
    expect(s.q95, ref.q95 * c.scale, "95%");
    expect(*s.ess_bulk, *ref.ess_bulk, "ESS_bulk");
    expect(*s.ess_tail, *ref.ess_tail, "ESS_tail");
    expect(*s.rhat, *ref.rhat, "R_hat");
    // The low-level functions are as free of the scale as summarise.
    expect(*ess(scaled), *ess(base), "ESS of the raw draws");
    expect(*rhat(scaled), *rhat(base), "R-hat of the raw draws");
  }
}

// The stored fixture runs against the values of the independent reference
// script (reference_diagnostics.py), which were computed once and stored.
TEST(Reference, StoredChainsMatchTheIndependentImplementation) {
  const std::string dir = SUMMARY_FIXTURE_DIR;
  std::ifstream reference(dir + "/reference.txt");
  ASSERT_TRUE(reference) << dir + "/reference.txt";
  std::vector<std::vector<CodaPair>> runs;
  for (const char* run : {"run1", "run2"}) runs.push_back(read_coda_folder(dir + "/" + run));
  std::string line;
  int compared = 0;
  while (std::getline(reference, line)) {
    std::istringstream fields(line);
    std::string pair, name;
    fields >> pair >> name;
    Chains chains;
    for (const auto& run : runs)
      for (const CodaPair& p : run)
        if (p.name == pair)
          for (const CodaQuantity& q : p.quantities)
            if (q.name == name) chains.push_back(q.draws);
    ASSERT_EQ(chains.size(), 2u) << line;
    QuantitySummary s = summarise(chains);
    const std::optional<double> mine[] = {s.mean, s.mcse,     s.sd,       s.q05, s.q50,
                                          s.q95,  s.ess_bulk, s.ess_tail, s.rhat};
    const char* columns[] = {"Mean", "MCSE",     "StdDev",   "5%",   "50%",
                             "95%",  "ESS_bulk", "ESS_tail", "R_hat"};
    for (int c = 0; c < 9; ++c) {
      std::string expected;
      fields >> expected;
      const std::string where = pair + " " + name + " " + columns[c];
      if (expected == "NA") {
        EXPECT_FALSE(mine[c]) << where;
        continue;
      }
      ASSERT_TRUE(mine[c]) << where;
      double e = std::stod(expected);
      EXPECT_NEAR(*mine[c], e, 1e-8 * std::fabs(e) + 1e-14) << where;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 10);
}

}  // namespace
}  // namespace epifit::summary

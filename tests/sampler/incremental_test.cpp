// The likelihood of an infection move computed from the change it makes must
// equal the from-scratch computation after every move.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "outbreak_fixture.h"
#include "sampler/updates.h"
#include "toolkit/random.h"

namespace epifit {
namespace {

using testing::Fixture;

struct Person {
  double s;
  int status;
  double r;
  std::vector<int> results;
};

Fixture make_fixture(const std::vector<Person>& people, int pop_size, double T, double lead_time,
                     const std::vector<double>& test_times) {
  std::vector<testing::Individual> individuals;
  std::vector<std::vector<int>> results;
  for (const Person& p : people) {
    individuals.push_back({p.s, p.status, p.r});
    results.push_back(p.results);
  }
  Fixture f = testing::make_fixture(individuals, pop_size, T, lead_time, 10000, 8);
  testing::set_tests(f.data, test_times, results, 0.9, 0.85);
  f.data.priors = {1, 1, 2, 1, 1, 1};
  f.data.beta_start = 0.08;
  f.data.nu_start = 1.3;
  f.data.lambda_start = 0.15;
  return f;
}

// Removal times with ties, starting infection times on whole days that
// coincide with removals and with each other, individuals not removed by T,
// one never infected, and three tests.
Fixture tied_fixture() {
  return make_fixture(
      {
          {0.0, kRemoved, 4.0, {2, 1, 1}},
          {2.0, kRemoved, 6.0, {0, 2, 1}},
          {2.0, kRemoved, 6.0, {0, 2, 1}},
          {4.0, kRemoved, 9.0, {0, 2, 1}},
          {6.0, kRemoved, 9.0, {0, 0, 1}},
          {5.5, kNotRemoved, 14.0, {0, 2, 2}},
          {9.0, kNotRemoved, 15.0, {0, 0, 2}},
          {0.0, kNotInfected, 20.0, {0, 0, 0}},
          {0.0, kNotInfected, 20.0, {0, 0, 2}},
          {0.0, kNotInfected, 20.0, {0, 2, 0}},
          {7.25, kNotRemoved, 13.0, {0, 0, 0}},
          {3.0, kRemoved, 10.0, {0, 2, 1}},
      },
      30, 12.0, 3.0, {3.0, 6.0, 9.0});
}

// Times drawn at random: no ties at all.
Fixture continuous_fixture() {
  std::vector<Person> people;
  std::int32_t seed = -99;
  reset_random_state();
  const double T = 40;
  people.push_back({0.0, kRemoved, 3.0 + 5 * ran1(&seed), {1, 1}});
  for (int i = 0; i < 30; ++i) {
    const double s = 30 * ran1(&seed);
    const double r = s + 1 + 12 * ran1(&seed);
    const int status = r < T ? kRemoved : kNotRemoved;
    people.push_back({s, status, r, {s <= 10 ? 2 : 0, status == kRemoved && r <= 20 ? 1 : 0}});
  }
  // Listed but not infected at the start, and not removed by T: their
  // infections come and go.
  for (int i = 0; i < 6; ++i) people.push_back({0.0, kNotInfected, T + 10, {0, 2}});
  return make_fixture(people, 80, T, 5.0, {10.0, 20.0});
}

void expect_matches_from_scratch(const Sampler& sampler, const OutbreakData& d, int move) {
  EventList ev(d.N_indiv, d.pop_size);
  int nev = 0;
  for (int i = 1; i <= d.N_indiv; ++i) {
    nev += (sampler.status()[i] == kRemoved ? 2 : 0) + (sampler.status()[i] == kNotRemoved ? 1 : 0);
  }
  sw_SI_count(d.N_indiv, sampler.status(), sampler.s(), d.r.data(), nev, ev);
  SufficientStats ref;
  const double ll = sw_loglikel(d.N_indiv, sampler.status(), sampler.s(), d.r.data(), nev, ev,
                                d.beta_start, d.nu_start, d.lambda_start, d.T, &ref);
  const SufficientStats& got = sampler.stats();
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b) + 1e-12; };
  if (std::isinf(ll)) {
    EXPECT_EQ(sampler.log_likelihood(), ll) << "move " << move;
  } else {
    EXPECT_PRED2(near, sampler.log_likelihood(), ll) << "move " << move;
  }
  EXPECT_PRED2(near, got.si_integral, ref.si_integral) << "move " << move;
  EXPECT_PRED2(near, got.sum_pow_removed, ref.sum_pow_removed) << "move " << move;
  EXPECT_PRED2(near, got.sum_pow_open, ref.sum_pow_open) << "move " << move;
}

class IncrementalTest : public ::testing::TestWithParam<Fixture (*)()> {
 protected:
  void SetUp() override { reset_random_state(); }
};

// Thousands of moves of every kind, accepted and rejected: after each one the
// running log-likelihood and statistics equal those computed from scratch.
TEST_P(IncrementalTest, EveryMoveAgreesWithTheFromScratchLikelihood) {
  Fixture f = GetParam()();
  std::int32_t seed = -4242;
  const BuildSettings build;
  Sampler sampler(f.data, f.run, build, &seed, LikelihoodPath::kIncremental);
  sampler.begin_infection_updates(1);
  int changes_of_status = 0;
  std::vector<int> last(sampler.status() + 1, sampler.status() + f.data.N_indiv + 1);
  for (int move = 1; move <= 20000; ++move) {
    sampler.infection_substep();
    expect_matches_from_scratch(sampler, f.data, move);
    if (::testing::Test::HasFailure()) return;
    for (int i = 1; i <= f.data.N_indiv; ++i) {
      changes_of_status += sampler.status()[i] != last[i - 1];
      last[i - 1] = sampler.status()[i];
    }
  }
  EXPECT_GT(sampler.accepted_s(), 300);
  EXPECT_GT(changes_of_status, 10);  // additions and deletions happened
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IncrementalTest,
                         ::testing::Values(&tied_fixture, &continuous_fixture));

// Both evaluations give the same chain for the same seed.
TEST(IncrementalChainTest, SameSeedGivesTheSameChainOnEitherPath) {
  Fixture f = continuous_fixture();
  f.run.n_iter = 10000;
  const BuildSettings build;
  std::vector<std::vector<double>> chains;
  std::vector<double> accepted;
  for (LikelihoodPath path : {LikelihoodPath::kFromScratch, LikelihoodPath::kIncremental}) {
    reset_random_state();
    std::int32_t seed = -31;
    Sampler sampler(f.data, f.run, build, &seed, path);
    for (int it = 1; it <= f.run.n_iter; ++it) sampler.iterate(it);
    std::vector<double> chain;
    for (int it = 0; it <= f.run.n_iter; ++it) {
      chain.insert(chain.end(), {sampler.beta()[it], sampler.nu()[it], sampler.lambda()[it]});
    }
    chains.push_back(chain);
    accepted.push_back(sampler.accepted_s());
  }
  EXPECT_EQ(accepted[0], accepted[1]);
  ASSERT_EQ(chains[0].size(), chains[1].size());
  for (std::size_t k = 0; k < chains[0].size(); ++k) {
    ASSERT_NEAR(chains[1][k], chains[0][k], 1e-9 * std::fabs(chains[0][k])) << "entry " << k;
  }
}

}  // namespace
}  // namespace epifit

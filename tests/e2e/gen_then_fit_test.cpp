// Whatever epidemic_gen writes, epidemic_fit accepts: for a table of
// answers, the simulator either refuses them in one line and leaves no file,
// or writes data files that keep the rules of the samplers' data and that
// epidemic_fit reads and runs a short chain on.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sampler_fixture.h"
#include "toolkit/random.h"

namespace epifit::testing {
namespace {

// The numbers of one data file in reading order; a token that is not wholly
// a finite number is a failure.
class Tokens {
 public:
  Tokens(const std::string& text, std::string name) : in_(text), name_(std::move(name)) {}

  double number(const std::string& what) {
    std::string token;
    if (!(in_ >> token)) {
      ADD_FAILURE() << name_ << ": ends before " << what;
      return 0.0;
    }
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    EXPECT_TRUE(*end == '\0' && std::isfinite(value))
        << name_ << ": " << what << " is '" << token << "', not a finite number";
    return value;
  }
  int whole(const std::string& what) {
    const double value = number(what);
    EXPECT_EQ(value, std::floor(value)) << name_ << ": " << what << " is not a whole number";
    return static_cast<int>(value);
  }
  bool at_end() {
    std::string rest;
    return !(in_ >> rest);
  }

 private:
  std::istringstream in_;
  std::string name_;
};

// The rules that the samplers' reading relies on, checked on the three files
// as written: counts that agree; a removed individual (status 1) infected
// before its removal, which lies before T; one still infective (status 2)
// infected before T; result code 1 exactly at the tests after the removal,
// 0 or 2 at every other test, where a test held at the very time of a
// removal still sees the individual infective; and no two infection or
// removal times equal, as the simulation's continuous times never are.
// Returns the number of removals held exactly at the time of a test.
int check_data_rules(const TempDir& dir) {
  Tokens rem(dir.read("rem_times.txt"), "rem_times.txt");
  Tokens inf(dir.read("inf_times.txt"), "inf_times.txt");
  Tokens tm(dir.read("test_matrix.txt"), "test_matrix.txt");
  const int pop_size = rem.whole("the population size");
  const int nrem = rem.whole("the number of removals");
  const int n_indiv = inf.whole("the number of listed individuals");
  const double T = inf.number("T");
  const double lead_time = inf.number("the lead time");
  const int n_tests = tm.whole("the number of tests");
  if (n_indiv < 1) {
    ADD_FAILURE() << "no individual listed";
    return 0;
  }
  EXPECT_GE(pop_size, n_indiv);
  EXPECT_GE(lead_time, 0.0);
  std::vector<double> r(n_indiv + 1), s(n_indiv + 1), t(n_tests + 1);
  std::vector<int> status(n_indiv + 1);
  for (int i = 1; i <= n_indiv; ++i) r[i] = rem.number("a removal time");
  tm.number("the sensitivity");
  tm.number("the specificity");
  for (int k = 1; k <= n_tests; ++k) {
    t[k] = tm.number("a test time");
    EXPECT_LE(t[k], T) << "test " << k;
    if (k > 1) {
      EXPECT_GT(t[k], t[k - 1]) << "test " << k;
    }
  }
  std::vector<std::vector<int>> code(n_indiv + 1, std::vector<int>(n_tests + 1));
  for (int i = 1; i <= n_indiv; ++i)
    for (int k = 1; k <= n_tests; ++k) code[i][k] = tm.whole("a result code");
  for (int i = 1; i <= n_indiv; ++i) {
    s[i] = inf.number("an infection time");
    status[i] = inf.whole("a status");
  }
  EXPECT_TRUE(rem.at_end() && inf.at_end() && tm.at_end()) << "numbers after the last row";

  int removed = 0, removals_at_tests = 0;
  std::set<double> event_times;
  for (int i = 1; i <= n_indiv; ++i) {
    SCOPED_TRACE("individual " + std::to_string(i) + " of the files");
    EXPECT_TRUE(status[i] == 1 || status[i] == 2) << "status " << status[i];
    EXPECT_GE(s[i], -lead_time);
    EXPECT_TRUE(event_times.insert(s[i]).second) << "a second event at " << s[i];
    if (status[i] == 1) {
      ++removed;
      EXPECT_LT(s[i], r[i]);
      EXPECT_LT(r[i], T);
      EXPECT_TRUE(event_times.insert(r[i]).second) << "a second event at " << r[i];
    } else {
      EXPECT_LT(s[i], T);
      EXPECT_GE(r[i], T) << "the future removal of one still infective";
    }
    for (int k = 1; k <= n_tests; ++k) {
      if (status[i] == 1 && t[k] == r[i]) ++removals_at_tests;
      const bool after_removal = status[i] == 1 && t[k] > r[i];
      if (after_removal) {
        EXPECT_EQ(code[i][k], 1) << "test " << k << " at " << t[k] << ", removed at " << r[i];
      } else {
        EXPECT_TRUE(code[i][k] == 0 || code[i][k] == 2)
            << "test " << k << " at " << t[k] << " has code " << code[i][k];
      }
    }
  }
  EXPECT_EQ(removed, nrem);
  return removals_at_tests;
}

std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Exponential periods (nu = 1) with the rate chosen so that individual 1,
// infected at 0, has a period of exactly 2 days: its removal falls on the
// second of the daily tests. The rate is -ln(U) / 2 for the first uniform U
// of the seed, and -ln(U) divided by it is exactly 2 again since halving is
// exact; this process's ran1 and log are the ones the program runs.
std::vector<std::string> removal_at_a_test_time() {
  reset_random_state();
  std::int32_t seed = -31;
  const double lambda = -std::log(ran1(&seed)) / 2.0;
  return {"-31", "40", "12", "0.02", "1", exact(lambda), "0.9", "0.95", "1"};
}

struct Case {
  const char* what;
  std::vector<std::string> answers;  // one to a line, in the order of the dialogue
  // Part of the one-line refusal, or nullopt when the files are written.
  std::optional<std::string> refusal;
  int removals_at_tests = 0;  // removals held exactly at the time of a test
};

TEST(GenThenFit, EveryWrittenDataSetIsAccepted) {
  const Case cases[] = {
      {"the answers of examples/gen_answers.txt",
       {"-20", "100", "24", "0.003", "2", "0.03", "0.9", "0.95", "2"},
       std::nullopt},
      {"most of 60 infected, tests every other day",
       {"-11", "60", "20", "0.01", "1.5", "0.02", "0.9", "0.95", "2"},
       std::nullopt},
      {"no tests", {"-5", "20", "4", "0.05", "1.2", "0.3", "0.9", "0.9", "5"}, std::nullopt},
      {"periods of shape 0.15 down to 2e-14 days, which six decimals merged with the infection",
       {"-1", "100", "50", "0.05", "0.15", "1", "0.9", "0.95", "5"},
       std::nullopt},
      {"thousands of events in a few days: at six decimals some fell on one another",
       {"-7", "2000", "40", "0.002", "2", "0.01", "0.9", "0.95", "1"},
       std::nullopt},
      {"a removal at the very time of a test, which still sees the individual infective",
       removal_at_a_test_time(), std::nullopt, 1},
      {"shape 0.001: periods beyond the range of a double, a lead time of inf",
       {"-3", "50", "30", "0.05", "0.001", "1", "0.9", "0.95", "5"},
       "too long to be written"},
      {"shape 0.15 again: a period of 2e-18 days is lost when added to its infection time",
       {"-4", "100", "50", "0.05", "0.15", "1", "0.9", "0.95", "5"},
       "too short to tell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const RunResult gen = run_program(EPIDEMIC_GEN_PATH, {}, answers(c.answers), dir.path());
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      left.insert(entry.path().filename().string());

    if (c.refusal) {
      EXPECT_EQ(gen.exit_status, 1) << gen.err;
      const auto lines = split_lines(gen.err);
      ASSERT_FALSE(lines.empty());
      const std::string& last = lines.back();
      EXPECT_EQ(last.rfind("epidemic_gen: standard input: ", 0), 0u) << last;
      EXPECT_NE(last.find(*c.refusal), std::string::npos) << last;
      EXPECT_EQ(left, std::set<std::string>{}) << "files left in the folder";
      continue;
    }

    ASSERT_EQ(gen.exit_status, 0) << gen.err;
    EXPECT_EQ(left, (std::set<std::string>{"sim_data.txt", "inf_times.txt", "rem_times.txt",
                                           "test_matrix.txt"}));
    EXPECT_EQ(check_data_rules(dir), c.removals_at_tests);

    std::filesystem::copy_file(EXAMPLES_DIR "/prior_parameters.txt",
                               dir.file("prior_parameters.txt"));
    std::filesystem::copy_file(EXAMPLES_DIR "/param_start_values.txt",
                               dir.file("param_start_values.txt"));
    const std::string n_tests = split_lines(dir.read("test_matrix.txt")).at(0);
    // A short chain: 20 iterations of 3 infection updates, burn-in 5, no
    // thinning, every test of the file.
    const RunResult fit =
        run_program(EPIDEMIC_FIT_PATH, {"--seed", "5"},
                    answers({"test_matrix.txt", "20", "3", "5", "1", n_tests}), dir.path());
    EXPECT_EQ(fit.exit_status, 0) << fit.err;
  }
}

}  // namespace
}  // namespace epifit::testing

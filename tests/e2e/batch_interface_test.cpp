// The batch interface of the programs: options and settings files in place of
// console answers, data and output folders, draws.csv, the run record that
// repeats a run, and progress on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "monte_carlo.h"
#include "program_run.h"
#include "same_text.h"
#include "sampler_fixture.h"
#include "toolkit/output_set.h"

namespace {

using epifit::testing::expect_same_text;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::RunResult;
using epifit::testing::TempDir;

const std::vector<std::string> kChainFiles = {"sample.ind",   "sample.out",   "sample_2.ind",
                                              "sample_2.out", "sample_3.ind", "sample_3.out"};

// The golden run of epidemic_fit (seed 7, tests 1-3 and 6-8 chosen by ranges)
// as piped answers and as options.
std::string golden_answers() {
  return read_file(std::string(SAMPLER_GOLDEN_DIR) + "/epidemic_fit/answers.txt");
}
const std::vector<std::string> kGoldenOptions = {
    "--seed", "7",         "--test-file", "test_matrix.txt", "--iterations",
    "20",     "--updates", "5",           "--burn-in",       "4",
    "--thin", "3",         "--tests",     "1-3,6-8"};

void expect_same_chains(const std::string& a, const std::string& b) {
  for (const std::string& name : kChainFiles) {
    expect_same_text(read_file(a + "/" + name), read_file(b + "/" + name), name);
  }
}

RunResult fit(const std::vector<std::string>& args, const std::string& input,
              const std::string& dir) {
  return run_program(EPIDEMIC_FIT_PATH, args, input, dir);
}

// A prior's two shapes may follow the option as two words or as one with a
// comma: the same run.
TEST(BatchOptions, APriorsTwoShapesAreTwoWordsOrOne) {
  std::string test_accuracy[2];
  const std::vector<std::vector<std::string>> forms = {{"--sensitivity-prior", "20", "2"},
                                                       {"--sensitivity-prior", "20,2"}};
  for (int k = 0; k < 2; ++k) {
    TempDir dir;
    epifit::testing::write_files(dir, epifit::testing::small_outbreak());
    std::vector<std::string> args = kGoldenOptions;
    args.insert(args.end(), forms[k].begin(), forms[k].end());
    const RunResult r = fit(args, "", dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    test_accuracy[k] = dir.read("test_accuracy.out");
  }
  EXPECT_EQ(test_accuracy[0], test_accuracy[1]);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--sensitivity-prior", "20"},
        std::vector<std::string>{"--specificity-prior", "0", "2"}}) {
    TempDir dir;
    epifit::testing::write_files(dir, epifit::testing::small_outbreak());
    std::vector<std::string> args = kGoldenOptions;
    args.insert(args.end(), bad.begin(), bad.end());
    const RunResult r = fit(args, "", dir.path());
    EXPECT_EQ(r.exit_status, 2) << bad[1];
    EXPECT_NE(r.err.find("needs the two positive shapes A B"), std::string::npos) << r.err;
  }
}

// A prior on the mean period stands in the run record in place of lambda's,
// in the report and beside the posterior in the summary, and repeats with
// the run; a reversed interval is a usage error.
TEST(BatchOptions, APriorOnTheMeanPeriodIsRecordedReportedAndRepeated) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::vector<std::string> args = kGoldenOptions;
  args.insert(args.end(),
              {"--period-prior", "3", "9", "--weibull-update", "noncentred", "--output", "first"});
  const RunResult first = fit(args, "", dir.path());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.out.find("Prior of the mean infectious period: log-normal, 90 % interval 3 "
                           "to 9 days"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Acceptance rate of the non-centred moves is: "), std::string::npos)
      << first.out;
  const std::string record = dir.read("first/run.json");
  EXPECT_NE(record.find("\"mean_period\""), std::string::npos) << record;
  EXPECT_EQ(record.find("\"lambda\": {"), std::string::npos) << record;
  EXPECT_NE(record.find("\"weibull_update\": \"noncentred\""), std::string::npos) << record;
  const RunResult again =
      fit({"--config-from", "first/run.json", "--output", "again"}, "", dir.path());
  ASSERT_EQ(again.exit_status, 0) << again.err;
  expect_same_text(dir.read("first/draws.csv"), dir.read("again/draws.csv"), "draws.csv");
  const RunResult summary = run_program(EPIDEMIC_SUMMARY_PATH, {"first"}, "", dir.path());
  EXPECT_NE(summary.out.find("Prior of the mean infectious period (first/run.json): 90% "
                             "interval 3 to 9; posterior of mean: "),
            std::string::npos)
      << summary.out;

  std::vector<std::string> bad = kGoldenOptions;
  bad.insert(bad.end(), {"--period-prior", "9", "3", "--output", "bad"});
  const RunResult refused = fit(bad, "", dir.path());
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("option '--period-prior' needs the 90 % interval LOW HIGH"),
            std::string::npos)
      << refused.err;
}

TEST(BatchOptions, ARunGivenByOptionsEqualsThePipedRun) {
  TempDir piped, given;
  epifit::testing::write_files(piped, epifit::testing::small_outbreak());
  epifit::testing::write_files(given, epifit::testing::small_outbreak());
  const RunResult a = fit({"--seed", "7"}, golden_answers(), piped.path());
  const RunResult b = fit(kGoldenOptions, "", given.path());
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  expect_same_text(a.out, b.out, "standard output");
  expect_same_chains(piped.path(), given.path());
  expect_same_text(piped.read("draws.csv"), given.read("draws.csv"), "draws.csv");
  // Only the questions the options answered are left out.
  EXPECT_EQ(b.err.find("Give"), std::string::npos) << b.err;
}

TEST(BatchOptions, SimulatorOptionsEqualThePipedAnswers) {
  TempDir piped, given;
  const std::string answers = read_file(std::string(EXAMPLES_DIR) + "/gen_answers.txt");
  const std::vector<std::string> values = epifit::testing::split_lines(answers);
  ASSERT_GE(values.size(), 9u);
  const char* names[] = {"--seed",   "--population",  "--days",        "--beta",         "--nu",
                         "--lambda", "--sensitivity", "--specificity", "--test-interval"};
  std::vector<std::string> args;
  for (int k = 0; k < 9; ++k) args.insert(args.end(), {names[k], values[k]});
  ASSERT_EQ(run_program(EPIDEMIC_GEN_PATH, {}, answers, piped.path()).exit_status, 0);
  ASSERT_EQ(run_program(EPIDEMIC_GEN_PATH, args, "", given.path()).exit_status, 0);
  for (const char* name : {"sim_data.txt", "inf_times.txt", "rem_times.txt", "test_matrix.txt"}) {
    expect_same_text(piped.read(name), given.read(name), name);
  }
}

struct BadOption {
  const char* program;  // "fit" or "gen"
  std::vector<std::string> args;
  std::string first_line;
};

TEST(BatchOptions, EachBadValueGetsOneLineAndStatus2) {
  const std::vector<BadOption> cases = {
      {"fit",
       {"--iterations", "0"},
       "option '--iterations' needs a whole number of at least 1, got '0'"},
      {"fit",
       {"--iterations", "ten"},
       "option '--iterations' needs a whole number of at least 1, got 'ten'"},
      {"fit",
       {"--updates", "-1"},
       "option '--updates' needs a whole number of at least 0, got '-1'"},
      {"fit",
       {"--burn-in", "1.5"},
       "option '--burn-in' needs a whole number of at least 0, got '1.5'"},
      {"fit", {"--thin", "0"}, "option '--thin' needs a whole number of at least 1, got '0'"},
      {"fit", {"--chain", "0"}, "option '--chain' needs a whole number of at least 1, got '0'"},
      {"fit",
       {"--tests", "3-1"},
       "option '--tests' needs all, none or a list such as 1-3,7,9-12; the range 3-1 is empty in "
       "'3-1'"},
      {"fit",
       {"--tests", "1,x"},
       "option '--tests' needs all, none or a list such as 1-3,7,9-12; 'x' is not a test number in "
       "'1,x'"},
      {"fit",
       {"--tests", "1-3,2"},
       "option '--tests' needs all, none or a list such as 1-3,7,9-12; test 2 is selected twice in "
       "'1-3,2'"},
      {"fit", {"--test-file", ""}, "option '--test-file' needs a file name"},
      {"fit",
       {"--iterations", "5", "--burn-in", "6"},
       "option '--burn-in' needs at most the 5 iterations, got 6"},
      {"fit",
       {"--tests", "11", "--iterations", "5", "--updates", "1", "--burn-in", "1", "--thin", "1",
        "--test-file", "test_matrix.txt"},
       "option '--tests' selects test 11, but test_matrix.txt holds tests 1 to 10"},
      {"fit", {"--quiet", "--progress"}, "options '--quiet' and '--progress' exclude each other"},
      {"fit",
       {"--config", "missing.toml"},
       "cannot read the settings file missing.toml: No such file or directory"},
      {"gen",
       {"--seed", "x"},
       "option '--seed' needs a whole number of at least -2147483646, got 'x'"},
      // The generator would start from -2147483647 as from -1.
      {"gen",
       {"--seed", "-2147483647"},
       "option '--seed' needs a whole number of at least -2147483646, got '-2147483647'"},
      // More tests than a loop can count, or results than can be held.
      {"gen",
       {"--days", "10", "--test-interval", "1e-9"},
       "options '--days' 10 and '--test-interval' 1e-09 give 10000000000 tests, more than "
       "2147483646"},
      {"gen",
       {"--population", "20", "--days", "1e9", "--test-interval", "1"},
       "options '--population' 20, '--days' 1000000000 and '--test-interval' 1 give 1000000000 "
       "tests of 20 "
       "individuals, 20000000000 test results, more than the 268435456 that can be held"},
      {"gen",
       {"--population", "0"},
       "option '--population' needs a whole number from 1 to 2147483646, got '0'"},
      {"gen", {"--days", "-1"}, "option '--days' needs a number of at least 0, got '-1'"},
      {"gen", {"--beta", "0"}, "option '--beta' needs a number above 0, got '0'"},
      {"gen", {"--nu", "inf"}, "option '--nu' needs a number above 0, got 'inf'"},
      {"gen", {"--lambda", "-2"}, "option '--lambda' needs a number above 0, got '-2'"},
      {"gen",
       {"--sensitivity", "1.1"},
       "option '--sensitivity' needs a number from 0 to 1, got '1.1'"},
      {"gen", {"--specificity", "p"}, "option '--specificity' needs a number from 0 to 1, got 'p'"},
      {"gen", {"--test-interval", "0"}, "option '--test-interval' needs a number above 0, got '0'"},
  };
  for (const BadOption& c : cases) {
    TempDir dir;
    epifit::testing::write_files(dir, epifit::testing::small_outbreak());
    const bool gen = std::string(c.program) == "gen";
    const RunResult run =
        run_program(gen ? EPIDEMIC_GEN_PATH : EPIDEMIC_FIT_PATH, c.args, "", dir.path());
    const std::string name = gen ? "epidemic_gen" : "epidemic_fit";
    EXPECT_EQ(run.exit_status, 2) << c.first_line << "\n" << run.err;
    const std::vector<std::string> lines = epifit::testing::split_lines(run.err);
    const std::string expected = name + ": " + c.first_line;
    EXPECT_NE(run.err.find(expected + "\n"), std::string::npos) << run.err;
    // The error is one line, then the usage line and the pointer to --help.
    EXPECT_EQ(lines.back(), "Try '" + name + " --help' for more information.") << run.err;
  }
}

TEST(BatchOptions, OptionsOverrideTheSettingsFile) {
  TempDir piped, given;
  epifit::testing::write_files(piped, epifit::testing::small_outbreak());
  epifit::testing::write_files(given, epifit::testing::small_outbreak());
  given.write("fit.toml",
              "seed = 7\ntest_file = \"test_matrix.txt\"\niterations = 50\nupdates = 5\n"
              "burn-in = 4\nthin = 3\ntests = \"1-3,6-8\"\n");
  ASSERT_EQ(fit({"--seed", "7"}, golden_answers(), piped.path()).exit_status, 0);
  const RunResult b = fit({"--config", "fit.toml", "--iterations", "20"}, "", given.path());
  ASSERT_EQ(b.exit_status, 0) << b.err;
  expect_same_chains(piped.path(), given.path());
}

TEST(BatchFolders, DataAndOutputFoldersEqualTheWorkingFolderRun) {
  TempDir work, other;
  epifit::testing::write_files(work, epifit::testing::small_outbreak());
  std::filesystem::create_directory(other.file("data"));
  epifit::testing::write_files(other.file("data"), epifit::testing::small_outbreak());
  ASSERT_EQ(fit(kGoldenOptions, "", work.path()).exit_status, 0);
  std::vector<std::string> args = kGoldenOptions;
  args.insert(args.end(), {"--data", "data", "--output", "runs/a"});
  const RunResult b = fit(args, "", other.path());
  ASSERT_EQ(b.exit_status, 0) << b.err;
  expect_same_chains(work.path(), other.path() + "/runs/a");
  EXPECT_TRUE(other.exists("runs/a/run.json"));
  EXPECT_FALSE(other.exists("sample.out"));
}

TEST(BatchFolders, ACompleteRunIsReplacedOnlyWithOverwrite) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::vector<std::string> args = kGoldenOptions;
  args.insert(args.end(), {"--output", "out"});
  ASSERT_EQ(fit(args, "", dir.path()).exit_status, 0);
  const std::string first = dir.read("out/sample.out");
  const RunResult again = fit(args, "", dir.path());
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("epidemic_fit: out already holds a complete run (run.json); give "
                           "--overwrite to replace it"),
            std::string::npos)
      << again.err;
  // A file the run record does not list would be left beside the new run.
  dir.write("out/trace.png", "plot");
  args.push_back("--overwrite");
  const RunResult foreign = fit(args, "", dir.path());
  EXPECT_EQ(foreign.exit_status, 1);
  EXPECT_NE(foreign.err.find("out holds files that no run record there lists (trace.png)"),
            std::string::npos)
      << foreign.err;
  std::filesystem::remove(dir.file("out/trace.png"));
  const RunResult replaced = fit(args, "", dir.path());
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_EQ(dir.read("out/sample.out"), first);
}

}  // namespace

namespace {

// A second run into a folder that a run holds is refused with one line
// naming the folder, and writes nothing; the lock goes with its holder.
TEST(BatchFolders, ARunHoldsItsFolderAgainstASecondRun) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::vector<std::string> args = kGoldenOptions;
  args.insert(args.end(), {"--output", "out"});
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
  {
    const epifit::FolderLock held(dir.file("out"));
    const RunResult refused = fit(args, "", dir.path());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("epidemic_fit: out is in use by another run"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(dir.exists("out/run.json"));
  }
  const RunResult after = fit(args, "", dir.path());
  EXPECT_EQ(after.exit_status, 0) << after.err;
}

TEST(BatchRecord, TheRunRecordRepeatsTheRunByteForByte) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  epifit::testing::write_files(dir.file("data"), epifit::testing::small_outbreak());
  // Settings from the console, the seed and the folders from options.
  const RunResult first =
      fit({"--seed", "7", "--data", "data", "--output", "first", "--weibull-update", "collapsed"},
          golden_answers(), dir.path());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const RunResult again =
      fit({"--config-from", "first/run.json", "--output", "again"}, "", dir.path());
  ASSERT_EQ(again.exit_status, 0) << again.err;
  expect_same_text(first.out, again.out, "standard output");
  expect_same_chains(dir.file("first"), dir.file("again"));
  expect_same_text(dir.read("first/draws.csv"), dir.read("again/draws.csv"), "draws.csv");
  const std::string record = dir.read("again/run.json");
  EXPECT_NE(record.find("\"weibull_update\": \"collapsed\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"iterations\": \"record\""), std::string::npos) << record;
}

// --chains K: chain k is the single-chain run with seed N + k - 1, --chain k
// and a dispersed start, byte for byte; the summary over them is written.
TEST(BatchChains, EachChainIsItsSingleChainRun) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::vector<std::string> options = {"--test-file",  "test_matrix.txt",
                                      "--iterations", "200",
                                      "--updates",    "5",
                                      "--burn-in",    "20",
                                      "--thin",       "3",
                                      "--tests",      "all"};
  std::vector<std::string> chains = options;
  chains.insert(chains.end(), {"--chains", "3", "--seed", "5", "--output", "runs", "--no-report"});
  const RunResult all = fit(chains, "", dir.path());
  ASSERT_EQ(all.exit_status, 0) << all.err;
  EXPECT_NE(all.out.find("R_hat"), std::string::npos) << all.out;
  EXPECT_TRUE(dir.exists("runs/summary.csv"));
  std::vector<std::string> single = options;
  single.insert(single.end(), {"--seed", "6", "--chain", "2", "--dispersed-start", "0.5",
                               "--output", "single", "--quiet"});
  const RunResult one = fit(single, "", dir.path());
  ASSERT_EQ(one.exit_status, 0) << one.err;
  expect_same_chains(dir.file("runs/chain_2"), dir.file("single"));
  expect_same_text(dir.read("runs/chain_2/draws.csv"), dir.read("single/draws.csv"), "draws.csv");
  expect_same_text(dir.read("runs/chain_2.txt"), one.out, "the report");
}

// The run settings that the options lack are asked once on the console and
// given to every chain as options: the chains of piped answers are those of
// the same settings as options, file for file. Without answers the console
// ends, and the run is refused naming it.
TEST(BatchChains, MissingSettingsAreAskedOnceAndGivenToEveryChain) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  const RunResult piped = fit({"--chains", "2", "--seed", "7", "--output", "piped", "--no-report"},
                              golden_answers(), dir.path());
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  std::vector<std::string> as_options = kGoldenOptions;
  as_options.insert(as_options.end(), {"--chains", "2", "--output", "given", "--no-report"});
  const RunResult given = fit(as_options, "", dir.path());
  ASSERT_EQ(given.exit_status, 0) << given.err;
  for (const char* chain : {"chain_1", "chain_2"}) {
    expect_same_chains(dir.file(std::string("piped/") + chain),
                       dir.file(std::string("given/") + chain));
  }
  const RunResult none =
      fit({"--chains", "2", "--output", "none", "--test-file", "test_matrix.txt"}, "", dir.path());
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_NE(none.err.find("standard input"), std::string::npos) << none.err;
  EXPECT_FALSE(dir.exists("none/chain_1"));
}

// A chain that fails is named with its log, the others are not, and no
// summary is made of the chains that are left: here chain 2's output folder
// cannot be made, as a file stands at its name.
TEST(BatchChains, AFailedChainIsNamedWithItsLogAndNoSummaryIsMade) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::filesystem::create_directory(dir.file("runs"));
  dir.write("runs/chain_2", "not a folder\n");
  std::vector<std::string> options = kGoldenOptions;
  options.insert(options.end(), {"--chains", "2", "--output", "runs", "--no-report"});
  const RunResult r = fit(options, "", dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("chain 2 (exit status 1, see runs/chain_2.log)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("chain 1 ("), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("runs/summary.csv"));
  EXPECT_TRUE(dir.exists("runs/chain_1/run.json"));
}

// The beta column of a draws file.
std::vector<double> betas(const std::string& draws_csv) {
  std::vector<double> values;
  const std::vector<std::string> lines = epifit::testing::split_lines(draws_csv);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    std::size_t at = 0;
    for (int comma = 0; comma < 3; ++comma) at = line.find(',', at) + 1;
    values.push_back(std::stod(line.substr(at)));
  }
  return values;
}

// A chain split in two by --start-from (the second part with no burn-in)
// samples the posterior as one long chain does. The posterior means of beta
// of the second part and of a long chain of other seeds are compared by
// their batch-means standard errors: |z| < 3.29 has a false-alarm rate of
// 1e-3 for the difference of two independent estimates.
TEST(BatchStartFrom, AChainSplitInTwoSamplesAsOneLongChain) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  const std::vector<std::string> run = {
      "--test-file", "test_matrix.txt", "--updates", "5", "--tests", "all", "--quiet"};
  std::vector<std::string> first = run, second = run, long_run = run;
  first.insert(first.end(), {"--seed", "3", "--iterations", "2000", "--burn-in", "1000", "--thin",
                             "10", "--output", "a"});
  ASSERT_EQ(fit(first, "", dir.path()).exit_status, 0);
  second.insert(second.end(), {"--seed", "4", "--iterations", "100000", "--burn-in", "0", "--thin",
                               "10", "--start-from", "a", "--output", "b"});
  const RunResult continued = fit(second, "", dir.path());
  ASSERT_EQ(continued.exit_status, 0) << continued.err;
  EXPECT_NE(continued.err.find("started from the state of a"), std::string::npos) << continued.err;
  long_run.insert(long_run.end(), {"--seed", "5", "--iterations", "101000", "--burn-in", "1000",
                                   "--thin", "10", "--output", "c"});
  ASSERT_EQ(fit(long_run, "", dir.path()).exit_status, 0);
  const auto b = epifit::testing::batch_mean(betas(dir.read("b/draws.csv")));
  const auto c = epifit::testing::batch_mean(betas(dir.read("c/draws.csv")));
  const double z = (b.mean - c.mean) / std::sqrt(b.se * b.se + c.se * c.se);
  EXPECT_LT(std::fabs(z), 3.29) << b.mean << " +- " << b.se << " against " << c.mean << " +- "
                                << c.se;
  // The record names the run it started from.
  EXPECT_NE(dir.read("b/run.json").find("\"from_run\": \"" + dir.file("a") + "\""),
            std::string::npos);
}

// With line-list ids beside the data, a grown list starts its old rows from
// the earlier state and its new ones afresh; a list that lost a row is
// refused, naming it.
TEST(BatchStartFrom, RowsAreMatchedByIdAndAVanishedOneIsRefused) {
  TempDir dir;
  for (const char* folder : {"data", "grown", "shrunk"})
    std::filesystem::create_directory(dir.file(folder));
  epifit::testing::write_files(dir.file("data"), epifit::testing::small_outbreak());
  dir.write("data/ids.csv", "row,id\n1,ann\n2,bob\n3,cat\n");
  const std::vector<std::string> run = {"--test-file",  "test_matrix.txt",
                                        "--iterations", "200",
                                        "--updates",    "5",
                                        "--burn-in",    "0",
                                        "--thin",       "1",
                                        "--tests",      "none",
                                        "--seed",       "2",
                                        "--quiet"};
  std::vector<std::string> first = run;
  first.insert(first.end(), {"--data", "data", "--output", "a"});
  ASSERT_EQ(fit(first, "", dir.path()).exit_status, 0);

  // A fourth person listed, never infected, and the three in another order.
  dir.write("grown/rem_times.txt", "10\n2\n6.0\n4.0\n12.0\n12.0\n");
  dir.write("grown/inf_times.txt", "4\n10.0 2.0\n2.0  1\n1.0  1\n5.0  2\n0  0\n");
  dir.write("grown/test_matrix.txt", "0 \n0.9  0.8\n\n\n\n\n\n");
  dir.write("grown/prior_parameters.txt", "1 1 2 1 1 1\n");
  dir.write("grown/param_start_values.txt", "0.1 1.0 0.2\n");
  dir.write("grown/ids.csv", "row,id\n1,bob\n2,ann\n3,cat\n4,dan\n");
  std::vector<std::string> grown = run;
  grown.insert(grown.end(), {"--data", "grown", "--start-from", "a", "--output", "b"});
  const RunResult refit = fit(grown, "", dir.path());
  EXPECT_EQ(refit.exit_status, 0) << refit.err;
  EXPECT_NE(refit.err.find("(1 row(s) new"), std::string::npos) << refit.err;

  for (const char* name :
       {"rem_times.txt", "test_matrix.txt", "prior_parameters.txt", "param_start_values.txt"})
    dir.write(std::string("shrunk/") + name, dir.read(std::string("data/") + name));
  dir.write("shrunk/rem_times.txt", "10\n2\n4.0\n6.0\n");
  dir.write("shrunk/inf_times.txt", "2\n10.0 2.0\n1.0  1\n2.0  1\n");
  dir.write("shrunk/test_matrix.txt", "0 \n0.9  0.8\n\n\n\n");
  dir.write("shrunk/ids.csv", "row,id\n1,ann\n2,bob\n");
  std::vector<std::string> shrunk = run;
  shrunk.insert(shrunk.end(), {"--data", "shrunk", "--start-from", "a", "--output", "c"});
  const RunResult refused = fit(shrunk, "", dir.path());
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("row 3 (id cat) of its run is not listed in the data any more"),
            std::string::npos)
      << refused.err;
}

// A run that stays where it starts (one iteration with the infection times
// known), so that its final state shows where a refit started it.
std::vector<std::string> standing_run(std::initializer_list<std::string> more) {
  std::vector<std::string> options = {"--test-file",  "test_matrix.txt",
                                      "--iterations", "1",
                                      "--updates",    "0",
                                      "--burn-in",    "0",
                                      "--thin",       "1",
                                      "--seed",       "2",
                                      "--quiet"};
  options.insert(options.end(), more);
  return options;
}

// The daily refit: the line list imported anew into the same folder, its
// rows in another order. The state names its rows by id, so they are matched
// although the folder's ids.csv is now the new list's.
TEST(BatchStartFrom, TheStateNamesItsRowsWhenTheDataAreImportedAnewInPlace) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  epifit::testing::write_files(dir.file("data"), epifit::testing::small_outbreak());
  dir.write("data/ids.csv", "row,id\n1,ann\n2,bob\n3,\"cat, jr\"\n");
  ASSERT_EQ(fit(standing_run({"--data", "data", "--output", "a"}), "", dir.path()).exit_status, 0);
  EXPECT_NE(dir.read("a/final_state.json").find("\"id\":[\"ann\",\"bob\",\"cat, jr\"]"),
            std::string::npos)
      << dir.read("a/final_state.json");
  dir.write("data/rem_times.txt", "10\n2\n6.0\n4.0\n12.0\n12.0\n");
  dir.write("data/inf_times.txt", "4\n10.0 2.0\n0.5  1\n1.5  1\n5.0  2\n0  0\n");
  dir.write("data/test_matrix.txt", "0 \n0.9  0.8\n\n\n\n\n\n");
  dir.write("data/ids.csv", "row,id\n1,bob\n2,ann\n3,\"cat, jr\"\n4,dan\n");
  const RunResult refit =
      fit(standing_run({"--data", "data", "--start-from", "a", "--output", "b"}), "", dir.path());
  ASSERT_EQ(refit.exit_status, 0) << refit.err;
  EXPECT_NE(refit.err.find("(1 row(s) new, 0 started afresh)"), std::string::npos) << refit.err;
  const std::string state = dir.read("b/final_state.json");
  EXPECT_NE(state.find("\"infection_time\":[2.0,1.0,5.0,null]"), std::string::npos) << state;
}

// What the grown data know overrides the earlier state: a person who is now
// a known infection starts infected although the earlier chain ended with
// them uninfected, and an infection time outside a person's new window
// starts where the data start it.
TEST(BatchStartFrom, WhatTheGrownDataKnowHoldsOverTheEarlierState) {
  TempDir dir;
  for (const char* folder : {"data", "grown"}) {
    std::filesystem::create_directory(dir.file(folder));
    epifit::testing::write_files(dir.file(folder), epifit::testing::small_outbreak());
  }
  dir.write("data/inf_times.txt", "3\n10.0 2.0\n1.0  1\n2.0  1\n0  0\n");
  dir.write("grown/inf_times.txt", "3\n10.0 2.0\n1.0  1\n3.0  1\n5.0  3\n");
  dir.write("grown/infection_windows.txt", "1\n2 2.5 3.5\n");
  ASSERT_EQ(fit(standing_run({"--data", "data", "--output", "a"}), "", dir.path()).exit_status, 0);
  ASSERT_NE(dir.read("a/final_state.json").find("\"status\":[1,1,0]"), std::string::npos)
      << dir.read("a/final_state.json");
  const RunResult refit =
      fit(standing_run({"--data", "grown", "--start-from", "a", "--output", "b"}), "", dir.path());
  ASSERT_EQ(refit.exit_status, 0) << refit.err;
  EXPECT_NE(refit.err.find("(0 row(s) new, 2 started afresh)"), std::string::npos) << refit.err;
  const std::string state = dir.read("b/final_state.json");
  EXPECT_NE(state.find("\"status\":[1,1,2]"), std::string::npos) << state;
  EXPECT_NE(state.find("\"infection_time\":[1.0,3.0,5.0]"), std::string::npos) << state;
}

// --config-from repeats a run, not what a record may not decide: a record
// holding --overwrite or --output is refused, and so are data files changed
// since the run, unless the user says that is meant.
TEST(BatchRecord, ARepeatRefusesChangedDataAndOptionsThatMustNotBeRepeated) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  epifit::testing::write_files(dir.file("data"), epifit::testing::small_outbreak());
  const RunResult first =
      fit({"--seed", "7", "--data", "data", "--output", "first"}, golden_answers(), dir.path());
  ASSERT_EQ(first.exit_status, 0) << first.err;

  std::string record = dir.read("first/run.json");
  const std::string options = "\"options\": {";
  ASSERT_NE(record.find(options), std::string::npos);
  std::string tampered = record;
  tampered.insert(record.find(options) + options.size(), "\"overwrite\": \"\", ");
  dir.write("tampered.json", tampered);
  const RunResult refused =
      fit({"--config-from", "tampered.json", "--output", "again"}, "", dir.path());
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
  EXPECT_NE(refused.err.find("tampered.json: holds the option 'overwrite', which a run record "
                             "may not repeat"),
            std::string::npos)
      << refused.err;

  // One removal time changed after the run.
  const std::string rem = dir.read("data/rem_times.txt");
  dir.write("data/rem_times.txt", rem + "\n");
  const RunResult changed =
      fit({"--config-from", "first/run.json", "--output", "again"}, "", dir.path());
  EXPECT_EQ(changed.exit_status, 1);
  EXPECT_NE(changed.err.find("rem_times.txt differs from the data of the run in first/run.json"),
            std::string::npos)
      << changed.err;
  EXPECT_FALSE(dir.exists("again/run.json"));
  const RunResult allowed =
      fit({"--config-from", "first/run.json", "--output", "again", "--allow-changed-data"}, "",
          dir.path());
  EXPECT_EQ(allowed.exit_status, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("warning: "), std::string::npos) << allowed.err;
  EXPECT_NE(allowed.err.find("rem_times.txt differs from the data of the run in first/run.json"),
            std::string::npos)
      << allowed.err;
}

}  // namespace

namespace {

const std::vector<std::string> kLongRun = {
    "--seed",       "7",      "--test-file", "test_matrix.txt",
    "--iterations", "100000", "--updates",   "5",
    "--burn-in",    "4",      "--thin",      "1000",
    "--tests",      "all",    "--output",    "out"};

// Standard output closed by its reader (a pipe into head) is taken as SIGTERM
// is: the run stops after the iteration under way, commits what it did as an
// interrupted run, says so on standard error and exits with 128 + SIGPIPE.
TEST(BatchSignals, AClosedStandardOutputEndsTheRunWithItsOutputs) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::string command = "cd '" + dir.path() + "' && '" EPIDEMIC_FIT_PATH "'";
  for (const std::string& a : kLongRun) command += " '" + a + "'";
  dir.write("run.sh", command + " 2> err.txt | head -c 1 > /dev/null\nexit ${PIPESTATUS[0]}\n");
  const int status = std::system(("bash '" + dir.file("run.sh") + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE) << dir.read("err.txt");
  EXPECT_NE(dir.read("err.txt").find("standard output was closed at iteration"), std::string::npos)
      << dir.read("err.txt");
  const std::string record = dir.read("out/run.json");
  EXPECT_NE(record.find("\"status\": \"interrupted\""), std::string::npos) << record;
}

int progress_lines(const std::string& text) {
  int n = 0;
  for (const std::string& line : epifit::testing::split_lines(text))
    if (line.find("of 100000 iterations") != std::string::npos) ++n;
  return n;
}

// Runs the long run with standard input, output and error on a
// pseudo-terminal and returns what the terminal showed.
std::string run_on_terminal(const std::string& dir) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // The it= lines of standard output go elsewhere: the terminal shows
    // standard error alone.
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir.c_str()) != 0 || null < 0 || dup2(null, 1) != 1) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(EPIDEMIC_FIT_PATH)};
    for (const std::string& a : kLongRun) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(EPIDEMIC_FIT_PATH, argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  ssize_t n;
  // Reading ends with EIO once the program has ended and closed the terminal.
  while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  return shown;
}

TEST(BatchProgress, OnATerminalOneLineIsUpdatedInPlace) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  const std::string shown = run_on_terminal(dir.path());
  // Every update rewrites the same line: one line holds them all.
  EXPECT_EQ(progress_lines(shown), 1) << shown;
  EXPECT_NE(shown.find("100000 of 100000 iterations (100%)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("it/s"), std::string::npos);
  EXPECT_NE(shown.find(" left"), std::string::npos);
}

TEST(BatchProgress, WithoutATerminalOnlyOnRequestAndNeverWhenQuiet) {
  struct Case {
    std::vector<std::string> extra;
    int min_lines, max_lines;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},                // standard error as specified
      {{"--progress"}, 10, 10},  // a line every 10 %
      {{"--quiet"}, 0, 0},       // silenced
  };
  for (const Case& c : cases) {
    TempDir dir;
    epifit::testing::write_files(dir, epifit::testing::small_outbreak());
    std::vector<std::string> args = kLongRun;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = fit(args, "", dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const int n = progress_lines(run.err);
    EXPECT_GE(n, c.min_lines) << run.err;
    EXPECT_LE(n, c.max_lines) << run.err;
  }
}

}  // namespace

namespace {

// The second field of every line of a CODA output file.
std::vector<std::string> coda_values(const std::string& text) {
  std::vector<std::string> values;
  for (const std::string& line : epifit::testing::split_lines(text)) {
    values.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  return values;
}

TEST(BatchDraws, DrawsCsvAgreesWithTheCodaPairsDrawByDraw) {
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  std::vector<std::string> args = kGoldenOptions;
  args.insert(args.end(), {"--chain", "3"});
  ASSERT_EQ(fit(args, "", dir.path()).exit_status, 0);
  const std::vector<std::string> rows = epifit::testing::split_lines(dir.read("draws.csv"));
  ASSERT_EQ(rows.front(), ".chain,.iteration,.draw,beta,nu,lambda,mean,sd,ninf,R0,R_T,log_lik");
  const std::vector<std::string> one = coda_values(dir.read("sample.out"));
  const std::vector<std::string> two = coda_values(dir.read("sample_2.out"));
  const std::vector<std::string> three = coda_values(dir.read("sample_3.out"));
  const std::vector<std::string> reproduction = coda_values(dir.read("reproduction.out"));
  const std::size_t kept = rows.size() - 1;
  ASSERT_EQ(kept, 6u);  // iterations 5, 8, ..., 20
  for (std::size_t k = 0; k < kept; ++k) {
    std::vector<std::string> cell;
    std::string row = rows[k + 1];
    for (std::size_t at; (at = row.find(',')) != std::string::npos; row = row.substr(at + 1))
      cell.push_back(row.substr(0, at));
    cell.push_back(row);
    ASSERT_EQ(cell.size(), 12u) << rows[k + 1];
    EXPECT_EQ(cell[0], "3");
    EXPECT_EQ(cell[1], std::to_string(5 + 3 * k));
    EXPECT_EQ(cell[2], std::to_string(k + 1));
    EXPECT_EQ(cell[3], one[k]);                   // beta
    EXPECT_EQ(cell[4], one[kept + k]);            // nu
    EXPECT_EQ(cell[5], one[2 * kept + k]);        // lambda
    EXPECT_EQ(cell[3], two[k]);                   // beta again
    EXPECT_EQ(cell[6], two[kept + k]);            // mean
    EXPECT_EQ(cell[7], two[2 * kept + k]);        // sd
    EXPECT_EQ(cell[8], three[k]);                 // ninf
    EXPECT_EQ(cell[9], reproduction[k]);          // R0
    EXPECT_EQ(cell[10], reproduction[kept + k]);  // R_T
  }
}

TEST(BatchDraws, RsPosteriorPackageReadsDrawsCsv) {
  if (std::system("Rscript -e 'library(posterior)' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "R with the posterior package is not installed (Rscript -e "
                    "'library(posterior)' failed)";
  }
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak());
  ASSERT_EQ(fit(kGoldenOptions, "", dir.path()).exit_status, 0);
  const std::string script = "cd " + dir.path() +
                             " && Rscript -e 'd <- posterior::as_draws_df(read.csv(\"draws.csv\"));"
                             " stopifnot(posterior::ndraws(d) == 6, \"log_lik\" %in% "
                             "posterior::variables(d))'";
  EXPECT_EQ(std::system(script.c_str()), 0);
}

}  // namespace

// End-to-end test of the worked example in examples/smallpox: outbreak_fit is
// run on a copy of the folder with a short chain and a fixed seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::RunResult;
using epifit::testing::split_lines;
using epifit::testing::TempDir;

const std::string kProgram = OUTBREAK_FIT_PATH;
const std::string kExampleDir = SMALLPOX_EXAMPLE_DIR;

// Short enough for a sanitizer build; the kept draws still give a stable mean.
constexpr int kIter = 4000;
constexpr int kBurnIn = 1000;
constexpr int kThin = 5;
constexpr int kKept = (kIter - kBurnIn + kThin - 1) / kThin;
const std::string kAnswers = "4000\n30\n1000\n5\n0\n";

constexpr int kCases = 30;

struct Block {
  std::string name;
  std::vector<double> values;
};

// Reads one CODA pair and checks that the index lines cover the output file
// block after block and that each block is numbered 1, 2, ... on its own.
std::vector<Block> read_coda(const std::string& dir, const std::string& stem) {
  const std::vector<std::string> index = split_lines(read_file(dir + "/" + stem + ".ind"));
  const std::vector<std::string> out = split_lines(read_file(dir + "/" + stem + ".out"));
  std::vector<Block> blocks;
  int next_line = 1;
  for (const std::string& entry : index) {
    std::istringstream fields(entry);
    Block block;
    int first = 0, last = 0;
    EXPECT_TRUE(fields >> block.name >> first >> last) << stem << ".ind: " << entry;
    EXPECT_EQ(first, next_line) << stem << ".ind: " << entry;
    EXPECT_GE(last, first - 1) << stem << ".ind: " << entry;
    for (int line = first; line <= last && line <= static_cast<int>(out.size()); ++line) {
      std::istringstream value_fields(out[line - 1]);
      int number = 0;
      double value = 0;
      EXPECT_TRUE(value_fields >> number >> value) << stem << ".out line " << line;
      EXPECT_EQ(number, line - first + 1) << stem << ".out line " << line;
      block.values.push_back(value);
    }
    next_line = last + 1;
    blocks.push_back(block);
  }
  EXPECT_EQ(next_line - 1, static_cast<int>(out.size())) << stem << ".out has unindexed lines";
  return blocks;
}

std::vector<std::string> names(const std::vector<Block>& blocks) {
  std::vector<std::string> result;
  for (const Block& b : blocks) result.push_back(b.name);
  return result;
}

double mean(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v;
  return x.empty() ? 0 : sum / static_cast<double>(x.size());
}

class SmallpoxExample : public ::testing::Test {
 protected:
  // The user's road: copy the whole example folder and run there.
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kExampleDir)) {
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), dir_.file(entry.path().filename().string()));
    }
  }
  TempDir dir_;
};

TEST_F(SmallpoxExample, ShortRunGivesConsistentChainsAndAPlausiblePeriod) {
  const RunResult run = run_program(kProgram, {"--seed", "1"}, kAnswers, dir_.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("no_of_tests = 0\n"), std::string::npos) << run.out;

  const std::vector<Block> params = read_coda(dir_.path(), "sample");
  const std::vector<Block> period = read_coda(dir_.path(), "sample_2");
  const std::vector<Block> ninf = read_coda(dir_.path(), "sample_3");
  ASSERT_EQ(names(params), (std::vector<std::string>{"beta", "nu", "lambda"}));
  ASSERT_EQ(names(period), (std::vector<std::string>{"beta", "mean", "sd"}));
  ASSERT_EQ(names(ninf), (std::vector<std::string>{"ninf"}));
  for (const auto* pair : {&params, &period, &ninf}) {
    for (const Block& b : *pair) EXPECT_EQ(static_cast<int>(b.values.size()), kKept) << b.name;
  }
  EXPECT_EQ(params[0].values, period[0].values) << "both pairs hold the same beta draws";

  for (const auto* pair : {&params, &period}) {
    for (const Block& b : *pair) {
      for (double v : b.values) ASSERT_GT(v, 0) << b.name;
    }
  }
  // Every case is removed, so every case stays infected.
  for (double n : ninf[0].values) ASSERT_EQ(n, kCases);

  // Smallpox: infection to removal takes one to four weeks.
  const double period_mean = mean(period[1].values);
  EXPECT_GT(period_mean, 7.0);
  EXPECT_LT(period_mean, 28.0);
}

TEST_F(SmallpoxExample, AnswersFileFitsTheDialogue) {
  // n_iter, n_inf_upd, burn_in, thin and, because infection times are
  // sampled, the number of tests: 0, as the outbreak has none.
  std::istringstream answers(dir_.read("answers.txt"));
  std::vector<long> v;
  for (long x = 0; answers >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_GT(v[0], v[2]) << "iterations must exceed the burn-in";
  EXPECT_GT(v[1], 0) << "the infection times are unknown and must be sampled";
  EXPECT_GE(v[2], 2);
  EXPECT_GE(v[3], 1);
  EXPECT_EQ(v[4], 0);
}

}  // namespace

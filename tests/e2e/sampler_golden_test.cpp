// Golden runs of the two samplers: the small outbreak, seed 7, a short chain
// with test selection by ranges (epidemic_fit) and by spacing (outbreak_fit).
// Every output, both console streams included, must equal the stored text,
// so that any change in the order or number of random draws shows at once.
//
// The stored files are what the program printed, checked by hand: line and
// index formats, n_kept, the Weibull mean and sd of every kept draw, the
// acceptance rates, and the run record (settings, tests used, checksums; its
// version changes with the project's). To replace them after an intended change, run the
// program in a folder holding the small outbreak:
//   epidemic_fit --seed 7 < answers.txt > stdout.txt 2> stderr.txt
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "program_run.h"
#include "same_text.h"
#include "sampler_fixture.h"

namespace {

using epifit::testing::expect_same_text;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::RunResult;
using epifit::testing::TempDir;

struct Program {
  const char* name;
  std::string path;
  const char* file_prefix;  // of the data files it opens
};

// Names the program in the test list rather than dumping its bytes.
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

class SamplerGolden : public ::testing::TestWithParam<Program> {};

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

std::string without_wall_time(const std::string& record) {
  return epifit::testing::record_without_wall_time(record);
}

TEST_P(SamplerGolden, EveryOutputEqualsTheStoredRun) {
  const Program& p = GetParam();
  const std::string golden = std::string(SAMPLER_GOLDEN_DIR) + "/" + p.name;
  TempDir dir;
  epifit::testing::write_files(dir, epifit::testing::small_outbreak(), p.file_prefix);
  const std::set<std::string> inputs = names_in(dir.path());

  const RunResult run =
      run_program(p.path, {"--seed", "7"}, read_file(golden + "/answers.txt"), dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  expect_same_text(read_file(golden + "/stdout.txt"), run.out, "standard output");
  expect_same_text(read_file(golden + "/stderr.txt"), run.err, "standard error");

  std::set<std::string> expected = names_in(golden);
  for (const char* console : {"answers.txt", "stdout.txt", "stderr.txt"}) expected.erase(console);
  std::set<std::string> written;
  for (const std::string& name : names_in(dir.path()))
    if (inputs.count(name) == 0) written.insert(name);
  EXPECT_EQ(written, expected);
  for (const std::string& name : expected) {
    if (written.count(name) == 0) continue;
    if (name == "run.json") {
      // The wall time of a run is the one thing that differs between runs.
      expect_same_text(without_wall_time(read_file(golden + "/" + name)),
                       without_wall_time(dir.read(name)), name);
    } else {
      expect_same_text(read_file(golden + "/" + name), dir.read(name), name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SamplerGolden,
                         ::testing::Values(Program{"epidemic_fit", EPIDEMIC_FIT_PATH, ""},
                                           Program{"outbreak_fit", OUTBREAK_FIT_PATH, "smallpox_"}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

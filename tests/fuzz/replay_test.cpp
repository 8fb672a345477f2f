// Replays every stored input of the fuzz targets: the seeds of
// fuzz/corpus/<target> must be read without complaint, and the crash inputs
// of fuzz/regressions/<target> must end in a refusal or be read. Memory
// errors and undefined behaviour are the sanitizers' to report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace epifit::fuzz {

// For the failure messages; found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  switch (outcome) {
    case Outcome::kAccepted:
      return out << "accepted";
    case Outcome::kRefused:
      return out << "refused";
    case Outcome::kSkipped:
      return out << "skipped";
  }
  return out << "unknown outcome";
}

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  Result (*run)(const std::uint8_t*, std::size_t);
};

// Names the target in the test list rather than dumping its bytes.
void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}

const Target kTargets[] = {
    {"sampler_files", &sampler_files},
    {"sampler_console", &sampler_console},
    {"simulator_dialogue", &simulator_dialogue},
    {"coda_pair", &coda_pair},
    {"line_list", &line_list},
    {"run_record", &run_record},
    {"draws_csv", &draws_csv},
};

// The files of fuzz/<kind>/<target>, by name; none when the folder is absent.
std::vector<fs::path> stored_inputs(const std::string& kind, const std::string& target) {
  const fs::path folder = fs::path(EPIFIT_FUZZ_DIR) / kind / target;
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result replay(const Target& target, const std::string& input) {
  return target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, SeedsAreRead) {
  const std::vector<fs::path> seeds = stored_inputs("corpus", GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/" << GetParam().name;
  for (const fs::path& seed : seeds) {
    SCOPED_TRACE(seed.string());
    const std::string input = contents(seed);
    Result result;
    EXPECT_NO_THROW(result = replay(GetParam(), input));
    EXPECT_EQ(result.outcome, Outcome::kAccepted) << result.message;
  }
}

TEST_P(Replay, CrashInputsEndCleanly) {
  for (const fs::path& crash : stored_inputs("regressions", GetParam().name)) {
    SCOPED_TRACE(crash.string());
    const std::string input = contents(crash);
    EXPECT_NO_THROW(replay(GetParam(), input));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace epifit::fuzz

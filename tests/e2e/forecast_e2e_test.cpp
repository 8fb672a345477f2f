// --forecast on the sampler programs: the chain and every other output are
// the same with and without it, and the forecast is the same whenever the run is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "sampler_fixture.h"

namespace {

using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::RunResult;
using epifit::testing::TempDir;

// The name serves twice, as the folder under the golden directory that holds answers.txt and as
// the suffix of the generated test names, so it must match that folder and use only characters
// GoogleTest accepts there.
struct Program {
  const char* name;
  std::string path;
  const char* file_prefix;
};

class ForecastOption : public ::testing::TestWithParam<Program> {};

// The seed is fixed at 7 and the inputs are written anew on each call, so two runs of one program
// differ only in the extra arguments and in what the directory already held.
RunResult fit(const Program& p, const TempDir& dir, const std::vector<std::string>& extra) {
  epifit::testing::write_files(dir, epifit::testing::small_outbreak(), p.file_prefix);
  std::vector<std::string> args = {"--seed", "7"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_program(p.path, args,
                     read_file(std::string(SAMPLER_GOLDEN_DIR) + "/" + p.name + "/answers.txt"),
                     dir.path());
}

TEST_P(ForecastOption, LeavesEveryOtherOutputAsItWasAndRepeatsWithTheSeed) {
  const Program& p = GetParam();
  // Comparing plain with with shows what the option changes; comparing with with again shows that
  // the forecast repeats.
  TempDir plain, with, again;
  const RunResult a = fit(p, plain, {});
  const RunResult b = fit(p, with, {"--forecast", "30"});
  const RunResult c = fit(p, again, {"--forecast", "30"});
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  ASSERT_EQ(c.exit_status, 0) << c.err;
  for (const char* name :
       {"sample.ind", "sample.out", "sample_2.ind", "sample_2.out", "sample_3.ind", "sample_3.out",
        "monit_mean", "monit_mean_2", "reproduction.ind", "reproduction.out", "individuals.csv"}) {
    EXPECT_EQ(plain.read(name), with.read(name)) << name;
  }
  EXPECT_EQ(a.err, b.err);
  // The report gains the forecast's block and nothing else.
  ASSERT_EQ(b.out.find("Forecast of the next 30 days"), a.out.size()) << b.out;
  // The assertion before this one stops the test if the heading is absent or starts anywhere but
  // at the end of the plain report, so the prefix taken here always exists.
  EXPECT_EQ(b.out.substr(0, a.out.size()), a.out);
  for (const char* name : {"forecast.ind", "forecast.out", "forecast_curve.csv"}) {
    EXPECT_FALSE(plain.exists(name)) << name;
    EXPECT_EQ(with.read(name), again.read(name)) << name;
  }
  // Each quantity owns six consecutive indices and the blocks leave no gap: the third runs from 13
  // to 18, and the sixth ends at 6 * 6 = 36.
  EXPECT_EQ(with.read("forecast.ind"),
            "infectives_T       1       6\nnew_infections       7      12\n"
            "new_removals      13      18\nfinal_size      19      24\nextinct      25      30\n"
            "last_removal      31      36\n");
  EXPECT_EQ(epifit::testing::split_lines(with.read("forecast_curve.csv")).size(), 31u);
  EXPECT_NE(with.read("run.json").find("\"forecast_curve.csv\""), std::string::npos);

  // A later run without the option takes the old forecast away with its set.
  const RunResult d = fit(p, with, {});
  ASSERT_EQ(d.exit_status, 0) << d.err;
  EXPECT_FALSE(with.exists("forecast.out"));
  EXPECT_FALSE(with.exists("forecast_curve.csv"));
}

TEST_P(ForecastOption, ABadNumberOfDaysIsAUsageError) {
  const Program& p = GetParam();
  // Zero, a negative and a fraction are refused for their form, while 36501 is a positive whole
  // number and so is refused for its size.
  for (const char* days : {"0", "-3", "1.5", "36501"}) {
    TempDir dir;
    const RunResult r = fit(p, dir, {"--forecast", days});
    EXPECT_EQ(r.exit_status, 2) << days;
    EXPECT_NE(r.err.find("option '--forecast' needs"), std::string::npos) << r.err;
    // The directory is new for each value, so a sample.out here could only come from a run that
    // went ahead despite the bad option.
    EXPECT_FALSE(dir.exists("sample.out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ForecastOption,
                         ::testing::Values(Program{"epidemic_fit", EPIDEMIC_FIT_PATH, ""},
                                           Program{"outbreak_fit", OUTBREAK_FIT_PATH, "smallpox_"}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

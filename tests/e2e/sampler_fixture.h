// The small outbreak that the end-to-end sampler tests run on, and how they
// lay out its files and their answers.
#ifndef EPIFIT_TESTS_E2E_SAMPLER_FIXTURE_H_
#define EPIFIT_TESTS_E2E_SAMPLER_FIXTURE_H_

#include <map>
#include <string>
#include <vector>

#include "program_run.h"

namespace epifit::testing {

// Data files by their generic names.
using Files = std::map<std::string, std::string>;

// Three listed individuals in a population of 10, observed up to T = 10 with
// a lead time of 2: individuals 1 and 2 infected at 1 and 2 and removed at 4
// and 6, individual 3 infected at 5 and not removed. Ten tests at 0.5, 1.5,
// ..., 9.5 (so the time of test j is j - 0.5), with the results that these
// infection and removal times give. A run of a thousand iterations takes a
// few milliseconds.
inline Files small_outbreak() {
  return {
      {"rem_times.txt", "10\n2\n4.0\n6.0\n12.0\n"},
      {"inf_times.txt", "3\n10.0 2.0\n1.0  1\n2.0  1\n5.0  2\n"},
      {"test_matrix.txt",
       "10 \n0.900000  0.800000\n"
       "0.5  1.5  2.5  3.5  4.5  5.5  6.5  7.5  8.5  9.5  \n"
       "  0  2  2  2  1  1  1  1  1  1\n"
       "  0  0  2  2  2  2  1  1  1  1\n"
       "  0  0  0  0  0  2  2  2  2  2\n"},
      {"prior_parameters.txt", "1 1 2 1 1 1\n"},
      {"param_start_values.txt", "0.1 1.0 0.2\n"},
  };
}

// Writes `files` into `dir`, each name with `prefix` (outbreak_fit's files
// are "smallpox_" + the generic name).
inline void write_files(const std::string& dir, const Files& files,
                        const std::string& prefix = "") {
  for (const auto& [name, content] : files) write_file(dir + "/" + prefix + name, content);
}

inline void write_files(const TempDir& dir, const Files& files, const std::string& prefix = "") {
  write_files(dir.path(), files, prefix);
}

// Console answers, one to a line.
inline std::string answers(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

}  // namespace epifit::testing

#endif  // EPIFIT_TESTS_E2E_SAMPLER_FIXTURE_H_

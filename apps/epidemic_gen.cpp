// epidemic_gen: simulates one epidemic with its tests from a seed and
// parameters answered on the console.
#include <cstdio>

#include "simulator/simulator.h"
#include "toolkit/cli.h"

int main(int argc, char** argv) {
  const epifit::ProgramInfo info{
      "epidemic_gen",
      "",
      "Simulates one SIR epidemic with Weibull infectious periods in a closed population,\n"
      "testing every individual at regular intervals. Asks on standard error for a seed,\n"
      "N, T, beta, nu, lambda, the sensitivity and specificity of the tests and the days\n"
      "between tests, reads the answers from standard input, and writes the report\n"
      "sim_data.txt and the data files inf_times.txt, rem_times.txt and test_matrix.txt.",
      {}};
  return epifit::run_program_main(argc, argv, info, [](const epifit::ParsedOptions& options) {
    if (!options.positional.empty()) throw epifit::UsageError("takes no arguments");
    return epifit::run_epidemic_gen(stdin);
  });
}

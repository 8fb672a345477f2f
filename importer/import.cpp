#include "importer/import.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <CLI/CLI.hpp>

#include "importer/data_files.h"
#include "importer/dates.h"
#include "importer/problems.h"
#include "toolkit/cli.h"
#include "toolkit/textio.h"

#ifndef EPIFIT_VERSION
#define EPIFIT_VERSION "unknown"
#endif

namespace epifit {

namespace {

constexpr const char* kProgram = "epidemic_import";

std::string number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

void require_finite(const std::string& option, const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) throw UsageError(option + " needs finite numbers, got " + number(v));
  }
}

}  // namespace

void run_import(const ImportSettings& settings, bool outbreak_names, const std::string& out_dir) {
  const ImportedOutbreak o = import_line_list(settings);
  const std::vector<DataFile> files = format_data_files(o, outbreak_names);
  write_data_files(files, out_dir);

  int infected = 0;
  for (const ListedPerson& p : o.people) infected += p.status != 0 ? 1 : 0;
  const int listed = static_cast<int>(o.people.size());
  print_out(
      "%d listed of a population of %d: %d removed by T, %d not removed; %d test results "
      "on %zu test days\n",
      listed, o.pop_size, o.nrem, listed - o.nrem, o.test_rows, o.test_times.size());
  print_out("T = day %s, lead %s days", number(o.T).c_str(), number(o.lead).c_str());
  if (o.origin) print_out("; day 0 is %s", format_date(*o.origin).c_str());
  print_out(
      "\nstarting state: %d infected; %d infection time(s) moved from their first choice "
      "(a period of %s days before the removal)\n",
      infected, o.moved, number(o.period).c_str());
  std::string names;
  for (const DataFile& f : files) names += (names.empty() ? "" : ", ") + f.name;
  print_out("wrote %s in %s\n", names.c_str(), out_dir.c_str());
}

int import_main(int argc, char** argv) {
  ImportSettings s;
  std::vector<double> beta_prior{s.beta_prior.shape, s.beta_prior.rate};
  std::vector<double> nu_prior{s.nu_prior.shape, s.nu_prior.rate};
  std::vector<double> lambda_prior{s.lambda_prior.shape, s.lambda_prior.rate};
  std::vector<double> start{s.start_beta, s.start_nu, s.start_lambda};
  double sensitivity = 1, specificity = 1, period = 1;
  std::string names = "generic";
  std::string out_dir = ".";

  CLI::App app(
      "Turns a line list of an outbreak into the five data files of epidemic_fit (or, with "
      "--names outbreak, of outbreak_fit), with a starting state the samplers can start from.\n"
      "CASES is a CSV table with a header and one row per listed person: an identifier and "
      "the removal date (YYYY-MM-DD) or day number, empty if not removed by the end T. "
      "The optional tests table has a header and one row per test: identifier, date or day, "
      "positive or negative. Days count from --origin (day 0).",
      kProgram);
  app.option_defaults()->always_capture_default();
  app.add_option("cases", s.cases_path, "The cases table (CSV)")->required();
  app.add_option("--tests", s.tests_path, "The tests table (CSV)");
  app.add_option("--population", s.population, "Size of the whole population, listed or not")
      ->required()
      ->check(CLI::PositiveNumber);
  app.add_option("--end", s.end, "T, the end of the observation: a date or a day number")
      ->required();
  app.add_option("--origin", s.origin,
                 "The date of day 0 (default: the earliest date of the tables)");
  app.add_option("--lead", s.lead, "Days before day 0 in which infections may lie")
      ->required()
      ->check(CLI::NonNegativeNumber);
  CLI::Option* sens =
      app.add_option("--sensitivity", sensitivity, "Sensitivity of the tests (needed with --tests)")
          ->check(CLI::Range(0.0, 1.0));
  CLI::Option* spec =
      app.add_option("--specificity", specificity, "Specificity of the tests (needed with --tests)")
          ->check(CLI::Range(0.0, 1.0));
  app.add_option("--beta-prior", beta_prior, "Shape and rate of the gamma prior of beta")
      ->expected(2)
      ->check(CLI::PositiveNumber);
  app.add_option("--nu-prior", nu_prior, "Shape and rate of the gamma prior of nu")
      ->expected(2)
      ->check(CLI::PositiveNumber);
  app.add_option("--lambda-prior", lambda_prior, "Shape and rate of the gamma prior of lambda")
      ->expected(2)
      ->check(CLI::PositiveNumber);
  app.add_option("--start", start, "Starting beta, nu and lambda of the chain")
      ->expected(3)
      ->check(CLI::PositiveNumber);
  CLI::Option* period_option =
      app.add_option("--period", period,
                     "Days from infection to removal in the starting state (default: the mean "
                     "infectious period at the starting nu and lambda)")
          ->check(CLI::PositiveNumber);
  app.add_option(
         "--names", names,
         "File names: generic (rem_times.txt, ...) or outbreak (smallpox_rem_times.txt, ...)")
      ->check(CLI::IsMember({"generic", "outbreak"}));
  app.add_option("--out", out_dir, "Folder to write the five files into")
      ->check(CLI::ExistingDirectory);
  app.set_version_flag("--version", std::string(kProgram) + " (epifit) " + EPIFIT_VERSION);

  const auto usage_error = [&](const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 message.c_str(), kProgram);
    return 2;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  try {
    require_finite("--lead", {s.lead});
    require_finite("--beta-prior", beta_prior);
    require_finite("--nu-prior", nu_prior);
    require_finite("--lambda-prior", lambda_prior);
    require_finite("--start", start);
    require_finite("--period", {period});
    s.beta_prior = {beta_prior[0], beta_prior[1]};
    s.nu_prior = {nu_prior[0], nu_prior[1]};
    s.lambda_prior = {lambda_prior[0], lambda_prior[1]};
    s.start_beta = start[0];
    s.start_nu = start[1];
    s.start_lambda = start[2];
    if (sens->count() > 0) s.sensitivity = sensitivity;
    if (spec->count() > 0) s.specificity = specificity;
    if (period_option->count() > 0) s.period = period;
    run_import(s, names == "outbreak", out_dir);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  } catch (const RowErrors& e) {
    std::fflush(stdout);
    for (const RowProblem& p : e.problems()) std::fprintf(stderr, "%s\n", p.text().c_str());
    std::fprintf(stderr, "%s: %zu row(s) refused; no file written\n", kProgram,
                 e.problems().size());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", kProgram);
    return 1;
  } catch (const std::logic_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: internal error: %s\n", kProgram, e.what());
    return 70;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: write failed\n", kProgram);
    return 1;
  }
  return 0;
}

}  // namespace epifit

#include "sampler/data.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

namespace epifit {

namespace {

[[noreturn]] void refuse(const std::string& source, const std::string& what) {
  throw InputError(source + ": " + what);
}

std::string num(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}
std::string num(int x) {
  return std::to_string(x);
}
std::string num(std::size_t x) {
  return std::to_string(x);
}

InputFile open_data_file(const std::string& path, const char* message) {
  std::optional<InputFile> f = InputFile::open(path);
  if (!f) {
    int reason = errno;
    print_out("%s", message);
    // The line above names the file's role in generic words; this one says
    // which file was actually tried and why it failed.
    throw InputError("cannot open input file " + path + ": " + std::strerror(reason));
  }
  return std::move(*f);
}

int ask_int(NumberReader& console, const char* prompt, const std::string& what) {
  print_err("%s", prompt);
  return console.read_int(what);
}

// Which tests of the file are used, as positions in the file.
std::vector<int> select_tests(int no_of_tests, int n_tests_file, NumberReader& console) {
  std::vector<int> index;
  const std::string& src = console.source();
  if (no_of_tests == n_tests_file || no_of_tests == 0) {
    for (int m = 1; m <= no_of_tests; ++m) index.push_back(m);
    return index;
  }
  int spacing = ask_int(console,
                        "Give days between successive tests (enter 999 for all tests specified "
                        "next):\n",
                        "the spacing between tests");
  if (spacing != 999) {
    if (spacing < 1)
      refuse(src, "the spacing between tests must be at least 1, got " + num(spacing));
    for (long long t = 1; t <= n_tests_file; t += spacing) index.push_back(static_cast<int>(t));
    if (static_cast<int>(index.size()) != no_of_tests) {
      refuse(src, "a spacing of " + num(spacing) + " selects " + num(index.size()) +
                      " of the file's " + num(n_tests_file) + " tests, but " + num(no_of_tests) +
                      " are to be used");
    }
    return index;
  }
  std::set<int> seen;
  while (static_cast<int>(index.size()) < no_of_tests) {
    print_err("Give range of tests to be used (separated by space or enter):\n");
    int a = console.read_int("the first test of a range");
    int b = console.read_int("the last test of a range");
    if (a > b) continue;  // an empty range adds nothing; the question is asked again
    if (a < 1 || b > n_tests_file) {
      refuse(src, "the range " + num(a) + " to " + num(b) + " lies outside the file's tests 1 to " +
                      num(n_tests_file));
    }
    long long free_slots = no_of_tests - static_cast<long long>(index.size());
    if (static_cast<long long>(b) - a + 1 > free_slots) {
      refuse(src, "the range " + num(a) + " to " + num(b) + " selects more than the " +
                      num(no_of_tests) + " tests to be used");
    }
    for (int t = a; t <= b; ++t) {
      if (!seen.insert(t).second) refuse(src, "test " + num(t) + " is selected twice");
      index.push_back(t);
    }
  }
  return index;
}

double read_positive(NumberReader& in, const std::string& name) {
  double v = in.read_double(name);
  if (!(v > 0)) refuse(in.source(), name + " must be positive, got " + num(v));
  return v;
}

}  // namespace

const ProgramVariant& outbreak_fit_variant() {
  static const ProgramVariant variant{
      "outbreak_fit",
      {"smallpox_rem_times.txt", "smallpox_test_matrix.txt", "smallpox_prior_parameters.txt",
       "smallpox_inf_times.txt", "smallpox_param_start_values.txt"},
      true};
  return variant;
}

const ProgramVariant& epidemic_fit_variant() {
  static const ProgramVariant variant{
      "epidemic_fit",
      {"rem_times.txt", "", "prior_parameters.txt", "inf_times.txt", "param_start_values.txt"},
      false};
  return variant;
}

void validate_starting_state(const OutbreakData& d, const std::string& source) {
  int removed = 0;
  const double t_low = d.t_low();
  for (int i = 1; i <= d.N_indiv; ++i) {
    const int st = d.status_start[i];
    const double s = d.s_start[i];
    const std::string who = "individual " + num(i);
    if (st < 0 || st > 2) {
      refuse(source, who + " has status " + num(st) + "; a status is 0, 1 or 2");
    }
    if (st == kRemoved) {
      ++removed;
      if (d.r[i] > d.T) {
        refuse(source,
               who + " is removed (status 1) at " + num(d.r[i]) + ", after T = " + num(d.T));
      }
      if (s < t_low || s >= d.r[i]) {
        refuse(source, who + " has infection time " + num(s) +
                           ", outside its window from -lead_time = " + num(t_low) +
                           " to before its removal at " + num(d.r[i]));
      }
    } else if (st == kNotRemoved && (s < t_low || s > d.T)) {
      refuse(source, who + " has infection time " + num(s) + ", outside its window from " +
                         "-lead_time = " + num(t_low) + " to T = " + num(d.T));
    }
  }
  if (removed != d.nrem) {
    refuse(source, num(removed) + " individuals have status 1, but the removal-times file gives " +
                       num(d.nrem) + " removals");
  }
}

StartUp start_up(const ProgramVariant& variant, const BuildSettings& build, NumberReader& console) {
  StartUp result;
  RunSettings& run = result.run;
  OutbreakData& d = result.data;
  const std::string& con = console.source();

  DataFileNames files = variant.files;
  if (files.test_matrix.empty()) {
    print_err("Give test matrix filename:\n");
    files.test_matrix = console.read_word("the test matrix filename");
  }

  run.n_iter = ask_int(console, "Give no. of MCMC iterations:\n", "the number of MCMC iterations");
  if (run.n_iter < 1) refuse(con, "the number of MCMC iterations must be at least 1");
  run.n_inf_upd =
      ask_int(console,
              "Give no. of infection updates per cycle: (enter zero for 'known' infection times)\n",
              "the number of infection updates per cycle");
  if (run.n_inf_upd < 0)
    refuse(con, "the number of infection updates per cycle must not be negative");
  run.burn_in = ask_int(console, "How many iterations for MCMC BURN_IN? (MUST BE >= 2)\n",
                        "the burn-in length");
  if (run.burn_in < 0 || run.burn_in > run.n_iter) {
    refuse(con, "the burn-in must lie between 0 and the " + num(run.n_iter) + " iterations, got " +
                    num(run.burn_in));
  }
  run.thin =
      ask_int(console, "How many iterations for MCMC sample THINNING?\n", "the thinning interval");
  if (run.thin < 1) refuse(con, "the thinning interval must be at least 1, got " + num(run.thin));
  if (build.make_histograms == 'y') {
    run.n_bins = ask_int(console, "Give number of bins for histograms:\n", "the number of bins");
    if (run.n_bins < 1) refuse(con, "the number of histogram bins must be at least 1");
    if (run.burn_in < 1) refuse(con, "histograms need a burn-in of at least 1 iteration");
  } else {
    run.n_bins = 20;
  }
  run.no_of_tests = 0;
  if (run.n_inf_upd != 0) {
    run.no_of_tests = ask_int(console,
                              "Give number of tests to be used: (must be <= no. of tests given in "
                              "input file test_matrix.txt)\n",
                              "the number of tests to be used");
    if (run.no_of_tests < 0) refuse(con, "the number of tests to be used must not be negative");
  }

  // All five files are opened before any is read.
  InputFile rem = open_data_file(files.rem_times, "\n Cannot open input file: rem_times.txt\n\n");
  InputFile tm =
      open_data_file(files.test_matrix, "\n Cannot open input file: test_matrix.txt\n\n");
  InputFile prior =
      open_data_file(files.prior_parameters, "\n Cannot open input file: prior_parameters.txt\n\n");
  InputFile inf =
      open_data_file(files.inf_times, "\n Cannot open input file:  infection_times.txt\n\n");
  InputFile start = open_data_file(files.param_start_values,
                                   "\n Cannot open input file: param_start_values.txt\n\n");
  NumberReader& rem_in = rem.numbers();
  NumberReader& tm_in = tm.numbers();
  NumberReader& inf_in = inf.numbers();

  d.pop_size = rem_in.read_int("the population size");
  d.nrem = rem_in.read_int("the number of removals");
  d.N_indiv = inf_in.read_int("the number of listed individuals");
  d.T = inf_in.read_double("T");
  d.lead_time = inf_in.read_double("the lead time");
  const int n_tests_file = tm_in.read_int("the number of tests");

  if (d.N_indiv < 1) refuse(files.inf_times, "at least one individual must be listed");
  if (d.N_indiv > (INT_MAX - 1) / 2) {
    refuse(files.inf_times, "too many listed individuals: " + num(d.N_indiv));
  }
  if (d.pop_size < d.N_indiv) {
    refuse(files.rem_times, "the population size " + num(d.pop_size) + " is smaller than the " +
                                num(d.N_indiv) + " listed individuals");
  }
  if (d.nrem < 0 || d.nrem > d.N_indiv) {
    refuse(files.rem_times, "the number of removals must lie between 0 and the " + num(d.N_indiv) +
                                " listed individuals, got " + num(d.nrem));
  }
  if (d.lead_time < 0) refuse(files.inf_times, "the lead time must not be negative");
  if (n_tests_file < 0) refuse(files.test_matrix, "the number of tests must not be negative");
  if (run.no_of_tests > n_tests_file) {
    refuse(con, "the number of tests to be used (" + num(run.no_of_tests) + ") is more than the " +
                    num(n_tests_file) + " tests of " + files.test_matrix);
  }

  d.r = DVector(1, d.N_indiv);
  for (int i = 1; i <= d.N_indiv; ++i) {
    d.r[i] = rem_in.read_double("the removal time of individual " + num(i));
  }
  d.sensit = tm_in.read_double("the sensitivity");
  d.specif = tm_in.read_double("the specificity");
  if (!(d.sensit >= 0 && d.sensit <= 1) || !(d.specif >= 0 && d.specif <= 1)) {
    refuse(files.test_matrix, "sensitivity and specificity must lie in [0, 1], got " +
                                  num(d.sensit) + " and " + num(d.specif));
  }
  DVector file_test_times(1, n_tests_file);
  for (int m = 1; m <= n_tests_file; ++m) {
    file_test_times[m] = tm_in.read_double("the time of test " + num(m));
  }
  IMatrix file_test_results(1, d.N_indiv, 1, n_tests_file);
  for (int i = 1; i <= d.N_indiv; ++i) {
    for (int m = 1; m <= n_tests_file; ++m) {
      int code = tm_in.read_int("the result of individual " + num(i) + " in test " + num(m));
      if (code < 0 || code > 2) {
        refuse(files.test_matrix, "individual " + num(i) + " has result code " + num(code) +
                                      " in test " + num(m) + "; a code is 0, 1 or 2");
      }
      file_test_results[i][m] = code;
    }
  }

  std::vector<int> test_index = select_tests(run.no_of_tests, n_tests_file, console);
  result.files = files;
  result.tests_used = test_index;
  d.no_of_tests = run.no_of_tests;
  d.test_times = DVector(1, d.no_of_tests);
  d.test_results = IMatrix(1, d.N_indiv, 1, d.no_of_tests);
  for (int m = 1; m <= d.no_of_tests; ++m) {
    d.test_times[m] = file_test_times[test_index[m - 1]];
    for (int i = 1; i <= d.N_indiv; ++i)
      d.test_results[i][m] = file_test_results[i][test_index[m - 1]];
  }
  print_err("\n");

  NumberReader& prior_in = prior.numbers();
  d.priors.beta_shape = read_positive(prior_in, "beta_shape");
  d.priors.beta_rate = read_positive(prior_in, "beta_rate");
  d.priors.xi = read_positive(prior_in, "xi");
  d.priors.fi = read_positive(prior_in, "fi");
  d.priors.lambda_shape = read_positive(prior_in, "lambda_shape");
  d.priors.lambda_rate = read_positive(prior_in, "lambda_rate");

  // log pi(nu) has the term (nrem + xi - 1) log nu; unless it is positive the
  // full conditional of nu can peak at nu = 0, where no mode can be found.
  if (build.period_family == 'w' && !(d.nrem + d.priors.xi > 1.0)) {
    refuse(files.prior_parameters,
           "with " + num(d.nrem) + " removed individuals the prior shape xi of nu must exceed " +
               num(1 - d.nrem) + ", got " + num(d.priors.xi) +
               " (the full conditional of nu would peak at nu = 0)");
  }

  d.s_start = DVector(1, d.N_indiv);
  d.status_start = IVector(1, d.N_indiv);
  for (int i = 1; i <= d.N_indiv; ++i) {
    d.s_start[i] = inf_in.read_double("the infection time of individual " + num(i));
    d.status_start[i] = inf_in.read_int("the status of individual " + num(i));
  }
  validate_starting_state(d, files.inf_times);
  for (int i = 1; i <= d.N_indiv; ++i) {
    if (d.status_start[i] == kNotInfected) d.s_start[i] = uninfected_time;
  }

  NumberReader& start_in = start.numbers();
  d.beta_start = read_positive(start_in, "the starting beta");
  d.nu_start = read_positive(start_in, "the starting nu");
  d.lambda_start = read_positive(start_in, "the starting lambda");
  return result;
}

}  // namespace epifit

#include "fit/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "forecast/forecast.h"

namespace epifit {

namespace {

// A finaliser of the splitmix64 generator: every input bit affects every
// output bit, so nearby times and process numbers give unrelated seeds.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The value of an option that names one of a few choices.
template <typename T>
T parse_choice(const std::string& option, const std::string& value,
               const std::vector<std::pair<std::string, T>>& choices) {
  std::string names;
  for (std::size_t k = 0; k < choices.size(); ++k) {
    if (value == choices[k].first) return choices[k].second;
    const char* before = k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ";
    names += before + ("'" + choices[k].first + "'");
  }
  throw UsageError("option '--" + option + "' needs " + names + ", got '" + value + "'");
}

// The value of a Beta prior option: "A,B" (or "A B" as one argument), both
// positive and finite.
BetaPrior parse_beta_prior(const std::string& option, const std::string& value) {
  std::string text = value;
  std::replace(text.begin(), text.end(), ',', ' ');
  char* end = nullptr;
  const double a = std::strtod(text.c_str(), &end);
  const char* rest = end;
  const double b = std::strtod(rest, &end);
  while (*end == ' ') ++end;
  const bool two_numbers = end != rest && rest != text.c_str() && *end == '\0';
  if (!two_numbers || !(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b)) {
    throw UsageError("option '--" + option +
                     "' needs the two positive shapes A B of a Beta(A, B) prior, got '" + value +
                     "'");
  }
  return {a, b};
}

// The value of --period-prior: "LOW,HIGH" (or "LOW HIGH"), the 90 % interval
// of the mean infectious period in days, 0 < LOW < HIGH, both finite.
PeriodPrior parse_period_prior(const std::string& value) {
  std::string text = value;
  std::replace(text.begin(), text.end(), ',', ' ');
  char* end = nullptr;
  const double low = std::strtod(text.c_str(), &end);
  const char* rest = end;
  const double high = std::strtod(rest, &end);
  while (*end == ' ') ++end;
  const bool two_numbers = end != rest && rest != text.c_str() && *end == '\0';
  if (!two_numbers || !(low > 0) || !(high > low) || !std::isfinite(high)) {
    throw UsageError(
        "option '--period-prior' needs the 90 % interval LOW HIGH of the mean infectious "
        "period in days, 0 < LOW < HIGH, got '" +
        value + "'");
  }
  return {low, high};
}

GivenAnswers answers_from_options(const ParsedOptions& options) {
  GivenAnswers given;
  if (options.has("test-file")) {
    given.test_file = options.values.at("test-file");
    if (given.test_file->empty()) throw UsageError("option '--test-file' needs a file name");
  }
  const auto integer = [&](const char* name, std::optional<int>* to) {
    if (options.has(name)) *to = options.integer(name);
  };
  integer("iterations", &given.n_iter);
  integer("updates", &given.n_inf_upd);
  integer("burn-in", &given.burn_in);
  integer("thin", &given.thin);
  integer("bins", &given.n_bins);
  if (given.n_iter && given.burn_in && *given.burn_in > *given.n_iter) {
    throw UsageError("option '--burn-in' needs at most the " + std::to_string(*given.n_iter) +
                     " iterations, got " + std::to_string(*given.burn_in));
  }
  if (options.has("tests")) {
    const std::string& tests = options.values.at("tests");
    if (tests == "all") {
      given.tests = GivenAnswers::Tests::kAll;
    } else if (tests == "none") {
      given.tests = GivenAnswers::Tests::kNone;
    } else {
      given.tests = GivenAnswers::Tests::kList;
      given.test_list = parse_test_list(tests);
    }
  }
  if (options.has("data")) {
    given.data_dir = options.values.at("data");
    if (given.data_dir.empty()) throw UsageError("option '--data' needs a folder");
  }
  return given;
}

}  // namespace

std::int32_t clock_seed_from(std::int64_t seconds, std::int64_t nanoseconds, std::int64_t pid,
                             std::uint64_t count) {
  std::uint64_t h = mix64(static_cast<std::uint64_t>(seconds));
  h = mix64(h ^ static_cast<std::uint64_t>(nanoseconds));
  h = mix64(h ^ static_cast<std::uint64_t>(pid));
  h = mix64(h ^ count);
  // 1 .. 2^31 - 2, negated: the range a --seed option can repeat.
  const auto magnitude = static_cast<std::int32_t>(h % 0x7ffffffeULL) + 1;
  return -magnitude;
}

int parse_seed_option(const std::string& value) {
  const bool negative = !value.empty() && value[0] == '-';
  const std::string digits = negative ? value.substr(1) : value;
  try {
    // -2147483647 is the generator's modulus, from which it starts as from -1.
    if (!digits.empty() && digits[0] != '-' && digits[0] != '+') {
      const int seed = parse_positive_int_option("seed", digits);
      if (seed < 2147483647) return seed;
    }
  } catch (const UsageError&) {
  }
  throw UsageError(
      "option '--seed' needs a whole number from 1 to 2147483646, with or without a "
      "minus sign, got '" +
      value + "'");
}

namespace {

// The options of the model and its updates.
std::vector<OptionSpec> model_options() {
  return {{"seed", "N",
           "Start the random stream from -N (N from 1 to 2147483646; -N, as a run "
           "prints it, gives the same run) for a reproducible run; without it the "
           "clock seeds the stream."},
          {"weibull-update", "KIND",
           "How nu and lambda are drawn: 'conditional' (default) lambda given nu, then "
           "nu given lambda; 'collapsed' nu with lambda integrated out, then lambda "
           "given nu, which mixes far faster; 'noncentred' the collapsed update, then moves "
           "of the mean period and of nu that carry the infection times "
           "with them, for outbreaks whose periods the chain explores slowly."},
          OptionSpec{"period-prior", "LOW HIGH",
                     "A prior on the mean infectious period in days, in place of the gamma prior "
                     "of lambda: log-normal with 90 % interval LOW to HIGH."}
              .words(2),
          {"infection-moves", "KIND",
           "Moves of the infection times: 'uniform' (default) new times uniform on their "
           "range; 'mixed' also random-walk moves of removed individuals' infection "
           "times, the step size tuned during the burn-in."},
          OptionSpec{"sensitivity-prior", "A B",
                     "A Beta(A, B) prior on the tests' sensitivity, drawn every iteration; the "
                     "test-matrix value is then its starting value."}
              .words(2),
          OptionSpec{"specificity-prior", "A B",
                     "A Beta(A, B) prior on the tests' specificity, drawn every iteration; the "
                     "test-matrix value is then its starting value."}
              .words(2)};
}

// The options of the run's length and of the tests it uses.
std::vector<OptionSpec> run_length_options(bool asks_test_file, const ChainSettings& build) {
  std::vector<OptionSpec> options;
  if (asks_test_file) {
    options.push_back({"test-file", "NAME", "The test-matrix file, in the data folder."});
  }
  options.push_back(OptionSpec{"iterations", "N", "Number of MCMC iterations."}.integer(1));
  options.push_back(OptionSpec{
      "updates", "N", "Infection-time updates per iteration (0: the infection times are known)."}
                        .integer(0));
  options.push_back(
      OptionSpec{"burn-in", "N", "Iterations of the burn-in, at most --iterations."}.integer(0));
  options.push_back(
      OptionSpec{"thin", "N", "Keep every N-th iteration after the burn-in."}.integer(1));
  if (build.make_histograms == 'y') {
    options.push_back(OptionSpec{"bins", "N", "Bins of the histograms."}.integer(1));
  }
  options.push_back(
      {"tests", "all|none|LIST",
       "The tests of the test matrix to use: all, none, or a LIST of numbers and ranges "
       "such as 1-3,7,9-12 (ignored with --updates 0)."});
  return options;
}

// Where the data and the outputs are, how the run shows itself, and the
// outputs it adds.
std::vector<OptionSpec> folder_and_output_options() {
  std::vector<OptionSpec> options;
  options.push_back(OptionSpec{"data", "DIR", "Read the data files from DIR."}.with_default(
      "the working folder"));
  options.push_back(
      OptionSpec{"output", "DIR",
                 "Write every output into DIR, made if missing; a folder holding a complete run "
                 "is refused without --overwrite, and one holding files that its run record does "
                 "not list is refused."}
          .with_default("the working folder"));
  options.push_back({"overwrite", "", "Replace a complete run in the --output folder."});
  options.push_back(OptionSpec{"chain", "K", "Number of the chain, the .chain column of draws.csv."}
                        .integer(1)
                        .with_default("1"));
  options.push_back({"progress", "",
                     "Show progress on standard error also when it is not a terminal: a "
                     "line every 10 % of the iterations."});
  options.push_back({"quiet", "", "Show no progress."});
  options.push_back(
      {"allow-changed-data", "",
       "With --config-from: fit data files that differ from those the record names (by their "
       "SHA-256), with a warning, instead of refusing them."});
  options.push_back(
      {"start-from", "RUN",
       "Start from the state in which the run in folder RUN ended (its final_state.json: "
       "parameters, statuses and infection times), its rows matched to the data's by "
       "line-list id when both data folders hold ids.csv; with --burn-in 0 the chain goes on "
       "where that one stood."});
  options.push_back(
      OptionSpec{"chains", "K",
                 "Run K chains, chain k as the run with --seed N+k-1 (N of --seed, or drawn), "
                 "--chain k and --dispersed-start, into DIR/chain_k of --output DIR; then "
                 "the summary over them, printed and written to DIR/summary.csv, and the "
                 "page DIR/report.html."}
          .integer(1, 1000));
  options.push_back({"no-report", "",
                     "With --chains: no DIR/report.html (the page of scripts/report_html.py, "
                     "which needs Python with matplotlib)."});
  options.push_back(OptionSpec{"threads", "N", "With --chains: at most N chains at once."}
                        .integer(1, 1000)
                        .with_default("the machine's cores"));
  options.push_back(
      OptionSpec{"dispersed-start", "SD",
                 "Start from the starting-values file's beta, nu and lambda each times "
                 "exp(SD z), z standard normal drawn from the seed, so that chains started "
                 "apart show when they have not met (with --chains: 0.5)."}
          .number(0, false, 10));
  options.push_back(
      OptionSpec{"forecast", "DAYS",
                 "For every kept draw, simulate the outbreak DAYS days past T from that "
                 "draw's state and parameters; writes forecast.ind/.out and "
                 "forecast_curve.csv and adds a forecast to the report."}
          .integer(1, kMaxForecastDays));
  options.push_back({"check", "",
                     "Simulate an outbreak from every kept draw and compare its removals "
                     "with the data's (check.csv, check_curve.csv)."});
  return options;
}

// The --help group of each option; an answer of the outbreak team's (the
// forecast and the like) unless named here.
std::string group_of(const std::string& name) {
  static const std::map<std::string, std::string> groups = {
      {"seed", "run"},
      {"iterations", "run"},
      {"updates", "run"},
      {"burn-in", "run"},
      {"thin", "run"},
      {"bins", "run"},
      {"tests", "run"},
      {"chains", "run"},
      {"threads", "run"},
      {"no-report", "data and output"},
      {"start-from", "run"},
      {"dispersed-start", "run"},
      {"test-file", "data and output"},
      {"data", "data and output"},
      {"output", "data and output"},
      {"overwrite", "data and output"},
      {"chain", "data and output"},
      {"progress", "data and output"},
      {"quiet", "data and output"},
      {"allow-changed-data", "data and output"},
      {"weibull-update", "model"},
      {"infection-moves", "model"},
      {"sensitivity-prior", "model"},
      {"specificity-prior", "model"},
  };
  const auto it = groups.find(name);
  if (it != groups.end()) return it->second;
  return name.size() > 6 && name.compare(name.size() - 6, 6, "-prior") == 0 ? "model" : "answers";
}

}  // namespace

ProgramInfo sampler_program_info(const ProgramVariant& variant, const ChainSettings& build) {
  const bool asks_test_file = variant.files.test_matrix.empty();
  ProgramInfo info;
  info.name = variant.name;
  info.synopsis = "[OPTION]...";
  info.groups = {"run", "data and output", "model", "answers"};
  info.description =
      "Fits a stochastic SIR epidemic model with Weibull infectious periods and imperfect\n"
      "diagnostic tests to the data files of one outbreak, by data-augmentation MCMC.\n"
      "Run settings that no option (or settings file) gives are asked for on the console\n"
      "(prompts on standard error, answers on standard input). Writes the thinned chain as\n"
      "CODA pairs sample.ind/sample.out, sample_2.ind/sample_2.out, sample_3.ind/sample_3.out,\n"
      "every kept draw as a row of draws.csv, and the run record run.json.";
  info.settings_file = true;
  info.record_options = true;
  info.options = model_options();
  for (const auto& group : {run_length_options(asks_test_file, build), folder_and_output_options()})
    info.options.insert(info.options.end(), group.begin(), group.end());
  for (OptionSpec& o : info.options) o.group = group_of(o.name);
  return info;
}

RunRequest request_from_options(const ParsedOptions& options, ChainSettings* chosen) {
  RunRequest request;
  if (options.has("seed")) request.seed = parse_seed_option(options.values.at("seed"));
  if (options.has("weibull-update")) {
    chosen->weibull_update =
        parse_choice<WeibullUpdate>("weibull-update", options.values.at("weibull-update"),
                                    {{"conditional", WeibullUpdate::kConditional},
                                     {"collapsed", WeibullUpdate::kCollapsed},
                                     {"noncentred", WeibullUpdate::kNoncentred}});
  }
  if (options.has("period-prior")) {
    chosen->period_prior = parse_period_prior(options.values.at("period-prior"));
  }
  if (options.has("infection-moves")) {
    chosen->infection_moves = parse_choice<InfectionMoves>(
        "infection-moves", options.values.at("infection-moves"),
        {{"uniform", InfectionMoves::kUniform}, {"mixed", InfectionMoves::kMixed}});
  }
  for (const char* name : {"sensitivity-prior", "specificity-prior"}) {
    if (!options.has(name)) continue;
    BetaPrior& prior = std::string(name) == "sensitivity-prior" ? chosen->sensitivity_prior
                                                                : chosen->specificity_prior;
    prior = parse_beta_prior(name, options.values.at(name));
  }
  request.answers = answers_from_options(options);
  if (options.has("output")) {
    request.output_dir = options.values.at("output");
    if (request.output_dir.empty()) throw UsageError("option '--output' needs a folder");
  }
  request.overwrite = options.has("overwrite");
  request.allow_changed_data = options.has("allow-changed-data");
  if (options.has("dispersed-start")) request.dispersed_start = options.number("dispersed-start");
  if (options.has("start-from")) {
    request.start_from = options.values.at("start-from");
    if (request.start_from->empty()) throw UsageError("option '--start-from' needs a run folder");
  }
  if (options.has("chain")) request.chain = options.integer("chain");
  if (options.has("quiet") && options.has("progress")) {
    throw UsageError("options '--quiet' and '--progress' exclude each other");
  }
  if (options.has("quiet")) request.progress = ProgressMode::kQuiet;
  if (options.has("progress")) request.progress = ProgressMode::kAlways;
  request.options = options.values;
  request.sources = options.sources;
  if (options.has("forecast")) request.forecast_days = options.integer("forecast");
  request.check = options.has("check");
  return request;
}

}  // namespace epifit

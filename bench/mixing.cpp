// How well the chain mixes for the time it takes: effective draws per second
// of beta, nu, lambda and ninf, for the default updates and the new ones
// (the collapsed update of nu and lambda, the mixed infection moves, both),
// on the outbreaks in the folders given. Effective draws are the bulk
// effective sample size of the kept draws as epidemic_summary computes it
// (one chain, split in halves); the seconds are those of all iterations of
// the chain, burn-in included, without start-up and writing the outputs.
// Then the targets that these figures are held to.
//
//   mixing [--jags FILE | --jags-skipped REASON] CASE_DIR...
//
// A CASE_DIR holds a sampler's five data files (the smallpox_* names of
// outbreak_fit, else the generic ones of epidemic_fit) and answers.txt, the
// console answers of the run. Folders named complete, smallpox and
// listed10k have targets. FILE holds the seconds of a JAGS run on the
// complete case and then its draws of nu, one a line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/chain_files.h"
#include "fit/start_up.h"
#include "sampler/sampler.h"
#include "summary/diagnostics.h"
#include "toolkit/random.h"
#include "toolkit/textio.h"

namespace {

using epifit::ChainSettings;
using epifit::InfectionMoves;
using epifit::WeibullUpdate;

struct Config {
  const char* name;
  WeibullUpdate weibull;
  InfectionMoves moves;
};

const Config kConfigs[] = {
    {"default", WeibullUpdate::kConditional, InfectionMoves::kUniform},
    {"collapsed", WeibullUpdate::kCollapsed, InfectionMoves::kUniform},
    {"mixed", WeibullUpdate::kConditional, InfectionMoves::kMixed},
    {"both", WeibullUpdate::kCollapsed, InfectionMoves::kMixed},
};

constexpr int kQuantities = 4;
const char* const kQuantityNames[kQuantities] = {"beta", "nu", "lambda", "ninf"};

struct Result {
  double seconds = 0;
  int iterations = 0;
  // Effective draws per second; empty for a quantity that never moved.
  std::optional<double> rate[kQuantities];
  std::optional<double> min_ess;  // the fewest effective draws of the quantities that move
  double nu_acceptance = 0;
};

std::string base_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The start-up dialogue of the sampler on the folder's answers, its prompts
// kept off the table.
epifit::StartUp read_case(const std::string& dir, const epifit::ProgramVariant& variant) {
  if (chdir(dir.c_str()) != 0) throw std::runtime_error(dir + ": cannot enter the folder");
  std::FILE* answers = std::fopen("answers.txt", "r");
  if (answers == nullptr) throw std::runtime_error(dir + "/answers.txt: cannot be opened");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);
  close(null);
  epifit::StartUp start;
  try {
    epifit::NumberReader console(answers, dir + "/answers.txt");
    start = epifit::start_up(variant, ChainSettings{}, console);
  } catch (...) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(answers);
    throw;
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(answers);
  return start;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One chain from the seed of `--seed 1`, iterated as the programs do.
Result run_chain(const epifit::StartUp& start, const Config& config) {
  ChainSettings build;
  build.weibull_update = config.weibull;
  build.infection_moves = config.moves;
  const epifit::RunSettings& run = start.run;
  epifit::reset_random_state();
  std::int32_t seed = -1;
  epifit::Sampler sampler(start.data, run, build, &seed);
  const auto t0 = std::chrono::steady_clock::now();
  for (int it = 1; it <= run.n_iter; ++it) sampler.iterate(it);
  Result result;
  result.seconds = seconds_since(t0);
  result.iterations = run.n_iter;
  result.nu_acceptance = sampler.accepted_nu() / run.n_iter;

  // The kept draws: after the burn-in, every thin-th, as the outputs hold them.
  epifit::summary::Chains chains[kQuantities];
  for (auto& c : chains) c.emplace_back();
  const int kept = epifit::n_kept(run.n_iter, run.burn_in, run.thin);
  for (int k = 0; k < kept; ++k) {
    const int it = run.burn_in + 1 + k * run.thin;
    chains[0][0].push_back(sampler.beta(it));
    chains[1][0].push_back(sampler.nu(it));
    chains[2][0].push_back(sampler.lambda(it));
    chains[3][0].push_back(sampler.ninf());
  }
  for (int q = 0; q < kQuantities; ++q) {
    const epifit::summary::QuantitySummary s = epifit::summary::summarise(chains[q]);
    if (!s.ess_bulk) continue;
    result.rate[q] = *s.ess_bulk / result.seconds;
    if (!result.min_ess || *s.ess_bulk < *result.min_ess) result.min_ess = s.ess_bulk;
  }
  return result;
}

std::string rate_text(const std::optional<double>& rate) {
  if (!rate) return "const";
  char text[32];
  std::snprintf(text, sizeof text, *rate < 10 ? "%.2f" : "%.0f", *rate);
  return text;
}

std::string ratio_text(const std::optional<double>& rate, const std::optional<double>& base) {
  if (!rate || !base) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", *rate / *base);
  return text;
}

struct Jags {
  double seconds = 0;
  std::optional<double> nu_rate;
};

Jags read_jags(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) throw std::runtime_error(path + ": cannot be opened");
  Jags jags;
  epifit::summary::Chains nu(1);
  double x;
  if (std::fscanf(f, "%lf", &jags.seconds) != 1) {
    std::fclose(f);
    throw std::runtime_error(path + ": expected the seconds of the run first");
  }
  while (std::fscanf(f, "%lf", &x) == 1) nu[0].push_back(x);
  std::fclose(f);
  if (nu[0].empty()) throw std::runtime_error(path + ": no draws of nu");
  const epifit::summary::QuantitySummary s = epifit::summary::summarise(nu);
  if (s.ess_bulk) jags.nu_rate = *s.ess_bulk / jags.seconds;
  return jags;
}

void check(const char* what, bool met, const std::string& measured) {
  std::printf("  %-62s %-8s %s\n", what, met ? "met" : "NOT MET", measured.c_str());
}

std::string format(const char* fmt, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

using Results = std::map<std::string, std::map<std::string, Result>>;

// Every update of every case, a row each as it is measured.
Results measure(const std::vector<std::string>& dirs, const char* cwd) {
  std::printf(
      "\nEffective draws per second (bulk ESS of the kept draws / seconds of all iterations),\n"
      "seed 1; 'const': the quantity never moves (fixed infection times, or nobody who can\n"
      "be uninfected); min ESS: the fewest effective draws of the four (below about 20 the\n"
      "rates are rough); x: ratio to the default updates of the same case.\n\n");
  std::printf("%-10s %6s %5s %7s %-9s %9s %8s %8s %8s %8s %7s %7s  %s\n", "case", "listed", "moves",
              "iters", "updates", "s/iter", "beta/s", "nu/s", "lambda/s", "ninf/s", "nu acc",
              "min ESS", "x beta nu lambda ninf");
  Results results;
  for (const std::string& dir : dirs) {
    if (chdir(cwd) != 0) throw std::runtime_error("cannot return to the working folder");
    const std::string label = base_name(dir);
    const epifit::ProgramVariant& variant = exists(dir + "/smallpox_rem_times.txt")
                                                ? epifit::outbreak_fit_variant()
                                                : epifit::epidemic_fit_variant();
    const epifit::StartUp start = read_case(dir, variant);
    for (const Config& config : kConfigs) {
      // With fixed infection times there are no moves to mix.
      if (start.run.n_inf_upd == 0 && config.moves == InfectionMoves::kMixed) continue;
      const Result r = run_chain(start, config);
      results[label][config.name] = r;
      const Result& base = results[label]["default"];
      std::printf("%-10s %6d %5d %7d %-9s %9.2e %8s %8s %8s %8s %7.3f %7.0f ", label.c_str(),
                  start.data.N_indiv, start.run.n_inf_upd, r.iterations, config.name,
                  r.seconds / r.iterations, rate_text(r.rate[0]).c_str(),
                  rate_text(r.rate[1]).c_str(), rate_text(r.rate[2]).c_str(),
                  rate_text(r.rate[3]).c_str(), r.nu_acceptance, r.min_ess.value_or(0));
      if (std::string(config.name) != "default") {
        for (int q = 0; q < kQuantities; ++q) {
          std::printf(" %s", ratio_text(r.rate[q], base.rate[q]).c_str());
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return results;
}

// The targets against the figures measured.
void check_targets(Results& results, const std::optional<std::string>& jags_file,
                   const std::optional<std::string>& jags_skipped) {
  std::printf("\nTargets (figures: per second, and as a multiple of the default):\n");
  auto has = [&](const std::string& label) { return results.count(label) != 0; };
  std::optional<double> ours_nu;
  if (has("complete")) {
    ours_nu = results["complete"]["collapsed"].rate[1];
    const double v = ours_nu.value_or(0);
    check("complete data, nu per second with the collapsed update >= 7500", v >= 7500,
          format("%.0f (", v) + ratio_text(ours_nu, results["complete"]["default"].rate[1]) + ")");
  }
  if (jags_file && ours_nu) {
    const Jags jags = read_jags(*jags_file);
    const double j = jags.nu_rate.value_or(0);
    check("complete data, nu per second: collapsed / JAGS >= 30", j > 0 && *ours_nu >= 30 * j,
          format("JAGS %.0f per second (%.1f s), ratio ", j, jags.seconds) +
              format("%.1f", j > 0 ? *ours_nu / j : 0));
  } else {
    std::printf("  JAGS comparison skipped: %s\n",
                jags_skipped ? jags_skipped->c_str() : "no JAGS run given");
  }
  // Every quantity that moves, under each of the new updates in turn.
  auto per_update = [&](const std::string& label, const char* target, auto bound) {
    const Result& base = results[label]["default"];
    for (const Config& config : kConfigs) {
      if (results[label].count(config.name) == 0 || std::string(config.name) == "default") {
        continue;
      }
      const Result& r = results[label][config.name];
      bool met = true;
      std::string figures;
      for (int q = 0; q < kQuantities; ++q) {
        if (!r.rate[q]) continue;
        const double b = bound(base.rate[q]);
        met = met && *r.rate[q] >= b;
        figures += std::string(figures.empty() ? "" : "  ") + kQuantityNames[q] + " " +
                   rate_text(r.rate[q]) + " (" + ratio_text(r.rate[q], base.rate[q]) + ")";
      }
      const std::string what = label + ", " + target + ", " + config.name + ":";
      check(what.c_str(), met, figures);
    }
  };
  if (has("smallpox")) {
    per_update("smallpox", "every quantity >= 100 per second",
               [](const std::optional<double>&) { return 100.0; });
  }
  if (has("listed10k")) {
    per_update("listed10k", "every quantity >= 10x the default",
               [](const std::optional<double>& base) { return 10 * base.value_or(0); });
  }
  std::printf(
      "  ('default' is today's code, measured in this run; the issue gave for today smallpox\n"
      "  3.3 per second, 10,000 listed nu 0.4 and ninf 0.2 per second.)\n");
}

int bench(int argc, char** argv) {
  std::optional<std::string> jags_file, jags_skipped;
  std::vector<std::string> dirs;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if ((a == "--jags" || a == "--jags-skipped") && k + 1 < argc) {
      (a == "--jags" ? jags_file : jags_skipped) = argv[++k];
    } else {
      dirs.push_back(a);
    }
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    throw std::runtime_error("cannot read the working folder");
  Results results = measure(dirs, cwd);
  if (chdir(cwd) != 0) throw std::runtime_error("cannot return to the working folder");
  check_targets(results, jags_file, jags_skipped);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mixing: %s\n", e.what());
    return 1;
  }
}

// Speed of the infection moves, from scratch against incremental, and the
// peak memory of a long sampler run. Prints a table; all figures come from
// this one run on this machine.
//
//   infection_moves [EPIDEMIC_FIT_PATH]   (with the path: also the memory run)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sampler/updates.h"
#include "toolkit/random.h"

namespace {

using epifit::OutbreakData;

struct Case {
  double s, r;
  int status;
};

// An SIR outbreak by the event-driven method (exponential waiting times to
// infection, Weibull periods), observed up to the time of its n-th infection
// so that some individuals are still infective.
std::vector<Case> simulate(int pop, int n_listed, double* T, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  const double nu = 2.0, lambda = 0.03;
  const double beta = 2.5 / (pop * 5.1);  // R0 about 2.5
  for (;;) {
    std::vector<double> inf(1, 0.0), rem(1, std::pow(-std::log(unif(gen)) / lambda, 1 / nu));
    double t = 0;
    while (static_cast<int>(inf.size()) < n_listed) {
      int infectives = 0;
      double next_rem = INFINITY;
      for (std::size_t k = 0; k < inf.size(); ++k) {
        if (rem[k] > t) {
          ++infectives;
          next_rem = std::min(next_rem, rem[k]);
        }
      }
      if (infectives == 0) break;
      const double rate = beta * (pop - static_cast<double>(inf.size())) * infectives;
      const double t_inf = t - std::log(unif(gen)) / rate;
      if (t_inf < next_rem) {
        inf.push_back(t_inf);
        rem.push_back(t_inf + std::pow(-std::log(unif(gen)) / lambda, 1 / nu));
      }
      t = std::min(t_inf, next_rem);
    }
    if (static_cast<int>(inf.size()) < n_listed) continue;  // died out: draw again
    *T = t + 1e-6;
    std::vector<Case> cases;
    for (std::size_t k = 0; k < inf.size(); ++k) {
      cases.push_back({inf[k], rem[k], rem[k] <= *T ? epifit::kRemoved : epifit::kNotRemoved});
    }
    return cases;
  }
}

OutbreakData make_data(const std::vector<Case>& cases, int pop, double T) {
  OutbreakData d;
  d.N_indiv = static_cast<int>(cases.size());
  d.pop_size = pop;
  d.T = T;
  d.lead_time = 10;
  d.r = epifit::DVector(1, d.N_indiv);
  d.s_start = epifit::DVector(1, d.N_indiv);
  d.status_start = epifit::IVector(1, d.N_indiv);
  for (int i = 1; i <= d.N_indiv; ++i) {
    d.r[i] = cases[i - 1].r;
    d.s_start[i] = cases[i - 1].s;
    d.status_start[i] = cases[i - 1].status;
    d.nrem += cases[i - 1].status == epifit::kRemoved;
  }
  d.test_times = epifit::DVector(1, 0);
  d.test_results = epifit::IMatrix(1, d.N_indiv, 1, 0);
  d.priors = {1, 100, 2, 2, 1, 1};
  d.beta_start = 2.5 / (pop * 5.1);
  d.nu_start = 2.0;
  d.lambda_start = 0.03;
  return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sub-steps per second of one path, timed over at least `min_seconds`.
double substeps_per_second(const OutbreakData& d, epifit::LikelihoodPath path, double min_seconds) {
  epifit::RunSettings run;
  run.n_iter = 1;
  run.n_inf_upd = 1;
  epifit::reset_random_state();
  std::int32_t seed = -1;
  const epifit::BuildSettings build;
  epifit::Sampler sampler(d, run, build, &seed, path);
  sampler.begin_infection_updates(1);
  long steps = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (seconds_since(t0) < min_seconds) {
    for (int k = 0; k < 50; ++k) sampler.infection_substep();
    steps += 50;
  }
  return static_cast<double>(steps) / seconds_since(t0);
}

// Seconds per full iteration with N_indiv / 10 sub-steps.
double seconds_per_iteration(const OutbreakData& d) {
  epifit::RunSettings run;
  run.n_iter = 20;
  run.n_inf_upd = std::max(1, d.N_indiv / 10);
  epifit::reset_random_state();
  std::int32_t seed = -2;
  const epifit::BuildSettings build;
  epifit::Sampler sampler(d, run, build, &seed);
  const auto t0 = std::chrono::steady_clock::now();
  for (int it = 1; it <= run.n_iter; ++it) sampler.iterate(it);
  return seconds_since(t0) / run.n_iter;
}

void write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Peak resident memory (MB) and seconds of a whole epidemic_fit run with
// 100000 iterations on about 2000 listed individuals.
void memory_run(const std::string& epidemic_fit) {
  char dir_template[] = "/tmp/epifit-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  double T;
  const int pop = 2500;
  const std::vector<Case> cases = simulate(pop, 2000, &T, 5);
  int nrem = 0;
  std::string rem = std::to_string(pop) + "\n", inf, tm = "0 \n1.0  1.0\n\n";
  char line[100];
  for (const Case& c : cases) {
    nrem += c.status == epifit::kRemoved;
    std::snprintf(line, sizeof line, "%lf\n", c.r);
    rem += line;
    std::snprintf(line, sizeof line, "%lf  %d\n", c.s, c.status);
    inf += line;
    tm += "\n";
  }
  std::snprintf(line, sizeof line, "%d\n%lf %lf\n", static_cast<int>(cases.size()), T, 10.0);
  write(dir + "/rem_times.txt",
        std::to_string(pop) + "\n" + std::to_string(nrem) + "\n" + rem.substr(rem.find('\n') + 1));
  write(dir + "/inf_times.txt", line + inf);
  write(dir + "/test_matrix.txt", tm);
  write(dir + "/prior_parameters.txt", "1 100 2 2 1 1\n");
  write(dir + "/param_start_values.txt", "0.0002 2 0.03\n");
  write(dir + "/answers.txt", "test_matrix.txt\n100000\n10\n1000\n10\n0\n");

  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen("answers.txt", "r", stdin) ||
        !std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
      _exit(126);
    }
    execl(epidemic_fit.c_str(), epidemic_fit.c_str(), "--seed", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  std::printf(
      "\nepidemic_fit, %d listed individuals, 100000 iterations of 10 moves: "
      "exit %d, %.0f s, peak memory %.1f MB\n",
      static_cast<int>(cases.size()), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
      seconds_since(t0), usage.ru_maxrss / 1024.0);
  std::string cleanup = "rm -rf " + dir;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("cores: %ld\n\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%8s %8s %16s %16s %8s %14s\n", "listed", "removed", "scratch moves/s",
              "incr. moves/s", "ratio", "s/iteration");
  const int sizes[] = {50, 500, 5000};
  for (int n : sizes) {
    double T;
    const int pop = n * 5 / 4;
    const std::vector<Case> cases = simulate(pop, n, &T, 11);
    const OutbreakData d = make_data(cases, pop, T);
    const double scratch = substeps_per_second(d, epifit::LikelihoodPath::kFromScratch, 1.0);
    const double incremental = substeps_per_second(d, epifit::LikelihoodPath::kIncremental, 1.0);
    std::printf("%8d %8d %16.0f %16.0f %8.1f %14.5f\n", d.N_indiv, d.nrem, scratch, incremental,
                incremental / scratch, seconds_per_iteration(d));
    std::fflush(stdout);
  }
  if (argc > 1) memory_run(argv[1]);
  return 0;
}

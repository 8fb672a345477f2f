#include "fit/chains.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "summary/summary.h"
#include "toolkit/exit_status.h"
#include "toolkit/output_set.h"
#include "toolkit/textio.h"

extern char** environ;

namespace epifit {

namespace {

// The options that --chains decides for each chain, or that belong to the
// command as a whole: never passed on as given.
const char* const kDecidedPerChain[] = {"chains", "threads",  "output", "seed",      "chain",
                                        "config", "progress", "quiet",  "no-report", "config-from"};

// The settings every chain is given as options, as K chains cannot share one
// console (the command asks them once when the options lack them).
const char* const kNeeded[] = {"iterations", "updates", "burn-in", "thin"};

std::string chain_folder(const std::string& output, int k) {
  return output + "/chain_" + std::to_string(k);
}

struct Child {
  pid_t pid = -1;
  int k = 0;
};

// Starts chain k with its standard output in OUTPUT/chain_k.txt and its
// standard error in OUTPUT/chain_k.log.
Child start_chain(const std::string& self, const std::vector<std::string>& args,
                  const std::string& output, int k) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = output + "/chain_" + std::to_string(k) + ".txt";
  const std::string log = output + "/chain_" + std::to_string(k) + ".log";
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(self.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  child.k = k;
  const int error = posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start chain " + std::to_string(k) + ": " +
                             std::strerror(error));
  }
  return child;
}

// The exit status of a waited-for child, as a shell reports it.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return exit_status_for_signal(WTERMSIG(wait_status));
  return kExitFailure;
}

// Writes OUTPUT/report.html over the chains with the report script of the
// source tree this program was built from, its programs (for the summary)
// taken from beside this one. The script prints the page's path, which the
// caller prints itself; its refusals reach the standard error as they are.
void write_report(const std::string& output) {
  const std::string script = std::string(EPIFIT_SCRIPTS_DIR) + "/report_html.py";
  struct stat info {};
  if (::stat(script.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw OutputError("cannot write " + output + "/report.html: no report script at " + script +
                      " (the chains and summary.csv are complete; --no-report leaves the page "
                      "out)");
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) ::setenv("EPIFIT_BIN", self.parent_path().c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"python3", script.c_str(), output.c_str(), nullptr};
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int wait_status = 0;
  if (failed == 0) {
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  if (failed != 0 || status_of(wait_status) != 0) {
    const std::string why =
        failed != 0
            ? std::string("cannot run python3: ") + std::strerror(failed)
            : "report_html.py ended with exit status " + std::to_string(status_of(wait_status));
    throw OutputError("cannot write " + output + "/report.html: " + why +
                      " (the chains and summary.csv are complete; --no-report leaves the page "
                      "out)");
  }
}

}  // namespace

std::array<double, 3> dispersed_start(std::int64_t seed, const std::array<double, 3>& values,
                                      double sd) {
  const double m = 2147483647.0;
  double x = std::fmod(static_cast<double>(seed) * 48271.0 + 11.0, m);
  if (x == 0) x = 1;
  const auto uniform = [&] {
    x = std::fmod(16807.0 * x, m);
    return x / m;
  };
  // The first draws of a small seed are small.
  for (int j = 0; j < 10; ++j) uniform();
  std::array<double, 3> start{};
  for (int j = 0; j < 3; ++j) {
    const double u1 = uniform();
    const double u2 = uniform();
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    start[static_cast<std::size_t>(j)] = values[static_cast<std::size_t>(j)] * std::exp(sd * z);
  }
  return start;
}

std::vector<std::string> chain_arguments(const ParsedOptions& options, int k,
                                         std::int32_t first_seed, const std::string& output) {
  std::vector<std::string> args;
  for (const auto& [name, value] : options.values) {
    if (std::find(std::begin(kDecidedPerChain), std::end(kDecidedPerChain), name) !=
        std::end(kDecidedPerChain))
      continue;
    args.push_back("--" + name);
    if (!value.empty()) args.push_back(value);
  }
  // Seeds first_seed, first_seed + 1, ... within 1 .. 2^31 - 2.
  const std::int64_t seed = (static_cast<std::int64_t>(first_seed) - 1 + (k - 1)) % 2147483646 + 1;
  args.insert(args.end(), {"--seed", std::to_string(seed), "--chain", std::to_string(k), "--output",
                           chain_folder(output, k), "--quiet"});
  if (!options.has("dispersed-start")) args.insert(args.end(), {"--dispersed-start", "0.5"});
  return args;
}

namespace {

// Tests by their positions as a --tests LIST, runs of consecutive numbers as
// ranges: "1-12", "3,1-2".
std::string test_list_text(const std::vector<int>& tests) {
  std::string text;
  for (std::size_t a = 0; a < tests.size();) {
    std::size_t b = a;
    while (b + 1 < tests.size() && tests[b + 1] == tests[b] + 1) ++b;
    if (!text.empty()) text += ",";
    text += std::to_string(tests[a]);
    if (b > a) text += "-" + std::to_string(tests[b]);
    a = b + 1;
  }
  return text;
}

}  // namespace

ParsedOptions with_console_answers(const ParsedOptions& options, const ProgramVariant& variant,
                                   const ChainSettings& build, const GivenAnswers& given) {
  // Refused before any question is asked.
  if (!options.has("output")) throw UsageError("option '--chains' needs an --output folder");
  const bool asks_test_file = variant.files.test_matrix.empty();
  bool lacks = (asks_test_file && !options.has("test-file")) ||
               (build.make_histograms == 'y' && !options.has("bins")) ||
               (options.has("updates") && options.integer("updates") > 0 && !options.has("tests"));
  for (const char* name : kNeeded) lacks = lacks || !options.has(name);
  if (!lacks) return options;
  NumberReader console(stdin, "standard input");
  const StartUp su = start_up(variant, build, console, given);
  ParsedOptions filled = options;
  const auto set = [&](const char* name, const std::string& value) {
    filled.values[name] = value;
    filled.sources[name] = kFromOption;
  };
  if (asks_test_file) set("test-file", su.test_file);
  set("iterations", std::to_string(su.run.n_iter));
  set("updates", std::to_string(su.run.n_inf_upd));
  set("burn-in", std::to_string(su.run.burn_in));
  set("thin", std::to_string(su.run.thin));
  if (build.make_histograms == 'y') set("bins", std::to_string(su.run.n_bins));
  if (su.run.n_inf_upd > 0)
    set("tests", su.tests_used.empty() ? "none" : test_list_text(su.tests_used));
  return filled;
}

int run_chains(const ParsedOptions& options) {
  const int K = options.integer("chains");
  const std::string output = options.values.at("output");
  std::error_code error;
  std::filesystem::create_directories(output, error);
  if (error)
    throw OutputError("cannot create the output folder " + output + ": " + error.message());
  const FolderLock lock(output);
  std::int32_t first_seed = 1;
  if (options.has("seed")) {
    first_seed = static_cast<std::int32_t>(std::stol(options.values.at("seed")));
    if (first_seed < 0) first_seed = -first_seed;
  } else {
    first_seed = static_cast<std::int32_t>(::getpid() % 2147483646 + 1);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int at_once = options.has("threads") ? options.integer("threads")
                                             : static_cast<int>(std::min<unsigned>(cores, K));

  const std::string self = "/proc/self/exe";
  std::map<pid_t, int> running;
  std::vector<int> status(static_cast<std::size_t>(K) + 1, 0);
  int next = 1;
  while (next <= K || !running.empty()) {
    while (next <= K && static_cast<int>(running.size()) < at_once) {
      const Child c =
          start_chain(self, chain_arguments(options, next, first_seed, output), output, next);
      running[c.pid] = c.k;
      ++next;
    }
    int wait_status = 0;
    const pid_t done = ::waitpid(-1, &wait_status, 0);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waiting for the chains: ") + std::strerror(errno));
    }
    const auto it = running.find(done);
    if (it == running.end()) continue;
    status[static_cast<std::size_t>(it->second)] = status_of(wait_status);
    running.erase(it);
  }
  std::vector<std::string> failed;
  for (int k = 1; k <= K; ++k) {
    if (status[static_cast<std::size_t>(k)] != 0) {
      failed.push_back("chain " + std::to_string(k) + " (exit status " +
                       std::to_string(status[static_cast<std::size_t>(k)]) + ", see " + output +
                       "/chain_" + std::to_string(k) + ".log)");
    }
  }
  if (!failed.empty()) {
    std::string what;
    for (const std::string& f : failed) what += (what.empty() ? "" : "; ") + f;
    throw InputError("--chains: " + what);
  }
  std::vector<std::string> folders;
  for (int k = 1; k <= K; ++k) folders.push_back(chain_folder(output, k));
  summary::SummaryOptions settings;
  settings.csv_path = output + "/summary.csv";
  const int summary_status = summary::run_summary(folders, settings);
  if (summary_status != kExitOk || options.has("no-report")) return summary_status;
  write_report(output);
  std::printf("\nReport: %s/report.html\n", output.c_str());
  return kExitOk;
}

}  // namespace epifit

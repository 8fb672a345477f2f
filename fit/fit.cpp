#include "fit/fit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fit/chain_files.h"
#include "fit/chains.h"
#include "fit/final_state.h"
#include "fit/output_folder.h"
#include "fit/outputs.h"
#include "fit/progress.h"
#include "fit/run_record.h"
#include "fit/stuck.h"
#include "forecast/forecast.h"
#include "outbreak/run_files.h"
#include "outbreak/validation.h"
#include "sampler/run.h"
#include "sampler/sampler.h"
#include "toolkit/cli.h"
#include "toolkit/exit_status.h"
#include "toolkit/output_set.h"
#include "toolkit/run_record.h"

namespace epifit {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// The first SIGINT or SIGTERM lets the current iteration finish so that the
// work done so far is written out; a second one ends the program at once.
// After the last iteration a first signal has nothing left to shorten, and
// the outputs are written as for a complete run.
extern "C" void on_stop_signal(int sig) {
  g_stop_signal = sig;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

class StopSignalScope {
 public:
  StopSignalScope() {
    g_stop_signal = 0;
    previous_int_ = std::signal(SIGINT, on_stop_signal);
    previous_term_ = std::signal(SIGTERM, on_stop_signal);
    // A reader that closes standard output (a pipe into head) ends the run
    // as SIGTERM does, with its outputs, instead of killing it unwritten.
    previous_pipe_ = std::signal(SIGPIPE, SIG_IGN);
  }
  ~StopSignalScope() {
    std::signal(SIGINT, previous_int_);
    std::signal(SIGTERM, previous_term_);
    std::signal(SIGPIPE, previous_pipe_);
  }
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

 private:
  void (*previous_int_)(int);
  void (*previous_term_)(int);
  void (*previous_pipe_)(int);
};

// Standard output has no reader any more: stop as for SIGTERM, and send
// what is left of the report nowhere, so that the outputs are still
// committed and the run ends with its own message.
void on_closed_stdout() {
  if (g_stop_signal == 0) g_stop_signal = SIGPIPE;
  std::clearerr(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(kExitFailure);
}

std::int32_t clock_seed() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  static std::uint64_t calls = 0;
  return clock_seed_from(now.tv_sec, now.tv_nsec, static_cast<std::int64_t>(::getpid()), ++calls);
}

RunOutline run_outline(const StartUp& start, int n_done) {
  RunOutline outline;
  outline.data = &start.data;
  outline.run = &start.run;
  outline.iterations_done = n_done;
  outline.kept = n_kept(n_done, start.run.burn_in, start.run.thin);
  outline.interrupted = n_done < start.run.n_iter;
  return outline;
}

// Where the chain stood when the run ended, for a refit to start from.
ChainState final_state_of(const Sampler& sampler, const OutbreakData& data, int n_done) {
  ChainState state;
  state.iteration = n_done;
  state.beta = sampler.beta(n_done);
  state.nu = sampler.nu(n_done);
  state.lambda = sampler.lambda(n_done);
  state.sensitivity = sampler.sensitivity();
  state.specificity = sampler.specificity();
  for (int i = 1; i <= data.N_indiv; ++i) {
    state.status.push_back(sampler.status()[i]);
    state.s.push_back(sampler.s()[i]);
  }
  if (!data.ids.empty()) state.ids.assign(data.ids.begin() + 1, data.ids.end());
  return state;
}

// Stages every output of the iterations done and commits them as one set
// with the run record.
void commit_outputs(const std::string& folder, bool own_folder, const Sampler& sampler,
                    const std::optional<Histograms>& histograms, const StartUp& start,
                    const ChainSettings& build, int n_done, const ObserverList& observers,
                    RunRecord* record) {
  const RunSettings& run = start.run;
  OutputSet outputs(folder, sampler_run_file_names());
  if (histograms) histograms->write(outputs);
  const RunOutline outline = run_outline(start, n_done);
  for (const auto& observer : observers) observer->stage_outputs(outputs, outline);
  stage_final_state(outputs, final_state_of(sampler, start.data, n_done));
  if (n_done > 0 && run.n_inf_upd > 0) {
    record->infection_acceptance = acceptance_rate_s(sampler.accepted_s(), n_done, run.n_inf_upd);
  }
  if (n_done > 0 && build.period_family != 'e') {
    record->nu_acceptance = sampler.accepted_nu() / n_done;
  }
  // Outputs of the old set that this one does not write (a histogram file).
  // In the working folder only names a sampler writes, whatever else the old
  // record lists; a folder given by --output holds nothing but runs, so every
  // output of the old run goes.
  const std::vector<std::string>& ours = sampler_run_file_names();
  for (const std::string& name : outputs_in_record(path_in(folder, kRunRecord))) {
    if (own_folder || std::find(ours.begin(), ours.end(), name) != ours.end())
      outputs.remove_on_commit(name);
  }
  outputs.commit(kRunRecord, [&](const std::vector<StagedFile>& files) {
    return run_record_json(*record, files);
  });
}

}  // namespace

namespace {

// The options that repeat a run, whatever gave its settings: every answer
// as an option, the tests as the list used, the seed as printed and the
// data folder in full; and where each came from.
void record_how_to_repeat(const RunRequest& request, const StartUp& su,
                          const ProgramVariant& variant, const ChainSettings& build,
                          std::int32_t seed, RunRecord* record) {
  static const char* const kNotRepeated[] = {"output", "overwrite",   "progress",          "quiet",
                                             "config", "config-from", "allow-changed-data"};
  for (const auto& [name, value] : request.options) {
    if (std::find(std::begin(kNotRepeated), std::end(kNotRepeated), name) == std::end(kNotRepeated))
      record->options[name] = value;
  }
  const auto set = [&](const std::string& name, const std::string& value) {
    record->options[name] = value;
    const auto it = request.sources.find(name);
    record->sources[name] = it != request.sources.end() ? it->second : "console";
  };
  set("seed", std::to_string(seed));
  if (!request.seed) record->sources["seed"] = "clock";
  if (variant.files.test_matrix.empty()) set("test-file", su.test_file);
  set("iterations", std::to_string(su.run.n_iter));
  set("updates", std::to_string(su.run.n_inf_upd));
  set("burn-in", std::to_string(su.run.burn_in));
  set("thin", std::to_string(su.run.thin));
  if (build.make_histograms == 'y') set("bins", std::to_string(su.run.n_bins));
  std::string tests;
  for (int t : su.tests_used) tests += (tests.empty() ? "" : ",") + std::to_string(t);
  set("tests", tests.empty() ? "none" : tests);
  // A data folder is recorded in full, so that the run repeats from anywhere;
  // without one the data are those of the working folder, checked by their
  // checksums above.
  if (!request.answers.data_dir.empty()) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(request.answers.data_dir, error);
    record->options["data"] = error ? request.answers.data_dir : full.lexically_normal().string();
  }
}

}  // namespace

namespace {

// How progress is shown: in place on a terminal, in steps when asked for.
Progress::Style progress_style(ProgressMode mode) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (mode == ProgressMode::kQuiet) return Progress::Style::kNone;
  if (terminal) return Progress::Style::kLine;
  return mode == ProgressMode::kAlways ? Progress::Style::kSteps : Progress::Style::kNone;
}

// The draws of beta, nu and lambda followed for the warnings below.
struct ParameterTraces {
  explicit ParameterTraces(int burn_in) : beta(burn_in), nu(burn_in), lambda(burn_in) {}
  ParameterTrace beta, nu, lambda;
};

// The warnings of a run that ended: a parameter that never moved after the
// burn-in, in the report and on the console where a redirected report is
// not seen.
void warn_of_stuck_parameters(const ProgramVariant& variant, const ChainSettings& build,
                              const Sampler& sampler, const ParameterTraces& traces, int n_done,
                              int burn_in) {
  const std::vector<ChainToCheck> parameters = {
      {"beta", &traces.beta},
      {"nu", &traces.nu, build.period_family != 'e', sampler.accepted_nu()},
      {"lambda", &traces.lambda}};
  for (const std::string& w :
       stuck_parameter_warnings(parameters, n_done, burn_in, variant.files.param_start_values)) {
    print_out("%s\n", w.c_str());
    print_err("%s: %s\n", variant.name.c_str(), w.c_str());
  }
}

}  // namespace

namespace {

// A run repeated from a record is a run on the same data: a data file whose
// checksum differs from the record's is refused (or only warned of, when the
// user says the change is meant), so that a repeat never silently fits other
// data.
void check_repeated_data(const RunRecord& now, const std::string& record_path, bool allow) {
  const std::optional<RecordedRun> then = read_run_record_if_any(record_path);
  if (!then) return;  // read once already by the options; nothing recorded to compare
  for (const RunRecord::DataFile& file : now.data_files) {
    const std::string base = std::filesystem::path(file.name).filename().string();
    for (const RecordedRun::DataFile& old : then->data_files) {
      if (std::filesystem::path(old.name).filename().string() != base) continue;
      if (old.sha256 == file.digest.sha256 && old.size == file.digest.size) break;
      const std::string what = file.name + " differs from the data of the run in " + record_path +
                               " (" + std::to_string(file.digest.size) + " bytes, recorded " +
                               std::to_string(old.size) + "; its SHA-256 differs)";
      if (!allow) {
        throw InputError(what +
                         "; give --allow-changed-data to fit the changed data with that run's "
                         "settings");
      }
      print_err("warning: %s; fitted as it is now (--allow-changed-data)\n", what.c_str());
      break;
    }
  }
}

}  // namespace

namespace {

// How a run ended.
struct RunEnd {
  int n_done = 0;
  int stop_signal = 0;       // SIGINT or SIGTERM that shortened it; 0 if none
  int stdout_closed_at = 0;  // the iteration at which standard output lost its reader
};

// The report on standard output once the outputs are committed, the
// warnings, and the exit status.
int report_run(const ProgramVariant& variant, const ChainSettings& build, const StartUp& su,
               const Sampler& sampler, const ParameterTraces& traces, const ObserverList& observers,
               const RunEnd& end) {
  const RunSettings& run = su.run;
  print_final_report(variant, su.data, run, end.n_done, sampler.s(), sampler.accepted_s(),
                     sampler.accepted_nu());
  print_added_updates_report(build, run, end.n_done,
                             {sampler.accepted_lambda(), sampler.accepted_noncentred_mean(),
                              sampler.accepted_noncentred_shape()});
  for (const auto& observer : observers) observer->print_report(run_outline(su, end.n_done));
  warn_of_stuck_parameters(variant, build, sampler, traces, end.n_done, run.burn_in);
  if (end.stdout_closed_at > 0) {
    print_err(
        "%s: standard output was closed at iteration %d of %d; the outputs hold the %d "
        "iterations done\n",
        variant.name.c_str(), end.stdout_closed_at, run.n_iter, end.n_done);
    return exit_status_for_signal(SIGPIPE);
  }
  if (end.stop_signal != 0) {
    print_err("%s: interrupted at iteration %d of %d; the outputs hold the %d iterations done\n",
              variant.name.c_str(), end.n_done, run.n_iter, end.n_done);
    return exit_status_for_signal(end.stop_signal);
  }
  return kExitOk;
}

}  // namespace

namespace {

// The starting state of an earlier run (--start-from), checked against the
// data as the data files' own starting state is.
void start_from(const std::string& run, StartUp* su) {
  const StartedFrom from = start_from_run(run, &su->data);
  try {
    validate_starting_state(su->data, su->files);
  } catch (const InputError& e) {
    throw InputError("the state of the run in " + run + " does not fit the data: " + e.what());
  }
  su->started_from = from.run;
  su->started_from_sha256 = from.sha256;
  print_err("started from the state of %s (%d row(s) new, %d started afresh)\n", run.c_str(),
            from.added, from.moved);
}

// Starting values dispersed by the run's seed (--dispersed-start), in place
// of the file's.
void disperse_start(std::int32_t seed, double sd, OutbreakData* data) {
  const std::array<double, 3> start =
      dispersed_start(seed < 0 ? -static_cast<std::int64_t>(seed) : seed,
                      {data->beta_start, data->nu_start, data->lambda_start}, sd);
  data->beta_start = start[0];
  data->nu_start = start[1];
  data->lambda_start = start[2];
}

// The run's folder, locked for the run. A run that was stopped inside its
// commit is completed first, so that this one starts from a folder holding
// one whole set.
std::unique_ptr<FolderLock> take_folder(const std::string& folder, bool own_folder,
                                        bool overwrite) {
  if (own_folder) return open_output_folder(folder, overwrite);
  auto lock = std::make_unique<FolderLock>(".");
  complete_interrupted_commit(".", sampler_run_file_names());
  outputs_in_record(kRunRecord);  // one that cannot be read is refused now, not after the run
  return lock;
}

}  // namespace

int run_sampler(const ProgramVariant& variant, const ChainSettings& build,
                const RunRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const bool own_folder = !request.output_dir.empty();
  const std::string folder = own_folder ? request.output_dir : ".";
  const std::unique_ptr<FolderLock> lock = take_folder(folder, own_folder, request.overwrite);
  std::int32_t seed = request.seed ? -*request.seed : clock_seed();
  print_err("\nseed=%d\n", seed);
  print_err("\n\n");
  const std::int32_t first_seed = seed;

  NumberReader console(stdin, "standard input");
  StartUp su = start_up(variant, build, console, request.answers);
  if (request.start_from) start_from(*request.start_from, &su);
  if (request.dispersed_start) disperse_start(first_seed, *request.dispersed_start, &su.data);
  const RunSettings& run = su.run;
  if (own_folder) refuse_foreign_files(folder, su.files);
  RunRecord record = start_run_record(variant.name, build, first_seed, su);
  if (request.options.count("config-from") != 0) {
    check_repeated_data(record, request.options.at("config-from"), request.allow_changed_data);
  }
  const bool make_histograms = build.make_histograms == 'y';
  check_outputs_can_be_created(make_histograms, folder);
  const ObserverList observers = make_run_outputs(
      su, build, {request.chain, request.forecast_days, first_seed, request.check, variant.name});
  Sampler sampler(su.data, run, build, &seed);
  sampler.set_warning_sink([](const std::string& line) { print_err("%s", line.c_str()); });
  std::optional<Histograms> histograms;
  if (make_histograms) histograms.emplace(run.n_bins);
  ParameterTraces traces(run.burn_in);

  // Kept until the outputs are committed: a first signal while they are
  // written is only noted, and the commit holds every signal until it ends.
  StopSignalScope signals;
  Progress progress(progress_style(request.progress), run.n_iter);
  const bool stdout_on_terminal = ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  bool stdout_closed = false;
  int closed_at = 0;
  ChainCallbacks callbacks;
  callbacks.interrupted = [] { return g_stop_signal != 0; };
  for (const auto& observer : observers) callbacks.observers.push_back(observer.get());
  callbacks.after_iteration = [&](int it, const Sampler& chain) {
    if (histograms)
      histograms->add(it, run.burn_in, chain.beta(it), chain.lambda(it), chain.nu(it));
    traces.beta.add(it, chain.beta(it));
    traces.nu.add(it, chain.nu(it));
    traces.lambda.add(it, chain.lambda(it));
    if (it % 1000 == 0 && !stdout_closed) {
      if (stdout_on_terminal) progress.clear();
      // Seen as it happens when standard output is a file or a pipe.
      if (std::printf("it=%2d\n", it) < 0 || std::fflush(stdout) != 0) {
        stdout_closed = true;
        closed_at = it;
        on_closed_stdout();
      }
    }
    progress.update(it);
  };
  const int n_done = run_chain(sampler, run, callbacks);
  progress.finish(n_done);
  const int stop_signal = n_done < run.n_iter ? g_stop_signal : 0;

  record.iterations_done = n_done;
  record_how_to_repeat(request, su, variant, build, first_seed, &record);
  record.wall_time_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  commit_outputs(folder, own_folder, sampler, histograms, su, build, n_done, observers, &record);
  RunEnd end;
  end.n_done = n_done;
  end.stop_signal = stop_signal;
  end.stdout_closed_at = stdout_closed ? closed_at : 0;
  return report_run(variant, build, su, sampler, traces, observers, end);
}

int sampler_main(int argc, char** argv, const ProgramVariant& variant, const ChainSettings& build) {
  return run_program_main(
      argc, argv, sampler_program_info(variant, build), [&](const ParsedOptions& options) {
        ChainSettings chosen = build;
        const RunRequest request = request_from_options(options, &chosen);
        if (options.has("chains")) {
          return run_chains(with_console_answers(options, variant, chosen, request.answers));
        }
        return run_sampler(variant, chosen, request);
      });
}

}  // namespace epifit

// Reliability of the three programs: a full disk, an unwritable folder, an
// interruption and malformed input each end the run with a message and a
// status, and never leave a result file that looks complete when it is not.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fit/chain_files.h"
#include "outbreak/run_files.h"
#include "program_run.h"
#include "sampler/observer.h"
#include "sampler_fixture.h"
#include "summary/run_folder.h"
#include "toolkit/checksum.h"
#include "toolkit/output_set.h"

namespace {

using epifit::testing::answers;
using epifit::testing::Files;
using epifit::testing::read_file;
using epifit::testing::run_program;
using epifit::testing::RunResult;
using epifit::testing::small_outbreak;
using epifit::testing::split_lines;
using epifit::testing::TempDir;
using epifit::testing::write_file;
using epifit::testing::write_files;

const std::string kOutbreakFit = OUTBREAK_FIT_PATH;
const std::string kEpidemicFit = EPIDEMIC_FIT_PATH;
const std::string kEpidemicGen = EPIDEMIC_GEN_PATH;
const std::string kWithSettings = SAMPLER_WITH_SETTINGS_PATH;

const std::vector<std::string> kSeed = {"--seed", "7"};

// ---------------------------------------------------------------- fixtures

// epidemic_fit on small_outbreak(): n_iter, 5 infection updates, the burn-in and
// thinning given, all ten tests.
std::string fit_answers(int n_iter, int burn_in = 2, int thin = 3) {
  return answers({"test_matrix.txt", std::to_string(n_iter), "5", std::to_string(burn_in),
                  std::to_string(thin), "10"});
}

// The answers of examples/gen_answers.txt: an epidemic in a population of
// 100 observed for 24 days, tested every 2 days.
const std::vector<std::string> kGenAnswers = {"-20",  "100", "24",   "0.003", "2",
                                              "0.03", "0.9", "0.95", "2"};

// The data of a long run: an epidemic from epidemic_gen, with the priors and
// starting values of examples/.
void make_epidemic(const TempDir& dir) {
  RunResult gen = run_program(kEpidemicGen, {}, answers(kGenAnswers), dir.path());
  ASSERT_EQ(gen.exit_status, 0) << gen.err;
  dir.write("prior_parameters.txt", "1.0 100.0 2.0 2.0 1.0 1.0\n");
  dir.write("param_start_values.txt", "0.002 1.5 0.05\n");
}

// epidemic_fit on make_epidemic(): 5 infection updates, burn-in 100, thin 7,
// all 12 tests.
std::string long_run_answers(int n_iter) {
  return answers({"test_matrix.txt", std::to_string(n_iter), "5", "100", "7", "12"});
}

const std::vector<std::string> kChainFiles = {"sample.ind",   "sample.out",   "monit_mean",
                                              "sample_2.ind", "sample_2.out", "monit_mean_2",
                                              "sample_3.ind", "sample_3.out"};
// What every run computes from its kept draws, staged after the chain files.
const std::vector<std::string> kDrawFiles = {"reproduction.out", "reproduction.ind",
                                             "individuals.csv"};
const std::vector<std::string> kGenOutputs = {"sim_data.txt", "inf_times.txt", "rem_times.txt",
                                              "test_matrix.txt"};

// Every file that a sampler writes into its folder.
const std::vector<std::string> kSamplerFiles = epifit::sampler_run_file_names();

// ---------------------------------------------------------------- checks

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Temporaries of OutputFile ("<name>.partial-<pid>") left in `dir`.
std::set<std::string> partial_files(const std::string& dir) {
  std::set<std::string> found;
  for (const auto& name : files_in(dir)) {
    if (contains(name, ".partial-")) found.insert(name);
  }
  return found;
}

std::string last_line(const std::string& text) {
  const auto lines = split_lines(text);
  return lines.empty() ? "" : lines.back();
}

// Why the CODA pair `stem` in `dir` is not complete, or "" when its index
// lines cover exactly the lines of its output file, one block after the
// other, each numbered from 1.
std::string coda_problem(const std::string& dir, const std::string& stem) {
  const std::string ind = stem + ".ind", out = stem + ".out";
  if (!exists(dir + "/" + ind)) return ind + " is missing";
  if (!exists(dir + "/" + out)) return out + " is missing";
  const std::string out_text = read_file(dir + "/" + out);
  if (!out_text.empty() && out_text.back() != '\n') return out + " ends inside a line";
  const auto index = split_lines(read_file(dir + "/" + ind));
  const auto lines = split_lines(out_text);
  if (index.empty()) return ind + " is empty";
  long next = 1;  // the first output line of the next block
  for (const auto& entry : index) {
    char name[64];
    long first = 0, last = 0;
    char extra = 0;
    if (std::sscanf(entry.c_str(), "%63s %ld %ld %c", name, &first, &last, &extra) != 3) {
      return ind + ": not an index line: '" + entry + "'";
    }
    if (first != next || last < first - 1) return ind + ": block out of order: '" + entry + "'";
    if (last > static_cast<long>(lines.size())) {
      return ind + ": '" + entry + "' goes beyond the " + std::to_string(lines.size()) +
             " lines of " + out;
    }
    for (long k = first; k <= last; ++k) {
      const std::string& line = lines[static_cast<std::size_t>(k - 1)];
      long number = 0;
      char value[64];
      if (std::sscanf(line.c_str(), "%ld %63s", &number, value) != 2 || number != k - first + 1) {
        return out + ": line " + std::to_string(k) + " is '" + line + "'";
      }
    }
    next = last + 1;
  }
  if (next - 1 != static_cast<long>(lines.size())) {
    return ind + " covers " + std::to_string(next - 1) + " lines, " + out + " has " +
           std::to_string(lines.size());
  }
  return "";
}

// Problems of the chain files present in `dir` under their final names:
// every output file there must be complete, with its index file beside it.
std::string incomplete_chain_files(const std::string& dir) {
  std::string problems;
  for (const std::string stem : {"sample", "sample_2", "sample_3"}) {
    if (!exists(dir + "/" + stem + ".out")) continue;
    const std::string p = coda_problem(dir, stem);
    if (!p.empty()) problems += p + "\n";
  }
  for (const std::string monit : {"monit_mean", "monit_mean_2"}) {
    if (exists(dir + "/" + monit) && !read_file(dir + "/" + monit).empty()) {
      problems += monit + " is not empty\n";
    }
  }
  return problems;
}

// The first line at which two texts differ, or "" when they are equal; a
// readable failure where whole files would be too long to show.
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const auto a = split_lines(got), b = split_lines(expected);
  for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
    const std::string x = k < a.size() ? a[k] : "<end>", y = k < b.size() ? b[k] : "<end>";
    if (x != y) return "line " + std::to_string(k + 1) + ": '" + x + "' instead of '" + y + "'";
  }
  return "the texts differ in their line breaks";
}

// ---------------------------------------------------------------- processes

// Starts `exe` in `workdir` with standard input read from `input_path` and
// standard output and error on the descriptors given; the caller waits.
// `in_child` runs in the new process, in `workdir`, just before the program
// starts under the same process id.
pid_t start_program(const std::string& exe, const std::vector<std::string>& args,
                    const std::string& input_path, const std::string& workdir, int out_fd,
                    int err_fd, const std::function<void()>& in_child = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in_fd = open(input_path.c_str(), O_RDONLY);
    if (in_fd < 0 || chdir(workdir.c_str()) != 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The default dispositions and no blocked signal, whatever the test
    // runner set, as the interruption tests depend on them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_child) in_child();
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// As run_program reports it: the exit code, or 128 + the signal number.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Whether process `pid` has a handler for `sig`: its SigCgt mask in /proc.
bool catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (sig - 1)) & 1u) != 0;
    }
  }
  return false;
}

// Waits until `condition` holds for the running child `pid`; false (with
// its wait status in `status`) if the child ends first.
bool wait_until(pid_t pid, const std::function<bool()>& condition, int* status) {
  for (;;) {
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    if (condition()) return true;
  }
}

struct Outcome {
  int status = -1;  // as waitpid reports it
  std::string out, err;
};

// Runs `exe` with its standard output on a terminal, so that each progress
// line arrives as soon as it is printed, and sends `sig` once "it=1000" has
// arrived: the run is then inside its iterations, with some of them done.
Outcome interrupt_after_first_progress_line(const std::string& exe,
                                            const std::vector<std::string>& args,
                                            const std::string& input, const std::string& workdir,
                                            int sig) {
  TempDir io;
  io.write("stdin", input);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's other end");
  // Line breaks as the program prints them, not turned into "\r\n".
  termios settings;
  tcgetattr(slave, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  const int err_fd =
      open(io.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  const pid_t pid = start_program(exe, args, io.file("stdin"), workdir, slave, err_fd);
  close(slave);
  close(err_fd);
  Outcome result;
  bool sent = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed the terminal
    result.out.append(buffer, static_cast<std::size_t>(n));
    if (!sent && contains(result.out, "it=1000\n")) {
      kill(pid, sig);
      sent = true;
    }
  }
  close(master);
  result.status = wait_for(pid);
  result.err = read_file(io.file("stderr"));
  return result;
}

// Runs `exe` with its standard output on /dev/full.
RunResult run_onto_full_device(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& input, const std::string& workdir) {
  TempDir io;
  io.write("stdin", input);
  const int out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (out_fd < 0) throw std::runtime_error("cannot open /dev/full");
  const int err_fd =
      open(io.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = start_program(exe, args, io.file("stdin"), workdir, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  RunResult result;
  result.exit_status = exit_code(wait_for(pid));
  result.err = read_file(io.file("stderr"));
  return result;
}

// A tmpfs mounted on a folder for the length of a test; needs root.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool make_read_only() {
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    error_ = std::strerror(errno);
    return false;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// ---------------------------------------------------------------- output sets

using FileSet = std::map<std::string, std::string>;  // name -> bytes

// The files of a sampler's output set in `dir`: everything but the data of
// small_outbreak() and stale temporaries (a commit journal left behind counts).
FileSet output_set(const std::string& dir) {
  const Files data = small_outbreak();
  FileSet set;
  for (const auto& name : files_in(dir)) {
    if (data.count(name) != 0 || contains(name, ".partial-")) continue;
    set[name] = read_file(dir + "/" + name);
  }
  return set;
}

// "old" or "new" when `got` is exactly one of the two sets; otherwise where
// each file comes from.
// The wall time is the one part of a run record that differs between runs.
FileSet without_wall_time(FileSet set) {
  const auto it = set.find("run.json");
  if (it != set.end()) {
    it->second = epifit::testing::record_without_wall_time(it->second);
  }
  return set;
}

std::string old_or_new(const FileSet& got_as_written, const FileSet& old_as_written,
                       const FileSet& new_as_written) {
  const FileSet got = without_wall_time(got_as_written);
  const FileSet old_set = without_wall_time(old_as_written);
  const FileSet new_set = without_wall_time(new_as_written);
  if (got == old_set) return "old";
  if (got == new_set) return "new";
  std::set<std::string> names;
  for (const FileSet* s : {&got, &old_set, &new_set}) {
    for (const auto& entry : *s) names.insert(entry.first);
  }
  std::string mix = "a mixture:";
  for (const auto& name : names) {
    const auto it = got.find(name);
    std::string from = "missing";
    if (it != got.end()) {
      const bool o = old_set.count(name) != 0 && old_set.at(name) == it->second;
      const bool n = new_set.count(name) != 0 && new_set.at(name) == it->second;
      from = o && n ? "both" : o ? "old" : n ? "new" : "neither";
    }
    mix += " " + name + " " + from + ";";
  }
  return mix;
}

// A folder holding small_outbreak() and, if given, the files of a set.
void prepare_folder(const std::string& dir, const FileSet& set = {}) {
  write_files(dir, small_outbreak());
  for (const auto& [name, bytes] : set) write_file(dir + "/" + name, bytes);
}

// The set that `exe` (epidemic_fit by default) writes with `args` and
// `input` into a fresh folder.
FileSet reference_set(const std::vector<std::string>& args, const std::string& input,
                      const std::string& exe = kEpidemicFit) {
  TempDir dir;
  prepare_folder(dir.path());
  const RunResult res = run_program(exe, args, input, dir.path());
  if (res.exit_status != 0) throw std::runtime_error("reference run failed: " + res.err);
  return output_set(dir.path());
}

// Whether a temporary of the outputs in `dir` has received data: the run
// is writing its outputs (the empty ones made at the start to check the
// folder do not count).
bool writing_outputs(const std::string& dir) {
  usleep(100);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (contains(name, ".partial-") && e.file_size(ec) > 0 && !ec) return true;
  }
  return false;
}

// epidemic_fit started in `dir` with its output streams in files of `io`.
pid_t start_fit(const TempDir& io, const std::vector<std::string>& args, const std::string& input,
                const std::string& dir, const std::function<void()>& in_child = nullptr) {
  io.write("stdin", input);
  const int out_fd =
      open(io.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd =
      open(io.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid =
      start_program(kEpidemicFit, args, io.file("stdin"), dir, out_fd, err_fd, in_child);
  close(out_fd);
  close(err_fd);
  return pid;
}

// The run whose set replaces the old one: its outputs take a while to write
// (thirty thousand iterations kept in full, known infection times so that
// the iterations are quick).
const std::vector<std::string> kNewSeed = {"--seed", "8"};
const std::string kLongWriting = answers({"test_matrix.txt", "30000", "0", "0", "1"});

// ---------------------------------------------------------------- full disk

struct FullOutputCase {
  const char* what;
  std::string exe, program;
  std::vector<std::string> args;
  std::string prefix;  // of the data-file names, if the program reads any
  std::string input;
};

// Standard output that cannot be written is a failure, not a lost report.
TEST(FullDisk, AFullStandardOutputEndsWithStatusOneAndOneLineNamingIt) {
  const std::vector<FullOutputCase> cases = {
      {"epidemic_fit's report", kEpidemicFit, "epidemic_fit", kSeed, "", fit_answers(10)},
      {"outbreak_fit's report", kOutbreakFit, "outbreak_fit", kSeed, "smallpox_",
       answers({"10", "5", "2", "3", "10"})},
      {"epidemic_gen's help", kEpidemicGen, "epidemic_gen", {"--help"}, "", ""},
      {"epidemic_gen's version", kEpidemicGen, "epidemic_gen", {"--version"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.exe != kEpidemicGen) write_files(dir.path(), small_outbreak(), c.prefix);
    RunResult res = run_onto_full_device(c.exe, c.args, c.input, dir.path());
    EXPECT_EQ(res.exit_status, 1);
    const std::string line = last_line(res.err);
    EXPECT_EQ(count_of(res.err, c.program + ":"), 1u) << res.err;
    EXPECT_EQ(line.rfind(c.program + ": standard output: ", 0), 0u) << line;
    // The system's reason, as for every other output.
    EXPECT_TRUE(contains(line, "No space left on device")) << line;
    EXPECT_EQ(incomplete_chain_files(dir.path()), "");
    EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
  }
}

// epidemic_gen writes its report to sim_data.txt and nothing on standard
// output, so a full standard output loses nothing.
TEST(FullDisk, EpidemicGenNeedsNoStandardOutput) {
  TempDir dir;
  RunResult res = run_onto_full_device(kEpidemicGen, {}, answers(kGenAnswers), dir.path());
  EXPECT_EQ(res.exit_status, 0) << res.err;
  for (const auto& f : kGenOutputs) EXPECT_TRUE(dir.exists(f)) << f;
}

// Pages of 4 KiB that `bytes` take on a tmpfs.
std::size_t pages(std::size_t bytes) {
  return (bytes + 4095) / 4096;
}

std::size_t pages(const FileSet& files) {
  std::size_t n = 0;
  for (const auto& entry : files) n += pages(entry.second.size());
  return n;
}

// A run that does not fit leaves the old set as it was: no new file beside
// old ones, no temporary. The tmpfs sizes put the end of the free space in
// each output in turn, counted in pages from a run of the same settings:
// the data, the old set, the outputs written before the failing one (each
// .out before its .ind) and half of the failing one; the run record gets
// no page at all.
TEST(FullDisk, ASamplerOutputThatDoesNotFitLeavesTheOldSetAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the sizes assume pages of 4 KiB";
  const std::string input = fit_answers(1000, 0, 1);  // a thousand iterations kept in full
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, input);
  const std::vector<std::string> order = {"sample.out",       "sample.ind",       "sample_2.out",
                                          "sample_2.ind",     "sample_3.out",     "sample_3.ind",
                                          "reproduction.out", "reproduction.ind", "individuals.csv",
                                          "draws.csv",        "run.json"};
  std::size_t base = pages(old_set);
  for (const auto& entry : small_outbreak()) base += pages(entry.second.size());
  for (const std::string failing : {"sample.out", "sample_2.out", "sample_3.out", "run.json"}) {
    SCOPED_TRACE(failing);
    std::size_t size = base;
    for (const auto& name : order) {
      if (name == failing) break;
      size += new_set.count(name) != 0 ? pages(new_set.at(name).size()) : 0;
    }
    if (new_set.count(failing) != 0) size += pages(new_set.at(failing).size()) / 2;
    TempDir top;
    const std::string dir = top.file("disk");
    std::filesystem::create_directory(dir);
    Tmpfs disk(dir, "size=" + std::to_string(4 * size) + "k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
    prepare_folder(dir, old_set);

    RunResult res = run_program(kEpidemicFit, kNewSeed, input, dir);
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_EQ(count_of(res.err, "epidemic_fit:"), 1u) << res.err;
    EXPECT_EQ(last_line(res.err),
              "epidemic_fit: " + failing + ": cannot write: No space left on device");
    EXPECT_EQ(old_or_new(output_set(dir), old_set, new_set), "old");
    EXPECT_EQ(partial_files(dir), std::set<std::string>{});
  }
}

TEST(FullDisk, AnEpidemicGenOutputThatDoesNotFitLeavesNoOutputFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir top;
  const std::string dir = top.file("disk");
  std::filesystem::create_directory(dir);
  Tmpfs disk(dir, "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  // A population of 1000 tested every 0.1 days: the report alone lists 240
  // results for each individual, far more than 64 KiB.
  std::vector<std::string> input = kGenAnswers;
  input[1] = "1000";
  input[8] = "0.1";
  RunResult res = run_program(kEpidemicGen, {}, answers(input), dir);
  EXPECT_EQ(res.exit_status, 1);
  EXPECT_EQ(count_of(res.err, "epidemic_gen:"), 1u) << res.err;
  const std::string line = last_line(res.err);
  EXPECT_EQ(line.rfind("epidemic_gen: ", 0), 0u) << line;
  EXPECT_TRUE(contains(line, ": cannot write: No space left on device")) << line;
  bool names_an_output = false;
  for (const auto& f : kGenOutputs) names_an_output |= contains(line, f);
  EXPECT_TRUE(names_an_output) << line;
  EXPECT_EQ(files_in(dir), std::set<std::string>{}) << "nothing under a final name, no temporary";
}

// ---------------------------------------------------------------- unwritable folder

struct ProgramCase {
  std::string exe, program, prefix;
  std::string input;
};

// As root, permissions do not stop writes; a read-only tmpfs does. The
// samplers must notice before iterating, not after hours of work: a run of
// 2000 iterations would have printed "it=1000".
TEST(UnwritableFolder, TheSamplersRefuseBeforeAnyIteration) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::vector<ProgramCase> cases = {
      {kEpidemicFit, "epidemic_fit", "", fit_answers(2000)},
      {kOutbreakFit, "outbreak_fit", "smallpox_", answers({"2000", "5", "2", "3", "10"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir top;
    const std::string dir = top.file("ro");
    std::filesystem::create_directory(dir);
    Tmpfs folder(dir, "size=1m");
    if (!folder.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << folder.error();
    write_files(dir, small_outbreak(), c.prefix);
    if (!folder.make_read_only())
      GTEST_SKIP() << "cannot make a tmpfs read-only: " << folder.error();
    const std::set<std::string> before = files_in(dir);

    RunResult res = run_program(c.exe, kSeed, c.input, dir);
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_FALSE(contains(res.out, "it=")) << res.out;
    EXPECT_EQ(count_of(res.err, c.program + ":"), 1u) << res.err;
    EXPECT_EQ(last_line(res.err), c.program + ": cannot create sample.ind: Read-only file system");
    EXPECT_EQ(files_in(dir), before);
  }
}

TEST(UnwritableFolder, EpidemicGenNamesTheFileAndTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir top;
  const std::string dir = top.file("ro");
  std::filesystem::create_directory(dir);
  Tmpfs folder(dir, "size=64k,ro");
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a read-only tmpfs: " << folder.error();
  RunResult res = run_program(kEpidemicGen, {}, answers(kGenAnswers), dir);
  EXPECT_EQ(res.exit_status, 1);
  EXPECT_EQ(count_of(res.err, "epidemic_gen:"), 1u) << res.err;
  const std::string line = last_line(res.err);
  EXPECT_EQ(line.rfind("epidemic_gen: ", 0), 0u) << line;
  EXPECT_TRUE(contains(line, "sim_data.txt")) << line;
  EXPECT_TRUE(contains(line, "Read-only file system")) << line;
  EXPECT_EQ(files_in(dir), std::set<std::string>{});
}

// ---------------------------------------------------------------- interruption

constexpr int kLongRun = 2000000;

// The iteration at which the run says it stopped, or -1.
int interrupted_at(const std::string& err, const std::string& program) {
  int k = -1;
  const std::string pattern =
      program + ": interrupted at iteration %d of " + std::to_string(kLongRun) + ";";
  if (std::sscanf(last_line(err).c_str(), pattern.c_str(), &k) != 1) return -1;
  return k;
}

std::string interruption_line(int k) {
  return "epidemic_fit: interrupted at iteration " + std::to_string(k) + " of " +
         std::to_string(kLongRun) + "; the outputs hold the " + std::to_string(k) +
         " iterations done";
}

// The outputs of an interrupted run are those of a run that was asked for
// the k iterations done: same chain files, same report, same dialogue.
TEST(Interruption, SigintKeepsTheIterationsDoneAsARunOfThatLengthWould) {
  TempDir dir;
  make_epidemic(dir);
  const Outcome res = interrupt_after_first_progress_line(
      kEpidemicFit, kSeed, long_run_answers(kLongRun), dir.path(), SIGINT);
  ASSERT_TRUE(WIFEXITED(res.status)) << "ended by signal " << WTERMSIG(res.status);
  EXPECT_EQ(WEXITSTATUS(res.status), 130);
  const int k = interrupted_at(res.err, "epidemic_fit");
  ASSERT_GE(k, 1000) << last_line(res.err);  // the signal came after "it=1000"
  ASSERT_LT(k, kLongRun);
  EXPECT_EQ(last_line(res.err), interruption_line(k));
  for (const std::string stem : {"sample", "sample_2", "sample_3"}) {
    EXPECT_EQ(coda_problem(dir.path(), stem), "") << stem;
  }
  EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});

  TempDir ref;
  make_epidemic(ref);
  const RunResult full = run_program(kEpidemicFit, kSeed, long_run_answers(k), ref.path());
  ASSERT_EQ(full.exit_status, 0) << full.err;
  for (const auto& f : kChainFiles) {
    EXPECT_EQ(first_difference(dir.read(f), ref.read(f)), "") << f;
  }
  EXPECT_EQ(first_difference(res.out, full.out), "") << "the report";
  EXPECT_EQ(res.err, full.err + interruption_line(k) + "\n");

  // The run record says how far the run got and names every file of the set.
  const auto record = nlohmann::json::parse(dir.read("run.json"));
  EXPECT_EQ(record.at("status"), "interrupted");
  EXPECT_EQ(record.at("iterations_requested"), kLongRun);
  EXPECT_EQ(record.at("iterations_done"), k);
  std::set<std::string> listed;
  for (const auto& entry : record.at("outputs")) {
    const std::string name = entry.at("name");
    listed.insert(name);
    const epifit::FileDigest digest = epifit::digest_file(dir.file(name));
    EXPECT_EQ(entry.at("size"), digest.size) << name;
    EXPECT_EQ(entry.at("sha256"), digest.sha256) << name;
  }
  std::set<std::string> expected(kChainFiles.begin(), kChainFiles.end());
  expected.insert(kDrawFiles.begin(), kDrawFiles.end());
  expected.insert({"draws.csv", "final_state.json"});
  EXPECT_EQ(listed, expected);
}

TEST(Interruption, SigtermEndsWithStatus143AndConsistentChainFiles) {
  TempDir dir;
  make_epidemic(dir);
  const Outcome res = interrupt_after_first_progress_line(
      kEpidemicFit, kSeed, long_run_answers(kLongRun), dir.path(), SIGTERM);
  ASSERT_TRUE(WIFEXITED(res.status)) << "ended by signal " << WTERMSIG(res.status);
  EXPECT_EQ(WEXITSTATUS(res.status), 143);
  const int k = interrupted_at(res.err, "epidemic_fit");
  ASSERT_GE(k, 1000) << last_line(res.err);
  EXPECT_EQ(last_line(res.err), interruption_line(k));
  // Burn-in 100, thin 7: iterations 101, 108, ... up to k are kept.
  const int kept = (k - 100 + 6) / 7;
  const std::string n = std::to_string(kept);
  char index[128];
  std::snprintf(index, sizeof index, "ninf  %6d  %6d\n", 1, kept);
  EXPECT_EQ(dir.read("sample_3.ind"), index) << n << " kept";
  for (const std::string stem : {"sample", "sample_2", "sample_3"}) {
    EXPECT_EQ(coda_problem(dir.path(), stem), "") << stem;
  }
  EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
}

// A second signal, sent as soon as the first has been handled, ends the run
// at once. Standard output is a pipe filled beforehand, so the program
// cannot finish on its own before the second signal: its last flush blocks.
TEST(Interruption, ASecondSignalEndsTheRunAtOnceWithoutAnIncompleteFinalFile) {
  TempDir dir, io;
  make_epidemic(dir);
  io.write("stdin", long_run_answers(kLongRun));
  int out_pipe[2];
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(out_pipe[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(out_pipe[1], F_SETFL, 0);
  const int err_fd =
      open(io.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid =
      start_program(kEpidemicFit, kSeed, io.file("stdin"), dir.path(), out_pipe[1], err_fd);
  close(err_fd);

  int status = 0;
  const bool iterating = wait_until(
      pid, [pid] { return catches(pid, SIGINT); }, &status);
  if (iterating) {
    usleep(100000);  // some iterations, so that there is something to write
    kill(pid, SIGINT);
    // The handler puts back the default action before it returns.
    if (wait_until(
            pid, [pid] { return !catches(pid, SIGINT); }, &status)) {
      kill(pid, SIGINT);
      status = wait_for(pid);
    }
  }
  close(out_pipe[0]);
  close(out_pipe[1]);
  ASSERT_TRUE(iterating) << "ended before iterating: status " << exit_code(status) << "\n"
                         << read_file(io.file("stderr"));
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << exit_code(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Temporaries may be left behind; a final name is only ever complete.
  EXPECT_EQ(incomplete_chain_files(dir.path()), "");
}

// ---------------------------------------------------------------- settings near the limit

struct LimitCase {
  const char* what;
  int burn_in, thin;
};

// Run settings at the top of the 32-bit range: the arithmetic on them (the
// next kept iteration, the index lines) must not overflow.
TEST(SettingsNearTheLimit, AThinningIntervalNearIntMaxKeepsOnlyTheFirstIterationAfterBurnIn) {
  const std::vector<LimitCase> cases = {
      {"thin INT_MAX", 0, 2147483647},
      {"burn-in 5, thin INT_MAX - 5", 5, 2147483642},
      {"burn-in 9, thin INT_MAX", 9, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_files(dir.path(), small_outbreak());
    RunResult res =
        run_program(kEpidemicFit, kSeed, fit_answers(10, c.burn_in, c.thin), dir.path());
    ASSERT_EQ(res.exit_status, 0) << res.err;
    for (const std::string stem : {"sample", "sample_2", "sample_3"}) {
      EXPECT_EQ(coda_problem(dir.path(), stem), "") << stem;
    }
    EXPECT_EQ(dir.read("sample_3.ind"), "ninf       1       1\n");
    EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
  }
}

// ---------------------------------------------------------------- one set of outputs

// A first signal after the last iteration has nothing left to shorten: the
// run writes its whole set and ends as a complete run would.
TEST(OneOutputSet, AFirstSignalWhileTheOutputsAreWrittenLetsTheRunWriteThemAll) {
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, kLongWriting);
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    const pid_t pid = start_fit(io, kNewSeed, kLongWriting, dir.path());
    int status = 0;
    const bool writing = wait_until(
        pid, [&] { return writing_outputs(dir.path()); }, &status);
    if (writing) {
      kill(pid, sig);
      status = wait_for(pid);
    }
    ASSERT_TRUE(writing) << "ended before writing was seen: status " << exit_code(status);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(io.file("stderr"));
    EXPECT_EQ(old_or_new(output_set(dir.path()), old_set, new_set), "new");
    EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
  }
}

// SIGKILL at instants spread over the writing and the commit of the
// outputs, on the real program: after each (and the recovery that the next
// run would make), the folder holds the old set or the new one, never a
// mixture.
TEST(OneOutputSet, KillsSpreadOverTheWritingLeaveTheOldSetOrTheNewOne) {
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, kLongWriting);
  // How long the writing takes, from the first data in a temporary to the end.
  double writing_seconds = 0;
  {
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    const pid_t pid = start_fit(io, kNewSeed, kLongWriting, dir.path());
    int status = 0;
    ASSERT_TRUE(wait_until(
        pid, [&] { return writing_outputs(dir.path()); }, &status));
    const auto start = std::chrono::steady_clock::now();
    status = wait_for(pid);
    writing_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(exit_code(status), 0);
  }
  // Denser towards the end, where the commit's renames are: the instants
  // are D (1 - (1 - u)^3) for u evenly spread over [0, 1].
  constexpr int kTrials = 24;
  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < kTrials; ++trial) {
    const double u = 1.0 - static_cast<double>(trial) / (kTrials - 1);
    const double delay = writing_seconds * (1.0 - u * u * u);
    SCOPED_TRACE("SIGKILL " + std::to_string(delay) + " s into the writing");
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    const pid_t pid = start_fit(io, kNewSeed, kLongWriting, dir.path());
    int status = 0;
    if (wait_until(
            pid, [&] { return writing_outputs(dir.path()); }, &status)) {
      usleep(static_cast<useconds_t>(delay * 1e6));
      kill(pid, SIGKILL);
      wait_for(pid);
    }
    if (dir.exists(epifit::kCommitJournal)) ++outcomes["inside the commit"];
    epifit::complete_interrupted_commit(dir.path(), kSamplerFiles);
    const std::string outcome = old_or_new(output_set(dir.path()), old_set, new_set);
    EXPECT_TRUE(outcome == "old" || outcome == "new") << outcome;
    ++outcomes[outcome];
  }
  // Not a condition: where the kills fell depends on the machine's timing.
  std::printf(
      "%d kills over %.3f s: old set kept %d times, new set %d times, %d inside the commit\n",
      kTrials, writing_seconds, outcomes["old"], outcomes["new"], outcomes["inside the commit"]);
}

#ifdef EPIFIT_COMMIT_FAULTS
constexpr bool kCommitFaults = true;
#else
constexpr bool kCommitFaults = false;
#endif

// A process started with the commit's fault point at `fault` ("k" or "k:s").
std::function<void()> with_fault(const std::string& fault) {
  return [fault] { setenv("EPIFIT_COMMIT_FAULT", fault.c_str(), 1); };
}

// The old set has a histogram file that the new run does not write, so the
// commit also removes a file.
const std::vector<std::string> kWithHistograms = {"gwyn", "--seed", "7"};
const std::string kHistogramAnswers = answers({"test_matrix.txt", "10", "5", "2", "3", "4", "10"});
const std::string kShortNewRun = fit_answers(20, 0, 1);

// SIGKILL at each step of the commit in turn (a test-only fault point):
// after each, and the recovery that the next run makes, the folder holds
// the whole old set until the journal is in place and the whole new set
// from then on.
TEST(OneOutputSet, AKillAtEachStepOfTheCommitLeavesTheOldSetOrTheNewOne) {
  if (!kCommitFaults) GTEST_SKIP() << "needs the fault points of EPIFIT_COMMIT_FAULTS";
  const FileSet old_set = reference_set(kWithHistograms, kHistogramAnswers, kWithSettings);
  const FileSet new_set = reference_set(kNewSeed, kShortNewRun);
  ASSERT_EQ(old_set.count("hist_heights.txt"), 1u);
  std::vector<std::string> outcomes;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("SIGKILL at step " + std::to_string(step));
    ASSERT_LT(step, 100) << "the commit never ends";
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    const int status = wait_for(
        start_fit(io, kNewSeed, kShortNewRun, dir.path(), with_fault(std::to_string(step))));
    if (!WIFSIGNALED(status)) {  // past the last step
      EXPECT_EQ(exit_code(status), 0) << read_file(io.file("stderr"));
      EXPECT_EQ(old_or_new(output_set(dir.path()), old_set, new_set), "new");
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    epifit::complete_interrupted_commit(dir.path(), kSamplerFiles);
    outcomes.push_back(old_or_new(output_set(dir.path()), old_set, new_set));
    EXPECT_TRUE(outcomes.back() == "old" || outcomes.back() == "new") << outcomes.back();
    if (outcomes.size() > 1 && outcomes[outcomes.size() - 2] == "new") {
      EXPECT_EQ(outcomes.back(), "new") << "once the journal is in place the commit goes forward";
    }
  }
  // Steps on both sides of the journal: the files and the record before it,
  // the renames, the removal and the journal's own removal after it.
  const auto olds = std::count(outcomes.begin(), outcomes.end(), "old");
  const auto news = std::count(outcomes.begin(), outcomes.end(), "new");
  EXPECT_GE(olds, 9) << "one step per staged file and the record";
  EXPECT_GE(news, 10) << "one step per rename, the removal and the journal";
}

// epidemic_gen's four files are one set too: a SIGKILL at each step of its
// commit, then the recovery that the next program in the folder makes, leaves
// the old simulated outbreak or the new one, never a new report beside old
// data files.
TEST(OneOutputSet, AKillAtEachStepOfTheSimulatorsCommitLeavesTheOldSetOrTheNewOne) {
  if (!kCommitFaults) GTEST_SKIP() << "needs the fault points of EPIFIT_COMMIT_FAULTS";
  std::vector<std::string> new_answers = kGenAnswers;
  new_answers[0] = "-21";
  const auto gen_set = [](const std::vector<std::string>& input) {
    TempDir dir;
    const RunResult res = run_program(kEpidemicGen, {}, answers(input), dir.path());
    if (res.exit_status != 0) throw std::runtime_error("reference run failed: " + res.err);
    FileSet set;
    for (const auto& name : files_in(dir.path())) set[name] = read_file(dir.file(name));
    return set;
  };
  const FileSet old_set = gen_set(kGenAnswers);
  const FileSet new_set = gen_set(new_answers);
  ASSERT_NE(old_set, new_set);
  int killed = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("SIGKILL at step " + std::to_string(step));
    ASSERT_LT(step, 100) << "the commit never ends";
    TempDir dir, io;
    for (const auto& [name, bytes] : old_set) write_file(dir.file(name), bytes);
    io.write("stdin", answers(new_answers));
    const int out_fd =
        open(io.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int status = wait_for(start_program(kEpidemicGen, {}, io.file("stdin"), dir.path(),
                                              out_fd, out_fd, with_fault(std::to_string(step))));
    close(out_fd);
    if (!WIFSIGNALED(status)) {
      EXPECT_EQ(exit_code(status), 0);
      break;
    }
    ++killed;
    epifit::complete_interrupted_commit(dir.path(), kGenOutputs);
    FileSet got;
    for (const auto& name : files_in(dir.path())) {
      if (!contains(name, ".partial-")) got[name] = read_file(dir.file(name));
    }
    const std::string outcome = old_or_new(got, old_set, new_set);
    EXPECT_TRUE(outcome == "old" || outcome == "new") << outcome;
  }
  EXPECT_GE(killed, 6) << "one step per staged file, the journal and the renames";
}

// A signal that arrives during the commit waits until the commit is over: a
// first SIGTERM is only noted (the run is complete), and SIGHUP, which ends
// the program, ends it only then, with the new set in place and nothing to
// recover.
TEST(OneOutputSet, SignalsDuringTheCommitWaitUntilItIsOver) {
  if (!kCommitFaults) GTEST_SKIP() << "needs the fault points of EPIFIT_COMMIT_FAULTS";
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, kShortNewRun);
  for (const int sig : {SIGTERM, SIGHUP}) {
    for (const int step : {1, 5, 10, 12, 15, 20}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " at step " + std::to_string(step));
      TempDir dir, io;
      prepare_folder(dir.path(), old_set);
      const std::string fault = std::to_string(step) + ":" + std::to_string(sig);
      const int status =
          wait_for(start_fit(io, kNewSeed, kShortNewRun, dir.path(), with_fault(fault)));
      if (sig == SIGTERM) {
        EXPECT_EQ(exit_code(status), 0) << read_file(io.file("stderr"));
      } else {
        EXPECT_EQ(exit_code(status), 128 + SIGHUP);
      }
      EXPECT_EQ(old_or_new(output_set(dir.path()), old_set, new_set), "new");
      EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
    }
  }
}

// A sampler completes an interrupted commit before anything else, even a
// run that is then refused.
TEST(OneOutputSet, ASamplerCompletesAnInterruptedCommitBeforeItStarts) {
  if (!kCommitFaults) GTEST_SKIP() << "needs the fault points of EPIFIT_COMMIT_FAULTS";
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, kShortNewRun);
  for (int step = 1; step < 100; ++step) {
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    wait_for(start_fit(io, kNewSeed, kShortNewRun, dir.path(), with_fault(std::to_string(step))));
    if (!dir.exists(epifit::kCommitJournal)) continue;
    // Killed with the journal in place and the renames to come.
    ASSERT_EQ(old_or_new(output_set(dir.path()), old_set, new_set).rfind("a mixture", 0), 0u);
    const RunResult refused = run_program(kEpidemicFit, kSeed, fit_answers(0), dir.path());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(old_or_new(output_set(dir.path()), old_set, new_set), "new");
    EXPECT_EQ(partial_files(dir.path()), std::set<std::string>{});
    return;
  }
  FAIL() << "no step of the commit leaves its journal";
}

// epidemic_summary, reading a folder whose commit was cut short, completes it
// first and summarises the new set, never the mixture.
TEST(OneOutputSet, TheSummaryCompletesAnInterruptedCommitBeforeItReads) {
  if (!kCommitFaults) GTEST_SKIP() << "needs the fault points of EPIFIT_COMMIT_FAULTS";
  const FileSet old_set = reference_set(kSeed, fit_answers(10));
  const FileSet new_set = reference_set(kNewSeed, kShortNewRun);
  for (int step = 1; step < 100; ++step) {
    TempDir dir, io;
    prepare_folder(dir.path(), old_set);
    wait_for(start_fit(io, kNewSeed, kShortNewRun, dir.path(), with_fault(std::to_string(step))));
    if (!dir.exists(epifit::kCommitJournal)) continue;
    const RunResult summary = run_program(EPIDEMIC_SUMMARY_PATH, {dir.path()}, "", dir.path());
    EXPECT_EQ(summary.exit_status, 0) << summary.err;
    EXPECT_EQ(old_or_new(output_set(dir.path()), old_set, new_set), "new");
    EXPECT_FALSE(dir.exists(epifit::kCommitJournal));
    return;
  }
  FAIL() << "no step of the commit leaves its journal";
}

// A symbolic link at the name a temporary would take is never followed: the
// file it points to stays as it was, and the run still writes its set.
TEST(OneOutputSet, ALinkAtATemporaryNameIsNeverFollowed) {
  TempDir dir, elsewhere, io;
  prepare_folder(dir.path());
  const std::string target = elsewhere.file("precious.txt");
  write_file(target, "keep me\n");
  std::vector<std::string> links;
  const pid_t pid = start_fit(io, kSeed, fit_answers(10), dir.path(), [&] {
    const std::string suffix = ".partial-" + std::to_string(getpid());
    for (const auto& name : kChainFiles) {
      if (symlink(target.c_str(), (name + suffix).c_str()) != 0) _exit(125);
    }
  });
  const int status = wait_for(pid);
  ASSERT_EQ(exit_code(status), 0) << read_file(io.file("stderr"));
  EXPECT_EQ(read_file(target), "keep me\n");
  for (const auto& name : kChainFiles) {
    const std::string link = dir.file(name + ".partial-" + std::to_string(pid));
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file(name))) << name;
  }
  for (const std::string stem : {"sample", "sample_2", "sample_3"}) {
    EXPECT_EQ(coda_problem(dir.path(), stem), "") << stem;
  }
}

// ---------------------------------------------------------------- planted journals

// A journal planted in a folder (or left there by another program) that
// would delete a data file: each program refuses it and touches nothing.
TEST(PlantedJournal, NoProgramCompletesAJournalThatNamesAFileItDoesNotWrite) {
  const std::string planted =
      R"({"journal":"epifit output set","renames":[],"remove":["rem_times.txt"]})";
  const std::string reason =
      ".epifit-commit: cannot complete the interrupted commit of the outputs: the journal names "
      "'rem_times.txt', which this program does not write (the program that was interrupted "
      "completes its commit when it is run here again)";
  // The summary also given a pair by bare names, whose folder is the working
  // one (its journal was once looked for at the root).
  struct Case {
    std::string program;
    std::vector<std::string> arguments;  // of epidemic_summary
  };
  const Case cases[] = {{"epidemic_summary", {"."}},
                        {"epidemic_summary", {"sample.ind", "sample.out"}},
                        {"epidemic_fit", {}}};
  for (const Case& c : cases) {
    const std::string& program = c.program;
    SCOPED_TRACE(program + (c.arguments.empty() ? "" : " " + c.arguments.front()));
    TempDir dir;
    prepare_folder(dir.path());
    dir.write(epifit::kCommitJournal, planted);
    const FileSet before = output_set(dir.path());
    const RunResult res = program == "epidemic_fit"
                              ? run_program(kEpidemicFit, kSeed, fit_answers(10), dir.path())
                              : run_program(EPIDEMIC_SUMMARY_PATH, c.arguments, "", dir.path());
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_EQ(last_line(res.err), program + ": " + reason);
    EXPECT_EQ(dir.read("rem_times.txt"), small_outbreak().at("rem_times.txt"));
    EXPECT_EQ(output_set(dir.path()), before);
  }
}

// A name added to the outputs of a run record is not deleted by the next
// run in that folder: a commit removes only the files a sampler writes.
TEST(PlantedJournal, ANameAddedToARunRecordIsNotDeletedByTheNextCommit) {
  TempDir dir;
  prepare_folder(dir.path());
  const std::vector<std::string> args = {"--seed", "7", "--output", "out", "--overwrite"};
  ASSERT_EQ(run_program(kEpidemicFit, args, fit_answers(10), dir.path()).exit_status, 0);
  dir.write("out/notes.txt", "the user's own notes\n");
  nlohmann::json record = nlohmann::json::parse(dir.read("out/run.json"));
  const epifit::FileDigest notes = epifit::digest_file(dir.file("out/notes.txt"));
  record["outputs"].push_back(
      {{"name", "notes.txt"}, {"size", notes.size}, {"sha256", notes.sha256}});
  dir.write("out/run.json", record.dump(2) + "\n");
  const RunResult again = run_program(kEpidemicFit, args, fit_answers(10), dir.path());
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(dir.read("out/notes.txt"), "the user's own notes\n");
}

// ---------------------------------------------------------------- special files

// Runs `exe` as run_program does, but ends it with SIGKILL (its SIGINT and
// SIGTERM may be held) if it has not ended within `seconds`: then the exit
// status is -2.
RunResult run_within(double seconds, const std::string& exe, const std::vector<std::string>& args,
                     const std::string& input, const std::string& workdir) {
  TempDir io;
  io.write("stdin", input);
  const int out_fd =
      open(io.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd =
      open(io.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = start_program(exe, args, io.file("stdin"), workdir, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait_for(pid);
      result.exit_status = -2;
      result.err = read_file(io.file("stderr"));
      return result;
    }
    usleep(10000);
  }
  result.exit_status = exit_code(status);
  result.out = read_file(io.file("stdout"));
  result.err = read_file(io.file("stderr"));
  return result;
}

struct SpecialFileCase {
  const char* what;
  std::string exe;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> make;  // in a folder holding a run of epidemic_fit
  int status;
  std::string message;  // the last line on standard error
};

void make_fifo(const TempDir& dir, const std::string& name) {
  std::filesystem::remove(dir.file(name));
  ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
}

void link_to_zero(const TempDir& dir, const std::string& name) {
  std::filesystem::remove(dir.file(name));
  ASSERT_EQ(symlink("/dev/zero", dir.file(name).c_str()), 0);
}

// Every file a program reads of its own (a journal, a run record, a
// settings file, a CODA or draws file) is refused at once unless it is a
// regular file: a FIFO would block the program, with its signals held while
// it completes a journal, and a link to /dev/zero would be read until memory
// ran out.
TEST(SpecialFiles, EveryFileAProgramReadsIsRefusedAtOnceUnlessItIsARegularFile) {
  const std::string fifo = "it is a FIFO (named pipe), not a regular file";
  const std::string device = "it is a character device, not a regular file";
  const std::string journal =
      ".epifit-commit: cannot complete the interrupted commit of the outputs: ";
  const std::string summary = EPIDEMIC_SUMMARY_PATH;
  const std::vector<SpecialFileCase> cases = {
      {"a FIFO as the journal of epidemic_fit", kEpidemicFit, kSeed,
       [](const TempDir& d) { make_fifo(d, ".epifit-commit"); }, 1,
       "epidemic_fit: " + journal + fifo},
      {"a FIFO as the journal of epidemic_summary",
       summary,
       {"."},
       [](const TempDir& d) { make_fifo(d, ".epifit-commit"); },
       1,
       "epidemic_summary: " + journal + fifo},
      {"a FIFO as the run record of epidemic_fit", kEpidemicFit, kSeed,
       [](const TempDir& d) { make_fifo(d, "run.json"); }, 1,
       "epidemic_fit: run.json: cannot open: " + fifo},
      {"a FIFO as the run record of an output folder",
       kEpidemicFit,
       {"--seed", "7", "--output", "out"},
       [](const TempDir& d) {
         std::filesystem::create_directory(d.file("out"));
         make_fifo(d, "out/run.json");
       },
       1,
       "epidemic_fit: out/run.json: cannot open: " + fifo},
      {"a FIFO as the run record of epidemic_summary",
       summary,
       {"."},
       [](const TempDir& d) { make_fifo(d, "run.json"); },
       1,
       "epidemic_summary: ./run.json: cannot open: " + fifo},
      {"a FIFO as a chain file its run record lists",
       summary,
       {"."},
       [](const TempDir& d) { make_fifo(d, "sample.out"); },
       1,
       "epidemic_summary: ./sample.out: cannot read: " + fifo},
      {"a link to /dev/zero as a chain file of a folder without a record",
       summary,
       {"."},
       [](const TempDir& d) {
         std::filesystem::remove(d.file("run.json"));
         link_to_zero(d, "sample.out");
       },
       1,
       "epidemic_summary: ./sample.out: cannot open: " + device},
      {"a link to /dev/zero as a draws file without a record",
       summary,
       {"draws.csv"},
       [](const TempDir& d) {
         std::filesystem::remove(d.file("run.json"));
         link_to_zero(d, "draws.csv");
       },
       1,
       "epidemic_summary: draws.csv: cannot open: " + device},
      {"a FIFO as a settings file",
       kEpidemicFit,
       {"--config", "fit.toml"},
       [](const TempDir& d) { make_fifo(d, "fit.toml"); },
       2,
       "epidemic_fit: cannot read the settings file fit.toml: " + fifo},
      {"a link to /dev/zero as the record of --config-from",
       kEpidemicFit,
       {"--config-from", "zero.json"},
       [](const TempDir& d) { link_to_zero(d, "zero.json"); },
       2,
       "epidemic_fit: cannot read the run record zero.json: " + device},
  };
  const FileSet run = reference_set(kSeed, fit_answers(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    prepare_folder(dir.path(), run);
    c.make(dir);
    const RunResult res = run_within(30, c.exe, c.args, fit_answers(10), dir.path());
    ASSERT_NE(res.exit_status, -2) << "still running after 30 s:\n" << res.err;
    EXPECT_EQ(res.exit_status, c.status) << res.err;
    const std::vector<std::string> lines = split_lines(res.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << res.err;
  }
}

// ---------------------------------------------------------------- malformed data

struct MalformedCase {
  const char* what;
  std::string file;      // the data file changed
  std::string from, to;  // the first `from` becomes `to`; an empty `from` empties the file
  std::string fragment;  // part of the one-line message
};

// The cases that the refusals of the sampler's end-to-end tests leave out.
TEST(MalformedData, EachRefusalNamesTheFileAndEndsWithStatusOne) {
  const std::string big = "99999999999";  // beyond 32 bits
  const std::vector<MalformedCase> cases = {
      {"truncated test matrix", "test_matrix.txt", "  0  0  0  0  0  2  2  2  2  2\n", "",
       "test_matrix.txt: expected a whole number for the result of individual 3 in test 1, but "
       "the input ended"},
      {"truncated priors", "prior_parameters.txt", "1 1 2 1 1 1\n", "1 1 2 1\n",
       "prior_parameters.txt: expected a number for lambda_shape, but the input ended"},
      {"a letter in a count", "rem_times.txt", "10\n", "1O\n",
       "rem_times.txt: expected a whole number for the population size, found '1O'"},
      {"a letter in a result code", "test_matrix.txt", "  0  0  2", "  0  0  x2",
       "test_matrix.txt: expected a whole number for the result of individual 2 in test 3, found "
       "'x2'"},
      {"a population beyond 32 bits", "rem_times.txt", "10\n", big + "\n",
       "rem_times.txt: the population size is out of range: " + big},
      {"listed individuals beyond 32 bits", "inf_times.txt", "3\n", big + "\n",
       "inf_times.txt: the number of listed individuals is out of range: " + big},
      {"tests beyond 32 bits", "test_matrix.txt", "10 \n", big + "\n",
       "test_matrix.txt: the number of tests is out of range: " + big},
      {"removals below the 32-bit range", "rem_times.txt", "10\n2\n", "10\n-" + big + "\n",
       "rem_times.txt: the number of removals is out of range: -" + big},
      {"a count beyond 64 bits", "inf_times.txt", "3\n", "99999999999999999999999\n",
       "inf_times.txt: the number of listed individuals is out of range: 99999999999999999999999"},
      {"too many individuals to store", "inf_times.txt", "3\n", "2000000000\n",
       "inf_times.txt: too many listed individuals"},
      {"a negative number of removals", "rem_times.txt", "10\n2\n", "10\n-1\n",
       "rem_times.txt: the number of removals must lie between 0 and the 3 listed individuals, "
       "got -1"},
      {"a negative number of individuals", "inf_times.txt", "3\n", "-3\n",
       "inf_times.txt: at least one individual must be listed"},
      {"a negative number of tests", "test_matrix.txt", "10 \n", "-10 \n",
       "test_matrix.txt: the number of tests must not be negative"},
      {"a negative population", "rem_times.txt", "10\n", "-10\n",
       "rem_times.txt: the population size -10 is smaller than the 3 listed individuals"},
      {"NaN as a removal time", "rem_times.txt", "4.0", "nan",
       "rem_times.txt: the removal time of individual 1 is not a finite number: nan"},
      {"NaN with a payload", "rem_times.txt", "6.0", "NAN(1)",
       "rem_times.txt: the removal time of individual 2 is not a finite number: NAN(1)"},
      {"infinity as a removal time", "rem_times.txt", "12.0", "inf",
       "rem_times.txt: the removal time of individual 3 is not a finite number: inf"},
      {"minus infinity as a removal time", "rem_times.txt", "4.0", "-Infinity",
       "rem_times.txt: the removal time of individual 1 is not a finite number: -Infinity"},
      {"a removal time beyond a double", "rem_times.txt", "4.0", "1e999",
       "rem_times.txt: the removal time of individual 1 is not a finite number: 1e999"},
      {"infinite T", "inf_times.txt", "10.0 2.0", "inf 2.0",
       "inf_times.txt: T is not a finite number: inf"},
      {"NaN as an infection time", "inf_times.txt", "2.0  1", "nan  1",
       "inf_times.txt: the infection time of individual 2 is not a finite number: nan"},
      {"NaN as a prior", "prior_parameters.txt", "1 1 2", "1 nan 2",
       "prior_parameters.txt: beta_rate is not a finite number: nan"},
      {"an infinite starting value", "param_start_values.txt", "0.2", "inf",
       "param_start_values.txt: the starting lambda is not a finite number: inf"},
      {"empty removal times", "rem_times.txt", "", "",
       "rem_times.txt: expected a whole number for the population size, but the input ended"},
      {"empty infection times", "inf_times.txt", "", "",
       "inf_times.txt: expected a whole number for the number of listed individuals, but the "
       "input ended"},
      {"empty test matrix", "test_matrix.txt", "", "",
       "test_matrix.txt: expected a whole number for the number of tests, but the input ended"},
      {"empty priors", "prior_parameters.txt", "", "",
       "prior_parameters.txt: expected a number for beta_shape, but the input ended"},
      {"empty starting values", "param_start_values.txt", "", "",
       "param_start_values.txt: expected a number for the starting beta, but the input ended"},
      {"blanks only", "rem_times.txt", "", " \n\t\n",
       "rem_times.txt: expected a whole number for the population size, but the input ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Files files = small_outbreak();
    std::string& text = files.at(c.file);
    if (c.from.empty()) {
      text = c.to;
    } else {
      ASSERT_NE(text.find(c.from), std::string::npos);
      text.replace(text.find(c.from), c.from.size(), c.to);
    }
    write_files(dir.path(), files);
    RunResult res = run_program(kEpidemicFit, kSeed, fit_answers(10), dir.path());
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(count_of(res.err, "epidemic_fit:"), 1u) << res.err;
    const std::string line = last_line(res.err);
    EXPECT_EQ(line.rfind("epidemic_fit: ", 0), 0u) << line;
    EXPECT_TRUE(contains(line, c.fragment)) << line;
    EXPECT_EQ(files_in(dir.path()).size(), files.size()) << "nothing is written";
  }
}

// ---------------------------------------------------------------- console numbers

struct AnswerCase {
  const char* what;
  std::size_t position;  // of the answer in kGenAnswers
  std::string answer;
  std::string message;  // the last line on standard error
};

TEST(AnswerRange, EpidemicGenRefusesANumberBeyond32BitsAndWritesNothing) {
  const std::vector<AnswerCase> cases = {
      {"N beyond 32 bits", 1, "99999999999",
       "epidemic_gen: standard input: population size (N) is out of range: 99999999999"},
      {"N below the 32-bit range", 1, "-99999999999",
       "epidemic_gen: standard input: population size (N) is out of range: -99999999999"},
      {"a seed beyond 32 bits", 0, "-99999999999",
       "epidemic_gen: standard input: random number generator seed is out of range: "
       "-99999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> input = kGenAnswers;
    input[c.position] = c.answer;
    RunResult res = run_program(kEpidemicGen, {}, answers(input), dir.path());
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_EQ(count_of(res.err, "epidemic_gen:"), 1u) << res.err;
    EXPECT_EQ(last_line(res.err), c.message);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{}) << "no output, no temporary";
  }
}

}  // namespace

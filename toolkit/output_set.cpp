#include "toolkit/output_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/checksum.h"
#include "toolkit/textio.h"

namespace epifit {

namespace {

// Temporary files not yet renamed into place or handed to a journal. An
// exit that bypasses the destructors (the toolkit's fatal error, std::exit)
// still removes them.
std::vector<std::string>& pending_temporaries() {
  static auto* pending = new std::vector<std::string>();
  return *pending;
}

void remove_pending_temporaries() {
  for (const auto& path : pending_temporaries()) std::remove(path.c_str());
  pending_temporaries().clear();
}

void register_temporary(const std::string& path) {
  static const bool registered = [] {
    std::atexit(remove_pending_temporaries);
    return true;
  }();
  (void)registered;
  pending_temporaries().push_back(path);
}

void unregister_temporary(const std::string& path) {
  auto& pending = pending_temporaries();
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (*it == path) {
      pending.erase(it);
      return;
    }
  }
}

// Names are tried until one is free, so a name that someone else holds
// (a file, a link to a file elsewhere) is never opened, only passed by.
constexpr int kTemporaryNameTries = 1000;

// Creates a new file beside `path` with O_EXCL, which fails on any existing
// name (a symbolic link included) rather than opening it. Returns its name,
// or "" with errno set.
std::string create_temporary(const std::string& path, std::FILE** file) {
  const std::string stem = path + ".partial-" + std::to_string(static_cast<long>(::getpid()));
  for (int k = 0; k < kTemporaryNameTries; ++k) {
    std::string name = k == 0 ? stem : stem + "-" + std::to_string(k);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    *file = ::fdopen(fd, "w");
    if (*file == nullptr) {
      const int saved = errno;
      ::close(fd);
      ::unlink(name.c_str());
      errno = saved;
      return "";
    }
    return name;
  }
  errno = EEXIST;
  return "";
}

// Whether an error of fsync only says that the file system has nothing to
// sync (a pipe, a read-only or special file system).
bool nothing_to_sync(int error) {
  return error == EINVAL || error == EROFS || error == ENOTSUP;
}

// Puts the folder's entries (new names, removed names) on disk.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw OutputError(folder + ": cannot open the folder: " + std::strerror(errno));
  const int result = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (result != 0 && !nothing_to_sync(saved)) {
    throw OutputError(folder + ": cannot sync the folder: " + std::strerror(saved));
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Holds the signals that end a program for the length of a scope: one that
// arrives meanwhile takes effect when the scope ends.
class SignalHold {
 public:
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

// The steps of one commit, or of the completion of an interrupted one.
// In test builds only, EPIFIT_COMMIT_FAULT="k" kills the process with
// SIGKILL at step k (counted from 1), and "k:s" raises signal s there
// instead, so that tests can stop a commit at each of its instants.
class CommitSteps {
 public:
  CommitSteps() {
#ifdef EPIFIT_COMMIT_FAULTS
    const char* text = std::getenv("EPIFIT_COMMIT_FAULT");
    if (text != nullptr && std::sscanf(text, "%d:%d", &fault_step_, &fault_signal_) < 1) {
      fault_step_ = 0;
    }
#endif
  }
  void next() {
#ifdef EPIFIT_COMMIT_FAULTS
    if (++step_ == fault_step_) std::raise(fault_signal_);
#endif
  }

 private:
#ifdef EPIFIT_COMMIT_FAULTS
  int step_ = 0;
  int fault_step_ = 0;
  int fault_signal_ = SIGKILL;
#endif
};

// What a commit does once its journal is in place.
struct CommitPlan {
  std::vector<std::pair<std::string, std::string>> renames;  // temporary -> final, in order
  std::vector<std::string> removals;
};

// An empty folder is the working one.
std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A file of the folder as messages name it: without "./" for the working one.
std::string shown_in(const std::string& folder, const std::string& name) {
  return folder == "." || folder.empty() ? name : in_folder(folder, name);
}

std::string journal_text(const CommitPlan& plan) {
  nlohmann::json renames = nlohmann::json::array();
  for (const auto& [from, to] : plan.renames) renames.push_back({{"from", from}, {"to", to}});
  const nlohmann::json journal = {
      {"journal", "epifit output set"}, {"renames", renames}, {"remove", plan.removals}};
  return journal.dump(2) + "\n";
}

// A name of the folder itself: no path, no way out of it.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `from` is a temporary name that create_temporary() makes for `to`.
bool temporary_of(const std::string& from, const std::string& to) {
  const std::string prefix = to + ".partial-";
  if (from.size() <= prefix.size() || from.compare(0, prefix.size(), prefix) != 0) return false;
  bool digit_before = false;
  for (std::size_t k = prefix.size(); k < from.size(); ++k) {
    const char c = from[k];
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '-' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

bool one_of(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether nothing but a regular file (or nothing at all) has the name: a
// link, a folder or a device there is no output of ours to replace.
bool regular_or_absent(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// A journal of another program's outputs (epidemic_gen's, cut short in the
// folder where a sampler now runs) is that program's to complete.
const char* const kRunAgain =
    " (the program that was interrupted completes its commit when it is run here again)";

// The journal of `folder`, checked against the names its program writes;
// nothing when there is none. `shown` is the journal's name in messages.
std::optional<CommitPlan> read_journal(const std::string& folder,
                                       const std::vector<std::string>& names,
                                       const std::string& shown) {
  const auto damaged = [&](const std::string& why) {
    return InputError(shown + ": cannot complete the interrupted commit of the outputs: " + why);
  };
  // Never through a link, and never a FIFO, which would block while the
  // caller waits with its signals held.
  std::string reason;
  const std::optional<std::string> text =
      try_read_regular_file(in_folder(folder, kCommitJournal), kMaxSmallFileBytes, &reason, false);
  if (!text && errno == ENOENT) return std::nullopt;
  if (!text) throw damaged(reason);

  CommitPlan plan;
  try {
    const nlohmann::json journal = nlohmann::json::parse(*text);
    for (const auto& r : journal.at("renames")) {
      plan.renames.emplace_back(r.at("from").get<std::string>(), r.at("to").get<std::string>());
    }
    for (const auto& name : journal.at("remove")) plan.removals.push_back(name.get<std::string>());
  } catch (const nlohmann::json::exception&) {
    throw damaged("the journal is damaged");
  }
  for (const auto& [from, to] : plan.renames) {
    if (!plain_name(to) || !temporary_of(from, to)) {
      throw damaged("the journal names '" + from + "' -> '" + to +
                    "', not a temporary of the folder");
    }
    if (!one_of(names, to)) {
      throw damaged("the journal names '" + to + "', which this program does not write" +
                    kRunAgain);
    }
    if (!regular_or_absent(in_folder(folder, from))) {
      throw damaged("the journal names '" + from + "', which is not a regular file");
    }
  }
  for (const auto& name : plan.removals) {
    if (!plain_name(name)) throw damaged("the journal names '" + name + "' outside the folder");
    if (!one_of(names, name)) {
      throw damaged("the journal names '" + name + "', which this program does not write" +
                    kRunAgain);
    }
    if (!regular_or_absent(in_folder(folder, name))) {
      throw damaged("the journal names '" + name + "', which is not a regular file");
    }
  }
  return plan;
}

// The commit after its journal is on disk; done again from the start it
// completes what an interrupted run left, as a rename whose temporary is
// gone has already been made.
void roll_forward(const std::string& folder, const CommitPlan& plan, CommitSteps& steps) {
  for (const auto& [from, to] : plan.renames) {
    const std::string source = in_folder(folder, from);
    if (exists(source) && std::rename(source.c_str(), in_folder(folder, to).c_str()) != 0) {
      throw OutputError(shown_in(folder, to) + ": cannot move into place: " + std::strerror(errno));
    }
    steps.next();
  }
  for (const auto& name : plan.removals) {
    if (::unlink(in_folder(folder, name).c_str()) != 0 && errno != ENOENT) {
      throw OutputError(shown_in(folder, name) + ": cannot remove: " + std::strerror(errno));
    }
    steps.next();
  }
  sync_folder(folder);
  steps.next();
  const std::string journal = in_folder(folder, kCommitJournal);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    throw OutputError(shown_in(folder, kCommitJournal) +
                      ": cannot remove: " + std::strerror(errno));
  }
  steps.next();
  sync_folder(folder);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // The name itself, not what a link there points to: the rename replaces
  // a link, and fails only on a directory.
  struct stat st;
  const bool replaces = ::lstat(path_.c_str(), &st) == 0;
  if (replaces && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return;
  }
  temp_path_ = create_temporary(path_, &file_);
  if (file_ == nullptr) return;
  register_temporary(temp_path_);
  // A regular file that is replaced keeps its permissions, as if rewritten.
  if (replaces && S_ISREG(st.st_mode) && ::fchmod(fileno(file_), st.st_mode & 0777) != 0) {
    const int saved = errno;
    std::fclose(std::exchange(file_, nullptr));
    drop_temporary();
    errno = saved;
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  drop_temporary();
}

void OutputFile::drop_temporary() {
  if (temp_path_.empty()) return;
  std::remove(temp_path_.c_str());
  unregister_temporary(temp_path_);
  temp_path_.clear();
}

void OutputFile::print(const char* format, ...) {
  if (file_ == nullptr) throw std::logic_error("write to an output file that is not open");
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0) fail("write");
}

void OutputFile::close() {
  if (file_ == nullptr) throw std::logic_error("close of an output file that is not open");
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) fail("write");
  // On disk before it gets its final name, so a crash cannot leave a
  // complete-looking name over incomplete contents.
  if (::fsync(fileno(file_)) != 0 && !nothing_to_sync(errno)) fail("write");
  if (std::fclose(std::exchange(file_, nullptr)) != 0) {
    const int saved = errno;
    drop_temporary();
    throw OutputError(path_ + ": cannot close: " + std::strerror(saved));
  }
}

void OutputFile::commit() {
  close();
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int saved = errno;
    drop_temporary();
    throw OutputError(path_ + ": cannot move into place: " + std::strerror(saved));
  }
  unregister_temporary(temp_path_);
  temp_path_.clear();
  // Makes the new name durable; the complete file is in place already, so a
  // folder that cannot be synced is no reason to report a failure.
  const std::size_t slash = path_.rfind('/');
  try {
    sync_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash));
  } catch (const OutputError&) {
  }
}

void OutputFile::hand_over() {
  unregister_temporary(temp_path_);
  temp_path_.clear();
}

void OutputFile::fail(const char* action) {
  const int saved = errno;
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  drop_temporary();
  throw OutputError(path_ + ": cannot " + action + ": " + std::strerror(saved));
}

OutputSet::OutputSet(std::string folder, std::vector<std::string> names)
    : folder_(std::move(folder)), names_(std::move(names)) {}

// The files' own destructors remove their temporaries; the journal's
// hand-over has already cleared those that must stay.
OutputSet::~OutputSet() = default;

std::string OutputSet::shown(const std::string& name) const {
  return shown_in(folder_, name);
}

OutputFile& OutputSet::create(const std::string& name) {
  if (committed_) throw std::logic_error("a file added to an output set after its commit");
  // The journal would name it, and the next run would refuse the journal.
  if (!one_of(names_, name))
    throw std::logic_error("a file not of the output set's names: " + name);
  for (const Entry& e : files_) {
    if (e.name == name) throw std::logic_error("a file staged twice in an output set: " + name);
  }
  auto file = std::make_unique<OutputFile>(shown(name));
  if (!file->is_open()) {
    const int reason = errno;
    OutputError error("cannot create " + shown(name) + ": " + std::strerror(reason));
    errno = reason;
    throw error;
  }
  files_.push_back({name, std::move(file)});
  return *files_.back().file;
}

void OutputSet::remove_on_commit(const std::string& name) {
  removals_.push_back(name);
}

void OutputSet::commit(const std::string& record_name,
                       const std::function<std::string(const std::vector<StagedFile>&)>& record) {
  if (committed_) throw std::logic_error("an output set committed twice");
  // A journal left by an earlier commit is never replaced: it is completed
  // first, or its temporaries would be lost.
  complete_interrupted_commit(folder_, names_);
  const SignalHold hold;
  CommitSteps steps;
  std::vector<StagedFile> staged;
  for (Entry& e : files_) {
    if (e.file->is_open()) e.file->close();
    const FileDigest digest = digest_file(e.file->temp_path());
    staged.push_back({e.name, digest.size, digest.sha256});
    steps.next();
  }
  if (!record_name.empty()) {
    OutputFile& run_record = create(record_name);
    run_record.print("%s", record(staged).c_str());
    run_record.close();
    steps.next();
  }

  CommitPlan plan;
  const std::string prefix = folder_ == "." ? "" : folder_ + "/";
  for (const Entry& e : files_) {
    plan.renames.emplace_back(e.file->temp_path().substr(prefix.size()), e.name);
  }
  for (const std::string& name : removals_) {
    bool replaced = false;
    for (const Entry& e : files_) replaced = replaced || e.name == name;
    if (!replaced && plain_name(name) && one_of(names_, name) &&
        regular_or_absent(in_folder(folder_, name))) {
      plan.removals.push_back(name);
    }
  }
  OutputFile journal(shown(kCommitJournal));
  if (!journal.is_open()) {
    throw OutputError("cannot create " + shown(kCommitJournal) + ": " + std::strerror(errno));
  }
  journal.print("%s", journal_text(plan).c_str());
  journal.close();
  steps.next();
  if (std::rename(journal.temp_path().c_str(), journal.path().c_str()) != 0) {
    throw OutputError(shown(kCommitJournal) + ": cannot move into place: " + std::strerror(errno));
  }
  // From here on the journal decides: the temporaries are its to rename.
  journal.hand_over();
  for (Entry& e : files_) e.file->hand_over();
  committed_ = true;
  steps.next();
  try {
    sync_folder(folder_);
    roll_forward(folder_, plan, steps);
  } catch (const OutputError& e) {
    throw OutputError(std::string(e.what()) + "; the outputs wait under temporary names, and " +
                      shown(kCommitJournal) +
                      " lets the next run in the folder complete the commit");
  }
}

void complete_interrupted_commit(const std::string& folder, const std::vector<std::string>& names) {
  const std::optional<CommitPlan> plan =
      read_journal(folder, names, shown_in(folder, kCommitJournal));
  if (!plan) return;
  const SignalHold hold;
  CommitSteps steps;
  roll_forward(folder, *plan, steps);
}

FolderLock::FolderLock(const std::string& folder) {
  const std::string path = folder.empty() ? std::string(".") : folder;
  // The folder itself is locked, so that no lock file is left among the
  // outputs.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw OutputError("cannot lock the folder " + path + ": " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(fd_);
    fd_ = -1;
    if (reason == EWOULDBLOCK) {
      throw OutputError(path +
                        " is in use by another run (it holds the folder's lock); wait for that "
                        "run to end, or choose another folder");
    }
    throw OutputError("cannot lock the folder " + path + ": " + std::strerror(reason));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace epifit

// Helpers for end-to-end tests: run a real program binary in a scratch
// directory with piped answers and capture what it prints.
#ifndef EPIFIT_TESTS_SUPPORT_PROGRAM_RUN_H_
#define EPIFIT_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <string>
#include <vector>

namespace epifit::testing {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal number if killed
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `exe` with `args` in `workdir`, feeding `input` on standard input.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& input, const std::string& workdir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// A run record with its wall time, the one part that differs between two
// runs of the same settings, replaced by "...".
std::string record_without_wall_time(const std::string& record);
// Splits text into lines (without their line breaks).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace epifit::testing

#endif  // EPIFIT_TESTS_SUPPORT_PROGRAM_RUN_H_

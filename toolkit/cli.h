// Command-line options of the programs. One table of options both parses the
// command line and prints the usage, so the two cannot disagree.
#ifndef EPIFIT_TOOLKIT_CLI_H_
#define EPIFIT_TOOLKIT_CLI_H_

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace epifit {

// A malformed command line: reported with the usage line and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;        // long name without the dashes, e.g. "seed"
  std::string value_name;  // e.g. "N"; empty for a flag that takes no value
  std::string help;        // one line
};

struct ProgramInfo {
  std::string name;                 // e.g. "epidemic_fit"
  std::string synopsis;             // after the name in the usage line, e.g. "[--seed N]"
  std::string description;          // a few lines printed by --help
  std::vector<OptionSpec> options;  // --help and --version are added to these
};

struct ParsedOptions {
  std::map<std::string, std::string> values;  // flags map to ""
  std::vector<std::string> positional;

  bool has(const std::string& name) const { return values.count(name) != 0; }
};

// The usage text that --help prints.
std::string usage_text(const ProgramInfo& info);

// Parses the options, handles --help and --version, runs `body` and maps its
// outcome to the exit status: the status `body` returns; 1 after bad input or
// an output failure (one line "<program>: <message>" on standard error); 2
// after an unknown or malformed option (with the usage line); 70 after an
// internal error.
int run_program_main(int argc, char** argv, const ProgramInfo& info,
                     const std::function<int(const ParsedOptions&)>& body);

// Parses a positive 32-bit integer option value; throws UsageError otherwise.
int parse_positive_int_option(const std::string& name, const std::string& value);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_CLI_H_

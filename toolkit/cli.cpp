#include "toolkit/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "toolkit/textio.h"

#ifndef EPIFIT_VERSION
#define EPIFIT_VERSION "unknown"
#endif

namespace epifit {

namespace {

const std::vector<OptionSpec>& builtin_options() {
  static const std::vector<OptionSpec> builtins = {
      {"help", "", "Print this help and exit."},
      {"version", "", "Print the version and exit."},
  };
  return builtins;
}

std::string usage_line(const ProgramInfo& info) {
  std::string line = "usage: " + info.name;
  if (!info.synopsis.empty()) line += " " + info.synopsis;
  return line;
}

const OptionSpec* find_option(const ProgramInfo& info, const std::string& name) {
  for (const auto& o : info.options)
    if (o.name == name) return &o;
  for (const auto& o : builtin_options())
    if (o.name == name) return &o;
  return nullptr;
}

ParsedOptions parse(int argc, char** argv, const ProgramInfo& info) {
  ParsedOptions parsed;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_ended || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && arg.size() > 1 && arg[0] == '-' && arg != "-")
        throw UsageError("unknown option '" + arg + "'");
      parsed.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool has_inline_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_inline_value = true;
    }
    const OptionSpec* spec = find_option(info, name);
    if (spec == nullptr) throw UsageError("unknown option '--" + name + "'");
    if (spec->value_name.empty()) {
      if (has_inline_value) throw UsageError("option '--" + name + "' takes no value");
    } else if (!has_inline_value) {
      if (i + 1 >= argc) throw UsageError("option '--" + name + "' needs a value");
      value = argv[++i];
    }
    parsed.values[name] = value;
  }
  return parsed;
}

}  // namespace

std::string usage_text(const ProgramInfo& info) {
  std::ostringstream out;
  out << usage_line(info) << "\n";
  if (!info.description.empty()) out << "\n" << info.description << "\n";
  out << "\noptions:\n";
  std::vector<OptionSpec> all = info.options;
  all.insert(all.end(), builtin_options().begin(), builtin_options().end());
  std::size_t width = 0;
  for (const auto& o : all) {
    std::size_t w = o.name.size() + 2 + (o.value_name.empty() ? 0 : o.value_name.size() + 1);
    if (w > width) width = w;
  }
  for (const auto& o : all) {
    std::string left = "--" + o.name + (o.value_name.empty() ? "" : " " + o.value_name);
    out << "  " << left << std::string(width - left.size() + 3, ' ') << o.help << "\n";
  }
  return out.str();
}

int parse_positive_int_option(const std::string& name, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno == ERANGE || v < 1 ||
      v > std::numeric_limits<int>::max())
    throw UsageError("option '--" + name + "' needs a positive whole number, got '" + value + "'");
  return static_cast<int>(v);
}

int run_program_main(int argc, char** argv, const ProgramInfo& info,
                     const std::function<int(const ParsedOptions&)>& body) {
  int status = 0;
  try {
    ParsedOptions options = parse(argc, argv, info);
    if (options.has("help")) {
      std::fputs(usage_text(info).c_str(), stdout);
    } else if (options.has("version")) {
      std::printf("%s (epifit) %s\n", info.name.c_str(), EPIFIT_VERSION);
    } else {
      status = body(options);
    }
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n%s\nTry '%s --help' for more information.\n", info.name.c_str(),
                 e.what(), usage_line(info).c_str(), info.name.c_str());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", info.name.c_str());
    return 1;
  } catch (const std::logic_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: internal error: %s\n", info.name.c_str(), e.what());
    return 70;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", info.name.c_str(), e.what());
    return 1;
  }
  // Output that could not be delivered is a failure, not a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: write failed: %s\n", info.name.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace epifit

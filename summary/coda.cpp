#include "summary/coda.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "toolkit/textio.h"

namespace epifit::summary {

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw InputError(path + ": cannot open: " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  bool failed = std::ferror(f) != 0;
  int saved = errno;
  std::fclose(f);
  if (failed) throw InputError(path + ": cannot read: " + std::strerror(saved));
  return text;
}

// The lines of a text without their line breaks; a final line without a
// break still counts, and a carriage return before a break is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> tokens_of(const std::string& line) {
  std::vector<std::string> tokens;
  const char* blanks = " \t\r\v\f";
  std::size_t pos = line.find_first_not_of(blanks);
  while (pos != std::string::npos) {
    std::size_t end = line.find_first_of(blanks, pos);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(pos, end - pos));
    pos = line.find_first_not_of(blanks, end);
  }
  return tokens;
}

bool parse_long(const std::string& token, long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtol(token.c_str(), &end, 10);
  return !token.empty() && *end == '\0' && errno != ERANGE;
}

bool parse_double(const std::string& token, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  return !token.empty() && *end == '\0';
}

// A line as quoted in a message, cut short when it is long.
std::string shown(const std::string& line) {
  constexpr std::size_t kLimit = 60;
  return "'" + (line.size() > kLimit ? line.substr(0, kLimit) + "..." : line) + "'";
}

std::string where(const std::string& source, std::size_t line) {
  return source + " line " + std::to_string(line);
}

// The pairs the samplers write; a stray output file of these names means a
// lost index rather than an unrelated file.
bool is_sampler_pair_name(const std::string& name) {
  if (name == "sample") return true;
  const std::string prefix = "sample_";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int order_class(const std::string& name) {
  if (name == "sample") return 0;
  if (name == "sample_2") return 1;
  if (name == "sample_3") return 2;
  return 3;
}

std::string stem_of(const std::string& path, const std::string& extension) {
  std::string base = fs::path(path).filename().string();
  if (base.size() > extension.size() &&
      base.compare(base.size() - extension.size(), extension.size(), extension) == 0)
    return base.substr(0, base.size() - extension.size());
  return base;
}

}  // namespace

std::vector<CodaIndexEntry> parse_coda_index(const std::string& text, const std::string& source) {
  std::vector<CodaIndexEntry> entries;
  std::vector<std::string> lines = lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> tokens = tokens_of(lines[k]);
    if (tokens.empty()) continue;
    CodaIndexEntry e;
    e.index_line = static_cast<long>(k + 1);
    if (tokens.size() != 3 || !parse_long(tokens[1], e.first) || !parse_long(tokens[2], e.last))
      throw InputError(where(source, k + 1) +
                       ": expected a name, a first line and a last line, found " + shown(lines[k]));
    e.name = tokens[0];
    if (e.first < 1)
      throw InputError(where(source, k + 1) + ": " + e.name + " starts at line " +
                       std::to_string(e.first) + ", outside the output file (lines count from 1)");
    if (e.last < e.first - 1)
      throw InputError(where(source, k + 1) + ": " + e.name + " has lines " +
                       std::to_string(e.first) + " to " + std::to_string(e.last) +
                       ", which is not a range");
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<double> parse_coda_output(const std::string& text, const std::string& source) {
  std::vector<std::string> lines = lines_of(text);
  // Blank lines at the very end are harmless; anywhere else they would shift
  // every later line number.
  while (!lines.empty() && tokens_of(lines.back()).empty()) lines.pop_back();
  std::vector<double> values;
  values.reserve(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> tokens = tokens_of(lines[k]);
    long number = 0;
    double value = 0;
    if (tokens.size() != 2 || !parse_long(tokens[0], number) || !parse_double(tokens[1], value))
      throw InputError(where(source, k + 1) + ": expected a running number and a value, found " +
                       shown(lines[k]));
    if (!std::isfinite(value))
      throw InputError(where(source, k + 1) + ": the value " + shown(tokens[1]) +
                       " is not a finite number");
    values.push_back(value);
  }
  return values;
}

CodaPair read_coda_pair(const std::string& index_path, const std::string& output_path) {
  std::vector<CodaIndexEntry> entries = parse_coda_index(read_text(index_path), index_path);
  if (entries.empty()) throw InputError(index_path + ": lists no quantities");
  std::vector<double> values = parse_coda_output(read_text(output_path), output_path);
  CodaPair pair;
  pair.name = stem_of(index_path, ".ind");
  pair.index_path = index_path;
  for (const CodaIndexEntry& e : entries) {
    if (e.last > static_cast<long>(values.size()))
      throw InputError(output_path + ": has " + std::to_string(values.size()) + " lines, but " +
                       where(index_path, static_cast<std::size_t>(e.index_line)) + " puts " +
                       e.name + " on lines " + std::to_string(e.first) + " to " +
                       std::to_string(e.last) +
                       "; the output file is truncated or belongs to another index");
    pair.quantities.push_back(
        {e.name, std::vector<double>(values.begin() + (e.first - 1), values.begin() + e.last)});
  }
  return pair;
}

std::vector<std::string> coda_pair_names(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw InputError(folder + ": cannot list the folder: " + ec.message());
  std::set<std::string> indexes, outputs;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec)) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ind") == 0)
      indexes.insert(name.substr(0, name.size() - 4));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".out") == 0)
      outputs.insert(name.substr(0, name.size() - 4));
  }
  for (const std::string& name : outputs)
    if (indexes.count(name) == 0 && is_sampler_pair_name(name))
      throw InputError((fs::path(folder) / (name + ".ind")).string() +
                       ": cannot open: the index of " + name + ".out is missing");
  std::vector<std::string> names(indexes.begin(), indexes.end());
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return order_class(a) < order_class(b);
  });
  return names;
}

std::vector<CodaPair> read_coda_folder(const std::string& folder) {
  std::vector<std::string> names = coda_pair_names(folder);
  if (names.empty()) throw InputError(folder + ": holds no CODA index file (X.ind with its X.out)");
  std::vector<CodaPair> pairs;
  for (const std::string& name : names) {
    fs::path base = fs::path(folder) / name;
    pairs.push_back(read_coda_pair(base.string() + ".ind", base.string() + ".out"));
  }
  return pairs;
}

}  // namespace epifit::summary

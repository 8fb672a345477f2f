#include "summary/draws_csv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "toolkit/textio.h"

namespace epifit::summary {

namespace {

const char kChain[] = ".chain";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string where(const std::string& path, std::size_t line) {
  return path + " line " + std::to_string(line);
}

// A field as quoted in a message, cut short when it is long.
std::string shown(const std::string& field) {
  constexpr std::size_t kLimit = 40;
  return "'" + (field.size() > kLimit ? field.substr(0, kLimit) + "..." : field) + "'";
}

// The fields of one line. A quoted field runs to its closing quote, "" within
// it standing for one quote; blanks around a field are not part of it.
std::vector<std::string> fields_of(const std::string& line, const std::string& place) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    std::string field;
    if (pos < line.size() && line[pos] == '"') {
      for (++pos;; ++pos) {
        if (pos >= line.size()) throw InputError(place + ": a quoted field has no closing quote");
        if (line[pos] == '"') {
          if (pos + 1 < line.size() && line[pos + 1] == '"') {
            field += '"';
            ++pos;
          } else {
            ++pos;
            break;
          }
        } else {
          field += line[pos];
        }
      }
      while (pos < line.size() && is_blank(line[pos])) ++pos;
      if (pos < line.size() && line[pos] != ',')
        throw InputError(place + ": text after the closing quote of field " +
                         std::to_string(fields.size() + 1));
    } else {
      std::size_t end = line.find(',', pos);
      if (end == std::string::npos) end = line.size();
      std::size_t last = end;
      while (last > pos && is_blank(line[last - 1])) --last;
      field = line.substr(pos, last - pos);
      pos = end;
    }
    fields.push_back(std::move(field));
    if (pos >= line.size()) return fields;
    ++pos;  // the comma
  }
}

std::optional<double> finite_number(const std::string& field) {
  if (field.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<DrawsChain> parse_draws_csv(const std::string& text, const std::string& path) {
  // The lines with their numbers; blank ones are left out.
  std::vector<std::pair<std::size_t, std::string>> lines;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    if (line.find_first_not_of(" \t") != std::string::npos) lines.emplace_back(number, line);
    start = end + 1;
  }
  if (lines.empty()) throw InputError(path + ": is empty; expected a header row and draws");

  const std::string header_place = where(path, lines.front().first);
  const std::vector<std::string> names = fields_of(lines.front().second, header_place);
  std::set<std::string> seen;
  std::optional<std::size_t> chain_column;
  std::vector<std::size_t> quantity_columns;
  for (std::size_t c = 0; c < names.size(); ++c) {
    const std::string& name = names[c];
    if (name.empty())
      throw InputError(header_place + ": column " + std::to_string(c + 1) + " has no name");
    if (!seen.insert(name).second)
      throw InputError(header_place + ": the column name " + name +
                       " stands twice; every column needs a name of its own");
    if (name == kChain)
      chain_column = c;
    else if (name != ".iteration" && name != ".draw")
      quantity_columns.push_back(c);
  }
  if (quantity_columns.empty())
    throw InputError(header_place +
                     ": no quantity columns; the header names only .chain, .iteration and .draw");

  std::vector<DrawsChain> chains;
  std::map<long, std::size_t> chain_of_value;  // .chain value -> index in `chains`
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string place = where(path, lines[k].first);
    const std::vector<std::string> fields = fields_of(lines[k].second, place);
    if (fields.size() != names.size())
      throw InputError(place + ": expected " + std::to_string(names.size()) +
                       " fields as in the header, found " + std::to_string(fields.size()));
    std::vector<double> values(fields.size());
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const std::optional<double> value = finite_number(fields[c]);
      if (!value)
        throw InputError(place + ": the " + names[c] + " field " + shown(fields[c]) +
                         " is not a finite number");
      values[c] = *value;
    }
    long chain = 1;
    if (chain_column) {
      const double v = values[*chain_column];
      // Within the range of long and whole, so the conversion is exact.
      if (!(std::fabs(v) < 1e15) || v != std::floor(v))
        throw InputError(place + ": the .chain field " + shown(fields[*chain_column]) +
                         " is not a whole number");
      chain = static_cast<long>(v);
    }
    auto found = chain_of_value.find(chain);
    if (found == chain_of_value.end()) {
      found = chain_of_value.emplace(chain, chains.size()).first;
      DrawsChain fresh;
      fresh.chain = chain;
      for (std::size_t c : quantity_columns) fresh.quantities.push_back({names[c], {}});
      chains.push_back(std::move(fresh));
    }
    DrawsChain& target = chains[found->second];
    for (std::size_t q = 0; q < quantity_columns.size(); ++q)
      target.quantities[q].draws.push_back(values[quantity_columns[q]]);
  }
  if (chains.empty())
    throw InputError(header_place + ": a header without draws; nothing to summarise");
  return chains;
}

}  // namespace epifit::summary

#include "importer/line_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "importer/csv.h"
#include "importer/dates.h"
#include "importer/problems.h"
#include "importer/start.h"
#include "toolkit/cli.h"

namespace epifit {

namespace {

// A time as written: a calendar date or a day number.
struct Written {
  std::string text;
  bool is_date = false;
  long date = 0;   // its day number (parse_date)
  double day = 0;  // the day number written
};

std::optional<Written> parse_time(const std::string& text, std::string* why) {
  Written w;
  w.text = text;
  if (looks_like_date(text)) {
    std::string reason;
    const std::optional<long> date = parse_date(text, &reason);
    if (!date) {
      *why = "is not a date: " + reason;
      return std::nullopt;
    }
    w.is_date = true;
    w.date = *date;
    return w;
  }
  const char* first = text.data();
  const char* last = first + text.size();
  const std::from_chars_result end = std::from_chars(first, last, w.day);
  if (text.empty() || end.ec != std::errc() || end.ptr != last || !std::isfinite(w.day)) {
    *why = "is neither a date (YYYY-MM-DD) nor a day number";
    return std::nullopt;
  }
  return w;
}

std::string number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// Turns written times into days and describes days in messages.
class TimeAxis {
 public:
  explicit TimeAxis(std::optional<long> origin) : origin_(origin) {}

  double day(const Written& w) const {
    return w.is_date ? static_cast<double>(w.date - *origin_) : w.day;
  }

  // "day 12", or "day 12 (1967-06-03)" when day 0 is a date.
  std::string text(double day) const {
    std::string t = "day " + number(day);
    if (origin_ && day == std::floor(day) && std::fabs(day) < 1e7) {
      t += " (" + format_date(*origin_ + static_cast<long>(day)) + ")";
    }
    return t;
  }

 private:
  std::optional<long> origin_;
};

// The optional columns of the cases table, after the identifier and the
// removal, found by their names.
struct CaseColumns {
  std::size_t count = 2;
  std::optional<std::size_t> onset, after, before, known;
  std::string names = "identifier, removal date or day";
};

struct CaseRow {
  std::string id;
  long line = 0;
  std::optional<Written> removal;
  std::optional<Written> onset, after, before;  // symptom onset, window bounds
  bool known = false;                           // known_infected yes
};

struct TestRow {
  std::size_t person = 0;
  long line = 0;
  Written time;
  bool positive = false;
};

bool same_word(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Checks the header: the number of columns, and that it is not a data row
// (a table whose first row holds data would lose that row).
void check_header(const CsvTable& table, const std::string& file, std::size_t columns,
                  const char* names, std::vector<RowProblem>& problems) {
  if (!table.has_header) {
    problems.push_back({file, 0,
                        std::string("is empty; it needs a header row (") + names +
                            ") and a row per " + (columns == 2 ? "listed person" : "test")});
    return;
  }
  const CsvRow& h = table.header;
  if (h.fields.size() != columns) {
    problems.push_back({file, h.line,
                        "the header names " + std::to_string(h.fields.size()) +
                            " column(s); it needs " + std::to_string(columns) + " (" + names +
                            ")"});
    return;
  }
  std::string why;
  if (parse_time(h.fields[1], &why)) {
    problems.push_back({file, h.line,
                        std::string("the first row must be a header naming the "
                                    "columns (") +
                            names + "), but it holds data"});
  }
}

// The header of the cases table: the identifier and the removal, then any
// of the optional columns, each once.
CaseColumns check_cases_header(const CsvTable& table, const std::string& file,
                               std::vector<RowProblem>& problems) {
  CaseColumns columns;
  if (!table.has_header || table.header.fields.size() <= 2) {
    check_header(table, file, 2, columns.names.c_str(), problems);
    return columns;
  }
  const CsvRow& h = table.header;
  check_header(CsvTable{true, CsvRow{h.line, {h.fields[0], h.fields[1]}}, {}}, file, 2,
               columns.names.c_str(), problems);
  const struct {
    const char* name;
    std::optional<std::size_t> CaseColumns::*at;
  } optional[] = {{"symptom_onset", &CaseColumns::onset},
                  {"infected_after", &CaseColumns::after},
                  {"infected_before", &CaseColumns::before},
                  {"known_infected", &CaseColumns::known}};
  for (std::size_t c = 2; c < h.fields.size(); ++c) {
    bool found = false;
    for (const auto& o : optional) {
      if (!same_word(h.fields[c], o.name)) continue;
      found = true;
      if (columns.*o.at) {
        problems.push_back({file, h.line, std::string("the header names ") + o.name + " twice"});
      }
      columns.*o.at = c;
      columns.names += std::string(", ") + o.name;
    }
    if (!found) {
      problems.push_back({file, h.line,
                          "column " + std::to_string(c + 1) + " is named " + quoted(h.fields[c]) +
                              "; the columns after the identifier and the removal may be "
                              "symptom_onset, infected_after, infected_before and known_infected"});
    }
  }
  columns.count = h.fields.size();
  return columns;
}

// The optional fields of a case row into `c`; problems of the row are added.
void read_case_fields(const CsvRow& row, const CaseColumns& columns, const std::string& file,
                      CaseRow& c, std::vector<RowProblem>& problems) {
  const auto time = [&](const std::optional<std::size_t>& column, const char* name,
                        std::optional<Written>& into) {
    if (!column || row.fields[*column].empty()) return;
    std::string why;
    into = parse_time(row.fields[*column], &why);
    if (!into) {
      problems.push_back(
          {file, row.line, std::string(name) + " " + quoted(row.fields[*column]) + " " + why});
    }
  };
  time(columns.onset, "symptom_onset", c.onset);
  time(columns.after, "infected_after", c.after);
  time(columns.before, "infected_before", c.before);
  if (columns.known) {
    const std::string& word = row.fields[*columns.known];
    if (same_word(word, "yes") || same_word(word, "true") || word == "1") {
      c.known = true;
    } else if (!(word.empty() || same_word(word, "no") || same_word(word, "false") ||
                 word == "0")) {
      problems.push_back(
          {file, row.line,
           "known_infected " + quoted(word) + " is none of yes, no, true, false, 1, 0 or empty"});
    }
  }
}

// What the line list knows of a person's infection: known infected (not
// removed, with a symptom onset by T or known_infected yes) and its
// infection window, from infected_after, infected_before and the onset.
void read_knowledge(const CaseRow& c, const TimeAxis& axis, const ImportSettings& settings,
                    double T, ListedPerson& p, StartPerson& sp, const std::string& file,
                    std::vector<RowProblem>& problems) {
  const auto narrow = [&](bool upper, double bound, const std::string& why) {
    double& at = upper ? sp.window_hi : sp.window_lo;
    if (upper ? bound < at : bound > at) {
      at = bound;
      (upper ? sp.window_hi_why : sp.window_lo_why) = why;
    }
  };
  if (c.after) {
    const double d = axis.day(*c.after);
    narrow(false, d, "its infected_after, " + axis.text(d));
  }
  if (c.before) {
    const double d = axis.day(*c.before);
    narrow(true, d, "its infected_before, " + axis.text(d));
  }
  if (c.onset) {
    const double onset = axis.day(*c.onset);
    const std::string on = "its symptom onset on " + axis.text(onset);
    if (onset > T) {
      problems.push_back({file, c.line,
                          "symptom_onset " + quoted(c.onset->text) + " (" + axis.text(onset) +
                              ") is after the end T, " + axis.text(T) +
                              " (--end); leave it empty, as it was not known by T"});
    }
    if (settings.incubation) {
      const auto [shortest, longest] = *settings.incubation;
      narrow(false, onset - longest,
             on + " less the longest incubation, " + number(longest) + " days (--incubation)");
      narrow(true, onset - shortest,
             on + " less the shortest incubation, " + number(shortest) + " days (--incubation)");
    } else {
      narrow(true, onset, on);
    }
  }
  sp.known_infected = !p.removed && (c.known || c.onset);
  p.known_infected = sp.known_infected;
  p.window_lo = sp.window_lo;
  p.window_hi = sp.window_hi;
  // The samplers' window must leave time for the infection: one that meets
  // -lead and the removal or T in a single time, or not at all, is refused
  // here with what sets its ends; the tests may narrow it further
  // (infection_window).
  const double end = p.removed ? p.r : T;
  const bool lo_set = sp.window_lo > -settings.lead, hi_set = sp.window_hi < end;
  const double lo = lo_set ? sp.window_lo : -settings.lead;
  const double hi = hi_set ? sp.window_hi : end;
  if ((lo_set || hi_set) && !(lo < hi)) {
    problems.push_back({file, c.line,
                        quoted(p.id) + "'s infection window leaves no time for its infection: " +
                            "from " + axis.text(lo) + " (" + (lo_set ? sp.window_lo_why : "-lead") +
                            ") to " + axis.text(hi) + " (" +
                            (hi_set      ? sp.window_hi_why
                             : p.removed ? "its removal"
                                         : "the end T") +
                            ")"});
  }
}

// The problems of the cases table first, then those of the tests, each by
// line; the whole file's before its rows.
std::vector<RowProblem> in_file_order(std::vector<RowProblem> problems,
                                      const std::string& cases_file) {
  std::stable_sort(problems.begin(), problems.end(), [&](const RowProblem& a, const RowProblem& b) {
    const bool a_cases = a.file == cases_file, b_cases = b.file == cases_file;
    if (a_cases != b_cases) return a_cases;
    return a.line < b.line;
  });
  return problems;
}

void check_settings(const ImportSettings& settings) {
  const bool have_tests = !settings.tests_path.empty();
  if (have_tests && (!settings.sensitivity || !settings.specificity)) {
    throw UsageError("--tests needs --sensitivity and --specificity");
  }
  if (settings.incubation && !(settings.incubation->first >= 0 &&
                               settings.incubation->first < settings.incubation->second)) {
    throw UsageError("--incubation needs the shortest days (at least 0) before the longest, got " +
                     number(settings.incubation->first) + " and " +
                     number(settings.incubation->second));
  }
}

// The people of the cases table, and where each identifier is in it.
struct ListedCases {
  std::vector<CaseRow> people;
  std::map<std::string, std::size_t> index;  // identifier -> position in people
};

ListedCases read_cases(const std::string& cases_file, std::vector<RowProblem>& problems) {
  ListedCases listed;
  std::vector<CaseRow>& people = listed.people;
  std::map<std::string, std::size_t>& index = listed.index;
  const CsvTable cases = read_csv(cases_file, problems);
  const CaseColumns columns = check_cases_header(cases, cases_file, problems);
  for (const CsvRow& row : cases.rows) {
    if (row.fields.size() != columns.count) {
      problems.push_back({cases_file, row.line,
                          "expected " + std::to_string(columns.count) + " fields (" +
                              columns.names + "), found " + std::to_string(row.fields.size())});
      continue;
    }
    const std::string& id = row.fields[0];
    if (id.empty()) {
      problems.push_back({cases_file, row.line, "the identifier is empty"});
      continue;
    }
    if (auto seen = index.find(id); seen != index.end()) {
      problems.push_back({cases_file, row.line,
                          "identifier " + quoted(id) + " is listed again (first on line " +
                              std::to_string(people[seen->second].line) + ")"});
      continue;
    }
    CaseRow c;
    c.id = id;
    c.line = row.line;
    if (!row.fields[1].empty()) {
      std::string why;
      c.removal = parse_time(row.fields[1], &why);
      if (!c.removal) {
        problems.push_back({cases_file, row.line, "removal " + quoted(row.fields[1]) + " " + why});
      }
    }
    read_case_fields(row, columns, cases_file, c, problems);
    index[id] = people.size();
    people.push_back(c);
  }
  if (cases.has_header && cases.rows.empty()) {
    problems.push_back({cases_file, 0, "lists nobody: it has no row after the header"});
  }
  return listed;
}

std::vector<TestRow> read_tests(const std::string& tests_file, const std::string& cases_file,
                                const std::map<std::string, std::size_t>& index,
                                std::vector<RowProblem>& problems) {
  const bool have_tests = !tests_file.empty();
  std::vector<TestRow> tests;
  if (have_tests) {
    const CsvTable table = read_csv(tests_file, problems);
    check_header(table, tests_file, 3, "identifier, date or day, result", problems);
    for (const CsvRow& row : table.rows) {
      if (row.fields.size() != 3) {
        problems.push_back({tests_file, row.line,
                            "expected 3 fields (identifier, date or day, result), found " +
                                std::to_string(row.fields.size())});
        continue;
      }
      const std::string& id = row.fields[0];
      const auto who = index.find(id);
      bool ok = true;
      if (id.empty()) {
        problems.push_back({tests_file, row.line, "the identifier is empty"});
        ok = false;
      } else if (who == index.end()) {
        problems.push_back({tests_file, row.line,
                            "a test of " + quoted(id) + ", who is not listed in " + cases_file +
                                " (list every person tested there, with an empty removal if "
                                "not removed)"});
        ok = false;
      }
      TestRow t;
      t.line = row.line;
      std::string why;
      std::optional<Written> time = parse_time(row.fields[1], &why);
      if (!time) {
        problems.push_back(
            {tests_file, row.line, "test date " + quoted(row.fields[1]) + " " + why});
        ok = false;
      }
      const std::string& word = row.fields[2];
      if (same_word(word, "positive")) {
        t.positive = true;
      } else if (!same_word(word, "negative")) {
        problems.push_back(
            {tests_file, row.line, "result " + quoted(word) + " is neither positive nor negative"});
        ok = false;
      }
      if (!ok) continue;
      t.person = who->second;
      t.time = *time;
      tests.push_back(t);
    }
  }
  return tests;
}

// Day 0: the date given, or the earliest date of the tables.
std::optional<long> day_zero(const ImportSettings& settings, const std::vector<CaseRow>& people,
                             const std::vector<TestRow>& tests) {
  std::optional<long> origin;
  if (!settings.origin.empty()) {
    std::string why;
    origin = parse_date(settings.origin, &why);
    if (!origin) throw UsageError("--origin " + quoted(settings.origin) + ": " + why);
  } else {
    const auto consider = [&](const Written& w) {
      if (w.is_date && (!origin || w.date < *origin)) origin = w.date;
    };
    for (const CaseRow& c : people) {
      for (const std::optional<Written>* w : {&c.removal, &c.onset, &c.after, &c.before}) {
        if (*w) consider(**w);
      }
    }
    for (const TestRow& t : tests) consider(t.time);
  }
  return origin;
}

// The end of the observation, T, in days.
double end_of_observation(const ImportSettings& settings, const std::optional<long>& origin,
                          const TimeAxis& axis) {
  std::string why;
  const std::optional<Written> end = parse_time(settings.end, &why);
  if (!end) throw UsageError("--end " + quoted(settings.end) + " " + why);
  if (end->is_date && !origin) {
    throw UsageError("--end is a date, but no date in the tables fixes day 0: give --origin");
  }
  const double T = axis.day(*end);
  if (!(T > 0)) {
    throw UsageError(
        "--end " + quoted(settings.end) + " is " + axis.text(T) +
        "; the end of the observation T must be after day 0" +
        (origin && settings.origin.empty() ? ", the earliest date of the tables" : ""));
  }
  return T;
}

// Each person's times against the window from -lead to T.
std::vector<StartPerson> place_people(const std::vector<CaseRow>& people, const TimeAxis& axis,
                                      const ImportSettings& settings, double T,
                                      ImportedOutbreak& out, std::vector<RowProblem>& problems) {
  const std::string& cases_file = settings.cases_path;
  const double t_low = -settings.lead;
  std::vector<StartPerson> start_people(people.size());
  for (std::size_t k = 0; k < people.size(); ++k) {
    const CaseRow& c = people[k];
    ListedPerson p;
    p.id = c.id;
    p.line = c.line;
    if (c.removal) {
      p.removed = true;
      p.r = axis.day(*c.removal);
      const std::string removal =
          "removal " + quoted(c.removal->text) + " (" + axis.text(p.r) + ")";
      if (p.r > T) {
        problems.push_back(
            {cases_file, c.line, removal + " is after the end T, " + axis.text(T) + " (--end)"});
      } else if (!(p.r > t_low)) {
        problems.push_back({cases_file, c.line,
                            removal + " leaves no time for an infection after -lead, " +
                                axis.text(t_low) + "; give a larger --lead"});
      }
    }
    read_knowledge(c, axis, settings, T, p, start_people[k], cases_file, problems);
    out.known_infected += p.known_infected ? 1 : 0;
    const bool narrowed = p.window_lo > t_low || p.window_hi < (p.removed ? p.r : T);
    out.windows += narrowed ? 1 : 0;
    out.people.push_back(p);
  }
  return start_people;
}

// The tests against the people's times; returns the day of each test
// kept, by person, with its line.
std::map<std::pair<std::size_t, double>, long> place_tests(const std::vector<TestRow>& tests,
                                                           const TimeAxis& axis,
                                                           const ImportSettings& settings, double T,
                                                           const ImportedOutbreak& out,
                                                           std::vector<StartPerson>& start_people,
                                                           std::vector<RowProblem>& problems) {
  const std::string& cases_file = settings.cases_path;
  const std::string& tests_file = settings.tests_path;
  std::map<std::pair<std::size_t, double>, long> tested;  // (person, day) -> line
  for (const TestRow& t : tests) {
    const ListedPerson& p = out.people[t.person];
    const double d = axis.day(t.time);
    const std::string test =
        "the test of " + quoted(p.id) + " on " + quoted(t.time.text) + " (" + axis.text(d) + ")";
    if (d > T) {
      problems.push_back(
          {tests_file, t.line, test + " is after the end T, " + axis.text(T) + " (--end)"});
      continue;
    }
    if (p.removed && d > p.r) {
      problems.push_back({tests_file, t.line,
                          test + " is after its removal on " + axis.text(p.r) + " (" + cases_file +
                              " line " + std::to_string(p.line) +
                              "); a removed person's later tests cannot be used"});
      continue;
    }
    if (auto seen = tested.find({t.person, d}); seen != tested.end()) {
      problems.push_back({tests_file, t.line,
                          test + " is a second test that day (first on line " +
                              std::to_string(seen->second) + ")"});
      continue;
    }
    const double p_infected = t.positive ? *settings.sensitivity : 1.0 - *settings.sensitivity;
    const double p_not = t.positive ? 1.0 - *settings.specificity : *settings.specificity;
    if (p_infected == 0 && p_not == 0) {
      problems.push_back({tests_file, t.line,
                          test + " is " + (t.positive ? "positive" : "negative") +
                              ", a result that a sensitivity of " + number(*settings.sensitivity) +
                              " and a specificity of " + number(*settings.specificity) +
                              " rule out"});
      continue;
    }
    tested[{t.person, d}] = t.line;
    start_people[t.person].tests.push_back({d, t.positive});
  }
  return tested;
}

// The outbreak's settings, from the import's.
void fill_settings(const ImportSettings& settings,
                   const std::map<std::pair<std::size_t, double>, long>& tested,
                   ImportedOutbreak& out) {
  out.pop_size = settings.population;
  out.sensit = settings.sensitivity.value_or(1.0);
  out.specif = settings.specificity.value_or(1.0);
  out.beta_prior = settings.beta_prior;
  out.nu_prior = settings.nu_prior;
  out.lambda_prior = settings.lambda_prior;
  out.start_beta = settings.start_beta;
  out.start_nu = settings.start_nu;
  out.start_lambda = settings.start_lambda;
  out.test_rows = static_cast<int>(tested.size());
  for (const ListedPerson& p : out.people) out.nrem += p.removed ? 1 : 0;

  // The samplers' nu update needs the shape of nu's full conditional,
  // nrem + xi - 1 times log nu, to rise from nu = 0.
  if (!(out.nrem + settings.nu_prior.shape > 1.0)) {
    throw UsageError("with " + std::to_string(out.nrem) +
                     " removals the shape of --nu-prior must exceed " +
                     std::to_string(1 - out.nrem) + ", got " + number(settings.nu_prior.shape));
  }

  // The period of the starting state: Weibull mean lambda^(-1/nu) Gamma(1 + 1/nu).
  out.period = settings.period.value_or(std::pow(settings.start_lambda, -1.0 / settings.start_nu) *
                                        std::tgamma(1.0 + 1.0 / settings.start_nu));
  if (!(std::isfinite(out.period) && out.period > 0)) {
    throw UsageError("the mean infectious period at the starting nu and lambda is " +
                     number(out.period) + " days; give --period");
  }
}

void fill_test_codes(const std::map<std::pair<std::size_t, double>, long>& tested,
                     std::vector<StartPerson>& start_people, ImportedOutbreak& out) {
  // Every test day is a test of everybody: the people tested that day have
  // their result, a removed person after its removal code 1, and everybody
  // else is not tested then.
  for (const auto& [key, line] : tested) out.test_times.push_back(key.second);
  std::sort(out.test_times.begin(), out.test_times.end());
  out.test_times.erase(std::unique(out.test_times.begin(), out.test_times.end()),
                       out.test_times.end());
  out.codes.assign(out.people.size(), std::vector<int>(out.test_times.size(), kNotTested));
  for (std::size_t i = 0; i < out.people.size(); ++i) {
    const ListedPerson& p = out.people[i];
    StartPerson& sp = start_people[i];
    sp.removed = p.removed;
    sp.r = p.r;
    for (std::size_t m = 0; m < out.test_times.size(); ++m) {
      // As epidemic_gen holds them, a test at the very time of a removal
      // comes before it: code 1 is for the tests strictly after.
      if (p.removed && out.test_times[m] > p.r) out.codes[i][m] = kTestAfterRemoval;
    }
    for (const TestResult& t : sp.tests) {
      const auto m = std::lower_bound(out.test_times.begin(), out.test_times.end(), t.time) -
                     out.test_times.begin();
      out.codes[i][m] = t.positive ? kTestPositive : kTestNegative;
    }
  }
}

void find_starting_state(const std::vector<StartPerson>& start_people,
                         const ImportSettings& settings, double T, const TimeAxis& axis,
                         ImportedOutbreak& out) {
  const std::string& cases_file = settings.cases_path;
  const double t_low = -settings.lead;
  std::vector<RowProblem> problems;
  // The starting state.
  StartSettings ss;
  ss.t_low = t_low;
  ss.T = T;
  ss.sensit = out.sensit;
  ss.specif = out.specif;
  ss.period = out.period;
  for (std::size_t i = 0; i < out.people.size(); ++i) {
    const Window w = infection_window(start_people[i], ss);
    if (w.empty()) {
      problems.push_back(
          {cases_file, out.people[i].line,
           quoted(out.people[i].id) +
               " has no possible infection time: " + "it would have to be infected " +
               (w.lo_open ? "after " : "from ") + axis.text(w.lo) + " (" + w.lo_why + ") and " +
               (w.hi_open ? "before " : "by ") + axis.text(w.hi) + " (" + w.hi_why + ")"});
    }
  }
  if (!problems.empty()) throw RowErrors(problems);
  try {
    const StartState start = build_starting_state(start_people, ss);
    for (std::size_t i = 0; i < out.people.size(); ++i) {
      out.people[i].status = start.status[i];
      out.people[i].s = start.s[i];
    }
    out.moved = start.moved;
  } catch (const NoStartingState& e) {
    const ListedPerson& p = out.people[static_cast<std::size_t>(e.person())];
    throw RowErrors({{cases_file, p.line, quoted(p.id) + ": " + e.what()}});
  }
}

}  // namespace

ImportedOutbreak import_line_list(const ImportSettings& settings) {
  check_settings(settings);
  std::vector<RowProblem> problems;
  const ListedCases cases = read_cases(settings.cases_path, problems);
  const std::vector<TestRow> tests =
      read_tests(settings.tests_path, settings.cases_path, cases.index, problems);
  const std::optional<long> origin = day_zero(settings, cases.people, tests);
  const TimeAxis axis(origin);
  const double T = end_of_observation(settings, origin, axis);

  ImportedOutbreak out;
  out.T = T;
  out.lead = settings.lead;
  out.origin = origin;
  std::vector<StartPerson> start_people =
      place_people(cases.people, axis, settings, T, out, problems);
  const std::map<std::pair<std::size_t, double>, long> tested =
      place_tests(tests, axis, settings, T, out, start_people, problems);
  if (out.people.size() > static_cast<std::size_t>(settings.population)) {
    problems.push_back({settings.cases_path, 0,
                        "lists " + std::to_string(out.people.size()) +
                            " people, more than the population of " +
                            std::to_string(settings.population) + " (--population)"});
  }
  if (!problems.empty()) throw RowErrors(in_file_order(problems, settings.cases_path));
  fill_settings(settings, tested, out);
  fill_test_codes(tested, start_people, out);
  find_starting_state(start_people, settings, T, axis, out);
  return out;
}

}  // namespace epifit

#include "fit/final_state.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "outbreak/data_files.h"
#include "toolkit/checksum.h"
#include "toolkit/run_record.h"
#include "toolkit/textio.h"

namespace epifit {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw InputError(where + ": " + what);
}

// The earlier run's state, as its record lists it.
ChainState read_state(const std::string& folder, std::string* sha256, std::string* ids_path) {
  const std::string record_path = folder + "/" + kRunRecord;
  const RecordedRun record =
      parse_run_record(read_regular_file(record_path, kMaxSmallFileBytes), record_path);
  const std::string path = folder + "/" + kFinalState;
  const RecordedFile* listed = nullptr;
  for (const RecordedFile& f : record.outputs)
    if (f.name == kFinalState) listed = &f;
  if (listed == nullptr) {
    refuse(record_path, std::string("lists no ") + kFinalState +
                            ": the run was made by a version that wrote none, or is not a run");
  }
  const std::string text = read_regular_file(path, std::uint64_t{1} << 32);
  if (text.size() != listed->size || sha256_hex(text) != listed->sha256) {
    refuse(path, "does not match its run record " + record_path + " (the file was changed)");
  }
  *sha256 = listed->sha256;
  // The earlier data's ids stand beside its data files.
  ids_path->clear();
  if (!record.data_files.empty() && !record.data_files.front().path.empty()) {
    *ids_path =
        std::filesystem::path(record.data_files.front().path).parent_path().string() + "/ids.csv";
  }
  ChainState state;
  try {
    const Json j = Json::parse(text);
    state.iteration = j.at("iteration").get<int>();
    state.beta = j.at("beta").get<double>();
    state.nu = j.at("nu").get<double>();
    state.lambda = j.at("lambda").get<double>();
    state.sensitivity = j.at("sensitivity").get<double>();
    state.specificity = j.at("specificity").get<double>();
    state.status = j.at("status").get<std::vector<int>>();
    for (const Json& t : j.at("infection_time"))
      state.s.push_back(t.is_null() ? 0 : t.get<double>());
    if (j.contains("id")) state.ids = j.at("id").get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception&) {
    refuse(path, "not a state of the chain (beta, nu, lambda, status, infection_time)");
  }
  if (state.s.size() != state.status.size()) refuse(path, "statuses and times differ in number");
  if (!state.ids.empty() && state.ids.size() != state.status.size())
    refuse(path, "ids and statuses differ in number");
  return state;
}

// The earlier row of each row of the data (-1: a new row), by id or by row.
std::vector<int> match_rows(const std::vector<std::string>& old_ids,
                            const std::vector<std::string>& new_ids, std::size_t old_rows,
                            int new_rows, const std::string& folder) {
  std::vector<int> earlier(static_cast<std::size_t>(new_rows), -1);
  if (old_ids.empty() || new_ids.empty()) {
    if (static_cast<int>(old_rows) != new_rows) {
      refuse(folder, "its run lists " + std::to_string(old_rows) + " individuals and the data " +
                         std::to_string(new_rows) +
                         "; without ids.csv beside both data sets the rows cannot be matched");
    }
    for (int i = 0; i < new_rows; ++i) earlier[static_cast<std::size_t>(i)] = i;
    return earlier;
  }
  std::map<std::string, int> by_id;
  for (std::size_t i = 0; i < new_ids.size(); ++i) by_id[new_ids[i]] = static_cast<int>(i);
  for (std::size_t j = 0; j < old_ids.size() && j < old_rows; ++j) {
    const auto it = by_id.find(old_ids[j]);
    if (it == by_id.end()) {
      refuse(folder, "row " + std::to_string(j + 1) + " (id " + old_ids[j] +
                         ") of its run is not listed in the data any more; a refit cannot start "
                         "from a state of people who are gone");
    }
    if (it->second < new_rows) earlier[static_cast<std::size_t>(it->second)] = static_cast<int>(j);
  }
  return earlier;
}

}  // namespace

void stage_final_state(OutputSet& outputs, const ChainState& state) {
  Json times = Json::array();
  for (std::size_t i = 0; i < state.s.size(); ++i) {
    times.push_back(state.status[i] == kNotInfected ? Json(nullptr) : Json(state.s[i]));
  }
  const Json j = {{"iteration", state.iteration},
                  {"beta", state.beta},
                  {"nu", state.nu},
                  {"lambda", state.lambda},
                  {"sensitivity", state.sensitivity},
                  {"specificity", state.specificity},
                  {"status", state.status},
                  {"infection_time", times}};
  Json with_ids = j;
  if (!state.ids.empty()) with_ids["id"] = state.ids;
  OutputFile& file = outputs.create(kFinalState);
  file.print("%s\n", with_ids.dump().c_str());
  file.close();
}

StartedFrom start_from_run(const std::string& run_folder, OutbreakData* data) {
  StartedFrom from;
  std::error_code error;
  from.run = std::filesystem::absolute(run_folder, error).lexically_normal().string();
  std::string old_ids_path;
  const ChainState old = read_state(run_folder, &from.sha256, &old_ids_path);
  // The state's own ids first: the earlier data folder may have been
  // imported anew since, its ids.csv now the new data's.
  std::vector<std::string> old_ids = old.ids;
  if (old_ids.empty() && !old_ids_path.empty() && std::filesystem::exists(old_ids_path)) {
    old_ids = read_ids(read_regular_file(old_ids_path, kMaxTableFileBytes), old_ids_path,
                       static_cast<int>(old.status.size()));
    old_ids.erase(old_ids.begin());
  }
  std::vector<std::string> new_ids;
  if (!data->ids.empty()) new_ids.assign(data->ids.begin() + 1, data->ids.end());
  const std::vector<int> earlier =
      match_rows(old_ids, new_ids, old.status.size(), data->N_indiv, run_folder);
  for (int i = 1; i <= data->N_indiv; ++i) {
    const int j = earlier[static_cast<std::size_t>(i - 1)];
    if (j < 0) {
      ++from.added;
      continue;  // a new row starts as the data's starting state has it
    }
    const int was = old.status[static_cast<std::size_t>(j)];
    const double s = old.s[static_cast<std::size_t>(j)];
    const bool removed = data->status_start[i] == kRemoved;
    // What the data know now holds over the earlier state: a known infection
    // stays infected, and a time must lie in the person's window.
    const OutbreakData::Range range = data->infection_range(i, removed);
    if (was == kNotInfected && !removed && !data->is_known_infected(i)) {
      data->status_start[i] = kNotInfected;
      data->s_start[i] = uninfected_time;
    } else if (was != kNotInfected && s >= range.lo && s < range.hi) {
      data->status_start[i] = removed ? kRemoved : kNotRemoved;
      data->s_start[i] = s;
    } else {
      // Removed since, before its earlier infection; infected since; or
      // outside its new window: the data's start.
      ++from.moved;
    }
  }
  data->beta_start = old.beta;
  data->nu_start = old.nu;
  data->lambda_start = old.lambda;
  return from;
}

}  // namespace epifit

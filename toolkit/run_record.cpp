#include "toolkit/run_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "toolkit/textio.h"

namespace epifit {

namespace {

using nlohmann::json;

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool is_sha256_hex(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

[[noreturn]] void refuse_record(const std::string& path, const std::string& reason) {
  throw InputError(path + ": not a valid run record: " + reason);
}

// The library's messages start with a bracketed identifier that says nothing
// to a user; the rest names the place and the fault.
std::string without_identifier(const std::string& message) {
  if (!message.empty() && message.front() == '[') {
    std::size_t end = message.find("] ");
    if (end != std::string::npos) return message.substr(end + 2);
  }
  return message;
}

// The files of the run, each with its size and SHA-256.
void read_outputs(const json& j, const std::string& path, RecordedRun& record) {
  if (!j.contains("outputs") || !j["outputs"].is_array())
    refuse_record(path, "expected a list \"outputs\" of the files of the run");
  std::set<std::string> names;
  for (const json& entry : j["outputs"]) {
    const std::string where = "an entry of \"outputs\"";
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("size") || !entry["size"].is_number_unsigned() ||
        !entry.contains("sha256") || !entry["sha256"].is_string())
      refuse_record(path, where + " lacks a name, a size or a sha256: " + entry.dump());
    RecordedFile f;
    f.name = entry["name"].get<std::string>();
    f.size = entry["size"].get<std::uint64_t>();
    f.sha256 = entry["sha256"].get<std::string>();
    if (!is_plain_file_name(f.name))
      refuse_record(path, where + " names '" + f.name + "', which is not a file of the folder");
    if (!is_sha256_hex(f.sha256))
      refuse_record(path, "the sha256 of " + f.name + " is not 64 lowercase hexadecimal digits");
    if (!names.insert(f.name).second) refuse_record(path, f.name + " is listed twice");
    record.outputs.push_back(std::move(f));
  }
}

void read_seed(const json& j, const std::string& path, RecordedRun& record) {
  if (j.contains("seed")) {
    const json& seed = j["seed"];
    const bool too_large = seed.is_number_unsigned() &&
                           seed.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max();
    if (!seed.is_number_integer() || too_large)
      refuse_record(path, "\"seed\" is not a whole number");
    record.seed = seed.get<std::int64_t>();
  }
}

void read_data_files(const json& j, const std::string& path, RecordedRun& record) {
  if (j.contains("data_files")) {
    if (!j["data_files"].is_array()) refuse_record(path, "\"data_files\" is not a list");
    for (const json& entry : j["data_files"]) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
          !entry.contains("size") || !entry["size"].is_number_unsigned() ||
          !entry.contains("sha256") || !entry["sha256"].is_string())
        refuse_record(
            path, "an entry of \"data_files\" lacks a name, a size or a sha256: " + entry.dump());
      RecordedRun::DataFile f;
      f.name = entry["name"].get<std::string>();
      f.size = entry["size"].get<std::uint64_t>();
      f.sha256 = entry["sha256"].get<std::string>();
      if (entry.contains("path") && entry["path"].is_string())
        f.path = entry["path"].get<std::string>();
      record.data_files.push_back(std::move(f));
    }
  }
}

void read_options(const json& j, const std::string& path, RecordedRun& record) {
  if (j.contains("options")) {
    const json& options = j["options"];
    if (!options.is_object()) refuse_record(path, "its \"options\" are not an object");
    for (auto it = options.begin(); it != options.end(); ++it) {
      if (!it.value().is_string()) refuse_record(path, "option '" + it.key() + "' is not a string");
      record.options.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
}

void read_acceptance_rates(const json& j, const std::string& path, RecordedRun& record) {
  if (j.contains("acceptance_rates")) {
    const json& rates = j["acceptance_rates"];
    if (!rates.is_object()) refuse_record(path, "\"acceptance_rates\" is not an object");
    for (auto it = rates.begin(); it != rates.end(); ++it) {
      // A rate of no proposals at all (no infection-time updates) is 0/0,
      // which JSON writes as null: there is no rate to speak of.
      if (it.value().is_null()) continue;
      if (!it.value().is_number())
        refuse_record(path, "the acceptance rate of " + it.key() + " is not a number");
      record.acceptance_rates.emplace_back(it.key(), it.value().get<double>());
    }
  }
}

// The gamma priors, and the prior of the mean period when there is one.
void read_priors(const json& j, const std::string& path, RecordedRun& record) {
  if (j.contains("priors") && j["priors"].is_object()) {
    for (auto it = j["priors"].begin(); it != j["priors"].end(); ++it) {
      const json& prior = it.value();
      if (prior.is_object() && prior.contains("shape") && prior["shape"].is_number() &&
          prior.contains("rate") && prior["rate"].is_number())
        record.gamma_priors.push_back(
            {it.key(), {prior["shape"].get<double>(), prior["rate"].get<double>()}});
    }
  }
  if (j.contains("priors") && j["priors"].is_object() && j["priors"].contains("mean_period")) {
    const json& prior = j["priors"]["mean_period"];
    const bool two_numbers = prior.is_object() && prior.contains("interval_90") &&
                             prior["interval_90"].is_array() && prior["interval_90"].size() == 2 &&
                             prior["interval_90"][0].is_number() &&
                             prior["interval_90"][1].is_number();
    if (!two_numbers)
      refuse_record(path, "the prior of the mean period has no \"interval_90\" of two numbers");
    record.mean_period_prior.emplace(prior["interval_90"][0].get<double>(),
                                     prior["interval_90"][1].get<double>());
  }
}

}  // namespace

RecordedRun parse_run_record(const std::string& text, const std::string& path) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    refuse_record(path, without_identifier(e.what()));
  }
  if (!j.is_object()) refuse_record(path, "expected a JSON object");
  RecordedRun record;
  record.path = path;

  if (j.contains("program")) {
    if (!j["program"].is_string()) refuse_record(path, "\"program\" is not a string");
    record.program = j["program"].get<std::string>();
  }
  read_outputs(j, path, record);
  read_seed(j, path, record);
  if (j.contains("status") && j["status"].is_string())
    record.status = j["status"].get<std::string>();
  read_data_files(j, path, record);
  read_options(j, path, record);
  read_acceptance_rates(j, path, record);
  read_priors(j, path, record);
  return record;
}

std::optional<RecordedRun> read_run_record_if_any(const std::string& path) {
  std::string reason;
  const std::optional<std::string> text = try_read_regular_file(path, kMaxSmallFileBytes, &reason);
  if (!text) {
    if (errno == ENOENT) return std::nullopt;
    throw InputError(path + ": cannot open: " + reason);
  }
  try {
    return parse_run_record(*text, path);
  } catch (const InputError&) {
    return std::nullopt;  // a damaged record: its set is replaced all the same
  }
}

std::vector<std::string> outputs_in_record(const std::string& path) {
  std::vector<std::string> names;
  if (const auto record = read_run_record_if_any(path)) {
    for (const RecordedFile& f : record->outputs) names.push_back(f.name);
  }
  return names;
}

std::string recorded_status(const std::string& path) {
  const auto record = read_run_record_if_any(path);
  return record ? record->status : std::string();
}

}  // namespace epifit

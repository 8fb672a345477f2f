#include "importer/data_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "toolkit/textio.h"

namespace epifit {

namespace {

// The infection time written for a person not infected at the start, the
// time the samplers give a deleted infection.
constexpr double kUninfectedTime = 10000000.0;

}  // namespace

std::vector<DataFile> format_data_files(const ImportedOutbreak& o, bool outbreak_names) {
  const std::string prefix = outbreak_names ? "smallpox_" : "";
  const std::size_t n = o.people.size();

  // Layouts as epidemic_gen writes them; only the numbers are exact.
  std::string rem = std::to_string(o.pop_size) + "\n" + std::to_string(o.nrem) + "\n";
  std::string inf = std::to_string(n) + "\n" + exact_text(o.T) + " " + exact_text(o.lead) + "\n";
  std::string tests = std::to_string(o.test_times.size()) + " \n" + exact_text(o.sensit) + "  " +
                      exact_text(o.specif) + "\n";
  for (double t : o.test_times) tests += exact_text(t) + "  ";
  tests += "\n";
  for (std::size_t i = 0; i < n; ++i) {
    const ListedPerson& p = o.people[i];
    // A person not removed by T gets T: it is not used in the fit.
    rem += exact_text(p.removed ? p.r : o.T) + "\n";
    inf +=
        exact_text(p.status == 0 ? kUninfectedTime : p.s) + "  " + std::to_string(p.status) + "\n";
    for (int code : o.codes[i]) {
      char cell[8];
      std::snprintf(cell, sizeof cell, "%3d", code);
      tests += cell;
    }
    tests += "\n";
  }
  std::string priors;
  for (const GammaPrior& g : {o.beta_prior, o.nu_prior, o.lambda_prior}) {
    priors += exact_text(g.shape) + " " + exact_text(g.rate) + "\n";
  }
  const std::string start = exact_text(o.start_beta) + " " + exact_text(o.start_nu) + " " +
                            exact_text(o.start_lambda) + "\n";
  return {{prefix + "rem_times.txt", rem},
          {prefix + "inf_times.txt", inf},
          {prefix + "test_matrix.txt", tests},
          {prefix + "prior_parameters.txt", priors},
          {prefix + "param_start_values.txt", start}};
}

void write_data_files(const std::vector<DataFile>& files, const std::string& folder) {
  // Every file is written in full and on disk under its temporary name
  // before the first is renamed, so a full disk or a failed write leaves
  // none of them; what can still fail after that is only a rename.
  std::vector<std::pair<std::string, std::string>> staged;  // (temporary, final)
  const auto discard = [&]() {
    for (const auto& [temp, path] : staged) std::remove(temp.c_str());
  };
  for (const DataFile& f : files) {
    const std::string path = folder.empty() || folder == "." ? f.name : folder + "/" + f.name;
    const std::string temp = path + ".partial-" + std::to_string(static_cast<long>(::getpid()));
    std::FILE* out = std::fopen(temp.c_str(), "w");
    if (out == nullptr) {
      const int reason = errno;
      discard();
      throw OutputError("cannot create " + path + ": " + std::strerror(reason));
    }
    staged.emplace_back(temp, path);
    const bool written =
        std::fwrite(f.content.data(), 1, f.content.size(), out) == f.content.size() &&
        std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    const int reason = errno;
    if (std::fclose(out) != 0 || !written) {
      const int why = written ? errno : reason;
      discard();
      throw OutputError("cannot write " + path + ": " + std::strerror(why));
    }
  }
  for (const auto& [temp, path] : staged) {
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      const int reason = errno;
      discard();
      throw OutputError("cannot move " + temp + " to " + path + ": " + std::strerror(reason));
    }
  }
}

}  // namespace epifit

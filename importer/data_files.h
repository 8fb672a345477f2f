// The five data files of an imported outbreak, as the samplers read them,
// and their writing as one set: all or nothing.
#ifndef EPIFIT_IMPORTER_DATA_FILES_H_
#define EPIFIT_IMPORTER_DATA_FILES_H_

#include <string>
#include <utility>
#include <vector>

#include "importer/line_list.h"

namespace epifit {

struct DataFile {
  std::string name;
  std::string content;
};

// The removal-times, infection-times, test-matrix, prior-parameters and
// starting-values files, under the names epidemic_fit reads (rem_times.txt,
// inf_times.txt, test_matrix.txt, prior_parameters.txt,
// param_start_values.txt) or, with `outbreak_names`, those of outbreak_fit
// (smallpox_*.txt).
std::vector<DataFile> format_data_files(const ImportedOutbreak& outbreak, bool outbreak_names);

// Writes the files into `folder`, each under a temporary name first; only
// when all are written are they renamed to their names. Throws OutputError.
void write_data_files(const std::vector<DataFile>& files, const std::string& folder);

}  // namespace epifit

#endif  // EPIFIT_IMPORTER_DATA_FILES_H_

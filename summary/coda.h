// Reading chains in the index/output layout of the CODA format. The output
// file holds one line per draw, "<running number> <value>", the quantities
// one after the other; the index file holds one line per quantity,
// "<name> <first line> <last line>", line numbers counted from 1 in the
// output file. A run is the set of such pairs that one sampler run wrote.
#ifndef EPIFIT_SUMMARY_CODA_H_
#define EPIFIT_SUMMARY_CODA_H_

#include <string>
#include <vector>

namespace epifit::summary {

struct CodaQuantity {
  std::string name;
  std::vector<double> draws;
};

struct CodaPair {
  std::string name;                      // the file name without ".ind", e.g. "sample_2"
  std::string index_path;                // for messages
  std::vector<CodaQuantity> quantities;  // in the order of the index file
};

struct CodaIndexEntry {
  std::string name;
  long first = 0, last = 0;  // lines of the output file; last = first - 1 for no draws
  long index_line = 0;       // where the entry stands in the index file
};

// Parses the text of an index file; `source` names it in messages. Blank
// lines are skipped; every other line must be a name and a valid range.
std::vector<CodaIndexEntry> parse_coda_index(const std::string& text, const std::string& source);

// Parses the text of an output file into its values, line by line.
std::vector<double> parse_coda_output(const std::string& text, const std::string& source);

// The pair of an index text and an output text; the paths name them in
// messages. Throws InputError naming the file and the fault: a malformed
// line, an index without quantities, a range past the end of the output (a
// truncated file), output lines in no range (an incomplete index), running
// numbers of a quantity that do not increase (lines out of order, or two
// outputs run together).
CodaPair parse_coda_pair(const std::string& index_text, const std::string& index_path,
                         const std::string& output_text, const std::string& output_path);

// The whole content of a file; throws InputError naming the file and the
// system's reason when it cannot be read.
std::string read_text_file(const std::string& path);

// Reads one pair of files and parses it as parse_coda_pair does.
CodaPair read_coda_pair(const std::string& index_path, const std::string& output_path);

// The pairs of a folder: every "X.ind" with its "X.out", in the order
// sample, sample_2, sample_3, then the others by name. An index without its
// output file is an error, as is a "sample*.out" without its index; other
// ".out" files without an index are not CODA output and are left alone.
std::vector<std::string> coda_pair_names(const std::string& folder);

// All pairs of a folder, in the order of coda_pair_names; at least one.
std::vector<CodaPair> read_coda_folder(const std::string& folder);

}  // namespace epifit::summary

#endif  // EPIFIT_SUMMARY_CODA_H_

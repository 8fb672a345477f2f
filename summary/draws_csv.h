// Reading draws.csv, the table of kept draws that the samplers write beside
// their CODA pairs: a header row of column names, then one row of numbers
// per draw. The columns .chain, .iteration and .draw (where they stand, if
// at all) say where a draw comes from; every other column is a quantity, in
// the order of the header. A file may hold several chains one after the
// other or interleaved (tables joined in R or pandas); its rows are split by
// their .chain value, and a file without .chain is one chain.
#ifndef EPIFIT_SUMMARY_DRAWS_CSV_H_
#define EPIFIT_SUMMARY_DRAWS_CSV_H_

#include <string>
#include <vector>

#include "summary/coda.h"

namespace epifit::summary {

struct DrawsChain {
  long chain = 1;                        // the .chain value of its rows; 1 without .chain
  std::vector<CodaQuantity> quantities;  // in the order of the header
};

// Parses the text of a draws file; `path` names it in messages. The chains
// come in the order of their first rows, each with its rows in file order.
// Fields are separated by commas, may be quoted ("beta", as R writes names),
// and may have blanks around them; lines end in LF or CR LF; blank lines
// are skipped. Throws InputError naming the file and line: an empty file, a
// header with an empty or repeated name or without a quantity column, a row
// with another number of fields than the header, a field that is not a
// finite number, a .chain value that is not a whole number, a file without
// draws.
std::vector<DrawsChain> parse_draws_csv(const std::string& text, const std::string& path);

}  // namespace epifit::summary

#endif  // EPIFIT_SUMMARY_DRAWS_CSV_H_

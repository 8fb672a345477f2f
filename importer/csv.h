// A small reader of comma-separated tables as spreadsheets and scripts write
// them: a header row, fields in double quotes (with "" for a quote and line
// breaks inside), LF or CRLF line ends, a UTF-8 byte-order mark, blank lines.
// Anything else is a problem of its row, reported with the file and line.
#ifndef EPIFIT_IMPORTER_CSV_H_
#define EPIFIT_IMPORTER_CSV_H_

#include <string>
#include <string_view>
#include <vector>

#include "importer/problems.h"

namespace epifit {

struct CsvRow {
  long line = 0;  // where the row starts
  std::vector<std::string> fields;
};

struct CsvTable {
  bool has_header = false;
  CsvRow header;             // the first row that is not blank
  std::vector<CsvRow> rows;  // the rows after it, blank ones left out
};

// Splits `text` into rows and fields. Blanks around a field are not part of
// it unless quoted. A row with a problem (a quote inside an unquoted field,
// text after a closing quote, a lone carriage return, a NUL byte, bytes that
// are not UTF-8) is appended to `problems` and left out; a quote that is
// never closed ends the reading.
CsvTable parse_csv(std::string_view text, const std::string& file,
                   std::vector<RowProblem>& problems);

// Reads the file and parses it; throws InputError when it cannot be read.
CsvTable read_csv(const std::string& path, std::vector<RowProblem>& problems);

}  // namespace epifit

#endif  // EPIFIT_IMPORTER_CSV_H_

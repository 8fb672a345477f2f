// Checked text input and output for the programs: numbers read one token at a
// time with range checks, and checked writes to the standard streams. Output
// files are in toolkit/output_set.h.
#ifndef EPIFIT_TOOLKIT_TEXTIO_H_
#define EPIFIT_TOOLKIT_TEXTIO_H_

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/output_set.h"  // OutputError, which the writers here throw

namespace epifit {

// Bad input from a data file or the console; the message names the source.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads whitespace-separated values from a stream the way formatted input
// does (any run of blanks and line breaks separates two values), but refuses
// a token that is not wholly a number, a value outside the range of its type,
// a number that is not finite, and the end of input. Messages read
// "<source>: expected <kind> for <what>, found '<token>'".
class NumberReader {
 public:
  // Does not take ownership of `in`.
  NumberReader(std::FILE* in, std::string source);

  int read_int(const std::string& what);
  double read_double(const std::string& what);
  // One blank-delimited word, as "%s" reads it.
  std::string read_word(const std::string& what);

  const std::string& source() const { return source_; }

 private:
  std::optional<std::string> next_token();
  [[noreturn]] void refuse(const char* kind, const std::string& what,
                           const std::optional<std::string>& token) const;

  std::FILE* in_;
  std::string source_;
};

// Reads a file as numbers: opens it, and closes it when destroyed.
class InputFile {
 public:
  // Returns an empty optional (and sets errno) when the file cannot be opened.
  static std::optional<InputFile> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  NumberReader& numbers() { return reader_; }

 private:
  InputFile(std::FILE* f, const std::string& path);
  std::FILE* file_;
  NumberReader reader_;
};

// Writes to standard output or error with printf formatting and throws
// OutputError when the stream reports a failure.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_TEXTIO_H_

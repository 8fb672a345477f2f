#include "toolkit/textio.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace epifit {

namespace {

// Tokens longer than this are shown shortened in messages.
constexpr std::size_t kShownTokenLength = 40;

std::string shown(const std::string& token) {
  if (token.size() <= kShownTokenLength) return token;
  return token.substr(0, kShownTokenLength) + "...";
}

void check_stream_write(int written, const char* name) {
  if (written < 0) throw OutputError(std::string(name) + ": write failed: " + std::strerror(errno));
}

}  // namespace

NumberReader::NumberReader(std::FILE* in, std::string source)
    : in_(in), source_(std::move(source)) {}

std::optional<std::string> NumberReader::next_token() {
  int c = std::getc(in_);
  while (c != EOF && std::isspace(c)) c = std::getc(in_);
  if (c == EOF) return std::nullopt;
  std::string token;
  while (c != EOF && !std::isspace(c)) {
    token.push_back(static_cast<char>(c));
    c = std::getc(in_);
  }
  // The delimiter is consumed, as formatted input would leave it unread but
  // skip it before the next value anyway.
  return token;
}

void NumberReader::refuse(const char* kind, const std::string& what,
                          const std::optional<std::string>& token) const {
  std::string message = source_ + ": expected " + kind + " for " + what;
  if (token) {
    message += ", found '" + shown(*token) + "'";
  } else {
    message += ", but the input ended";
  }
  throw InputError(message);
}

int NumberReader::read_int(const std::string& what) {
  std::optional<std::string> token = next_token();
  if (token) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(token->c_str(), &end, 10);
    bool whole = end != token->c_str() && *end == '\0';
    if (whole && (errno == ERANGE || value < std::numeric_limits<int>::min() ||
                  value > std::numeric_limits<int>::max())) {
      throw InputError(source_ + ": " + what + " is out of range: " + shown(*token));
    }
    if (whole) return static_cast<int>(value);
  }
  refuse("a whole number", what, token);
}

double NumberReader::read_double(const std::string& what) {
  std::optional<std::string> token = next_token();
  if (token) {
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(token->c_str(), &end);
    bool whole = end != token->c_str() && *end == '\0';
    if (whole && std::isfinite(value)) return value;
    if (whole)
      throw InputError(source_ + ": " + what + " is not a finite number: " + shown(*token));
  }
  refuse("a number", what, token);
}

std::string NumberReader::read_word(const std::string& what) {
  std::optional<std::string> token = next_token();
  if (!token) refuse("a name", what, token);
  return *token;
}

std::optional<InputFile> InputFile::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  return InputFile(f, path);
}

InputFile::InputFile(std::FILE* f, const std::string& path) : file_(f), reader_(f, path) {}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), reader_(std::move(other.reader_)) {}

InputFile::~InputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void print_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stdout, format, args);
  va_end(args);
  check_stream_write(written, "standard output");
}

void print_err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stderr, format, args);
  va_end(args);
  check_stream_write(written, "standard error");
}

}  // namespace epifit

#include "importer/problems.h"

namespace epifit {

namespace {

std::string joined(const std::vector<RowProblem>& problems) {
  std::string text;
  for (const RowProblem& p : problems) {
    if (!text.empty()) text += "\n";
    text += p.text();
  }
  return text;
}

}  // namespace

std::string RowProblem::text() const {
  return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

RowErrors::RowErrors(std::vector<RowProblem> problems)
    : InputError(joined(problems)), problems_(std::move(problems)) {}

}  // namespace epifit

// Comparison of a program's text output with the expected text, reporting
// the first differing lines rather than two whole files.
#ifndef EPIFIT_TESTS_SUPPORT_SAME_TEXT_H_
#define EPIFIT_TESTS_SUPPORT_SAME_TEXT_H_

#include <string>

namespace epifit::testing {

// A test failure naming `name` and showing up to ten differing lines when
// the texts differ; also when only their line breaks differ.
void expect_same_text(const std::string& expected, const std::string& actual,
                      const std::string& name);

}  // namespace epifit::testing

#endif  // EPIFIT_TESTS_SUPPORT_SAME_TEXT_H_

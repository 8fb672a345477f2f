// Expecting a refusal of bad input, by its message.
#ifndef EPIFIT_TESTS_SUPPORT_INPUT_ERROR_H_
#define EPIFIT_TESTS_SUPPORT_INPUT_ERROR_H_

#include <gtest/gtest.h>

#include <string>

#include "toolkit/textio.h"

namespace epifit::testing {

// Runs `body`, expecting an InputError whose message contains `part`.
template <typename F>
void expect_input_error(F body, const std::string& part) {
  try {
    body();
    ADD_FAILURE() << "no error; expected one containing '" << part << "'";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos)
        << "message: " << e.what() << "\nexpected to contain: " << part;
  }
}

}  // namespace epifit::testing

#endif  // EPIFIT_TESTS_SUPPORT_INPUT_ERROR_H_

#include "same_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "program_run.h"

namespace epifit::testing {

void expect_same_text(const std::string& expected, const std::string& actual,
                      const std::string& name) {
  const auto e = split_lines(expected);
  const auto a = split_lines(actual);
  std::ostringstream diff;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(e.size(), a.size()) && shown < 10; ++i) {
    const std::string* el = i < e.size() ? &e[i] : nullptr;
    const std::string* al = i < a.size() ? &a[i] : nullptr;
    if (el && al && *el == *al) continue;
    ++shown;
    diff << "line " << i + 1 << "\n  expected: " << (el ? "\"" + *el + "\"" : "(none)")
         << "\n  actual:   " << (al ? "\"" + *al + "\"" : "(none)") << "\n";
  }
  EXPECT_EQ(shown, 0) << name << " differs:\n" << diff.str();
  if (shown == 0) {
    EXPECT_EQ(expected, actual) << name << ": same lines, different line breaks";
  }
}

}  // namespace epifit::testing

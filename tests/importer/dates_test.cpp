#include "importer/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace epifit {
namespace {

struct DatePair {
  const char* earlier;
  const char* later;
  long days;  // later - earlier
};

const DatePair kDifferences[] = {
    {"2024-02-28", "2024-03-01", 2},      // 2024 is a leap year
    {"2023-02-28", "2023-03-01", 1},      // 2023 is not
    {"1900-02-28", "1900-03-01", 1},      // a century is not, unless
    {"2000-02-28", "2000-03-01", 2},      // divisible by 400
    {"1970-01-01", "2000-01-01", 10957},  // 30 years with 7 leap days
    {"1967-01-01", "1968-01-01", 365},   {"1968-01-01", "1969-01-01", 366},
    {"0000-12-31", "0001-01-01", 1},  // across the first year
    {"2023-12-31", "2024-01-01", 1},     {"1999-12-31", "1999-12-31", 0},
};

TEST(Dates, DifferencesCountTheDaysBetween) {
  for (const DatePair& c : kDifferences) {
    SCOPED_TRACE(std::string(c.earlier) + " to " + c.later);
    std::string why;
    const std::optional<long> a = parse_date(c.earlier, &why);
    const std::optional<long> b = parse_date(c.later, &why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_EQ(*b - *a, c.days);
  }
}

// Day numbers in a row format to dates in calendar order that read back as
// the same numbers; with as many numbers as the calendar has days (401
// years, 97 of them leap years), no date is skipped or doubled.
TEST(Dates, EveryDayOfFourCenturiesFormatsBackInCalendarOrder) {
  std::string why;
  const long first = *parse_date("1800-01-01", &why);
  const long last = *parse_date("2200-12-31", &why);
  EXPECT_EQ(last - first + 1, 401 * 365 + 97);
  std::string previous;
  for (long d = first; d <= last; ++d) {
    const std::string text = format_date(d);
    const std::optional<long> back = parse_date(text, &why);
    ASSERT_TRUE(back) << text << ": " << why;
    ASSERT_EQ(*back, d) << text;
    ASSERT_LT(previous, text);  // YYYY-MM-DD sorts as the calendar does
    previous = text;
  }
  EXPECT_EQ(format_date(first), "1800-01-01");
}

struct BadDate {
  const char* text;
  const char* why;
};

const BadDate kBadDates[] = {
    {"2023-02-29", "February 2023 has 28 days"},
    {"1900-02-29", "February 1900 has 28 days"},
    {"2023-04-31", "April 2023 has 30 days"},
    {"2023-01-00", "January 2023 has 31 days"},
    {"2023-13-01", "there is no month 13"},
    {"2023-00-10", "there is no month 0"},
    {"2023-1-10", "a date is written YYYY-MM-DD"},   // no leading zero
    {"10/01/2023", "a date is written YYYY-MM-DD"},  // not ISO 8601
    {"20230110", "a date is written YYYY-MM-DD"},    // the basic form reads as a day number
    {"2023-01-10T00:00", "a date is written YYYY-MM-DD"},
};

TEST(Dates, InvalidDatesAreRefusedWithTheReason) {
  for (const BadDate& c : kBadDates) {
    std::string why;
    EXPECT_FALSE(parse_date(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
  std::string why;
  EXPECT_TRUE(parse_date("2024-02-29", &why)) << why;
}

}  // namespace
}  // namespace epifit

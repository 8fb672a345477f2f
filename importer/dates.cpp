#include "importer/dates.h"

#include <cstdio>

namespace epifit {

namespace {

bool is_leap(long year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(long year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

// Days before 1 January of `year`, counted from 1 January of year 0 (the
// proleptic Gregorian calendar, in which year 0 is a leap year). Only years
// 0..9999 reach here, so the counts stay positive.
long days_before_year(long year) {
  if (year == 0) return 0;
  const long y = year - 1;  // whole years before, after year 0
  return 366 + 365 * y + y / 4 - y / 100 + y / 400;
}

long days_before_month(long year, int month) {
  long days = 0;
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days;
}

int digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = 10 * value + (text[i] - '0');
  return value;
}

}  // namespace

bool looks_like_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::optional<long> parse_date(std::string_view text, std::string* why) {
  if (!looks_like_date(text)) {
    if (why) *why = "a date is written YYYY-MM-DD";
    return std::nullopt;
  }
  const long year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  if (month < 1 || month > 12) {
    if (why) *why = "there is no month " + std::to_string(month);
    return std::nullopt;
  }
  const int length = days_in_month(year, month);
  if (day < 1 || day > length) {
    if (why) {
      *why = std::string(kMonthNames[month - 1]) + " " + std::to_string(year) + " has " +
             std::to_string(length) + " days";
    }
    return std::nullopt;
  }
  return days_before_year(year) + days_before_month(year, month) + (day - 1);
}

std::string format_date(long day_number) {
  if (day_number < 0 || day_number >= days_before_year(10000))
    return "day " + std::to_string(day_number);
  long year = day_number / 366;  // never too late; stepped forward below
  while (days_before_year(year + 1) <= day_number) ++year;
  long rest = day_number - days_before_year(year);
  int month = 1;
  while (rest >= days_in_month(year, month)) rest -= days_in_month(year, month++);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year % 10000), month,
                static_cast<int>(rest % 100) + 1);
  return text;
}

}  // namespace epifit

// Calendar dates of line lists: ISO 8601 calendar dates in the extended form
// YYYY-MM-DD of the Gregorian calendar, turned into day numbers so that the
// difference of two dates is the number of days between them.
#ifndef EPIFIT_IMPORTER_DATES_H_
#define EPIFIT_IMPORTER_DATES_H_

#include <optional>
#include <string>
#include <string_view>

namespace epifit {

// Whether `text` has the shape of a calendar date (four digits, '-', two
// digits, '-', two digits), valid or not.
bool looks_like_date(std::string_view text);

// The day number of a valid date (consecutive days have consecutive numbers);
// empty when the text is not a valid date, with the reason in `why` (e.g.
// "February 2023 has 28 days").
std::optional<long> parse_date(std::string_view text, std::string* why);

// The date of a day number, as YYYY-MM-DD (the inverse of parse_date).
std::string format_date(long day_number);

}  // namespace epifit

#endif  // EPIFIT_IMPORTER_DATES_H_

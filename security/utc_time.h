// The one form of time the store writes and takes in: UTC, ISO 8601, as utc_now()
// writes it ("2026-12-22T18:40:00.123Z"), the fraction optional.
#pragma once

#include <string_view>

namespace sec {

// True for "YYYY-MM-DDTHH:MM:SS[.F]Z" naming a real moment: a month of 01-12, a day
// the month has (29 February only in a leap year), hours 00-23, minutes and seconds
// 00-59, a fraction of 1 to 9 digits, a year of 0001-9999.
bool is_utc_time(std::string_view text);

}  // namespace sec

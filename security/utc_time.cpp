/*
 * Judges a time text by position, in stages that lean on each other: length and separators first,
 * so that fixed offsets can be read, then the number fields, the day against its month, and the
 * optional fraction.
 */
#include "security/utc_time.h"

namespace sec {

namespace {

// The number made of text[pos..pos+width), or -1 when any of it is not a digit.
int digits(std::string_view text, std::size_t pos, std::size_t width) {
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool is_utc_time(std::string_view text) {
  // 2026-12-22T18:40:00Z is the shortest: 20 characters.
  if (text.size() < 20 || text.back() != 'Z') return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  // A non-digit makes its field -1, which the range checks below reject.
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is 1 to 12 by now, so the index stays inside the table. February 2024 gets 28 + 1 =
  // 29 days, February 1900 stays at 28.
  const int days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > days) return false;
  const std::string_view fraction = text.substr(19, text.size() - 20);
  if (fraction.empty()) return true;
  // The dot counts, so 2 to 10 characters mean 1 to 9 digits, which fit an int.
  if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > 10) return false;
  return digits(fraction, 1, fraction.size() - 1) >= 0;
}

}  // namespace sec

/*
 * Converts local microseconds since 1970 to calendar fields and back. BreakDown splits the count
 * into days and a time of day, and CivilFromDays dates the days; BuildUp reverses this through
 * DaysFromCivil. The split rounds down, so times before 1970 work too.
 */
#include "pc/clock.h"

namespace korva::pc {

namespace {

constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  // Plain division rounds toward zero, so one comes off when a remainder is left and the signs
  // differ: -1 by 7 gives -1, and FloorMod then 6.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date; eras of 400 years keep it exact.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day last: 1 March is day 0, 1 January day
  // 306.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Leap days come out before the division: the era's last day, 146096, gives 145999 / 365 = 399,
  // not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

LocalDateTime BreakDown(int64_t localMicros) {
  const int64_t days = FloorDiv(localMicros, kMicrosPerDay);
  const int64_t ofDay = FloorMod(localMicros, kMicrosPerDay);
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  LocalDateTime when;
  when.year = static_cast<uint16_t>(y);
  when.month = static_cast<uint16_t>(m);
  when.day = static_cast<uint16_t>(d);
  when.dayOfWeek = static_cast<uint16_t>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  const int64_t seconds = ofDay / kMicrosPerSecond;
  when.hour = static_cast<uint16_t>(seconds / 3600);
  when.minute = static_cast<uint16_t>(seconds / 60 % 60);
  when.second = static_cast<uint16_t>(seconds % 60);
  when.hundredths = static_cast<uint16_t>(ofDay % kMicrosPerSecond / 10'000);
  return when;
}

// dayOfWeek is not read, and no field is range-checked.
int64_t BuildUp(const LocalDateTime& when) {
  const int64_t days = DaysFromCivil(when.year, when.month, when.day);
  const int64_t seconds = int64_t{when.hour} * 3600 + int64_t{when.minute} * 60 + when.second;
  return days * kMicrosPerDay + seconds * kMicrosPerSecond + int64_t{when.hundredths} * 10'000;
}

}  // namespace korva::pc

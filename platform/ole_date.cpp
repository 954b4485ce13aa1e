/*
 * Converts between OLE dates, calendar dates and text by way of whole-day and whole-second counts.
 * Formatting moves the double onto a straight day scale, rounds it to seconds, splits that into a
 * day and a second of the day, and expands the day into year, month and day. Parsing moves one
 * cursor through the text, checks the fields against the calendar, then folds day and time back
 * into the signed form. No mutable state is shared between calls.
 */
#include "platform/ole_date.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace t35 {

namespace {

// Exclusive bounds leave room for a time on both end days: -657434.5 is still noon of the first
// day.
constexpr double kMinOleDate = -657435.0;  // exclusive: 0100-01-01 is -657434
constexpr double kMaxOleDate = 2958466.0;  // exclusive: 9999-12-31 is 2958465
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr int kTwoDigitYearPivot = 30;  // 00-29 -> 2000s, 30-99 -> 1900s

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year starts in March here, which puts the leap day at its end.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Counts days from March 1: April is month 1, and (153 * 1 + 2) / 5 gives the 31 days of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year until the last two lines.
constexpr Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. Day 1460 ends year 3: (1460 - 1) / 365 is
  // 3, where 1460 / 365 would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Comes to -25569; subtracting it turns a 1970-based day into an OLE day, adding it goes back.
constexpr std::int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Needs v below 100; returns the advanced pointer so that calls can be nested.
char* TwoDigits(char* o, unsigned v) {
  *o++ = static_cast<char>('0' + v / 10);
  *o++ = static_cast<char>('0' + v % 10);
  return o;
}

// A cursor over the text with the small readers the grammar needs.
struct Reader {
  std::u16string_view s;
  std::size_t i = 0;

  bool AtEnd() const { return i == s.size(); }
  // NUL stands for the end, so Take and TakeNoCase fail there for a real character.
  char16_t Peek() const { return AtEnd() ? u'\0' : s[i]; }
  bool Take(char16_t c) {
    if (Peek() != c) return false;
    ++i;
    return true;
  }
  bool SkipBlanks() {
    const std::size_t start = i;
    while (!AtEnd() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
    return i != start;
  }
  // 1 to max_digits decimal digits; *digits gets how many were read.
  bool Number(int max_digits, int* value, int* digits) {
    // A run longer than max_digits fails instead of being cut, so "10000" is not read as 1000 with
    // a digit left over.
    int v = 0;
    int n = 0;
    while (!AtEnd() && s[i] >= u'0' && s[i] <= u'9') {
      if (++n > max_digits) return false;
      v = v * 10 + (s[i++] - u'0');
    }
    *value = v;
    *digits = n;
    return n > 0;
  }
  bool TakeNoCase(char upper) {
    const char16_t c = Peek();
    if (c != static_cast<char16_t>(upper) && c != static_cast<char16_t>(upper - 'A' + 'a'))
      return false;
    ++i;
    return true;
  }
};

// h:mm[:ss] [AM|PM] after the hour has been read.
bool ReadTime(Reader& r, int hour, int* seconds_of_day) {
  int minute = 0;
  int second = 0;
  int digits = 0;
  if (!r.Take(u':') || !r.Number(2, &minute, &digits)) return false;
  if (r.Take(u':') && !r.Number(2, &second, &digits)) return false;
  // Without AM or PM the cursor returns here, leaving the blanks to the caller.
  const std::size_t before_blank = r.i;
  r.SkipBlanks();
  bool pm = false;
  bool meridiem = false;
  if (r.TakeNoCase('A') || (pm = r.TakeNoCase('P'))) {
    if (!r.TakeNoCase('M')) return false;
    meridiem = true;
  } else {
    r.i = before_blank;
  }
  if (meridiem) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    hour = hour % 12 + (pm ? 12 : 0);
  } else if (hour > 23) {
    return false;
  }
  if (minute > 59 || second > 59) return false;
  *seconds_of_day = (hour * 60 + minute) * 60 + second;
  return true;
}

}  // namespace

// NaN fails both comparisons and is therefore invalid.
bool IsValidOleDate(double date) { return date > kMinOleDate && date < kMaxOleDate; }

double OleDateToLinearDays(double date) {
  // For -1.25 the whole part is -1 and whole - date is 0.25, giving -0.75.
  const double whole = std::trunc(date);
  return date < 0 ? whole + (whole - date) : date;
}

double LinearDaysToOleDate(double days) {
  // For -0.75 the floor is -1 and the fraction 0.25, giving -1.25; whole days need no change.
  const double whole = std::floor(days);
  const double fraction = days - whole;
  return days < 0 && fraction != 0 ? whole - fraction : days;
}

bool FormatOleDate(double date, std::u16string* out) {
  if (!IsValidOleDate(date)) return false;
  // Rounding on the linear scale makes half a second go forward in time on both sides of the
  // epoch.
  const auto seconds =
      static_cast<std::int64_t>(std::floor(OleDateToLinearDays(date) * kSecondsPerDay + 0.5));
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t sod = seconds % kSecondsPerDay;
  // Division truncates toward zero, so -64800 seconds gives day 0 and -64800; this turns it into
  // day -1 at 21600, or 06:00.
  if (sod < 0) {
    sod += kSecondsPerDay;
    --days;
  }
  const Civil c = CivilFromDays(days + kOleEpoch);
  if (c.year > kMaxYear) return false;  // rounded up past the last second of 9999
  char buf[40];
  char* o = buf;
  // Day 0 is written as a time alone, which ParseOleDate reads back as day 0.
  if (days != 0) {
    o = std::to_chars(o, buf + sizeof buf, c.month).ptr;
    *o++ = '/';
    o = std::to_chars(o, buf + sizeof buf, c.day).ptr;
    *o++ = '/';
    o = TwoDigits(TwoDigits(o, static_cast<unsigned>(c.year / 100)),
                  static_cast<unsigned>(c.year % 100));
  }
  if (days == 0 || sod != 0) {
    if (days != 0) *o++ = ' ';
    const auto hour = static_cast<unsigned>(sod / 3600);
    o = std::to_chars(o, buf + sizeof buf, hour % 12 == 0 ? 12u : hour % 12).ptr;
    *o++ = ':';
    o = TwoDigits(o, static_cast<unsigned>(sod / 60 % 60));
    *o++ = ':';
    o = TwoDigits(o, static_cast<unsigned>(sod % 60));
    *o++ = ' ';
    *o++ = hour < 12 ? 'A' : 'P';
    *o++ = 'M';
  }
  out->assign(buf, o);
  return true;
}

bool ParseOleDate(std::u16string_view text, double* date) {
  Reader r{text};
  r.SkipBlanks();
  int first = 0;
  int first_digits = 0;
  if (!r.Number(4, &first, &first_digits)) return false;
  bool have_date = false;
  std::int64_t days = 0;
  int sod = 0;
  // A dash needs a four-digit first field, so "1-2-2000" goes to ReadTime and fails for lack of a
  // colon.
  if (r.Peek() == u'/' || (r.Peek() == u'-' && first_digits == 4)) {
    const char16_t sep = r.Peek();
    r.Take(sep);
    int second = 0, third = 0, digits = 0, third_digits = 0;
    if (!r.Number(2, &second, &digits) || !r.Take(sep) || !r.Number(4, &third, &third_digits))
      return false;
    int year = 0, month = 0, day = 0;
    if (sep == u'/') {
      if (first_digits > 2) return false;
      month = first;
      day = second;
      year = third;
      if (third_digits <= 2) year += year < kTwoDigitYearPivot ? 2000 : 1900;
    } else {
      if (third_digits > 2) return false;
      year = first;
      month = second;
      day = third;
    }
    // The month is tested before DaysInMonth uses it as an index.
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)))
      return false;
    days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpoch;
    have_date = true;
    const bool joined = sep == u'-' && r.Take(u'T');
    const bool blank = !joined && r.SkipBlanks();
    // Trailing blanks alone do not call for a time, but a 'T' does.
    if (joined || !r.AtEnd()) {
      if (!joined && !blank) return false;
      int hour = 0;
      if (!r.Number(2, &hour, &digits) || !ReadTime(r, hour, &sod)) return false;
    }
  } else {
    if (first_digits > 2 || !ReadTime(r, first, &sod)) return false;
  }
  r.SkipBlanks();
  if (!r.AtEnd()) return false;
  // Before the epoch the time is subtracted: day -1 at 06:00 gives -1.25. The output is written on
  // success only.
  const double fraction = static_cast<double>(sod) / kSecondsPerDay;
  const auto whole = static_cast<double>(have_date ? days : 0);
  *date = whole < 0 ? whole - fraction : whole + fraction;
  return true;
}

}  // namespace t35

// OLE Automation dates (VT_DATE): days since 1899-12-30 with the time of day as the fraction,
// which counts away from zero before that day (-1.25 is 1899-12-29 06:00). Conversions to and
// from the invariant text forms. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace t35 {

// Year 100 to 9999, the range OLE Automation accepts.
bool IsValidOleDate(double date);

// Days since 1899-12-30 on a straight line (-0.75 for 1899-12-29 06:00), and back.
double OleDateToLinearDays(double date);
double LinearDaysToOleDate(double days);

// "M/D/YYYY h:mm:ss AM" rounded to the second; the time alone when the day is 1899-12-30
// ("12:00:00 AM" for 0), the date alone at midnight. False outside the valid range.
bool FormatOleDate(double date, std::u16string* out);

// Reads a date, a time, or a date then a time, with blanks around:
//   date: M/D/Y (Y of 1 or 2 digits: 00-29 -> 20xx, 30-99 -> 19xx) or YYYY-MM-DD
//   time: h:mm or h:mm:ss, 24-hour, or 1-12 followed by AM or PM (any case, blank optional);
//         an ISO date may be joined to its time by 'T'.
// False for anything else, an impossible day or time, or a year outside 100..9999.
bool ParseOleDate(std::u16string_view text, double* date);

}  // namespace t35

// Numbers as text in the invariant locale (no locale calls): reading decimal number text exactly,
// without a detour through double, and writing integers, reals and currency the way the OLE
// formatter does.
// Pure functions on values: safe from any thread.
//
// Number text read here: optional blanks, one leading '+'/'-', digits with ',' between integer
// digits, '.', an exponent 'e'/'E' with optional sign, optional blanks. Hex/octal ("&H"),
// parentheses, trailing signs and currency symbols are refused.
// Reals written here: `digits` significant digits, trailing zeros dropped, exponent form ("1E+20",
// "1E-05") when the exponent is below -4 or not below the precision, zero as "0", and "NaN",
// "Infinity", "-Infinity" for the values without digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace t35 {

// VT_CY holds a whole number of ten-thousandths.
inline constexpr std::int64_t kCurrencyScale = 10000;
inline constexpr int kCurrencyDecimals = 4;

// A parsed decimal number: value = digits × 10^exponent, sign apart.
struct Decimal {
  static constexpr int kMaxDigits = 40;  // more than any target needs to round exactly
  std::uint8_t digits[kMaxDigits];       // significant digits, no leading zeros
  int count = 0;
  std::int64_t exponent = 0;
  bool dropped_nonzero = false;  // a non-zero digit beyond kMaxDigits was dropped
  bool negative = false;
};

// Reads the whole of `s` as number text into *d (a fresh Decimal). True when all of it is number
// text; false on anything else (no digit, stray characters, an exponent without digits).
bool ParseDecimal(std::u16string_view s, Decimal* d);

// |value| × 10^shift rounded half to even into *out. False when the result exceeds `limit`.
bool RoundedMagnitude(const Decimal& d, int shift, std::uint64_t limit, std::uint64_t* out);

// value × 10^shift rounded half to even into *out. False when it is outside min..max.
bool DecimalToSigned(const Decimal& d, int shift, std::int64_t min, std::int64_t max,
                     std::int64_t* out);

// The value correctly rounded to a double. False when it is beyond the double range; values
// below it become 0.
bool DecimalToReal(const Decimal& d, double* out);

// Decimal text of an integer ("-12", "18446744073709551615").
std::u16string IntegerText(std::int64_t v);
std::u16string IntegerText(std::uint64_t v);

// The OLE formatter's "%.<digits>G" without locale (see above). `digits` is 1 to 17.
std::u16string RealText(double v, int digits);
std::u16string RealText(float v, int digits);

// Currency as text: the whole part, then '.' and the fraction without trailing zeros when it is
// not zero ("-12.3456", "1.5", "7").
std::u16string CurrencyText(std::int64_t cy);

}  // namespace t35

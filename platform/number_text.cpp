/*
 * Converts between UTF-16 number text and binary values by way of decimal digits. ParseDecimal
 * collects significant digits and a power of ten in a Decimal; RoundedMagnitude, DecimalToSigned
 * and DecimalToReal turn that into an integer, a scaled integer or a double. The writers go the
 * other way: they build ASCII in a stack buffer and widen it at the end. Parsing adds to what the
 * Decimal already holds, so each text needs a fresh one.
 */
#include "platform/number_text.h"

#include <charconv>
#include <cmath>

namespace t35 {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leading zeros are not stored, but after the point they still lower the exponent: "0.05" ends as
// the single digit 5 with exponent -2.
void AddDigit(Decimal* d, int digit, bool fraction) {
  if (d->count == 0 && digit == 0) {
    if (fraction) --d->exponent;
    return;
  }
  if (d->count < Decimal::kMaxDigits) {
    d->digits[d->count++] = static_cast<std::uint8_t>(digit);
    if (fraction) --d->exponent;
    return;
  }
  d->dropped_nonzero |= digit != 0;
  if (!fraction) ++d->exponent;  // the digit still counts for the magnitude
}

std::u16string Widen(const char* begin, const char* end) {
  return std::u16string(begin, end);  // ASCII only
}

template <typename T>
std::u16string IntegerTextOf(T v) {
  // The longest texts, INT64_MIN and UINT64_MAX, take 20 characters.
  char buf[24];
  return Widen(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The OLE formatter's "%.<digits>G" without locale: trailing zeros dropped, exponent form with
// at least two exponent digits when the decimal exponent is below -4 or not below `digits`.
template <typename Real>
std::u16string RealTextOf(Real v, int digits) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v < 0 ? u"-Infinity" : u"Infinity";
  // Catches -0.0 as well, which therefore loses its sign.
  if (v == 0) return u"0";
  char sci[48];  // "-d.dddddddddddddde-308"
  const char* sci_end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, digits - 1).ptr;
  const char* e_pos = sci;
  while (*e_pos != 'e') ++e_pos;
  int exp10 = 0;
  // std::from_chars refuses a '+', so it is skipped here; a '-' is left for it to read.
  std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), sci_end, exp10);
  // Significant digits without the point, trailing zeros dropped.
  char mant[24];
  int count = 0;
  for (const char* p = sci; p < e_pos; ++p)
    if (*p >= '0' && *p <= '9') mant[count++] = *p;
  while (count > 1 && mant[count - 1] == '0') --count;

  char buf[64];
  char* o = buf;
  if (v < 0) *o++ = '-';
  // exp10 is the exponent after rounding to `digits`: 999999999999999.9 at 15 digits has become
  // 1e15, so it takes the exponent form.
  if (exp10 < -4 || exp10 >= digits) {
    *o++ = mant[0];
    if (count > 1) {
      *o++ = '.';
      for (int k = 1; k < count; ++k) *o++ = mant[k];
    }
    *o++ = 'E';
    *o++ = exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) *o++ = '0';
    o = std::to_chars(o, buf + sizeof buf, a).ptr;
  } else if (exp10 < 0) {
    *o++ = '0';
    *o++ = '.';
    // 0.00012 has exp10 -4 and gets three zeros between the point and "12".
    for (int k = -1; k > exp10; --k) *o++ = '0';
    for (int k = 0; k < count; ++k) *o++ = mant[k];
  } else {
    // Puts back the integer zeros dropped above: 100 has mantissa "1" and exp10 2.
    for (int k = 0; k <= exp10; ++k) *o++ = k < count ? mant[k] : '0';
    if (count > exp10 + 1) {
      *o++ = '.';
      for (int k = exp10 + 1; k < count; ++k) *o++ = mant[k];
    }
  }
  return Widen(buf, o);
}

}  // namespace

bool ParseDecimal(std::u16string_view s, Decimal* d) {
  // Once e reaches the cap, further digits are read but ignored, so e stays below 10^10 and cannot
  // overflow.
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) d->negative = s[i++] == u'-';
  bool any_digit = false;
  while (i < n) {
    if (IsDigit(s[i])) {
      AddDigit(d, s[i++] - u'0', false);
      any_digit = true;
    } else if (s[i] == u',' && any_digit && i + 1 < n && IsDigit(s[i + 1])) {
      // Group length is free, so "1,23" reads as 123.
      ++i;  // thousands separator between integer digits
    } else {
      break;
    }
  }
  if (i < n && s[i] == u'.') {
    ++i;
    while (i < n && IsDigit(s[i])) {
      AddDigit(d, s[i++] - u'0', true);
      any_digit = true;
    }
  }
  if (!any_digit) return false;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) exp_negative = s[i++] == u'-';
    if (i >= n || !IsDigit(s[i])) return false;
    std::int64_t e = 0;
    for (; i < n && IsDigit(s[i]); ++i)
      if (e < kExponentCap) e = e * 10 + (s[i] - u'0');
    d->exponent += exp_negative ? -e : e;
  }
  while (i < n && IsBlank(s[i])) ++i;
  return i == n;
}

// |value| × 10^shift rounded half to even; false when the result exceeds `limit`.
bool RoundedMagnitude(const Decimal& d, int shift, std::uint64_t limit, std::uint64_t* out) {
  constexpr std::int64_t kMaxUint64Digits = 20;
  if (d.count == 0) {
    *out = 0;
    return true;
  }
  // Digits left of the point after scaling: "1.23456" with shift 4 has 6 - 5 + 4 = 5, giving 12345
  // and a first dropped digit of 6.
  const std::int64_t whole_digits = d.count + d.exponent + shift;
  // The first stored digit is not zero, so more than 20 whole digits exceed uint64; this also
  // bounds the loop below for huge exponents.
  if (whole_digits > kMaxUint64Digits) return false;
  std::uint64_t m = 0;
  for (std::int64_t k = 0; k < whole_digits; ++k) {
    const unsigned digit = k < d.count ? d.digits[k] : 0u;
    if (__builtin_mul_overflow(m, 10u, &m) || __builtin_add_overflow(m, digit, &m)) return false;
  }
  int first = 0;  // first digit after the point
  bool rest = d.dropped_nonzero;
  if (whole_digits < 0) {
    rest = true;  // value below 0.1: some digit is non-zero
  } else if (whole_digits < d.count) {
    first = d.digits[whole_digits];
    for (int k = static_cast<int>(whole_digits) + 1; k < d.count && !rest; ++k)
      rest = d.digits[k] != 0;
  }
  // An exact half goes to the even neighbour: 2.5 stays 2, 3.5 becomes 4, and a non-zero digit
  // after the 5 lifts 2.5 to 3.
  if (first > 5 || (first == 5 && (rest || (m & 1) != 0))) {
    if (__builtin_add_overflow(m, 1u, &m)) return false;
  }
  // Tested after rounding, so 255.5 has become 256 and fails a limit of 255.
  if (m > limit) return false;
  *out = m;
  return true;
}

bool DecimalToSigned(const Decimal& d, int shift, std::int64_t min, std::int64_t max,
                     std::int64_t* out) {
  // Adding 1 before negating avoids overflow for INT64_MIN; the 1 is put back in unsigned
  // arithmetic.
  const std::uint64_t limit =
      d.negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t m = 0;
  if (!RoundedMagnitude(d, shift, limit, &m)) return false;
  *out = d.negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
  return true;
}

// False when the value is beyond the double range; values below it become 0.
bool DecimalToReal(const Decimal& d, double* out) {
  constexpr std::int64_t kExponentClamp = 100000;
  if (d.count == 0) {
    *out = 0;
    return true;
  }
  // The extra room takes the sign, the tail digit, 'e' and the clamped exponent.
  char buf[Decimal::kMaxDigits + 32];
  char* p = buf;
  if (d.negative) *p++ = '-';
  for (int k = 0; k < d.count; ++k) *p++ = static_cast<char>('0' + d.digits[k]);
  std::int64_t e = d.exponent;
  if (d.dropped_nonzero) {
    *p++ = '1';  // keeps the rounding direction of the dropped tail
    --e;
  }
  *p++ = 'e';
  e = e > kExponentClamp ? kExponentClamp : e < -kExponentClamp ? -kExponentClamp : e;
  p = std::to_chars(p, buf + sizeof buf, e).ptr;
  double v = 0;
  const auto [end, ec] = std::from_chars(buf, p, v);
  if (ec == std::errc::result_out_of_range) {
    // The error code is the same for both directions, so the magnitude decides: 1e309 gives 310
    // and fails, 1e-400 gives -399 and becomes 0.
    if (d.count + d.exponent > 0) return false;
    v = 0;
  } else if (ec != std::errc() || end != p) {
    return false;
  }
  *out = v;
  return true;
}

std::u16string IntegerText(std::int64_t v) { return IntegerTextOf(v); }
std::u16string IntegerText(std::uint64_t v) { return IntegerTextOf(v); }

std::u16string RealText(double v, int digits) { return RealTextOf(v, digits); }
std::u16string RealText(float v, int digits) { return RealTextOf(v, digits); }

std::u16string CurrencyText(std::int64_t cy) {
  // Negated as unsigned because INT64_MIN has no positive int64 counterpart.
  const std::uint64_t mag =
      cy < 0 ? 0 - static_cast<std::uint64_t>(cy) : static_cast<std::uint64_t>(cy);
  char buf[32];
  char* o = buf;
  if (cy < 0) *o++ = '-';
  o = std::to_chars(o, buf + sizeof buf, mag / kCurrencyScale).ptr;
  std::uint64_t frac = mag % kCurrencyScale;
  if (frac != 0) {
    *o++ = '.';
    // Stops once nothing is left, which drops trailing zeros: 5000 writes "5", while 1 writes
    // "0001". At div 1 the remainder is 0, so div is not used after reaching 0.
    for (std::uint64_t div = kCurrencyScale / 10; frac != 0; div /= 10) {
      *o++ = static_cast<char>('0' + frac / div);
      frac %= div;
    }
  }
  return Widen(buf, o);
}

}  // namespace t35

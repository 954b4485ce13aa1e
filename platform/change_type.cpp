#include "platform/change_type.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/ole_date.h"

// Coercion rules kept here where OLE Automation leaves room or this layer had to choose:
// - Number text: optional blanks, one leading '+'/'-', digits with ',' between integer digits,
//   '.', an exponent 'e'/'E' with optional sign, optional blanks. Hex/octal ("&H"), parentheses,
//   trailing signs and currency symbols are refused (DISP_E_TYPEMISMATCH).
// - Reals, currency and number text go to integers rounded half to even first, and the range is
//   checked on the rounded value: 127.5 -> VT_I1 overflows, -128.5 -> VT_I1 is -128.
// - Text to integer or currency is exact (no detour through double): "2.5" -> 2,
//   "9223372036854775807" -> VT_I8 exactly. Text to VT_R8 is correctly rounded; beyond the
//   double range it overflows, below it it is 0.
// - Text to VT_BOOL: "True"/"False" in any case, as the whole text; else a number, non-zero true.
// - VT_BOOL to text is "True"/"False". VT_BOOL true to an unsigned type is the all-ones value
//   (255, 65535, ...), as the OLE coercions cast the -1.
// - Reals to text: 15 significant digits for VT_R8 and 7 for VT_R4, trailing zeros dropped,
//   exponent form ("1E+20", "1E-05") when the exponent is below -4 or not below the precision,
//   zero as "0", and "NaN", "Infinity", "-Infinity" for the values without digits. Seven digits
//   do not always single out a float, so VT_R4 text can read back one unit off.
// - VT_R8 infinities and NaN carry over to VT_R4; finite values beyond the float range overflow.
// - Dates: see platform/ole_date.h; a VT_DATE outside the year 100..9999 does not become text
//   (E_INVALIDARG, as the OLE formatter answers).
// - Every value changes to VT_EMPTY; only VT_EMPTY and VT_NULL change to VT_NULL.
// - VT_ERROR changes only to itself (and to VT_EMPTY); everything else is DISP_E_TYPEMISMATCH.

namespace t35 {

namespace {

constexpr std::int64_t kCyScale = 10000;
constexpr int kCyDecimals = 4;
constexpr int kR8Digits = 15;
constexpr int kR4Digits = 7;
constexpr double kTwoPow63 = 9223372036854775808.0;

bool IsKnownScalar(VarType vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ---- numbers of every source type ----

struct Number {
  enum Kind { kSigned, kUnsigned, kReal, kCurrency } kind = kSigned;
  std::int64_t i = 0;   // kSigned, kCurrency (scaled by 10000)
  std::uint64_t u = 0;  // kUnsigned
  double d = 0;         // kReal
  bool from_bool = false;
};

Number NumberOf(const Variant& v) {
  Number n;
  switch (v.vt()) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      n.i = v.boolean() ? kVariantTrue : kVariantFalse;
      n.from_bool = true;
      break;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      n.kind = Number::kUnsigned;
      n.u = v.uint_value();
      break;
    case VT_R4:
      n.kind = Number::kReal;
      n.d = v.r4();
      break;
    case VT_R8:
      n.kind = Number::kReal;
      n.d = v.r8();
      break;
    case VT_DATE:
      n.kind = Number::kReal;
      n.d = v.date();
      break;
    case VT_CY:
      n.kind = Number::kCurrency;
      n.i = v.cy();
      break;
    default:
      n.i = v.int_value();
      break;
  }
  return n;
}

double RoundHalfEven(double x) {
  const double f = std::floor(x);
  const double diff = x - f;  // exact for every finite double
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// A real rounded half to even into int64; false when it does not fit (NaN and infinities too).
bool RealToInt64(double x, std::int64_t* out) {
  const double r = RoundHalfEven(x);
  if (!(r >= -kTwoPow63 && r < kTwoPow63)) return false;
  *out = static_cast<std::int64_t>(r);
  return true;
}

bool RealToUint64(double x, std::uint64_t* out) {
  const double r = RoundHalfEven(x);
  if (!(r >= 0 && r < 2 * kTwoPow63)) return false;
  *out = static_cast<std::uint64_t>(r);
  return true;
}

// Currency to a whole number, half to even.
std::int64_t CurrencyToInt(std::int64_t cy) {
  std::int64_t q = cy / kCyScale;
  const std::int64_t r = cy % kCyScale;
  const bool odd = (q % 2) != 0;
  if (r > kCyScale / 2 || (r == kCyScale / 2 && odd)) ++q;
  if (r < -kCyScale / 2 || (r == -kCyScale / 2 && odd)) --q;
  return q;
}

bool ToSigned(const Number& n, std::int64_t min, std::int64_t max, std::int64_t* out) {
  std::int64_t v = 0;
  switch (n.kind) {
    case Number::kSigned:
      v = n.i;
      break;
    case Number::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(max)) return false;
      v = static_cast<std::int64_t>(n.u);
      break;
    case Number::kReal:
      if (!RealToInt64(n.d, &v)) return false;
      break;
    case Number::kCurrency:
      v = CurrencyToInt(n.i);
      break;
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool ToUnsigned(const Number& n, std::uint64_t max, std::uint64_t* out) {
  std::uint64_t v = 0;
  switch (n.kind) {
    case Number::kSigned:
      if (n.from_bool) {
        *out = n.i != 0 ? max : 0;
        return true;
      }
      if (n.i < 0) return false;
      v = static_cast<std::uint64_t>(n.i);
      break;
    case Number::kUnsigned:
      v = n.u;
      break;
    case Number::kReal:
      if (!RealToUint64(n.d, &v)) return false;
      break;
    case Number::kCurrency: {
      const std::int64_t w = CurrencyToInt(n.i);
      if (w < 0) return false;
      v = static_cast<std::uint64_t>(w);
      break;
    }
  }
  if (v > max) return false;
  *out = v;
  return true;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return static_cast<double>(n.i);
    case Number::kUnsigned:
      return static_cast<double>(n.u);
    case Number::kReal:
      return n.d;
    case Number::kCurrency:
      return static_cast<double>(n.i) / kCyScale;
  }
  return 0;
}

bool RealToR4(double d, float* out) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return false;
  *out = static_cast<float>(d);
  return true;
}

bool ToR4(const Number& n, float* out) {
  switch (n.kind) {
    case Number::kSigned:
      *out = static_cast<float>(n.i);
      return true;
    case Number::kUnsigned:
      *out = static_cast<float>(n.u);
      return true;
    default:
      return RealToR4(ToReal(n), out);
  }
}

bool ToCurrency(const Number& n, std::int64_t* out) {
  constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / kCyScale;
  switch (n.kind) {
    case Number::kSigned:
      if (n.i > kMaxWhole || n.i < -kMaxWhole) return false;
      *out = n.i * kCyScale;
      return true;
    case Number::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(kMaxWhole)) return false;
      *out = static_cast<std::int64_t>(n.u) * kCyScale;
      return true;
    case Number::kReal:
      return RealToInt64(n.d * kCyScale, out);
    case Number::kCurrency:
      *out = n.i;
      return true;
  }
  return false;
}

bool IsNonZero(const Number& n) {
  switch (n.kind) {
    case Number::kUnsigned:
      return n.u != 0;
    case Number::kReal:
      return n.d != 0;
    default:
      return n.i != 0;
  }
}

HResult FromNumber(const Number& n, VarType dest, Variant* out) {
  std::int64_t s = 0;
  std::uint64_t u = 0;
  switch (dest) {
    case VT_I1:
      if (!ToSigned(n, INT8_MIN, INT8_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I1(static_cast<std::int8_t>(s));
      return S_OK;
    case VT_I2:
      if (!ToSigned(n, INT16_MIN, INT16_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I2(static_cast<std::int16_t>(s));
      return S_OK;
    case VT_I4:
    case VT_INT:
      if (!ToSigned(n, INT32_MIN, INT32_MAX, &s)) return DISP_E_OVERFLOW;
      *out = dest == VT_I4 ? Variant::I4(static_cast<std::int32_t>(s))
                           : Variant::Int(static_cast<std::int32_t>(s));
      return S_OK;
    case VT_I8:
      if (!ToSigned(n, INT64_MIN, INT64_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I8(s);
      return S_OK;
    case VT_UI1:
      if (!ToUnsigned(n, UINT8_MAX, &u)) return DISP_E_OVERFLOW;
      *out = Variant::UI1(static_cast<std::uint8_t>(u));
      return S_OK;
    case VT_UI2:
      if (!ToUnsigned(n, UINT16_MAX, &u)) return DISP_E_OVERFLOW;
      *out = Variant::UI2(static_cast<std::uint16_t>(u));
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      if (!ToUnsigned(n, UINT32_MAX, &u)) return DISP_E_OVERFLOW;
      *out = dest == VT_UI4 ? Variant::UI4(static_cast<std::uint32_t>(u))
                            : Variant::UInt(static_cast<std::uint32_t>(u));
      return S_OK;
    case VT_UI8:
      if (!ToUnsigned(n, UINT64_MAX, &u)) return DISP_E_OVERFLOW;
      *out = Variant::UI8(u);
      return S_OK;
    case VT_R4: {
      float f = 0;
      if (!ToR4(n, &f)) return DISP_E_OVERFLOW;
      *out = Variant::R4(f);
      return S_OK;
    }
    case VT_R8:
      *out = Variant::R8(ToReal(n));
      return S_OK;
    case VT_CY:
      if (!ToCurrency(n, &s)) return DISP_E_OVERFLOW;
      *out = Variant::Cy(s);
      return S_OK;
    case VT_DATE: {
      const double d = ToReal(n);
      if (!IsValidOleDate(d)) return DISP_E_OVERFLOW;
      *out = Variant::Date(d);
      return S_OK;
    }
    case VT_BOOL:
      *out = Variant::Bool(IsNonZero(n));
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---- number text ----

// A parsed decimal number: value = digits × 10^exponent, sign apart.
struct Decimal {
  static constexpr int kMaxDigits = 40;  // more than any target needs to round exactly
  std::uint8_t digits[kMaxDigits];       // significant digits, no leading zeros
  int count = 0;
  std::int64_t exponent = 0;
  bool dropped_nonzero = false;  // a non-zero digit beyond kMaxDigits was dropped
  bool negative = false;
};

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

bool ParseDecimal(std::u16string_view s, Decimal* d) {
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
  const std::int64_t whole_digits = d.count + d.exponent + shift;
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
  if (first > 5 || (first == 5 && (rest || (m & 1) != 0))) {
    if (__builtin_add_overflow(m, 1u, &m)) return false;
  }
  if (m > limit) return false;
  *out = m;
  return true;
}

bool DecimalToSigned(const Decimal& d, int shift, std::int64_t min, std::int64_t max,
                     std::int64_t* out) {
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
    if (d.count + d.exponent > 0) return false;
    v = 0;
  } else if (ec != std::errc() || end != p) {
    return false;
  }
  *out = v;
  return true;
}

bool EqualsNoCase(std::u16string_view s, std::string_view ascii) {
  if (s.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    char a = ascii[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (c != static_cast<unsigned char>(a)) return false;
  }
  return true;
}

HResult FromText(std::u16string_view text, VarType dest, Variant* out) {
  if (dest == VT_DATE) {
    double date = 0;
    if (!ParseOleDate(text, &date)) return DISP_E_TYPEMISMATCH;
    *out = Variant::Date(date);
    return S_OK;
  }
  if (dest == VT_BOOL) {
    if (EqualsNoCase(text, "True")) {
      *out = Variant::Bool(true);
      return S_OK;
    }
    if (EqualsNoCase(text, "False")) {
      *out = Variant::Bool(false);
      return S_OK;
    }
  }
  Decimal d;
  if (!ParseDecimal(text, &d)) return DISP_E_TYPEMISMATCH;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double r = 0;
  switch (dest) {
    case VT_I1:
      if (!DecimalToSigned(d, 0, INT8_MIN, INT8_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I1(static_cast<std::int8_t>(s));
      return S_OK;
    case VT_I2:
      if (!DecimalToSigned(d, 0, INT16_MIN, INT16_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I2(static_cast<std::int16_t>(s));
      return S_OK;
    case VT_I4:
    case VT_INT:
      if (!DecimalToSigned(d, 0, INT32_MIN, INT32_MAX, &s)) return DISP_E_OVERFLOW;
      *out = dest == VT_I4 ? Variant::I4(static_cast<std::int32_t>(s))
                           : Variant::Int(static_cast<std::int32_t>(s));
      return S_OK;
    case VT_I8:
      if (!DecimalToSigned(d, 0, INT64_MIN, INT64_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::I8(s);
      return S_OK;
    case VT_CY:
      if (!DecimalToSigned(d, kCyDecimals, INT64_MIN, INT64_MAX, &s)) return DISP_E_OVERFLOW;
      *out = Variant::Cy(s);
      return S_OK;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8: {
      const std::uint64_t max = dest == VT_UI1   ? UINT8_MAX
                                : dest == VT_UI2 ? UINT16_MAX
                                : dest == VT_UI8 ? UINT64_MAX
                                                 : UINT32_MAX;
      if (!RoundedMagnitude(d, 0, d.negative ? 0 : max, &u)) return DISP_E_OVERFLOW;
      Number n;
      n.kind = Number::kUnsigned;
      n.u = u;
      return FromNumber(n, dest, out);
    }
    case VT_R4:
    case VT_R8:
    case VT_BOOL: {
      if (!DecimalToReal(d, &r)) return DISP_E_OVERFLOW;
      Number n;
      n.kind = Number::kReal;
      n.d = r;
      return FromNumber(n, dest, out);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---- text of numbers ----

std::u16string Widen(const char* begin, const char* end) {
  return std::u16string(begin, end);  // ASCII only
}

template <typename T>
std::u16string IntegerText(T v) {
  char buf[24];
  return Widen(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The OLE formatter's "%.<digits>G" without locale: trailing zeros dropped, exponent form with
// at least two exponent digits when the decimal exponent is below -4 or not below `digits`.
template <typename Real>
std::u16string RealText(Real v, int digits) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v < 0 ? u"-Infinity" : u"Infinity";
  if (v == 0) return u"0";
  char sci[48];  // "-d.dddddddddddddde-308"
  const char* sci_end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, digits - 1).ptr;
  const char* e_pos = sci;
  while (*e_pos != 'e') ++e_pos;
  int exp10 = 0;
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
    for (int k = -1; k > exp10; --k) *o++ = '0';
    for (int k = 0; k < count; ++k) *o++ = mant[k];
  } else {
    for (int k = 0; k <= exp10; ++k) *o++ = k < count ? mant[k] : '0';
    if (count > exp10 + 1) {
      *o++ = '.';
      for (int k = exp10 + 1; k < count; ++k) *o++ = mant[k];
    }
  }
  return Widen(buf, o);
}

std::u16string CurrencyText(std::int64_t cy) {
  const std::uint64_t mag =
      cy < 0 ? 0 - static_cast<std::uint64_t>(cy) : static_cast<std::uint64_t>(cy);
  char buf[32];
  char* o = buf;
  if (cy < 0) *o++ = '-';
  o = std::to_chars(o, buf + sizeof buf, mag / kCyScale).ptr;
  std::uint64_t frac = mag % kCyScale;
  if (frac != 0) {
    *o++ = '.';
    for (std::uint64_t div = kCyScale / 10; frac != 0; div /= 10) {
      *o++ = static_cast<char>('0' + frac / div);
      frac %= div;
    }
  }
  return Widen(buf, o);
}

HResult ToText(const Variant& v, Variant* out) {
  switch (v.vt()) {
    case VT_EMPTY:
      *out = Variant::Str(u"");
      return S_OK;
    case VT_BOOL:
      *out = Variant::Str(v.boolean() ? u"True" : u"False");
      return S_OK;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      *out = Variant::Str(IntegerText(v.uint_value()));
      return S_OK;
    case VT_R4:
      *out = Variant::Str(RealText(v.r4(), kR4Digits));
      return S_OK;
    case VT_R8:
      *out = Variant::Str(RealText(v.r8(), kR8Digits));
      return S_OK;
    case VT_CY:
      *out = Variant::Str(CurrencyText(v.cy()));
      return S_OK;
    case VT_DATE: {
      std::u16string text;
      if (!FormatOleDate(v.date(), &text)) return E_INVALIDARG;
      *out = Variant::Str(std::move(text));
      return S_OK;
    }
    default:
      *out = Variant::Str(IntegerText(v.int_value()));
      return S_OK;
  }
}

// ---- the engine's rules ----

// Sign and range checks made before the OLE coercion.
HResult PreCheck(const Variant& v, VarType dest) {
  const VarType from = v.vt();
  const bool signed_source = from == VT_I1 || from == VT_I2 || from == VT_I4;
  const bool unsigned_dest = dest == VT_UI1 || dest == VT_UI2 || dest == VT_UI4;
  if (signed_source && unsigned_dest && v.int_value() < 0) return DISP_E_OVERFLOW;
  if (from == VT_UI1 || from == VT_UI2 || from == VT_UI4) {
    const std::uint64_t u = v.uint_value();
    if (dest == VT_I1 && u > 127) return DISP_E_OVERFLOW;
    if (dest == VT_I2 && from != VT_UI1 && u > 32767) return DISP_E_OVERFLOW;
    if (dest == VT_I4 && from == VT_UI4 && u > 2147483647) return DISP_E_OVERFLOW;
  }
  return S_OK;
}

HResult ChangeScalar(const Variant& v, VarType dest, ChangeOptions options, Variant* out) {
  if (options.boolean_as_one && v.vt() == VT_BOOL) {
    const Variant as_one = Variant::I4(v.boolean() ? 1 : 0);
    return OleChangeType(as_one, dest, out);
  }
  if (const HResult hr = PreCheck(v, dest); Failed(hr)) return hr;
  return OleChangeType(v, dest, out);
}

// An element of an array of `element_type`; VT_VARIANT elements keep their own type.
HResult ChangeElement(const Variant& v, VarType element_type, ChangeOptions options, Variant* out) {
  if (element_type != VT_VARIANT) return ChangeScalar(v, element_type, options, out);
  if (options.boolean_as_one && v.vt() == VT_BOOL) {
    *out = Variant::I4(v.boolean() ? 1 : 0);
  } else {
    *out = v;
  }
  return S_OK;
}

bool IsArrayElementType(VarType vt) {
  return vt == VT_VARIANT || (IsKnownScalar(vt) && vt != VT_EMPTY && vt != VT_NULL);
}

}  // namespace

HResult OleChangeType(const Variant& src, VarType dest, Variant* out) {
  if (!IsKnownScalar(dest)) return IsArrayType(dest) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  if (src.is_array()) return DISP_E_TYPEMISMATCH;
  const VarType from = src.vt();
  if (!IsKnownScalar(from)) return DISP_E_BADVARTYPE;
  if (dest == VT_EMPTY) {
    *out = Variant();
    return S_OK;
  }
  if (dest == VT_NULL) {
    if (from != VT_EMPTY && from != VT_NULL) return DISP_E_TYPEMISMATCH;
    *out = Variant::Null();
    return S_OK;
  }
  if (from == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (from == dest) {
    *out = src;
    return S_OK;
  }
  if (from == VT_ERROR || dest == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (from == VT_BSTR) return FromText(src.bstr(), dest, out);
  if (dest == VT_BSTR) return ToText(src, out);
  return FromNumber(NumberOf(src), dest, out);
}

HResult ChangeType(const Variant* src, VarType dest, Variant* out, ChangeOptions options) {
  if (src == nullptr || out == nullptr) return E_INVALIDARG;
  if (src->is_array() && src->array().dimensions != 1) return DISP_E_BADVARTYPE;
  Variant result;
  if (!IsArrayType(dest)) {
    if (!src->is_array()) {
      if (const HResult hr = ChangeScalar(*src, dest, options, &result); Failed(hr)) return hr;
    } else {
      const SafeArray& a = src->array();
      if (a.elements.empty()) return DISP_E_BADINDEX;
      if (const HResult hr = ChangeScalar(a.elements.front(), dest, options, &result); Failed(hr))
        return hr;
    }
    *out = std::move(result);
    return S_OK;
  }
  const VarType element_type = ElementType(dest);
  if (!IsArrayElementType(element_type)) return DISP_E_BADVARTYPE;
  if (src->vt() == dest) {
    *out = *src;
    return S_OK;
  }
  SafeArray changed;
  changed.element_type = element_type;
  if (!src->is_array()) {
    changed.elements.resize(1);
    if (const HResult hr = ChangeElement(*src, element_type, options, &changed.elements[0]);
        Failed(hr))
      return hr;
  } else {
    const SafeArray& a = src->array();
    changed.lower_bound = a.lower_bound;
    changed.elements.resize(a.elements.size());
    for (std::size_t k = 0; k < a.elements.size(); ++k) {
      if (const HResult hr =
              ChangeElement(a.elements[k], element_type, options, &changed.elements[k]);
          Failed(hr))
        return hr;
    }
  }
  *out = Variant::Array(std::move(changed));
  return S_OK;
}

}  // namespace t35

#include "platform/ole_change_type.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/number_text.h"
#include "platform/ole_date.h"

// Coercion rules kept here where OLE Automation leaves room or this layer had to choose:
// - Number text: as platform/number_text.h reads it; anything else is DISP_E_TYPEMISMATCH.
// - Reals, currency and number text go to integers rounded half to even first, and the range is
//   checked on the rounded value: 127.5 -> VT_I1 overflows, -128.5 -> VT_I1 is -128.
// - Text to integer or currency is exact (no detour through double): "2.5" -> 2,
//   "9223372036854775807" -> VT_I8 exactly. Text to VT_R8 is correctly rounded; beyond the
//   double range it overflows, below it it is 0.
// - Text to VT_BOOL: "True"/"False" in any case, as the whole text; else a number, non-zero true.
// - VT_BOOL to text is "True"/"False". VT_BOOL true to an unsigned type is the all-ones value
//   (255, 65535, ...), as the OLE coercions cast the -1.
// - Reals to text: 15 significant digits for VT_R8 and 7 for VT_R4, as platform/number_text.h
//   writes them. Seven digits do not always single out a float, so VT_R4 text can read back one
//   unit off.
// - VT_R8 infinities and NaN carry over to VT_R4; finite values beyond the float range overflow.
// - Dates: see platform/ole_date.h; a VT_DATE outside the year 100..9999 does not become text
//   (E_INVALIDARG, as the OLE formatter answers).
// - Every value changes to VT_EMPTY; only VT_EMPTY and VT_NULL change to VT_NULL.
// - VT_ERROR changes only to itself (and to VT_EMPTY); everything else is DISP_E_TYPEMISMATCH.

namespace t35 {

namespace {

constexpr int kR8Digits = 15;
constexpr int kR4Digits = 7;
constexpr double kTwoPow63 = 9223372036854775808.0;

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
  std::int64_t q = cy / kCurrencyScale;
  const std::int64_t r = cy % kCurrencyScale;
  const bool odd = (q % 2) != 0;
  if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && odd)) ++q;
  if (r < -kCurrencyScale / 2 || (r == -kCurrencyScale / 2 && odd)) --q;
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
      return static_cast<double>(n.i) / kCurrencyScale;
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
  constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / kCurrencyScale;
  switch (n.kind) {
    case Number::kSigned:
      if (n.i > kMaxWhole || n.i < -kMaxWhole) return false;
      *out = n.i * kCurrencyScale;
      return true;
    case Number::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(kMaxWhole)) return false;
      *out = static_cast<std::int64_t>(n.u) * kCurrencyScale;
      return true;
    case Number::kReal:
      return RealToInt64(n.d * kCurrencyScale, out);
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
      if (!DecimalToSigned(d, kCurrencyDecimals, INT64_MIN, INT64_MAX, &s)) return DISP_E_OVERFLOW;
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

}  // namespace

bool IsOleScalarType(VarType vt) {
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

HResult OleChangeType(const Variant& src, VarType dest, Variant* out) {
  if (!IsOleScalarType(dest)) return IsArrayType(dest) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  if (src.is_array()) return DISP_E_TYPEMISMATCH;
  const VarType from = src.vt();
  if (!IsOleScalarType(from)) return DISP_E_BADVARTYPE;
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

}  // namespace t35

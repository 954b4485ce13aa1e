/*
 * Builds, reads, compares and prints values that carry a type tag. A factory sets the tag together
 * with the one storage member that belongs to it: a slot of the number union, the string or the
 * shared array. Readers, comparison and printing look at the tag first to know which member is
 * valid. Copies of an array value share one array until mutable_array is called on one of them.
 */
#include "platform/variant.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "platform/text.h"

namespace t35 {

// The value is widened to 64 bits with its sign, so the whole union is filled: I2(-1) stores -1 in
// i. The comparison at the end of operator== depends on this.
#define T35_SIGNED_FACTORY(Name, Type, Vt) \
  Variant Variant::Name(Type v) {          \
    Variant out;                           \
    out.vt_ = Vt;                          \
    out.num_.i = v;                        \
    return out;                            \
  }
// Widened with zeros: UI1(255) stores 255 in u, again filling the whole union.
#define T35_UNSIGNED_FACTORY(Name, Type, Vt) \
  Variant Variant::Name(Type v) {            \
    Variant out;                             \
    out.vt_ = Vt;                            \
    out.num_.u = v;                          \
    return out;                              \
  }
// Types of equal width still get their own tags, so Int(5) and I4(5) do not compare equal.
T35_SIGNED_FACTORY(I1, std::int8_t, VT_I1)
T35_SIGNED_FACTORY(I2, std::int16_t, VT_I2)
T35_SIGNED_FACTORY(I4, std::int32_t, VT_I4)
T35_SIGNED_FACTORY(I8, std::int64_t, VT_I8)
T35_SIGNED_FACTORY(Int, std::int32_t, VT_INT)
T35_SIGNED_FACTORY(Cy, std::int64_t, VT_CY)
T35_SIGNED_FACTORY(Error, std::int32_t, VT_ERROR)
T35_UNSIGNED_FACTORY(UI1, std::uint8_t, VT_UI1)
T35_UNSIGNED_FACTORY(UI2, std::uint16_t, VT_UI2)
T35_UNSIGNED_FACTORY(UI4, std::uint32_t, VT_UI4)
T35_UNSIGNED_FACTORY(UI8, std::uint64_t, VT_UI8)
T35_UNSIGNED_FACTORY(UInt, std::uint32_t, VT_UINT)
#undef T35_SIGNED_FACTORY
#undef T35_UNSIGNED_FACTORY

Variant Variant::Null() {
  Variant out;
  out.vt_ = VT_NULL;
  return out;
}
Variant Variant::R4(float v) {
  Variant out;
  out.vt_ = VT_R4;
  // Writes four bytes of the union, so an R4 must be read and compared through f.
  out.num_.f = v;
  return out;
}
Variant Variant::R8(double v) {
  Variant out;
  out.vt_ = VT_R8;
  out.num_.d = v;
  return out;
}
Variant Variant::Date(double ole_date) {
  Variant out;
  out.vt_ = VT_DATE;
  out.num_.d = ole_date;
  return out;
}
Variant Variant::Bool(bool v) {
  Variant out;
  out.vt_ = VT_BOOL;
  // Stored as -1 or 0, so int_value gives -1 for true while boolean tests for nonzero.
  out.num_.i = v ? kVariantTrue : kVariantFalse;
  return out;
}
Variant Variant::Str(std::u16string v) {
  Variant out;
  out.vt_ = VT_BSTR;
  out.str_ = std::move(v);
  return out;
}
Variant Variant::StrUtf8(std::string_view utf8) { return Str(Utf8ToUtf16(utf8)); }
Variant Variant::Array(SafeArray array) {
  Variant out;
  // An array with element type VT_I2 gets the tag 0x2002.
  out.vt_ = array.element_type | VT_ARRAY;
  out.array_ = std::make_shared<SafeArray>(std::move(array));
  return out;
}

// VT_CY is accepted as well and gives the scaled integer, as cy does. The assert disappears when
// NDEBUG is defined, so callers must go by vt() and not count on being stopped.
std::int64_t Variant::int_value() const {
  assert(vt_ == VT_I1 || vt_ == VT_I2 || vt_ == VT_I4 || vt_ == VT_I8 || vt_ == VT_INT ||
         vt_ == VT_ERROR || vt_ == VT_BOOL || vt_ == VT_CY);
  return num_.i;
}
std::uint64_t Variant::uint_value() const {
  assert(vt_ == VT_UI1 || vt_ == VT_UI2 || vt_ == VT_UI4 || vt_ == VT_UI8 || vt_ == VT_UINT);
  return num_.u;
}
float Variant::r4() const {
  assert(vt_ == VT_R4);
  return num_.f;
}
double Variant::r8() const {
  assert(vt_ == VT_R8);
  return num_.d;
}
double Variant::date() const {
  assert(vt_ == VT_DATE);
  return num_.d;
}
std::int64_t Variant::cy() const {
  assert(vt_ == VT_CY);
  return num_.i;
}
bool Variant::boolean() const {
  assert(vt_ == VT_BOOL);
  return num_.i != 0;
}
// The reference points into this Variant and must not outlive it.
const std::u16string& Variant::bstr() const {
  assert(vt_ == VT_BSTR);
  return str_;
}
std::string Variant::bstr_utf8() const { return Utf16ToUtf8(bstr()); }
const SafeArray& Variant::array() const {
  assert(is_array() && array_);
  return *array_;
}
SafeArray& Variant::mutable_array() {
  assert(is_array() && array_);
  // Other holders keep the old array. Elements are copied as Variants, so a nested array remains
  // shared until its own mutable_array is called.
  if (array_.use_count() > 1) array_ = std::make_shared<SafeArray>(*array_);
  return *array_;
}

// Floating-point values follow ==, so a NaN differs from itself and 0.0 equals -0.0. An array tag
// matches none of the cases and falls through to the test below the switch.
bool operator==(const Variant& a, const Variant& b) {
  if (a.vt_ != b.vt_) return false;
  switch (a.vt_) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_R4:
      return a.num_.f == b.num_.f;
    case VT_R8:
    case VT_DATE:
      return a.num_.d == b.num_.d;
    case VT_BSTR:
      return a.str_ == b.str_;
    default:
      break;
  }
  if (a.is_array()) {
    const SafeArray& x = *a.array_;
    const SafeArray& y = *b.array_;
    // Element types need no test here, being part of the tags compared first. Comparing the
    // elements calls this operator again for each pair, nested arrays included.
    return x.lower_bound == y.lower_bound && x.dimensions == y.dimensions &&
           x.elements == y.elements;
  }
  // Covers the signed types too: both operands have the same tag and a full 64-bit pattern.
  return a.num_.u == b.num_.u;
}

std::string VarTypeName(VarType vt) {
  std::string prefix = IsArrayType(vt) ? "VT_ARRAY|" : "";
  switch (ElementType(vt)) {
    case VT_EMPTY: return prefix + "VT_EMPTY";
    case VT_NULL: return prefix + "VT_NULL";
    case VT_I2: return prefix + "VT_I2";
    case VT_I4: return prefix + "VT_I4";
    case VT_R4: return prefix + "VT_R4";
    case VT_R8: return prefix + "VT_R8";
    case VT_CY: return prefix + "VT_CY";
    case VT_DATE: return prefix + "VT_DATE";
    case VT_BSTR: return prefix + "VT_BSTR";
    case VT_ERROR: return prefix + "VT_ERROR";
    case VT_BOOL: return prefix + "VT_BOOL";
    case VT_VARIANT: return prefix + "VT_VARIANT";
    case VT_I1: return prefix + "VT_I1";
    case VT_UI1: return prefix + "VT_UI1";
    case VT_UI2: return prefix + "VT_UI2";
    case VT_UI4: return prefix + "VT_UI4";
    case VT_I8: return prefix + "VT_I8";
    case VT_UI8: return prefix + "VT_UI8";
    case VT_INT: return prefix + "VT_INT";
    case VT_UINT: return prefix + "VT_UINT";
    default: break;
  }
  char buf[32];
  // Prints the complete tag, array bit included, which is why the prefix is left out.
  std::snprintf(buf, sizeof buf, "VT_0x%04X", static_cast<unsigned>(vt));
  return buf;
}

std::string DescribeVariant(const Variant& v) {
  std::string out = VarTypeName(v.vt());
  if (v.is_array()) {
    const SafeArray& a = v.array();
    // The upper bound is lower bound plus size minus one: three elements from 1 give [1..3], and
    // an empty array from 0 gives [0..-1]. The sum is done in 64 bits so that a high lower bound
    // cannot overflow.
    out += " [" + std::to_string(a.lower_bound) + ".." +
           std::to_string(a.lower_bound + static_cast<std::int64_t>(a.elements.size()) - 1) +
           "]{";
    for (std::size_t i = 0; i < a.elements.size(); ++i) {
      if (i) out += ",";
      // Each element is described in full with its own type name, since a VT_VARIANT array can mix
      // types.
      out += DescribeVariant(a.elements[i]);
    }
    return out + "}";
  }
  char buf[64];
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return out;
    case VT_R4:
      // Nine significant digits identify a float and 17 a double, so different values print
      // differently: 0.1f shows as 0.100000001.
      std::snprintf(buf, sizeof buf, " %.9g", static_cast<double>(v.r4()));
      return out + buf;
    case VT_R8:
    case VT_DATE:
      std::snprintf(buf, sizeof buf, " %.17g", v.vt() == VT_R8 ? v.r8() : v.date());
      return out + buf;
    case VT_BSTR:
      return out + " \"" + v.bstr_utf8() + "\"";
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return out + " " + std::to_string(v.uint_value());
    default:
      // The signed types end up here: true prints as -1 and a VT_CY of 1.5 as 15000.
      return out + " " + std::to_string(v.int_value());
  }
}

}  // namespace t35

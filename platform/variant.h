// A VARIANT-like value: scalars of the OLE Automation types and one-dimensional arrays that
// keep their lower bound. Values are plain data: a Variant may be read from several threads,
// written by one; arrays are shared between copies and copied on write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace t35 {

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
};

constexpr VarType operator|(VarType a, VarType b) {
  return static_cast<VarType>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr bool IsArrayType(VarType vt) { return (vt & VT_ARRAY) != 0; }
constexpr VarType ElementType(VarType vt) {
  return static_cast<VarType>(vt & static_cast<std::uint16_t>(~VT_ARRAY));
}

// VT_BOOL stores true as -1 and false as 0.
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

class Variant;

// One-dimensional SAFEARRAY stand-in. `dimensions` exists so that callers can meet (and refuse)
// arrays of more than one dimension; only one-dimensional arrays carry elements here.
struct SafeArray {
  VarType element_type = VT_VARIANT;  // VT_VARIANT: each element has its own type
  std::int32_t lower_bound = 0;
  std::uint32_t dimensions = 1;
  std::vector<Variant> elements;
};

class Variant {
 public:
  Variant() = default;  // VT_EMPTY

  static Variant Null();
  static Variant I1(std::int8_t v);
  static Variant I2(std::int16_t v);
  static Variant I4(std::int32_t v);
  static Variant I8(std::int64_t v);
  static Variant UI1(std::uint8_t v);
  static Variant UI2(std::uint16_t v);
  static Variant UI4(std::uint32_t v);
  static Variant UI8(std::uint64_t v);
  static Variant Int(std::int32_t v);
  static Variant UInt(std::uint32_t v);
  static Variant R4(float v);
  static Variant R8(double v);
  static Variant Bool(bool v);
  static Variant Date(double ole_date);
  static Variant Cy(std::int64_t scaled_by_10000);
  static Variant Error(std::int32_t scode);
  static Variant Str(std::u16string v);
  static Variant StrUtf8(std::string_view utf8);
  static Variant Array(SafeArray array);

  VarType vt() const { return vt_; }
  bool is_empty() const { return vt_ == VT_EMPTY; }
  bool is_array() const { return IsArrayType(vt_); }

  // Typed readers; the caller checks vt() first (a mismatch is a programming error and asserts).
  std::int64_t int_value() const;    // VT_I1/I2/I4/I8/INT/ERROR and VT_BOOL (-1/0)
  std::uint64_t uint_value() const;  // VT_UI1/UI2/UI4/UI8/UINT
  float r4() const;
  double r8() const;     // VT_R8
  double date() const;   // VT_DATE
  std::int64_t cy() const;  // VT_CY, scaled by 10000
  bool boolean() const;  // VT_BOOL
  const std::u16string& bstr() const;
  std::string bstr_utf8() const;
  const SafeArray& array() const;
  SafeArray& mutable_array();  // copies the array first when another Variant shares it

  // Same type and same value (arrays element by element); for tests and change detection.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VarType vt_ = VT_EMPTY;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    float f;
  } num_{0};
  std::u16string str_;
  std::shared_ptr<SafeArray> array_;
};

// Human-readable form for logs and tests, e.g. "VT_I4 42" or "VT_ARRAY|VT_I2 [1..3]{5,6,7}".
std::string DescribeVariant(const Variant& v);
std::string VarTypeName(VarType vt);

}  // namespace t35

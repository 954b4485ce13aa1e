/*
 * Converts engine values to OPC UA form and checks client values on the way back. ScalarType is
 * the table of element types, and Mappable uses it to decide whether a whole value has a UA form
 * before anything is built or written. Two parallel paths follow: ToUaVariant and ToUaDataValue
 * build objects, while EncodeVariant and EncodeItemDataValue write bytes directly, and both must
 * lead to the same encoding. FromUaVariant goes the other way, comparing the client's type with
 * the item's before ElementToPlatform converts the elements. No state is kept between calls.
 */
#include "frontend/opcua/value_mapping.h"

#include <algorithm>
#include <string>
#include <utility>

#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_status.h"
#include "platform/text.h"

namespace t35::ua {
namespace {

// Variant encoding byte: the built-in type in the low six bits, the array flag on top.
constexpr std::uint8_t kVariantArrayFlag = 0x80;

// DataValue encoding mask bits.
constexpr std::uint8_t kDataValueHasValue = 0x01;
constexpr std::uint8_t kDataValueHasStatus = 0x02;
constexpr std::uint8_t kDataValueHasSourceTimestamp = 0x04;
constexpr std::uint8_t kDataValueHasServerTimestamp = 0x08;

// Currency is an integer count of ten-thousandths, so a stored 123456 becomes 123456 / 10000 =
// 12.3456.
constexpr double kCurrencyScale = 10000.0;

// The built-in type of one scalar of element type `vt`, or kNull when there is none.
BuiltinType ScalarType(VarType vt) {
  // Several platform types share one UA type: VT_I4, VT_INT and VT_ERROR give Int32, VT_R8 and
  // VT_CY give Double. The UA type alone therefore does not lead back to the platform type.
  // VT_VARIANT is listed so that arrays of it have a type; Mappable refuses it as a scalar.
  switch (vt) {
    case VT_BOOL:
      return BuiltinType::kBoolean;
    case VT_I1:
      return BuiltinType::kSByte;
    case VT_UI1:
      return BuiltinType::kByte;
    case VT_I2:
      return BuiltinType::kInt16;
    case VT_UI2:
      return BuiltinType::kUInt16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return BuiltinType::kInt32;
    case VT_UI4:
    case VT_UINT:
      return BuiltinType::kUInt32;
    case VT_I8:
      return BuiltinType::kInt64;
    case VT_UI8:
      return BuiltinType::kUInt64;
    case VT_R4:
      return BuiltinType::kFloat;
    case VT_R8:
    case VT_CY:
      return BuiltinType::kDouble;
    case VT_BSTR:
      return BuiltinType::kString;
    case VT_DATE:
      return BuiltinType::kDateTime;
    case VT_VARIANT:
      return BuiltinType::kVariant;
    default:
      return BuiltinType::kNull;
  }
}

// One scalar (not VT_VARIANT) as a Variant element of ScalarType(v.vt()).
VariantElement ScalarElement(const t35::Variant& v) {
  switch (v.vt()) {
    case VT_BOOL:
      return VariantElement(v.boolean());
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_I8:
      // The signed widths share one 64-bit alternative, so only Variant::type still tells an Int16
      // from an Int64.
      return VariantElement(v.int_value());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
      return VariantElement(v.uint_value());
    case VT_R4:
      // Widening a float to double loses nothing, so narrowing it again gives the same float.
      return VariantElement(static_cast<double>(v.r4()));
    case VT_R8:
      return VariantElement(v.r8());
    case VT_CY:
      return VariantElement(static_cast<double>(v.cy()) / kCurrencyScale);
    case VT_BSTR:
      return VariantElement(Utf16ToUtf8(v.bstr()));
    case VT_DATE:
      return VariantElement(static_cast<std::int64_t>(OleDateToUaDateTime(v.date())));
    default:
      return VariantElement();
  }
}

// One scalar's bytes (no encoding byte); `v` has a type ScalarType maps to a scalar type.
void EncodeScalarBody(BinaryWriter& w, const t35::Variant& v) {
  // The casts matter because the argument's type sets the encoded width: an Int16 must go out as
  // two bytes, not as the eight of the 64-bit int_value(). A type added to ScalarType needs a case
  // here and in ScalarElement, or the type byte would be written with no value after it.
  switch (v.vt()) {
    case VT_BOOL:
      w.Write(v.boolean());
      return;
    case VT_I1:
      w.Write(static_cast<std::int8_t>(v.int_value()));
      return;
    case VT_UI1:
      w.Write(static_cast<std::uint8_t>(v.uint_value()));
      return;
    case VT_I2:
      w.Write(static_cast<std::int16_t>(v.int_value()));
      return;
    case VT_UI2:
      w.Write(static_cast<std::uint16_t>(v.uint_value()));
      return;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      w.Write(static_cast<std::int32_t>(v.int_value()));
      return;
    case VT_UI4:
    case VT_UINT:
      w.Write(static_cast<std::uint32_t>(v.uint_value()));
      return;
    case VT_I8:
      w.Write(v.int_value());
      return;
    case VT_UI8:
      w.Write(v.uint_value());
      return;
    case VT_R4:
      w.Write(v.r4());
      return;
    case VT_R8:
      w.Write(v.r8());
      return;
    case VT_CY:
      w.Write(static_cast<double>(v.cy()) / kCurrencyScale);
      return;
    case VT_BSTR:
      // The temporary UTF-8 string lives until the end of the full expression, so the view stays
      // valid throughout Write.
      w.Write(std::string_view(Utf16ToUtf8(v.bstr())));
      return;
    case VT_DATE:
      w.Write(static_cast<std::int64_t>(OleDateToUaDateTime(v.date())));
      return;
    default:
      return;
  }
}

// Whether `in` has a form in the table: a scalar of a mapped type, or a one-dimensional array
// whose elements all have the array's element type (each its own for VT_VARIANT).
bool Mappable(const t35::Variant& in) {
  if (in.vt() == VT_EMPTY || in.vt() == VT_NULL) return true;
  // ScalarType answers kVariant for VT_VARIANT, which is not kNull, so a scalar of that type has
  // to be excluded by name.
  if (!in.is_array()) return ScalarType(in.vt()) != BuiltinType::kNull && in.vt() != VT_VARIANT;
  const SafeArray& a = in.array();
  if (a.dimensions != 1 || ScalarType(a.element_type) == BuiltinType::kNull) return false;
  for (const t35::Variant& e : a.elements) {
    if (a.element_type == VT_VARIANT) {
      // Elements may be null or of differing types, but not arrays. That limits the recursion here
      // and in EncodeMapped to one level below the array.
      if (e.is_array() || !Mappable(e)) return false;
    } else if (e.vt() != a.element_type) {
      // EncodeScalarBody picks the width from the element's own type. A VT_I4 element in a VT_I2
      // array would write four bytes where the reader takes two, and everything after it would be
      // misread.
      return false;
    }
  }
  return true;
}

// Requires that Mappable accepted `in`; it makes no checks of its own and has no way to report a
// refusal.
void EncodeMapped(BinaryWriter& w, const t35::Variant& in) {
  if (in.vt() == VT_EMPTY || in.vt() == VT_NULL) {
    w.Write(static_cast<std::uint8_t>(BuiltinType::kNull));
    return;
  }
  if (!in.is_array()) {
    w.Write(static_cast<std::uint8_t>(ScalarType(in.vt())));
    EncodeScalarBody(w, in);
    return;
  }
  const SafeArray& a = in.array();
  // An array of VT_I2 gives 4 | 0x80 = 0x84. The outer cast is needed because | yields an int,
  // which would not go out as a single byte.
  w.Write(static_cast<std::uint8_t>(static_cast<std::uint8_t>(ScalarType(a.element_type)) |
                                    kVariantArrayFlag));
  // The element count follows as an Int32; an empty array is the type byte and a count of 0.
  w.Write(static_cast<std::int32_t>(a.elements.size()));
  for (const t35::Variant& e : a.elements) {
    if (a.element_type == VT_VARIANT) {
      // Elements of a VT_VARIANT array each carry their own type byte, unlike those of a typed
      // array, whose type is given once in front.
      EncodeMapped(w, e);
    } else {
      EncodeScalarBody(w, e);
    }
  }
}

// A scalar element of built-in type `type` as a platform value of element type `vt`; false when
// the element does not hold what `type` says.
bool ElementToPlatform(const VariantElement& e, VarType vt, t35::Variant* out) {
  // A Variant's type and its elements are separate fields that can disagree, so the held
  // alternative is tested before std::get, which would throw. `*out` is assigned only on success.
  switch (vt) {
    case VT_BOOL:
      if (!std::holds_alternative<bool>(e)) return false;
      *out = t35::Variant::Bool(std::get<bool>(e));
      return true;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_I8: {
      if (!std::holds_alternative<std::int64_t>(e)) return false;
      // The casts below keep the low bits without a range check, so the element must already fit
      // the width its UA type names.
      const std::int64_t v = std::get<std::int64_t>(e);
      if (vt == VT_I1) *out = t35::Variant::I1(static_cast<std::int8_t>(v));
      if (vt == VT_I2) *out = t35::Variant::I2(static_cast<std::int16_t>(v));
      if (vt == VT_I4) *out = t35::Variant::I4(static_cast<std::int32_t>(v));
      if (vt == VT_INT) *out = t35::Variant::Int(static_cast<std::int32_t>(v));
      if (vt == VT_ERROR) *out = t35::Variant::Error(static_cast<std::int32_t>(v));
      if (vt == VT_I8) *out = t35::Variant::I8(v);
      return true;
    }
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8: {
      if (!std::holds_alternative<std::uint64_t>(e)) return false;
      const std::uint64_t v = std::get<std::uint64_t>(e);
      if (vt == VT_UI1) *out = t35::Variant::UI1(static_cast<std::uint8_t>(v));
      if (vt == VT_UI2) *out = t35::Variant::UI2(static_cast<std::uint16_t>(v));
      if (vt == VT_UI4) *out = t35::Variant::UI4(static_cast<std::uint32_t>(v));
      if (vt == VT_UINT) *out = t35::Variant::UInt(static_cast<std::uint32_t>(v));
      if (vt == VT_UI8) *out = t35::Variant::UI8(v);
      return true;
    }
    case VT_R4:
    case VT_R8:
    case VT_CY: {
      if (!std::holds_alternative<double>(e)) return false;
      const double v = std::get<double>(e);
      if (vt == VT_R4) *out = t35::Variant::R4(static_cast<float>(v));
      if (vt == VT_R8) *out = t35::Variant::R8(v);
      if (vt == VT_CY) *out = t35::Variant::R8(v);  // the engine changes it to currency
      return true;
    }
    case VT_BSTR:
      if (!std::holds_alternative<std::string>(e)) return false;
      *out = t35::Variant::StrUtf8(std::get<std::string>(e));
      return true;
    case VT_DATE:
      // Negative tick counts, which lie before 1601, are raised to 0 first, so -5 gives the same
      // date as 0.
      if (!std::holds_alternative<std::int64_t>(e)) return false;
      *out = t35::Variant::Date(FileTimeToOleDate(
          static_cast<FileTime>(std::max<std::int64_t>(std::get<std::int64_t>(e), 0))));
      return true;
    default:
      return false;
  }
}

// The platform element type a UA built-in type writes as (for VT_VARIANT items), or VT_EMPTY.
VarType PlatformTypeOf(BuiltinType type) {
  // Where ScalarType merges types, the plain one is chosen: Int32 becomes VT_I4 and Double becomes
  // VT_R8. Null, Variant and the structured types end in VT_EMPTY, which FromUaVariant reports as
  // a type mismatch.
  switch (type) {
    case BuiltinType::kBoolean:
      return VT_BOOL;
    case BuiltinType::kSByte:
      return VT_I1;
    case BuiltinType::kByte:
      return VT_UI1;
    case BuiltinType::kInt16:
      return VT_I2;
    case BuiltinType::kUInt16:
      return VT_UI2;
    case BuiltinType::kInt32:
      return VT_I4;
    case BuiltinType::kUInt32:
      return VT_UI4;
    case BuiltinType::kInt64:
      return VT_I8;
    case BuiltinType::kUInt64:
      return VT_UI8;
    case BuiltinType::kFloat:
      return VT_R4;
    case BuiltinType::kDouble:
      return VT_R8;
    case BuiltinType::kString:
      return VT_BSTR;
    case BuiltinType::kDateTime:
      return VT_DATE;
    default:
      return VT_EMPTY;
  }
}

}  // namespace

std::uint32_t DataTypeOf(VarType canonical) {
  // An array type is reduced to its element first, so VT_ARRAY | VT_I2 gives 4, the same as VT_I2.
  // The cast below works because BuiltinType is numbered like the namespace 0 DataType ids.
  const BuiltinType t = ScalarType(ElementType(canonical));
  if (t == BuiltinType::kNull || t == BuiltinType::kVariant) return kBaseDataTypeId;
  return static_cast<std::uint32_t>(t);
}

std::int32_t ValueRankOf(VarType canonical) { return IsArrayType(canonical) ? 1 : -1; }

DateTime ToUaDateTime(FileTime ft) { return static_cast<DateTime>(ft); }

DateTime OleDateToUaDateTime(double ole_date) {
  return static_cast<DateTime>(OleDateToFileTime(ole_date));
}

bool ToUaVariant(const t35::Variant& in, Variant* out) {
  *out = Variant{};
  if (!Mappable(in)) return false;
  // A null value is a success with a null `out`; a refusal leaves the same `out` but returns
  // false, so only the result tells them apart.
  if (in.vt() == VT_EMPTY || in.vt() == VT_NULL) return true;
  if (!in.is_array()) {
    out->type = ScalarType(in.vt());
    out->elements.push_back(ScalarElement(in));
    return true;
  }
  const SafeArray& a = in.array();
  out->type = ScalarType(a.element_type);
  out->is_array = true;
  out->elements.reserve(a.elements.size());
  for (const t35::Variant& e : a.elements) {
    if (a.element_type == VT_VARIANT) {
      auto inner = std::make_shared<Variant>();
      // The result can be ignored because Mappable has already accepted each element. A null
      // element becomes a pointer to a null Variant, not a null pointer.
      ToUaVariant(e, inner.get());
      out->elements.emplace_back(std::move(inner));
    } else {
      out->elements.push_back(ScalarElement(e));
    }
  }
  return true;
}

void EncodeVariant(BinaryWriter& w, const t35::Variant& in) {
  // The whole value is checked before the first byte goes out, so a bad last element cannot leave
  // half an array in `w`.
  if (!Mappable(in)) {
    w.Write(static_cast<std::uint8_t>(BuiltinType::kNull));
    return;
  }
  EncodeMapped(w, in);
}

StatusCode FromUaVariant(const Variant& in, VarType canonical, t35::Variant* out) {
  *out = t35::Variant{};
  const VarType element = ElementType(canonical);
  const bool want_array = IsArrayType(canonical);
  if (in.is_array != want_array || !in.dimensions.empty()) return kBadTypeMismatch;
  // A null Variant has no elements and is refused here; the call to front() further down relies on
  // there being exactly one.
  if (!want_array && in.elements.size() != 1) return kBadTypeMismatch;
  // A VT_VARIANT item takes any scalar type the table holds, as its own type.
  const bool any = element == VT_VARIANT || element == VT_EMPTY;
  // For a VT_VARIANT item the client's type decides: UInt32 gives VT_UI4. Otherwise the item's own
  // element type does.
  const VarType target = any ? PlatformTypeOf(in.type) : element;
  if (target == VT_EMPTY) return kBadTypeMismatch;
  // Comparing DataType ids lets one UA type serve all the platform types that show as it: Int32,
  // id 6, is accepted for VT_I4, VT_INT and VT_ERROR.
  if (!any && static_cast<std::uint32_t>(in.type) != DataTypeOf(element)) return kBadTypeMismatch;
  if (any && canonical == VT_EMPTY) return kBadTypeMismatch;
  if (!want_array) {
    return ElementToPlatform(in.elements.front(), target, out) ? kGood : kBadTypeMismatch;
  }
  SafeArray a;
  // This is the item's element type, not `target`: an Int16 array written to a VT_ARRAY |
  // VT_VARIANT item stays a VT_VARIANT array whose elements are VT_I2.
  a.element_type = element;
  a.elements.resize(in.elements.size());
  for (std::size_t i = 0; i < in.elements.size(); ++i) {
    // Elements collect in the local array, so a failure midway leaves `out` empty rather than
    // partly filled.
    if (!ElementToPlatform(in.elements[i], target, &a.elements[i])) return kBadTypeMismatch;
  }
  *out = t35::Variant::Array(std::move(a));
  return kGood;
}

TimestampChoice TimestampChoice::FromRequest(std::uint32_t timestamps_to_return) {
  TimestampChoice c;
  // Both flags are assigned, replacing the struct's defaults. A number outside the known choices
  // sets neither.
  c.source = timestamps_to_return == kTimestampsSource || timestamps_to_return == kTimestampsBoth;
  c.server = timestamps_to_return == kTimestampsServer || timestamps_to_return == kTimestampsBoth;
  return c;
}

void EncodeItemDataValue(BinaryWriter& w, const t35::DataValue& item, StatusCode status,
                         TimestampChoice choice, DateTime server_time) {
  // The quality stored in `item` is not read; `status` alone decides. An empty value with a status
  // that is not Bad is still written, as a null Variant.
  const bool bad = IsBad(status);
  const bool has_value = !(bad && item.value.is_empty());
  const bool has_source = choice.source && item.timestamp != 0;
  const bool has_server = choice.server && server_time != 0;
  // The mask goes first because it is all that tells the reader which fields follow. A Good Int16
  // with only a source timestamp has mask 0x01 | 0x04 = 0x05, then the type byte, two value bytes
  // and eight bytes of ticks.
  std::uint8_t mask = 0;
  if (has_value) mask |= kDataValueHasValue;
  if (status != kGood) mask |= kDataValueHasStatus;
  if (has_source) mask |= kDataValueHasSourceTimestamp;
  if (has_server) mask |= kDataValueHasServerTimestamp;
  w.Write(mask);
  if (has_value) EncodeVariant(w, item.value);
  if (status != kGood) w.Write(status);
  if (has_source) w.Write(ToUaDateTime(item.timestamp));
  if (has_server) w.Write(server_time);
}

DataValue ToUaDataValue(const t35::DataValue& item, StatusCode status, TimestampChoice choice,
                        DateTime server_time) {
  DataValue out;
  // These conditions mirror EncodeItemDataValue and must change together with it, or reads and
  // notifications would encode one item differently.
  const bool bad = IsBad(status);
  out.has_value = !(bad && item.value.is_empty());
  // For a value with no UA form the result is ignored on purpose: has_value stays set and the
  // value is null, as EncodeVariant writes it.
  if (out.has_value) ToUaVariant(item.value, &out.value);
  out.status = status;
  out.has_status = status != kGood;
  out.has_source_timestamp = choice.source && item.timestamp != 0;
  if (out.has_source_timestamp) out.source_timestamp = ToUaDateTime(item.timestamp);
  out.has_server_timestamp = choice.server && server_time != 0;
  if (out.has_server_timestamp) out.server_timestamp = server_time;
  return out;
}

}  // namespace t35::ua

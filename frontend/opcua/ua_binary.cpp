/*
 * Turns the built-in value types into their little-endian binary form and back. BinaryReader walks
 * a borrowed byte span and keeps the first failure: from then on each read yields an empty value
 * and takes no bytes, so a decoder can read several fields and test ok() once at the end.
 * BinaryWriter appends to a caller's vector, and its field order must match the reader's exactly.
 * Variant elements are held in a few wide alternatives, widened on reading and narrowed again on
 * writing by the Variant's type. Types that can nest count their depth while being read, which
 * bounds the recursion that input can cause.
 */
#include "frontend/opcua/ua_binary.h"

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// NodeId encoding forms (the low six bits of the encoding byte).
constexpr std::uint8_t kNodeIdTwoByte = 0x00;
constexpr std::uint8_t kNodeIdFourByte = 0x01;
constexpr std::uint8_t kNodeIdNumeric = 0x02;
constexpr std::uint8_t kNodeIdString = 0x03;
constexpr std::uint8_t kNodeIdGuid = 0x04;
constexpr std::uint8_t kNodeIdByteString = 0x05;
// Splits the encoding byte: the form is in these six bits, the two ExpandedNodeId flags lie above
// them, so the two can be combined with | and separated with & without touching each other.
constexpr std::uint8_t kNodeIdFormMask = 0x3F;
// ExpandedNodeId flags on the same byte.
constexpr std::uint8_t kExpandedNamespaceUri = 0x80;
constexpr std::uint8_t kExpandedServerIndex = 0x40;

// The mask byte tells which of the two strings follow; one whose bit is clear takes no bytes at
// all.
constexpr std::uint8_t kLocalizedTextLocale = 0x01;
constexpr std::uint8_t kLocalizedTextText = 0x02;

// A Variant's first byte holds the type in its low six bits and the array shape in the top two.
// 0xC6 is thus type 6, an array (0x80) with dimensions (0x40).
constexpr std::uint8_t kVariantTypeMask = 0x3F;
constexpr std::uint8_t kVariantDimensions = 0x40;
constexpr std::uint8_t kVariantArray = 0x80;

// Bit order is not field order: the source picoseconds (0x10) are encoded before the server
// timestamp (0x08). Reader and writer both follow the field order.
constexpr std::uint8_t kDataValueValue = 0x01;
constexpr std::uint8_t kDataValueStatus = 0x02;
constexpr std::uint8_t kDataValueSourceTimestamp = 0x04;
constexpr std::uint8_t kDataValueServerTimestamp = 0x08;
constexpr std::uint8_t kDataValueSourcePicoseconds = 0x10;
constexpr std::uint8_t kDataValueServerPicoseconds = 0x20;
// The six flags above combined; a mask with a bit outside them is refused, since the length of an
// unknown field could not be told.
constexpr std::uint8_t kDataValueKnown = 0x3F;

constexpr std::uint8_t kDiagnosticSymbolicId = 0x01;
constexpr std::uint8_t kDiagnosticNamespaceUri = 0x02;
constexpr std::uint8_t kDiagnosticLocalizedText = 0x04;
constexpr std::uint8_t kDiagnosticLocale = 0x08;
constexpr std::uint8_t kDiagnosticAdditionalInfo = 0x10;
constexpr std::uint8_t kDiagnosticInnerStatusCode = 0x20;
constexpr std::uint8_t kDiagnosticInnerInfo = 0x40;
// The seven flags above combined, which leaves 0x80 as the one bit that makes a mask invalid.
constexpr std::uint8_t kDiagnosticKnown = 0x7F;

// Four bytes of data1, two each of data2 and data3, and eight of data4.
constexpr std::size_t kGuidSize = 16;

// Builds the value from bytes, lowest first, so the result does not depend on the host's byte
// order or on alignment: 34 12 gives 0x1234. The caller must have checked that sizeof(U) bytes are
// there.
template <typename U>
U LoadLe(const std::uint8_t* p) {
  U v = 0;
  // Each byte is cast to U before the shift; as a plain int it could not be shifted by the 32 to
  // 56 bits that the upper half of a 64-bit value needs.
  for (std::size_t i = 0; i < sizeof(U); ++i)
    v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  return v;
}

// The inverse of LoadLe: 0x1234 is appended as 34 12. Signed and floating-point values are turned
// into an unsigned type of the same width by the callers first.
template <typename U>
void StoreLe(std::vector<std::uint8_t>& out, U v) {
  std::array<std::uint8_t, sizeof(U)> bytes;
  for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Leaves the nesting level entered, whatever way the decoder returns.
class DepthGuard {
 public:
  explicit DepthGuard(BinaryReader& r) : r_(r), entered_(r.Enter()) {}
  // Leaves even when Enter refused the level, because Enter counts the level before it checks the
  // limit.
  ~DepthGuard() { r_.Leave(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  BinaryReader& r_;
  bool entered_;
};

template <typename T>
const T* Get(const VariantElement& e) {
  return std::get_if<T>(&e);
}

// Narrows a stored number to the type being written. Integers are cut to the width of T, so 300 as
// a std::uint8_t becomes 44. A double is converted only when T is a floating-point type; for an
// integer T it falls through to the end and gives 0, as does an element that is not a number.
template <typename T>
T NumberOf(const VariantElement& e) {
  if (const auto* i = Get<std::int64_t>(e)) return static_cast<T>(*i);
  if (const auto* u = Get<std::uint64_t>(e)) return static_cast<T>(*u);
  if (const auto* d = Get<double>(e)) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(*d);
  }
  if (const auto* b = Get<bool>(e)) return static_cast<T>(*b ? 1 : 0);
  return T{};
}

// Returns a reference, so nothing is copied: either into `e`, valid as long as that element is, or
// to a default that lives for the whole program.
template <typename T>
const T& OrDefault(const VariantElement& e) {
  static const T kDefault{};
  const T* v = Get<T>(e);
  return v ? *v : kDefault;
}

// Compares what the pointers hold, not the addresses. A null pointer counts as a default value,
// which matches the writer: it encodes a null element as the empty value.
template <typename T>
bool SharedEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  static const T kDefault{};
  return (a ? *a : kDefault) == (b ? *b : kDefault);
}

bool ElementEqual(const VariantElement& a, const VariantElement& b) {
  // With the indexes equal, the Get calls on `b` below cannot return null and may be dereferenced.
  // It also means that a signed 1 and an unsigned 1 are different elements.
  if (a.index() != b.index()) return false;
  // Doubles compare by their bits: a NaN equals itself, so a value read back equals the one
  // written and an unchanged NaN is no change.
  if (const auto* da = Get<double>(a)) {
    // The other side of comparing bits: 0.0 and -0.0 count as different.
    return std::bit_cast<std::uint64_t>(*da) == std::bit_cast<std::uint64_t>(*Get<double>(b));
  }
  // The three pointer alternatives need their own branches, because the variant's own == at the
  // end would compare addresses and call two equal decoded values different.
  if (const auto* pa = Get<std::shared_ptr<DataValue>>(a)) {
    return SharedEqual(*pa, *Get<std::shared_ptr<DataValue>>(b));
  }
  if (const auto* pa = Get<std::shared_ptr<Variant>>(a)) {
    return SharedEqual(*pa, *Get<std::shared_ptr<Variant>>(b));
  }
  if (const auto* pa = Get<std::shared_ptr<DiagnosticInfo>>(a)) {
    return SharedEqual(*pa, *Get<std::shared_ptr<DiagnosticInfo>>(b));
  }
  return a == b;
}

}  // namespace

// Namespace and type are hashed together, then mixed with the hash of the one field that the type
// uses. Fields that the type does not use have no influence on the hash.
std::size_t NodeIdHash::operator()(const NodeId& id) const noexcept {
  // The namespace is shifted clear of the type's low eight bits, so String and ByteString ids with
  // the same text still start from different values.
  std::size_t h = std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(id.ns) << 8 |
                                             static_cast<std::uint32_t>(id.type));
  std::size_t v = 0;
  switch (id.type) {
    case NodeId::Type::kNumeric:
      v = std::hash<std::uint32_t>{}(id.numeric);
      break;
    case NodeId::Type::kGuid:
      // data1 fills the top 32 bits, data2 the next 16 and data3 the low 16, without overlap; the
      // eight bytes of data4 are then folded over them.
      v = std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(id.guid.data1) << 32) ^
                                     (static_cast<std::uint64_t>(id.guid.data2) << 16) ^
                                     id.guid.data3 ^ LoadLe<std::uint64_t>(id.guid.data4.data()));
      break;
    default:
      v = std::hash<std::string>{}(id.text);
      break;
  }
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Recurses down the inner chain. The null test comes first, so that both pointers are set when
// they are dereferenced; unlike a null Variant element, a missing inner does not equal an empty
// one.
bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b) {
  return a.symbolic_id == b.symbolic_id && a.namespace_uri == b.namespace_uri &&
         a.localized_text == b.localized_text && a.locale == b.locale &&
         a.has_additional_info == b.has_additional_info && a.additional_info == b.additional_info &&
         a.has_inner_status_code == b.has_inner_status_code &&
         a.inner_status_code == b.inner_status_code &&
         (a.inner == nullptr) == (b.inner == nullptr) &&
         (a.inner == nullptr || *a.inner == *b.inner);
}

// Type and shape must match as well as the elements: a scalar and an array of one equal element
// differ, and so do six elements shaped 2x3 and 3x2.
bool operator==(const Variant& a, const Variant& b) {
  if (a.type != b.type || a.is_array != b.is_array || a.dimensions != b.dimensions ||
      a.elements.size() != b.elements.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.elements.size(); ++i) {
    if (!ElementEqual(a.elements[i], b.elements[i])) return false;
  }
  return true;
}

// ---- BinaryReader ----

BinaryReader::BinaryReader(std::span<const std::uint8_t> data, DecodeLimits limits)
    : data_(data), limits_(limits) {}

// Keeps the first status, which names the real cause; errors that follow from it do not replace
// it.
void BinaryReader::Fail(StatusCode status) {
  if (status_ == 0) status_ = status;
}

// Must come before each direct access to data_. It also fails once an earlier read has failed,
// even if enough bytes remain, and this is what turns later reads into no-ops.
bool BinaryReader::Need(std::size_t n) {
  if (!ok()) return false;
  if (remaining() < n) {
    Fail(kBadDecodingError);
    return false;
  }
  return true;
}

// Counts the level even when it refuses it, so that each Enter is balanced by one Leave. A depth
// equal to max_depth is still accepted; the next level fails.
bool BinaryReader::Enter() {
  ++depth_;
  if (depth_ > limits_.max_depth) {
    Fail(kBadEncodingLimitsExceeded);
    return false;
  }
  return ok();
}

// Yields 0 both for an empty array and for the null array, length -1; lower lengths are malformed.
// The count is checked against the limit and then against the bytes left, so a claim of 1000000
// elements with 10 bytes remaining fails here, before the caller makes room for them. On failure
// the count stays 0.
bool BinaryReader::ReadArrayLength(std::size_t* n) {
  *n = 0;
  std::int32_t length = 0;
  Read(length);
  if (!ok()) return false;
  if (length == -1) return true;
  if (length < -1) {
    Fail(kBadDecodingError);
    return false;
  }
  if (static_cast<std::uint32_t>(length) > limits_.max_array_length) {
    Fail(kBadEncodingLimitsExceeded);
    return false;
  }
  // Every element takes at least one byte.
  if (static_cast<std::size_t>(length) > remaining()) {
    Fail(kBadDecodingError);
    return false;
  }
  *n = static_cast<std::size_t>(length);
  return true;
}

// Any non-zero byte is true, so 2 reads as true and would be written back as 1.
void BinaryReader::Read(bool& v) {
  std::uint8_t b = 0;
  Read(b);
  v = b != 0;
}

void BinaryReader::Read(std::int8_t& v) {
  std::uint8_t b = 0;
  Read(b);
  v = static_cast<std::int8_t>(b);
}

void BinaryReader::Read(std::uint8_t& v) {
  v = 0;
  if (!Need(1)) return;
  v = data_[position_++];
}

// Signed integers are read as unsigned of the same width and reinterpreted: FF FF gives -1. A
// failed read leaves 0, as the unsigned overload does.
void BinaryReader::Read(std::int16_t& v) {
  std::uint16_t u = 0;
  Read(u);
  v = static_cast<std::int16_t>(u);
}

void BinaryReader::Read(std::uint16_t& v) {
  v = 0;
  if (!Need(2)) return;
  v = LoadLe<std::uint16_t>(data_.data() + position_);
  position_ += 2;
}

void BinaryReader::Read(std::int32_t& v) {
  std::uint32_t u = 0;
  Read(u);
  v = static_cast<std::int32_t>(u);
}

void BinaryReader::Read(std::uint32_t& v) {
  v = 0;
  if (!Need(4)) return;
  v = LoadLe<std::uint32_t>(data_.data() + position_);
  position_ += 4;
}

void BinaryReader::Read(std::int64_t& v) {
  std::uint64_t u = 0;
  Read(u);
  v = static_cast<std::int64_t>(u);
}

void BinaryReader::Read(std::uint64_t& v) {
  v = 0;
  if (!Need(8)) return;
  v = LoadLe<std::uint64_t>(data_.data() + position_);
  position_ += 8;
}

// Takes over the bit pattern, not the numeric value of the integer: 00 00 80 3F gives 1.0.
void BinaryReader::Read(float& v) {
  std::uint32_t u = 0;
  Read(u);
  v = std::bit_cast<float>(u);
}

void BinaryReader::Read(double& v) {
  std::uint64_t u = 0;
  Read(u);
  v = std::bit_cast<double>(u);
}

// The null string (length -1) and the empty one both give an empty string. The limit is tested
// before the bytes left, so an over-long length reports kBadEncodingLimitsExceeded even if the
// input is also too short.
void BinaryReader::Read(std::string& v) {
  v.clear();
  std::int32_t length = 0;
  Read(length);
  if (!ok() || length == -1) return;
  if (length < -1) {
    Fail(kBadDecodingError);
    return;
  }
  if (static_cast<std::uint32_t>(length) > limits_.max_string_length) {
    Fail(kBadEncodingLimitsExceeded);
    return;
  }
  const auto bytes = ReadBytes(static_cast<std::size_t>(length));
  if (!ok()) return;
  // Copies the bytes, so the string stays valid after the input buffer is gone.
  v.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns a view into the input, not a copy; it must not outlive the buffer given to the
// constructor. An empty span is the result of a failure and of n == 0 alike, so callers have to
// ask ok().
std::span<const std::uint8_t> BinaryReader::ReadBytes(std::size_t n) {
  if (!Need(n)) return {};
  const auto bytes = data_.subspan(position_, n);
  position_ += n;
  return bytes;
}

void BinaryReader::Read(Guid& v) {
  v = Guid{};
  // Asks for all 16 bytes at once, so a truncated Guid stays all zero instead of being half
  // filled.
  if (!Need(kGuidSize)) return;
  Read(v.data1);
  Read(v.data2);
  Read(v.data3);
  for (auto& b : v.data4) Read(b);
}

namespace {

// The body of a NodeId after its encoding byte, by form.
void ReadNodeIdBody(BinaryReader& r, std::uint8_t form, NodeId& v) {
  // The reset also sets the type that the three numeric forms below rely on, as they do not set it
  // themselves.
  v = NodeId{};
  switch (form) {
    case kNodeIdTwoByte: {
      std::uint8_t id = 0;
      r.Read(id);
      v.numeric = id;
      break;
    }
    // The namespace takes one byte and the id two: after the encoding byte, 02 39 30 gives
    // namespace 2 and id 12345.
    case kNodeIdFourByte: {
      std::uint8_t ns = 0;
      std::uint16_t id = 0;
      r.Read(ns);
      r.Read(id);
      v.ns = ns;
      v.numeric = id;
      break;
    }
    case kNodeIdNumeric:
      r.Read(v.ns);
      r.Read(v.numeric);
      break;
    case kNodeIdString:
      v.type = NodeId::Type::kString;
      r.Read(v.ns);
      r.Read(v.text);
      break;
    case kNodeIdGuid:
      v.type = NodeId::Type::kGuid;
      r.Read(v.ns);
      r.Read(v.guid);
      break;
    // Shares the text field with the String form; only the type tells the two apart.
    case kNodeIdByteString:
      v.type = NodeId::Type::kByteString;
      r.Read(v.ns);
      r.Read(v.text);
      break;
    default:
      r.Fail(kBadDecodingError);
      break;
  }
  // Drops a partly read id, so a caller never sees a namespace without its identifier.
  if (!r.ok()) v = NodeId{};
}

}  // namespace

void BinaryReader::Read(NodeId& v) {
  std::uint8_t mask = 0;
  Read(mask);
  // The two top bits have a meaning only in an ExpandedNodeId. Here they are an error, because the
  // fields they announce would otherwise be taken for whatever comes next.
  if (ok() && (mask & ~kNodeIdFormMask) != 0) Fail(kBadDecodingError);
  if (!ok()) {
    v = NodeId{};
    return;
  }
  ReadNodeIdBody(*this, mask, v);
}

void BinaryReader::Read(ExpandedNodeId& v) {
  v = ExpandedNodeId{};
  std::uint8_t mask = 0;
  Read(mask);
  if (!ok()) return;
  // If the body fails, the two optional reads below do nothing and the last line resets the whole
  // value, so no test is needed in between.
  ReadNodeIdBody(*this, mask & kNodeIdFormMask, v.node_id);
  if (mask & kExpandedNamespaceUri) Read(v.namespace_uri);
  if (mask & kExpandedServerIndex) Read(v.server_index);
  if (!ok()) v = ExpandedNodeId{};
}

void BinaryReader::Read(QualifiedName& v) {
  Read(v.ns);
  Read(v.name);
  if (!ok()) v = QualifiedName{};
}

void BinaryReader::Read(LocalizedText& v) {
  v = LocalizedText{};
  std::uint8_t mask = 0;
  Read(mask);
  if (ok() && (mask & ~(kLocalizedTextLocale | kLocalizedTextText)) != 0) {
    Fail(kBadDecodingError);
  }
  if (!ok()) return;
  if (mask & kLocalizedTextLocale) Read(v.locale);
  if (mask & kLocalizedTextText) Read(v.text);
  if (!ok()) v = LocalizedText{};
}

// The body is kept undecoded, for the caller to interpret by type_id. With encoding kNone no body
// field follows, not even a length.
void BinaryReader::Read(ExtensionObject& v) {
  v = ExtensionObject{};
  Read(v.type_id);
  std::uint8_t encoding = 0;
  Read(encoding);
  // Checked before the cast below, so that the enum holds one of its known values.
  if (ok() && encoding > static_cast<std::uint8_t>(ExtensionObject::Encoding::kXml)) {
    Fail(kBadDecodingError);
  }
  if (!ok()) {
    v = ExtensionObject{};
    return;
  }
  v.encoding = static_cast<ExtensionObject::Encoding>(encoding);
  if (v.encoding != ExtensionObject::Encoding::kNone) Read(v.body);
  if (!ok()) v = ExtensionObject{};
}

void BinaryReader::Read(DiagnosticInfo& v) {
  v = DiagnosticInfo{};
  // Each inner DiagnosticInfo passes through here again, so a long chain in the input ends with
  // kBadEncodingLimitsExceeded instead of exhausting the stack.
  const DepthGuard guard(*this);
  if (!guard.entered()) return;
  std::uint8_t mask = 0;
  Read(mask);
  if (ok() && (mask & ~kDiagnosticKnown) != 0) Fail(kBadDecodingError);
  if (!ok()) return;
  if (mask & kDiagnosticSymbolicId) Read(v.symbolic_id);
  if (mask & kDiagnosticNamespaceUri) Read(v.namespace_uri);
  // The locale comes before the localized text although its mask bit is the higher one.
  if (mask & kDiagnosticLocale) Read(v.locale);
  if (mask & kDiagnosticLocalizedText) Read(v.localized_text);
  if (mask & kDiagnosticAdditionalInfo) {
    v.has_additional_info = true;
    Read(v.additional_info);
  }
  if (mask & kDiagnosticInnerStatusCode) {
    v.has_inner_status_code = true;
    Read(v.inner_status_code);
  }
  // The test of ok() avoids allocating an inner value after a failure.
  if ((mask & kDiagnosticInnerInfo) && ok()) {
    v.inner = std::make_shared<DiagnosticInfo>();
    Read(*v.inner);
  }
  if (!ok()) v = DiagnosticInfo{};
}

// Widens as it reads: signed integers and DateTime to std::int64_t, unsigned ones and StatusCode
// to std::uint64_t, Float to double. The element alone no longer tells its width, so Variant::type
// must be kept with it for writing.
void BinaryReader::ReadVariantElement(BuiltinType type, VariantElement& e) {
  switch (type) {
    case BuiltinType::kBoolean: {
      bool b = false;
      Read(b);
      e = b;
      break;
    }
    case BuiltinType::kSByte: {
      std::int8_t x = 0;
      Read(x);
      e = std::int64_t{x};
      break;
    }
    case BuiltinType::kByte: {
      std::uint8_t x = 0;
      Read(x);
      e = std::uint64_t{x};
      break;
    }
    case BuiltinType::kInt16: {
      std::int16_t x = 0;
      Read(x);
      e = std::int64_t{x};
      break;
    }
    case BuiltinType::kUInt16: {
      std::uint16_t x = 0;
      Read(x);
      e = std::uint64_t{x};
      break;
    }
    case BuiltinType::kInt32: {
      std::int32_t x = 0;
      Read(x);
      e = std::int64_t{x};
      break;
    }
    case BuiltinType::kUInt32:
    case BuiltinType::kStatusCode: {
      std::uint32_t x = 0;
      Read(x);
      e = std::uint64_t{x};
      break;
    }
    case BuiltinType::kInt64:
    case BuiltinType::kDateTime: {
      std::int64_t x = 0;
      Read(x);
      e = x;
      break;
    }
    case BuiltinType::kUInt64: {
      std::uint64_t x = 0;
      Read(x);
      e = x;
      break;
    }
    case BuiltinType::kFloat: {
      float x = 0;
      Read(x);
      // A double holds every float value exactly, so narrowing it on writing gives the same number
      // back.
      e = static_cast<double>(x);
      break;
    }
    case BuiltinType::kDouble: {
      double x = 0;
      Read(x);
      e = x;
      break;
    }
    case BuiltinType::kString:
    case BuiltinType::kByteString:
    case BuiltinType::kXmlElement: {
      std::string x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kGuid: {
      Guid x;
      Read(x);
      e = x;
      break;
    }
    case BuiltinType::kNodeId: {
      NodeId x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kExpandedNodeId: {
      ExpandedNodeId x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kQualifiedName: {
      QualifiedName x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kLocalizedText: {
      LocalizedText x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kExtensionObject: {
      ExtensionObject x;
      Read(x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kDataValue: {
      // DataValue, Variant and DiagnosticInfo can contain one another or themselves, so they are
      // held by pointer, and each of their Read overloads counts a nesting level.
      auto x = std::make_shared<DataValue>();
      Read(*x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kVariant: {
      auto x = std::make_shared<Variant>();
      Read(*x);
      e = std::move(x);
      break;
    }
    case BuiltinType::kDiagnosticInfo: {
      auto x = std::make_shared<DiagnosticInfo>();
      Read(*x);
      e = std::move(x);
      break;
    }
    // Read(Variant) returns before this for type 0; a null type has no element encoding to read.
    case BuiltinType::kNull:
      Fail(kBadDecodingError);
      break;
  }
}

void BinaryReader::Read(Variant& v) {
  v = Variant{};
  const DepthGuard guard(*this);
  if (!guard.entered()) return;
  std::uint8_t mask = 0;
  Read(mask);
  if (!ok()) return;
  const std::uint8_t type = mask & kVariantTypeMask;
  const bool is_array = (mask & kVariantArray) != 0;
  const bool has_dimensions = (mask & kVariantDimensions) != 0;
  // A null Variant is the lone byte 0; dimensions belong to arrays only.
  if (type > kMaxBuiltinType || (type == 0 && mask != 0) || (has_dimensions && !is_array)) {
    Fail(kBadDecodingError);
    return;
  }
  if (type == 0) return;
  v.type = static_cast<BuiltinType>(type);
  v.is_array = is_array;
  if (!is_array) {
    // A scalar is stored as exactly one element, so readers of a Variant can use elements[0] in
    // that case.
    v.elements.resize(1);
    ReadVariantElement(v.type, v.elements[0]);
  } else {
    ReadArray(v.elements, [type = v.type](BinaryReader& r, VariantElement& e) {
      r.ReadVariantElement(type, e);
    });
    if (has_dimensions) {
      ReadArray(v.dimensions);
      // The dimensions must be positive and account for every element.
      std::uint64_t product = v.dimensions.empty() ? 0 : 1;
      // Six elements with dimensions {2, 3} give 2, then 6, and pass; {4, 2} gives 4, then 8, and
      // fails. Stopping once the product exceeds the element count also keeps the multiplication
      // from overflowing. Empty dimensions count as 0 and so fit only an empty array.
      for (const std::int32_t d : v.dimensions) {
        if (d <= 0) {
          // A value that no element count can reach, so the comparison below fails.
          product = std::numeric_limits<std::uint64_t>::max();
          break;
        }
        product *= static_cast<std::uint64_t>(d);
        if (product > v.elements.size()) break;
      }
      if (ok() && product != v.elements.size()) Fail(kBadDecodingError);
    }
  }
  if (!ok()) v = Variant{};
}

void BinaryReader::Read(DataValue& v) {
  v = DataValue{};
  const DepthGuard guard(*this);
  if (!guard.entered()) return;
  std::uint8_t mask = 0;
  Read(mask);
  if (ok() && (mask & ~kDataValueKnown) != 0) Fail(kBadDecodingError);
  if (!ok()) return;
  if (mask & kDataValueValue) {
    // The has_ flags keep a field that was sent with a zero or empty value distinct from one that
    // was left out.
    v.has_value = true;
    Read(v.value);
  }
  if (mask & kDataValueStatus) {
    v.has_status = true;
    Read(v.status);
  }
  if (mask & kDataValueSourceTimestamp) {
    v.has_source_timestamp = true;
    Read(v.source_timestamp);
  }
  // Each picoseconds field directly follows its own timestamp, whatever the order of the mask
  // bits.
  if (mask & kDataValueSourcePicoseconds) {
    v.has_source_picoseconds = true;
    Read(v.source_picoseconds);
  }
  if (mask & kDataValueServerTimestamp) {
    v.has_server_timestamp = true;
    Read(v.server_timestamp);
  }
  if (mask & kDataValueServerPicoseconds) {
    v.has_server_picoseconds = true;
    Read(v.server_picoseconds);
  }
  if (!ok()) v = DataValue{};
}

// ---- BinaryWriter ----

void BinaryWriter::Write(bool v) { out_->push_back(v ? 1 : 0); }
void BinaryWriter::Write(std::int8_t v) { out_->push_back(static_cast<std::uint8_t>(v)); }
void BinaryWriter::Write(std::uint8_t v) { out_->push_back(v); }
// Through the unsigned type the bits are kept: -2 is written as FE FF.
void BinaryWriter::Write(std::int16_t v) { StoreLe(*out_, static_cast<std::uint16_t>(v)); }
void BinaryWriter::Write(std::uint16_t v) { StoreLe(*out_, v); }
void BinaryWriter::Write(std::int32_t v) { StoreLe(*out_, static_cast<std::uint32_t>(v)); }
void BinaryWriter::Write(std::uint32_t v) { StoreLe(*out_, v); }
void BinaryWriter::Write(std::int64_t v) { StoreLe(*out_, static_cast<std::uint64_t>(v)); }
void BinaryWriter::Write(std::uint64_t v) { StoreLe(*out_, v); }
void BinaryWriter::Write(float v) { StoreLe(*out_, std::bit_cast<std::uint32_t>(v)); }
void BinaryWriter::Write(double v) { StoreLe(*out_, std::bit_cast<std::uint64_t>(v)); }

// An empty string goes out as the null string, length -1, and reads back as empty. "ab" becomes 02
// 00 00 00 61 62.
void BinaryWriter::Write(std::string_view v) {
  if (v.empty()) {
    Write(std::int32_t{-1});
    return;
  }
  Write(static_cast<std::int32_t>(v.size()));
  out_->insert(out_->end(), v.begin(), v.end());
}

void BinaryWriter::Write(const Guid& v) {
  Write(v.data1);
  Write(v.data2);
  Write(v.data3);
  out_->insert(out_->end(), v.data4.begin(), v.data4.end());
}

namespace {

// A NodeId in its most compact form, with `flags` (the ExpandedNodeId ones) on its byte.
void WriteNodeId(BinaryWriter& w, const NodeId& v, std::uint8_t flags) {
  // Numeric ids take the shortest form that holds them: namespace 0 and id 84 need two bytes (00
  // 54), namespace 2 and id 12345 four, namespace 2 and id 70000 seven. All three read back to the
  // same NodeId fields.
  switch (v.type) {
    case NodeId::Type::kNumeric:
      if (v.ns == 0 && v.numeric <= 0xFF) {
        w.Write(static_cast<std::uint8_t>(kNodeIdTwoByte | flags));
        w.Write(static_cast<std::uint8_t>(v.numeric));
      } else if (v.ns <= 0xFF && v.numeric <= 0xFFFF) {
        w.Write(static_cast<std::uint8_t>(kNodeIdFourByte | flags));
        w.Write(static_cast<std::uint8_t>(v.ns));
        w.Write(static_cast<std::uint16_t>(v.numeric));
      } else {
        w.Write(static_cast<std::uint8_t>(kNodeIdNumeric | flags));
        w.Write(v.ns);
        w.Write(v.numeric);
      }
      break;
    case NodeId::Type::kString:
      w.Write(static_cast<std::uint8_t>(kNodeIdString | flags));
      w.Write(v.ns);
      w.Write(v.text);
      break;
    case NodeId::Type::kGuid:
      w.Write(static_cast<std::uint8_t>(kNodeIdGuid | flags));
      w.Write(v.ns);
      w.Write(v.guid);
      break;
    case NodeId::Type::kByteString:
      w.Write(static_cast<std::uint8_t>(kNodeIdByteString | flags));
      w.Write(v.ns);
      w.Write(v.text);
      break;
  }
}

}  // namespace

void BinaryWriter::Write(const NodeId& v) { WriteNodeId(*this, v, 0); }

// An empty URI and server index 0 are left out, and the reader's defaults restore them. The flags
// have to be known first, because they share the byte that starts the NodeId.
void BinaryWriter::Write(const ExpandedNodeId& v) {
  std::uint8_t flags = 0;
  if (!v.namespace_uri.empty()) flags |= kExpandedNamespaceUri;
  if (v.server_index != 0) flags |= kExpandedServerIndex;
  WriteNodeId(*this, v.node_id, flags);
  if (flags & kExpandedNamespaceUri) Write(v.namespace_uri);
  if (flags & kExpandedServerIndex) Write(v.server_index);
}

void BinaryWriter::Write(const QualifiedName& v) {
  Write(v.ns);
  Write(v.name);
}

void BinaryWriter::Write(const LocalizedText& v) {
  std::uint8_t mask = 0;
  if (!v.locale.empty()) mask |= kLocalizedTextLocale;
  if (!v.text.empty()) mask |= kLocalizedTextText;
  Write(mask);
  if (mask & kLocalizedTextLocale) Write(v.locale);
  if (mask & kLocalizedTextText) Write(v.text);
}

void BinaryWriter::Write(const ExtensionObject& v) {
  Write(v.type_id);
  Write(static_cast<std::uint8_t>(v.encoding));
  if (v.encoding != ExtensionObject::Encoding::kNone) Write(v.body);
}

void BinaryWriter::Write(const DiagnosticInfo& v) {
  std::uint8_t mask = 0;
  // -1 stands for an absent index, so 0 is a real one and is written.
  if (v.symbolic_id != -1) mask |= kDiagnosticSymbolicId;
  if (v.namespace_uri != -1) mask |= kDiagnosticNamespaceUri;
  if (v.localized_text != -1) mask |= kDiagnosticLocalizedText;
  if (v.locale != -1) mask |= kDiagnosticLocale;
  // Has its own flag, so additional info that is present but empty keeps its mask bit.
  if (v.has_additional_info) mask |= kDiagnosticAdditionalInfo;
  if (v.has_inner_status_code) mask |= kDiagnosticInnerStatusCode;
  if (v.inner) mask |= kDiagnosticInnerInfo;
  Write(mask);
  if (mask & kDiagnosticSymbolicId) Write(v.symbolic_id);
  if (mask & kDiagnosticNamespaceUri) Write(v.namespace_uri);
  if (mask & kDiagnosticLocale) Write(v.locale);
  if (mask & kDiagnosticLocalizedText) Write(v.localized_text);
  if (mask & kDiagnosticAdditionalInfo) Write(v.additional_info);
  if (mask & kDiagnosticInnerStatusCode) Write(v.inner_status_code);
  if (mask & kDiagnosticInnerInfo) Write(*v.inner);
}

namespace {

// One element as `type` encodes it; an element whose alternative does not fit the type is
// written as that type's default, so the writer never fails.
void WriteVariantElement(BinaryWriter& w, BuiltinType type, const VariantElement& e) {
  // The inverse of ReadVariantElement: `type` alone decides how many bytes are written, and the
  // stored wide value is fitted to it.
  switch (type) {
    case BuiltinType::kBoolean:
      w.Write(NumberOf<std::uint8_t>(e) != 0);
      break;
    case BuiltinType::kSByte:
      w.Write(NumberOf<std::int8_t>(e));
      break;
    case BuiltinType::kByte:
      w.Write(NumberOf<std::uint8_t>(e));
      break;
    case BuiltinType::kInt16:
      w.Write(NumberOf<std::int16_t>(e));
      break;
    case BuiltinType::kUInt16:
      w.Write(NumberOf<std::uint16_t>(e));
      break;
    case BuiltinType::kInt32:
      w.Write(NumberOf<std::int32_t>(e));
      break;
    case BuiltinType::kUInt32:
    case BuiltinType::kStatusCode:
      w.Write(NumberOf<std::uint32_t>(e));
      break;
    case BuiltinType::kInt64:
    case BuiltinType::kDateTime:
      w.Write(NumberOf<std::int64_t>(e));
      break;
    case BuiltinType::kUInt64:
      w.Write(NumberOf<std::uint64_t>(e));
      break;
    case BuiltinType::kFloat:
      w.Write(NumberOf<float>(e));
      break;
    case BuiltinType::kDouble:
      w.Write(NumberOf<double>(e));
      break;
    case BuiltinType::kString:
    case BuiltinType::kByteString:
    case BuiltinType::kXmlElement:
      w.Write(OrDefault<std::string>(e));
      break;
    case BuiltinType::kGuid:
      w.Write(OrDefault<Guid>(e));
      break;
    case BuiltinType::kNodeId:
      w.Write(OrDefault<NodeId>(e));
      break;
    case BuiltinType::kExpandedNodeId:
      w.Write(OrDefault<ExpandedNodeId>(e));
      break;
    case BuiltinType::kQualifiedName:
      w.Write(OrDefault<QualifiedName>(e));
      break;
    case BuiltinType::kLocalizedText:
      w.Write(OrDefault<LocalizedText>(e));
      break;
    case BuiltinType::kExtensionObject:
      w.Write(OrDefault<ExtensionObject>(e));
      break;
    case BuiltinType::kDataValue: {
      // A null element writes as the empty value, without copying a present one.
      static const DataValue kEmpty{};
      // Both a null pointer and an element of another alternative end up as a null `p` here.
      const auto& p = OrDefault<std::shared_ptr<DataValue>>(e);
      w.Write(p ? *p : kEmpty);
      break;
    }
    case BuiltinType::kVariant: {
      // A null element writes as the empty value, without copying a present one.
      static const Variant kEmpty{};
      const auto& p = OrDefault<std::shared_ptr<Variant>>(e);
      w.Write(p ? *p : kEmpty);
      break;
    }
    case BuiltinType::kDiagnosticInfo: {
      // A null element writes as the empty value, without copying a present one.
      static const DiagnosticInfo kEmpty{};
      const auto& p = OrDefault<std::shared_ptr<DiagnosticInfo>>(e);
      w.Write(p ? *p : kEmpty);
      break;
    }
    // Nothing to write: the type byte 0 is the whole encoding, and Write(Variant) handles it
    // itself.
    case BuiltinType::kNull:
      break;
  }
}

}  // namespace

void BinaryWriter::Write(const Variant& v) {
  if (v.type == BuiltinType::kNull) {
    Write(std::uint8_t{0});
    return;
  }
  std::uint8_t mask = static_cast<std::uint8_t>(v.type);
  if (!v.is_array) {
    Write(mask);
    // A scalar without an element is written as the type's default, since a reader that has seen
    // the type byte expects a value after it.
    if (v.elements.empty()) {
      WriteVariantElement(*this, v.type, VariantElement{});
    } else {
      WriteVariantElement(*this, v.type, v.elements.front());
    }
    return;
  }
  mask |= kVariantArray;
  // The flag goes out before the elements, the dimensions themselves after them. The product of
  // the dimensions must equal the element count, or BinaryReader will refuse the value.
  if (!v.dimensions.empty()) mask |= kVariantDimensions;
  Write(mask);
  WriteArray(v.elements, [type = v.type](BinaryWriter& w, const VariantElement& e) {
    WriteVariantElement(w, type, e);
  });
  if (!v.dimensions.empty()) WriteArray(v.dimensions);
}

// Mask first, then the fields in the order in which Read(DataValue) takes them; changing one side
// alone would shift everything that follows.
void BinaryWriter::Write(const DataValue& v) {
  std::uint8_t mask = 0;
  if (v.has_value) mask |= kDataValueValue;
  if (v.has_status) mask |= kDataValueStatus;
  if (v.has_source_timestamp) mask |= kDataValueSourceTimestamp;
  if (v.has_server_timestamp) mask |= kDataValueServerTimestamp;
  if (v.has_source_picoseconds) mask |= kDataValueSourcePicoseconds;
  if (v.has_server_picoseconds) mask |= kDataValueServerPicoseconds;
  Write(mask);
  if (v.has_value) Write(v.value);
  if (v.has_status) Write(v.status);
  if (v.has_source_timestamp) Write(v.source_timestamp);
  if (v.has_source_picoseconds) Write(v.source_picoseconds);
  if (v.has_server_timestamp) Write(v.server_timestamp);
  if (v.has_server_picoseconds) Write(v.server_picoseconds);
}

// Appends the bytes as they are, with no length in front, as the counterpart of ReadBytes.
void BinaryWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
}

// Overwrites four bytes already written, for a value such as a length that is known only later.
// `offset` counts from the start of the output vector, and offset + 4 must not exceed its size;
// the vector does not grow here.
void BinaryWriter::PatchUInt32(std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) (*out_)[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace t35::ua

// The built-in types of the OPC UA binary encoding, as plain values. Null and empty strings and
// byte strings are one value here (empty); they are encoded as null. Structures nest through
// shared pointers only where the encoding is recursive (a Variant holding a Variant or a
// DataValue, a DiagnosticInfo's inner one); the decoder bounds that depth.
// Threads: plain values, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace t35::ua {

using StatusCode = std::uint32_t;
// 100 ns ticks since 1601-01-01 UTC, as the platform's FILETIME.
using DateTime = std::int64_t;

// The type ids of the built-in types, as the encoding numbers them (Variant encoding masks,
// DataType NodeIds of namespace 0).
enum class BuiltinType : std::uint8_t {
  kNull = 0,
  kBoolean = 1,
  kSByte = 2,
  kByte = 3,
  kInt16 = 4,
  kUInt16 = 5,
  kInt32 = 6,
  kUInt32 = 7,
  kInt64 = 8,
  kUInt64 = 9,
  kFloat = 10,
  kDouble = 11,
  kString = 12,
  kDateTime = 13,
  kGuid = 14,
  kByteString = 15,
  kXmlElement = 16,
  kNodeId = 17,
  kExpandedNodeId = 18,
  kStatusCode = 19,
  kQualifiedName = 20,
  kLocalizedText = 21,
  kExtensionObject = 22,
  kDataValue = 23,
  kVariant = 24,
  kDiagnosticInfo = 25,
};
inline constexpr std::uint8_t kMaxBuiltinType = 25;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

struct NodeId {
  enum class Type : std::uint8_t { kNumeric, kString, kGuid, kByteString };
  std::uint16_t ns = 0;
  Type type = Type::kNumeric;
  std::uint32_t numeric = 0;
  std::string text;  // kString (UTF-8) and kByteString
  Guid guid;

  static NodeId Numeric(std::uint16_t ns_index, std::uint32_t id) {
    NodeId n;
    n.ns = ns_index;
    n.numeric = id;
    return n;
  }
  static NodeId String(std::uint16_t ns_index, std::string s) {
    NodeId n;
    n.ns = ns_index;
    n.type = Type::kString;
    n.text = std::move(s);
    return n;
  }
  bool IsNull() const { return ns == 0 && type == Type::kNumeric && numeric == 0; }
  // Equality of what identifies the node: the fields that do not apply to `type` are ignored.
  friend bool operator==(const NodeId& a, const NodeId& b) {
    if (a.ns != b.ns || a.type != b.type) return false;
    switch (a.type) {
      case Type::kNumeric:
        return a.numeric == b.numeric;
      case Type::kGuid:
        return a.guid == b.guid;
      default:
        return a.text == b.text;
    }
  }
};

struct NodeIdHash {
  std::size_t operator()(const NodeId& id) const noexcept;
};

struct ExpandedNodeId {
  NodeId node_id;
  std::string namespace_uri;  // empty: none
  std::uint32_t server_index = 0;
  friend bool operator==(const ExpandedNodeId&, const ExpandedNodeId&) = default;
};

struct QualifiedName {
  std::uint16_t ns = 0;
  std::string name;
  friend bool operator==(const QualifiedName&, const QualifiedName&) = default;
};

// Empty locale or text: that field is absent from the encoding.
struct LocalizedText {
  std::string locale;
  std::string text;
  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

struct ExtensionObject {
  enum class Encoding : std::uint8_t { kNone = 0, kByteString = 1, kXml = 2 };
  NodeId type_id;  // the encoding's NodeId (e.g. i=724 for a DataChangeFilter)
  Encoding encoding = Encoding::kNone;
  std::string body;  // the encoded body as received, or as a structure encoder wrote it
  friend bool operator==(const ExtensionObject&, const ExtensionObject&) = default;
};

struct DiagnosticInfo {
  // Each field is present when set; the inner info nests.
  std::int32_t symbolic_id = -1;
  std::int32_t namespace_uri = -1;
  std::int32_t localized_text = -1;
  std::int32_t locale = -1;
  std::string additional_info;
  bool has_additional_info = false;
  StatusCode inner_status_code = 0;
  bool has_inner_status_code = false;
  std::shared_ptr<DiagnosticInfo> inner;
  friend bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b);
};

struct DataValue;
struct Variant;

// One element of a Variant. Which alternative holds which built-in type:
//   bool: Boolean; std::int64_t: SByte, Int16, Int32, Int64, DateTime; std::uint64_t: Byte,
//   UInt16, UInt32, UInt64, StatusCode; double: Float, Double; std::string: String,
//   ByteString, XmlElement; then the structured built-ins.
using VariantElement = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                    std::string, Guid, NodeId, ExpandedNodeId, QualifiedName,
                                    LocalizedText, ExtensionObject, std::shared_ptr<DataValue>,
                                    std::shared_ptr<Variant>, std::shared_ptr<DiagnosticInfo>>;

struct Variant {
  BuiltinType type = BuiltinType::kNull;
  bool is_array = false;
  std::vector<VariantElement> elements;  // one for a scalar, any number for an array
  std::vector<std::int32_t> dimensions;  // multi-dimensional arrays only

  bool IsNull() const { return type == BuiltinType::kNull; }
  friend bool operator==(const Variant& a, const Variant& b);
};

struct DataValue {
  Variant value;
  bool has_value = false;
  StatusCode status = 0;  // Good
  bool has_status = false;
  DateTime source_timestamp = 0;
  bool has_source_timestamp = false;
  std::uint16_t source_picoseconds = 0;
  bool has_source_picoseconds = false;
  DateTime server_timestamp = 0;
  bool has_server_timestamp = false;
  std::uint16_t server_picoseconds = 0;
  bool has_server_picoseconds = false;
  friend bool operator==(const DataValue&, const DataValue&) = default;
};

}  // namespace t35::ua

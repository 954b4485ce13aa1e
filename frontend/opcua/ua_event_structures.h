// The structures of event monitoring: the EventFilter a client gives an event monitored item
// (select clauses, and a where clause made of ContentFilterElements whose operands are
// ExtensionObjects holding one of the four FilterOperand structures), the EventFilterResult the
// server answers with, and the EventNotificationList a Publish carries. Each has Encode/Decode
// free functions (fields in wire order, no encoding id) and a kEncodingId member for
// ToExtensionObject / FromExtensionObject (ua_structures.h).
// Decoders follow BinaryReader's rules: pure, bounded, the first failure sticks on the reader.
// Enumerations (FilterOperator) are std::uint32_t fields with named constants; decoders do not
// range-check them (the filter's validation answers BadFilterOperatorInvalid).
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_encoding_ids.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// FilterOperator.
inline constexpr std::uint32_t kFilterOperatorEquals = 0;
inline constexpr std::uint32_t kFilterOperatorIsNull = 1;
inline constexpr std::uint32_t kFilterOperatorGreaterThan = 2;
inline constexpr std::uint32_t kFilterOperatorLessThan = 3;
inline constexpr std::uint32_t kFilterOperatorGreaterThanOrEqual = 4;
inline constexpr std::uint32_t kFilterOperatorLessThanOrEqual = 5;
inline constexpr std::uint32_t kFilterOperatorLike = 6;
inline constexpr std::uint32_t kFilterOperatorNot = 7;
inline constexpr std::uint32_t kFilterOperatorBetween = 8;
inline constexpr std::uint32_t kFilterOperatorInList = 9;
inline constexpr std::uint32_t kFilterOperatorAnd = 10;
inline constexpr std::uint32_t kFilterOperatorOr = 11;
inline constexpr std::uint32_t kFilterOperatorCast = 12;
inline constexpr std::uint32_t kFilterOperatorInView = 13;
inline constexpr std::uint32_t kFilterOperatorOfType = 14;
inline constexpr std::uint32_t kFilterOperatorRelatedTo = 15;
inline constexpr std::uint32_t kFilterOperatorBitwiseAnd = 16;
inline constexpr std::uint32_t kFilterOperatorBitwiseOr = 17;

// Operands of a ContentFilterElement.
struct ElementOperand {
  static constexpr std::uint32_t kEncodingId = kElementOperandEncodingId;
  std::uint32_t index = 0;  // of another element of the same ContentFilter
  friend bool operator==(const ElementOperand&, const ElementOperand&) = default;
};

struct LiteralOperand {
  static constexpr std::uint32_t kEncodingId = kLiteralOperandEncodingId;
  Variant value;
  friend bool operator==(const LiteralOperand&, const LiteralOperand&) = default;
};

struct AttributeOperand {
  static constexpr std::uint32_t kEncodingId = kAttributeOperandEncodingId;
  NodeId node_id;
  std::string alias;
  RelativePath browse_path;
  std::uint32_t attribute_id = 0;
  std::string index_range;
  friend bool operator==(const AttributeOperand&, const AttributeOperand&) = default;
};

struct SimpleAttributeOperand {
  static constexpr std::uint32_t kEncodingId = kSimpleAttributeOperandEncodingId;
  NodeId type_definition_id;
  std::vector<QualifiedName> browse_path;
  std::uint32_t attribute_id = 0;
  std::string index_range;
  friend bool operator==(const SimpleAttributeOperand&, const SimpleAttributeOperand&) = default;
};

struct ContentFilterElement {
  static constexpr std::uint32_t kEncodingId = kContentFilterElementEncodingId;
  std::uint32_t filter_operator = kFilterOperatorEquals;
  std::vector<ExtensionObject> filter_operands;
  friend bool operator==(const ContentFilterElement&, const ContentFilterElement&) = default;
};

struct ContentFilter {
  static constexpr std::uint32_t kEncodingId = kContentFilterEncodingId;
  std::vector<ContentFilterElement> elements;
  friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

struct EventFilter {
  static constexpr std::uint32_t kEncodingId = kEventFilterEncodingId;
  std::vector<SimpleAttributeOperand> select_clauses;
  ContentFilter where_clause;
  friend bool operator==(const EventFilter&, const EventFilter&) = default;
};

struct ContentFilterElementResult {
  static constexpr std::uint32_t kEncodingId = kContentFilterElementResultEncodingId;
  StatusCode status_code = kGood;
  std::vector<StatusCode> operand_status_codes;
  std::vector<DiagnosticInfo> operand_diagnostic_infos;
  friend bool operator==(const ContentFilterElementResult&,
                         const ContentFilterElementResult&) = default;
};

struct ContentFilterResult {
  static constexpr std::uint32_t kEncodingId = kContentFilterResultEncodingId;
  std::vector<ContentFilterElementResult> element_results;
  std::vector<DiagnosticInfo> element_diagnostic_infos;
  friend bool operator==(const ContentFilterResult&, const ContentFilterResult&) = default;
};

struct EventFilterResult {
  static constexpr std::uint32_t kEncodingId = kEventFilterResultEncodingId;
  std::vector<StatusCode> select_clause_results;
  std::vector<DiagnosticInfo> select_clause_diagnostic_infos;
  ContentFilterResult where_clause_result;
  friend bool operator==(const EventFilterResult&, const EventFilterResult&) = default;
};

// One event as a Publish carries it: the fields in the order of the item's select clauses.
struct EventFieldList {
  static constexpr std::uint32_t kEncodingId = kEventFieldListEncodingId;
  std::uint32_t client_handle = 0;
  std::vector<Variant> event_fields;
  friend bool operator==(const EventFieldList&, const EventFieldList&) = default;
};

struct EventNotificationList {
  static constexpr std::uint32_t kEncodingId = kEventNotificationListEncodingId;
  std::vector<EventFieldList> events;
  friend bool operator==(const EventNotificationList&, const EventNotificationList&) = default;
};

#define T35_UA_CODEC(Type)               \
  void Decode(BinaryReader& r, Type& v); \
  void Encode(BinaryWriter& w, const Type& v);
T35_UA_CODEC(ElementOperand)
T35_UA_CODEC(LiteralOperand)
T35_UA_CODEC(AttributeOperand)
T35_UA_CODEC(SimpleAttributeOperand)
T35_UA_CODEC(ContentFilterElement)
T35_UA_CODEC(ContentFilter)
T35_UA_CODEC(EventFilter)
T35_UA_CODEC(ContentFilterElementResult)
T35_UA_CODEC(ContentFilterResult)
T35_UA_CODEC(EventFilterResult)
T35_UA_CODEC(EventFieldList)
T35_UA_CODEC(EventNotificationList)
#undef T35_UA_CODEC

}  // namespace t35::ua

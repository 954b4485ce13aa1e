// The EventFilter of an event monitored item: checked once when the item is created or
// modified (CompileEventFilter), then applied to every event (Matches, SelectFields).
//
// Select clauses: each names a field by its browse path (ua_event.h); the type definition the
// client gives is checked to be a known event type but does not restrict the lookup, so a
// client that names every field on BaseEventType still gets the fields of a condition. An event
// without the field gives a null Variant. Attribute Value (or NodeId with an empty path: the
// ConditionId) only; the Value attribute with an empty path names no field. IndexRange is not
// supported on select clauses.
//
// Where clause: the operators Equals, IsNull, GreaterThan, LessThan, GreaterThanOrEqual,
// LessThanOrEqual, Like, Not, Between, InList, And, Or, OfType and the Bitwise ones are
// evaluated; Cast, InView and RelatedTo are refused (BadFilterOperatorUnsupported). Operands:
// ElementOperand (an element after the one that names it, so that the filter has no loop),
// LiteralOperand, SimpleAttributeOperand; AttributeOperand is refused (BadFilterOperandInvalid).
// Values compare as the standard's implicit conversions allow: numbers of any built-in numeric
// type with each other (exactly, also 64-bit integers with Doubles; NaN equals nothing),
// Boolean with numbers as 0/1, StatusCodes as unsigned and DateTimes as signed integers, a
// String with a number when the whole String reads as one, Strings and LocalizedText (by text)
// with each other (ordered by their bytes), NodeIds with ExpandedNodeIds of this server for
// equality, QualifiedNames, ByteStrings and Guids for equality; anything else, arrays and
// nulls included, does not compare: the comparison is false.
// Like: the first operand's text against the second's pattern, case-sensitive, by character:
// % any run, _ any one, [abc] [a-z] one of, [^abc] none of, \ makes the next character plain
// (also in a set); a '[' without its ']' is a plain character. Time is text length times
// pattern length.
// And/Or/Not are three-valued: an operand that is a Boolean or a number (non-zero is true, as a
// Bitwise result) has its truth, anything else (a missing field, a String) is null; Not null,
// true And null, false Or null are null. Bitwise And/Or take integers and StatusCodes (not
// Booleans) and give the integer result, null otherwise. The event passes when element 0 is
// true (or a non-zero integer). An empty where clause lets every event through.
//
// Threads: pure functions over plain values; a CompiledEventFilter is immutable and may be
// shared across threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// Bounds on what a client's filter may hold (the decoder bounds the bytes; these bound the
// work per event).
inline constexpr std::size_t kMaxSelectClauses = 64;
inline constexpr std::size_t kMaxWhereElements = 64;
inline constexpr std::size_t kMaxInListOperands = 256;

// A checked filter, ready to apply. Built only by CompileEventFilter.
struct CompiledEventFilter {
  struct Operand {
    enum class Kind { kElement, kLiteral, kField } kind = Kind::kLiteral;
    std::uint32_t element = 0;  // kElement
    Variant literal;            // kLiteral
    std::string key;            // kField: the field key (ua_event.h)
  };
  struct Element {
    std::uint32_t filter_operator = 0;
    std::vector<Operand> operands;
  };
  std::vector<std::string> select_keys;  // one per select clause; "" for a refused clause
  std::vector<Element> where;            // empty: every event passes
};

// Checks `filter` against `types`. `result` gets one StatusCode per select clause and one
// element result (with per-operand codes) per where element, as the standard lays them out;
// results that are all Good may be left empty (the caller then sends no filter result).
//   Good                      the filter is usable (some select clauses may still be Bad; their
//                             fields are null)
//   BadEventFilterInvalid     no select clause, more than kMaxSelectClauses, or every select
//                             clause is Bad
//   BadContentFilterInvalid   a where element is Bad (its result says which and why:
//                             BadFilterOperatorInvalid for an unknown operator,
//                             BadFilterOperatorUnsupported, BadFilterOperandCountMismatch,
//                             BadFilterOperandInvalid for an operand that is no operand
//                             structure, an element index that is not after its element or past
//                             the end, a SimpleAttributeOperand on an unknown type or another
//                             attribute; BadFilterLiteralInvalid for OfType's operand that is
//                             not a NodeId of a known event type), or there are more than
//                             kMaxWhereElements
// Per select clause: Good; BadTypeDefinitionInvalid (unknown type), BadBrowseNameInvalid (an
// empty or null name in the path, or the Value of an empty path), BadAttributeIdInvalid,
// BadIndexRangeInvalid (an index range is given).
// Per where element: the first Bad operand code is the element's; an element whose operator or
// operand count is Bad has no operand codes. InList takes 2 to 1 + kMaxInListOperands operands.
// More than kMaxSelectClauses or kMaxWhereElements: no results for that part. When both parts
// are Bad the answer is BadEventFilterInvalid. `*out` is written only when the answer is Good.
StatusCode CompileEventFilter(const EventFilter& filter, const EventTypes& types,
                              CompiledEventFilter* out, EventFilterResult* result);

// Whether `event` passes the where clause. Bounded: each element is evaluated at most once.
bool Matches(const CompiledEventFilter& filter, const UaEvent& event, const EventTypes& types);

// The selected fields of `event`, one per select clause (null where the event has no such
// field or the clause was refused).
std::vector<Variant> SelectFields(const CompiledEventFilter& filter, const UaEvent& event);

}  // namespace t35::ua

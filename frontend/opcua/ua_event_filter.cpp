/*
 * Turns a client's event filter into a compiled form once, then runs that form against each event.
 * CompileEventFilter checks the select and where clauses, replaces browse paths with field keys
 * and decodes operands, reporting a status per clause and element. Matches hands a non-empty where
 * clause to Evaluation, which computes elements from last to first and reads the truth of element
 * 0. Operands pass through View into a Scalar, and Compare gives one Order from which the
 * comparison operators are derived. SelectFields then copies the chosen fields in clause order.
 * Nothing is kept between events.
 */
#include "frontend/opcua/ua_event_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"

namespace t35::ua {
namespace {

using Operand = CompiledEventFilter::Operand;
using Element = CompiledEventFilter::Element;

// ---------------------------------------------------------------------------------------------
// Checking the filter

// The field a SimpleAttributeOperand names. Results: Good (*key set), BadTypeDefinitionInvalid,
// BadBrowseNameInvalid, BadAttributeIdInvalid, BadIndexRangeInvalid.
StatusCode FieldKeyOf(const SimpleAttributeOperand& operand, const EventTypes& types,
                      std::string* key) {
  // The type only has to exist as an event type. It does not enter the key, and whether that type
  // declares the field is not checked here.
  if (!types.IsEventType(operand.type_definition_id)) return kBadTypeDefinitionInvalid;
  for (const QualifiedName& name : operand.browse_path) {
    if (name.name.empty()) return kBadBrowseNameInvalid;
  }
  // Two forms are accepted: the Value attribute with a non-empty path, which gives a key such as
  // "0:Time", and the NodeId attribute with an empty path, which gives kConditionIdKey. NodeId
  // with a path, or another attribute, is BadAttributeIdInvalid.
  if (operand.attribute_id == kAttributeValue) {
    // The Value of the event type itself is no field.
    if (operand.browse_path.empty()) return kBadBrowseNameInvalid;
  } else if (operand.attribute_id != kAttributeNodeId || !operand.browse_path.empty()) {
    return kBadAttributeIdInvalid;
  }
  // Fields are delivered whole, so a non-empty index range is refused instead of being ignored.
  if (!operand.index_range.empty()) return kBadIndexRangeInvalid;
  *key = operand.browse_path.empty() ? std::string(kConditionIdKey)
                                     : EventFieldKey(operand.browse_path);
  return kGood;
}

// Both bounds are inclusive. CompileElement checks them to answer the client, and Evaluate checks
// them again before it indexes operands.
struct Arity {
  std::size_t min;
  std::size_t max;
};

// The operand count an evaluated operator takes; nullopt for the refused ones.
std::optional<Arity> ArityOf(std::uint32_t filter_operator) {
  switch (filter_operator) {
    case kFilterOperatorIsNull:
    case kFilterOperatorNot:
    case kFilterOperatorOfType:
      return Arity{1, 1};
    case kFilterOperatorEquals:
    case kFilterOperatorGreaterThan:
    case kFilterOperatorLessThan:
    case kFilterOperatorGreaterThanOrEqual:
    case kFilterOperatorLessThanOrEqual:
    case kFilterOperatorLike:
    case kFilterOperatorAnd:
    case kFilterOperatorOr:
    case kFilterOperatorBitwiseAnd:
    case kFilterOperatorBitwiseOr:
      return Arity{2, 2};
    case kFilterOperatorBetween:
      return Arity{3, 3};
    case kFilterOperatorInList:
      // The first operand is the value looked for, and the rest are the list, hence the extra one
      // on top of kMaxInListOperands.
      return Arity{2, 1 + kMaxInListOperands};
    default:
      return std::nullopt;
  }
}

// Kept apart from ArityOf so that the client can tell an operator that exists but is not evaluated
// here (BadFilterOperatorUnsupported) from a number that is no operator
// (BadFilterOperatorInvalid).
bool IsRefusedOperator(std::uint32_t filter_operator) {
  return filter_operator == kFilterOperatorCast || filter_operator == kFilterOperatorInView ||
         filter_operator == kFilterOperatorRelatedTo;
}

// One operand of element `index` of `count`. Results: Good (*out set), BadFilterOperandInvalid,
// BadFilterLiteralInvalid (OfType's literal).
StatusCode CompileOperand(const ExtensionObject& object, std::size_t index, std::size_t count,
                          std::uint32_t filter_operator, const EventTypes& types, Operand* out) {
  // OfType comes before the general operand kinds because it accepts less: a literal holding one
  // scalar NodeId of a known event type. An element or a field is refused here, so the type is
  // settled at compile time and not per event.
  if (filter_operator == kFilterOperatorOfType) {
    LiteralOperand literal;
    if (FromExtensionObject(object, &literal) != kGood) return kBadFilterOperandInvalid;
    const Variant& value = literal.value;
    if (value.type != BuiltinType::kNodeId || value.is_array || value.elements.size() != 1) {
      return kBadFilterLiteralInvalid;
    }
    // The type tag and the stored alternative are separate members of a Variant, so the
    // alternative is tested as well. The pointer looks into `literal`, which is why the move into
    // `out` comes after its last use.
    const NodeId* type = std::get_if<NodeId>(&value.elements.front());
    if (type == nullptr || !types.IsEventType(*type)) return kBadFilterLiteralInvalid;
    out->kind = Operand::Kind::kLiteral;
    out->literal = std::move(literal.value);
    return kGood;
  }
  if (Holds<ElementOperand>(object)) {
    ElementOperand element;
    if (FromExtensionObject(object, &element) != kGood) return kBadFilterOperandInvalid;
    // Only later elements: the filter is a tree evaluated from its last element up.
    if (element.index <= index || element.index >= count) return kBadFilterOperandInvalid;
    out->kind = Operand::Kind::kElement;
    out->element = element.index;
    return kGood;
  }
  if (Holds<LiteralOperand>(object)) {
    LiteralOperand literal;
    if (FromExtensionObject(object, &literal) != kGood) return kBadFilterOperandInvalid;
    out->kind = Operand::Kind::kLiteral;
    out->literal = std::move(literal.value);
    return kGood;
  }
  if (Holds<SimpleAttributeOperand>(object)) {
    SimpleAttributeOperand attribute;
    if (FromExtensionObject(object, &attribute) != kGood) return kBadFilterOperandInvalid;
    // A where operand reports one code whatever is wrong with the field. The finer codes of
    // FieldKeyOf reach the client only for select clauses.
    if (FieldKeyOf(attribute, types, &out->key) != kGood) return kBadFilterOperandInvalid;
    out->kind = Operand::Kind::kField;
    return kGood;
  }
  // AttributeOperand (which names nodes, not event fields) and anything else.
  return kBadFilterOperandInvalid;
}

// Checks in order: operator, operand count, then each operand. The first two return early with no
// operand codes. `out` may be left half filled on failure, which is harmless because
// CompileEventFilter drops the whole compiled filter then.
ContentFilterElementResult CompileElement(const std::vector<ContentFilterElement>& elements,
                                          std::size_t index, const EventTypes& types,
                                          Element* out) {
  const ContentFilterElement& element = elements[index];
  ContentFilterElementResult result;
  if (IsRefusedOperator(element.filter_operator)) {
    result.status_code = kBadFilterOperatorUnsupported;
    return result;
  }
  const std::optional<Arity> arity = ArityOf(element.filter_operator);
  if (!arity) {
    result.status_code = kBadFilterOperatorInvalid;
    return result;
  }
  const std::size_t count = element.filter_operands.size();
  if (count < arity->min || count > arity->max) {
    result.status_code = kBadFilterOperandCountMismatch;
    return result;
  }
  out->filter_operator = element.filter_operator;
  out->operands.resize(count);
  result.operand_status_codes.resize(count, kGood);
  for (std::size_t i = 0; i < count; ++i) {
    const StatusCode status = CompileOperand(element.filter_operands[i], index, elements.size(),
                                             element.filter_operator, types, &out->operands[i]);
    result.operand_status_codes[i] = status;
    // The element takes the code of its first bad operand, but the loop goes on so that every
    // operand gets its own code.
    if (status != kGood && result.status_code == kGood) result.status_code = status;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Values as the operators compare them

enum class Kind {
  // Compare joins a null with nothing, not even with another null, so Equals on two nulls is
  // false. IsNull is the operator that detects one.
  kNull,
  kOther,     // does not compare (arrays, structures, ...)
  kInteger,   // signed integers, DateTime, Boolean (0/1)
  kUnsigned,  // unsigned integers, StatusCode
  kReal,      // Float, Double
  kText,      // String, LocalizedText (its text)
  kBytes,     // ByteString
  kGuid,
  kNodeId,
  kExpandedNodeId,
  kQualifiedName,
};

// A non-owning view of one Variant. `kind` tells which member is meaningful; the others keep
// defaults or leftovers. `text` and `structure` point into the Variant, which must outlive the
// Scalar.
struct Scalar {
  Kind kind = Kind::kNull;
  bool boolean = false;  // a Boolean seen as 0/1
  std::int64_t integer = 0;
  std::uint64_t unsigned_value = 0;
  double real = 0;
  std::string_view text;
  const void* structure = nullptr;  // kGuid .. kQualifiedName: the value
};

// Booleans count as numbers because View turns them into kInteger, so true equals 1 in a
// comparison.
bool IsNumber(Kind kind) {
  return kind == Kind::kInteger || kind == Kind::kUnsigned || kind == Kind::kReal;
}

// Needs at least one element, since front() of an empty vector is undefined. View checks the size
// before calling it. The result is null when the stored alternative is not T.
template <typename T>
const T* ElementAs(const Variant& value) {
  return std::get_if<T>(&value.elements.front());
}

Scalar View(const Variant& value) {
  Scalar s;
  if (value.IsNull()) return s;
  // kOther is set first and replaced only once the stored alternative fits the type tag. Arrays,
  // unlisted types and mismatched Variants thus stay kOther, which does not compare.
  s.kind = Kind::kOther;
  if (value.is_array || value.elements.size() != 1) return s;
  switch (value.type) {
    case BuiltinType::kBoolean:
      if (const bool* b = ElementAs<bool>(value)) {
        s.kind = Kind::kInteger;
        s.boolean = true;
        s.integer = *b ? 1 : 0;
      }
      break;
    case BuiltinType::kSByte:
    case BuiltinType::kInt16:
    case BuiltinType::kInt32:
    case BuiltinType::kInt64:
    case BuiltinType::kDateTime:
      if (const std::int64_t* i = ElementAs<std::int64_t>(value)) {
        s.kind = Kind::kInteger;
        s.integer = *i;
      }
      break;
    case BuiltinType::kByte:
    case BuiltinType::kUInt16:
    case BuiltinType::kUInt32:
    case BuiltinType::kUInt64:
    case BuiltinType::kStatusCode:
      if (const std::uint64_t* u = ElementAs<std::uint64_t>(value)) {
        s.kind = Kind::kUnsigned;
        s.unsigned_value = *u;
      }
      break;
    case BuiltinType::kFloat:
    case BuiltinType::kDouble:
      if (const double* d = ElementAs<double>(value)) {
        s.kind = Kind::kReal;
        s.real = *d;
      }
      break;
    case BuiltinType::kString:
    case BuiltinType::kByteString:
      if (const std::string* text = ElementAs<std::string>(value)) {
        // Both types store a std::string, but the kinds stay apart: text has an order and can be
        // read as a number, while bytes are only equal or different.
        s.kind = value.type == BuiltinType::kString ? Kind::kText : Kind::kBytes;
        s.text = *text;
      }
      break;
    case BuiltinType::kLocalizedText:
      if (const LocalizedText* text = ElementAs<LocalizedText>(value)) {
        s.kind = Kind::kText;
        s.text = text->text;
      }
      break;
    case BuiltinType::kGuid:
      if (const Guid* guid = ElementAs<Guid>(value)) {
        s.kind = Kind::kGuid;
        s.structure = guid;
      }
      break;
    case BuiltinType::kNodeId:
      if (const NodeId* id = ElementAs<NodeId>(value)) {
        s.kind = Kind::kNodeId;
        s.structure = id;
      }
      break;
    case BuiltinType::kExpandedNodeId:
      if (const ExpandedNodeId* id = ElementAs<ExpandedNodeId>(value)) {
        s.kind = Kind::kExpandedNodeId;
        s.structure = id;
      }
      break;
    case BuiltinType::kQualifiedName:
      if (const QualifiedName* name = ElementAs<QualifiedName>(value)) {
        s.kind = Kind::kQualifiedName;
        s.structure = name;
      }
      break;
    default:
      break;
  }
  return s;
}

// A String read as a number (the implicit String to number conversion): an integer when the
// whole text is one, else a real; nullopt when it is neither.
std::optional<Scalar> ParseNumber(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  Scalar s;
  if (text.empty()) return std::nullopt;
  // The parse must consume the whole text: "1.5" stops after "1", leaving 1 in s.integer, and
  // falls through to the real parse. The leftover does no harm because `kind` decides which member
  // is read.
  if (auto [end, ec] = std::from_chars(first, last, s.integer); ec == std::errc() && end == last) {
    s.kind = Kind::kInteger;
    return s;
  }
  // Reached for integers above the signed range: "9223372036854775808" overflows std::int64_t but
  // fits here, and so keeps its exact value instead of being rounded to a double.
  if (auto [end, ec] = std::from_chars(first, last, s.unsigned_value);
      ec == std::errc() && end == last) {
    s.kind = Kind::kUnsigned;
    return s;
  }
  if (auto [end, ec] = std::from_chars(first, last, s.real); ec == std::errc() && end == last) {
    s.kind = Kind::kReal;
    return s;
  }
  return std::nullopt;
}

// How a compares with b.
enum class Order {
  // The comparison operators test for the orders they accept. kDifferent and kIncomparable
  // therefore make all of them false, including both GreaterThanOrEqual and LessThanOrEqual.
  kLess,
  kEqual,
  kGreater,
  kDifferent,     // not equal, and without an order (NaN, NodeIds, ...)
  kIncomparable,  // no implicit conversion joins the two
};

// Uses only operator<, so two values that are not less either way count as equal. NaN would
// wrongly come out equal to everything, which is why callers sort it out first.
template <typename T>
Order OrderOf(const T& a, const T& b) {
  if (a < b) return Order::kLess;
  if (b < a) return Order::kGreater;
  return Order::kEqual;
}

// Turns the order of (b, a) into that of (a, b). kEqual, kDifferent and kIncomparable read the
// same from both sides.
Order Invert(Order order) {
  if (order == Order::kLess) return Order::kGreater;
  if (order == Order::kGreater) return Order::kLess;
  return order;
}

// Exact comparisons of integers with reals: no conversion of a 64-bit integer to double, which
// would round.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Both limits are powers of two and so exact as doubles. The largest 64-bit integers are not:
// 9223372036854775807 would round up to 2^63, and a test against it would be off by one.
constexpr double kTwoTo64 = 18446744073709551616.0;

// `whole` is the order of an integer against the truncated real, and the fraction breaks a tie.
// For 5 against 5.5 the whole parts tie and +0.5 gives kLess. For -5 against -5.5 they tie at -5
// and -0.5 gives kGreater.
Order CompareWithFraction(Order whole, double fraction) {
  if (whole != Order::kEqual) return whole;
  if (fraction > 0) return Order::kLess;
  if (fraction < 0) return Order::kGreater;
  return Order::kEqual;
}

Order CompareIntegerReal(std::int64_t i, double d) {
  if (std::isnan(d)) return Order::kDifferent;
  // The range tests must precede the cast, because converting a double outside the integer's range
  // is undefined. -2^63 itself is representable, hence >= on the upper side and < on the lower.
  // Infinities are settled here too.
  if (d >= kTwoTo63) return Order::kLess;
  if (d < -kTwoTo63) return Order::kGreater;
  const double whole = std::trunc(d);
  return CompareWithFraction(OrderOf(i, static_cast<std::int64_t>(whole)), d - whole);
}

Order CompareUnsignedReal(std::uint64_t u, double d) {
  if (std::isnan(d)) return Order::kDifferent;
  // A negative real is below every unsigned value, and this also keeps it away from the unsigned
  // cast. -0.0 is not less than 0 and goes on to compare as 0.
  if (d < 0) return Order::kGreater;
  if (d >= kTwoTo64) return Order::kLess;
  const double whole = std::trunc(d);
  return CompareWithFraction(OrderOf(u, static_cast<std::uint64_t>(whole)), d - whole);
}

// Both arguments must be of a number kind. Mixed pairs are brought into one order, integer before
// real and signed before unsigned, by swapping the arguments and inverting the answer, so each
// mixed case is written once.
Order CompareNumbers(const Scalar& a, const Scalar& b) {
  if (a.kind == Kind::kReal && b.kind == Kind::kReal) {
    if (std::isnan(a.real) || std::isnan(b.real)) return Order::kDifferent;
    return OrderOf(a.real, b.real);
  }
  if (a.kind == Kind::kReal) return Invert(CompareNumbers(b, a));
  // a is an integer.
  if (b.kind == Kind::kReal) {
    return a.kind == Kind::kInteger ? CompareIntegerReal(a.integer, b.real)
                                    : CompareUnsignedReal(a.unsigned_value, b.real);
  }
  if (a.kind == Kind::kInteger && b.kind == Kind::kInteger) return OrderOf(a.integer, b.integer);
  if (a.kind == Kind::kUnsigned && b.kind == Kind::kUnsigned) {
    return OrderOf(a.unsigned_value, b.unsigned_value);
  }
  if (a.kind == Kind::kUnsigned) return Invert(CompareNumbers(b, a));
  // a signed, b unsigned.
  if (a.integer < 0) return Order::kLess;
  return OrderOf(static_cast<std::uint64_t>(a.integer), b.unsigned_value);
}

Order EqualityOf(bool equal) { return equal ? Order::kEqual : Order::kDifferent; }

// Ids are equal or different, with no order. The four casts only prepare typed pointers; each
// branch dereferences just the ones that fit the kinds it has tested.
Order CompareNodeIds(const Scalar& a, const Scalar& b) {
  const auto* expanded_a = static_cast<const ExpandedNodeId*>(a.structure);
  const auto* expanded_b = static_cast<const ExpandedNodeId*>(b.structure);
  const auto* node_a = static_cast<const NodeId*>(a.structure);
  const auto* node_b = static_cast<const NodeId*>(b.structure);
  if (a.kind == Kind::kExpandedNodeId && b.kind == Kind::kExpandedNodeId) {
    return EqualityOf(*expanded_a == *expanded_b);
  }
  if (a.kind == Kind::kNodeId && b.kind == Kind::kNodeId) return EqualityOf(*node_a == *node_b);
  // One of each: equal when the expanded one names a node of this server's table.
  const ExpandedNodeId& expanded = a.kind == Kind::kExpandedNodeId ? *expanded_a : *expanded_b;
  const NodeId& node = a.kind == Kind::kNodeId ? *node_a : *node_b;
  return EqualityOf(expanded.server_index == 0 && expanded.namespace_uri.empty() &&
                    expanded.node_id == node);
}

bool IsNodeIdKind(Kind kind) { return kind == Kind::kNodeId || kind == Kind::kExpandedNodeId; }

// Order of the tests matters: numbers of different kinds, number with text, and the two node id
// kinds are joined before unequal kinds are rejected. A text is read as a number only opposite a
// number: "10" is greater than the integer 9, yet less than the text "9", since texts compare byte
// by byte.
Order Compare(const Scalar& a, const Scalar& b) {
  if (IsNumber(a.kind) && IsNumber(b.kind)) return CompareNumbers(a, b);
  if (IsNumber(a.kind) && b.kind == Kind::kText) {
    const std::optional<Scalar> number = ParseNumber(b.text);
    return number ? CompareNumbers(a, *number) : Order::kIncomparable;
  }
  // The swapped call has the number first, so it ends in the branch above and recurses no further.
  if (a.kind == Kind::kText && IsNumber(b.kind)) return Invert(Compare(b, a));
  if (IsNodeIdKind(a.kind) && IsNodeIdKind(b.kind)) return CompareNodeIds(a, b);
  if (a.kind != b.kind) return Order::kIncomparable;
  switch (a.kind) {
    case Kind::kText:
      return OrderOf(a.text, b.text);
    case Kind::kBytes:
      return EqualityOf(a.text == b.text);
    case Kind::kGuid:
      return EqualityOf(*static_cast<const Guid*>(a.structure) ==
                        *static_cast<const Guid*>(b.structure));
    case Kind::kQualifiedName:
      return EqualityOf(*static_cast<const QualifiedName*>(a.structure) ==
                        *static_cast<const QualifiedName*>(b.structure));
    default:
      return Order::kIncomparable;
  }
}

// ---------------------------------------------------------------------------------------------
// Like

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself, so that
// any text matches the same way every time.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = lead;
    // The lead byte fixes the sequence length, and its mask keeps the payload bits. ASCII,
    // continuation bytes and other leads keep length 0 and are emitted as single bytes below.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    }
    bool valid = length != 0 && i + length <= text.size();
    // Each continuation byte adds six bits. For C3 A9, 0xC3 & 0x1F is 3 and 0xA9 & 0x3F is 0x29,
    // giving (3 << 6) | 0x29 = 0xE9.
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (valid) {
      out.push_back(c);
      i += length;
    } else {
      // Only the lead byte is consumed, so the bytes after a broken sequence are each tried again
      // as a possible start.
      out.push_back(lead);
      ++i;
    }
  }
  return out;
}

// One unit of a parsed pattern. `c` belongs to kChar, `negated` and `ranges` to kSet. kAnyRun is
// the one kind that does not consume exactly one code point.
struct LikeToken {
  enum class Kind { kChar, kAnyOne, kAnyRun, kSet } kind = Kind::kChar;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: inclusive ranges

  bool Accepts(char32_t ch) const {
    switch (kind) {
      case Kind::kChar:
        return ch == c;
      case Kind::kAnyOne:
        return true;
      case Kind::kSet: {
        bool in = false;
        for (const auto& [low, high] : ranges) in = in || (ch >= low && ch <= high);
        // With no ranges `in` stays false, so "[]" accepts no character and "[^]" accepts any one.
        return in != negated;
      }
      // Like handles kAnyRun itself before it asks Accepts, so this answer does not affect a
      // match.
      default:
        return false;
    }
  }
};

constexpr char32_t kLikeEscape = U'\\';

// Parses "[...]" starting at pattern[start] == '['; returns the index after ']', or nullopt
// when the set is not closed (the '[' is then an ordinary character).
std::optional<std::size_t> ParseLikeSet(const std::u32string& pattern, std::size_t start,
                                        LikeToken* token) {
  std::size_t i = start + 1;
  token->kind = LikeToken::Kind::kSet;
  if (i < pattern.size() && pattern[i] == U'^') {
    token->negated = true;
    ++i;
  }
  while (i < pattern.size() && pattern[i] != U']') {
    char32_t low = pattern[i];
    if (low == kLikeEscape && i + 1 < pattern.size()) low = pattern[++i];
    ++i;
    char32_t high = low;
    // '-' makes a range only between two characters. "[a-c]" yields the range a to c and resumes
    // at ']'; in "[a-]" the '-' stands before the closing bracket, so the next round adds it as a
    // character of its own.
    if (i + 1 < pattern.size() && pattern[i] == U'-' && pattern[i + 1] != U']') {
      high = pattern[i + 1];
      // An escaped upper end takes one more position: the extra step skips the backslash, then the
      // common step of two skips '-' and the character.
      if (high == kLikeEscape && i + 2 < pattern.size()) {
        high = pattern[i + 2];
        ++i;
      }
      i += 2;
    }
    token->ranges.emplace_back(low, high);
  }
  if (i >= pattern.size()) return std::nullopt;
  return i + 1;
}

std::vector<LikeToken> ParseLike(const std::u32string& pattern) {
  std::vector<LikeToken> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    LikeToken token;
    const char32_t c = pattern[i];
    // A backslash makes the next character literal, so "\%" matches a percent sign. One at the
    // very end has nothing to escape and falls through to the last branch as an ordinary
    // character.
    if (c == kLikeEscape && i + 1 < pattern.size()) {
      token.c = pattern[i + 1];
      i += 2;
    } else if (c == U'%') {
      token.kind = LikeToken::Kind::kAnyRun;
      ++i;
      // Consecutive runs match what one does.
      if (!tokens.empty() && tokens.back().kind == LikeToken::Kind::kAnyRun) continue;
    } else if (c == U'_') {
      token.kind = LikeToken::Kind::kAnyOne;
      ++i;
    } else if (c == U'[') {
      if (const std::optional<std::size_t> next = ParseLikeSet(pattern, i, &token)) {
        i = *next;
      } else {
        // ParseLikeSet has already changed the token's kind and ranges when it fails, so start
        // from a fresh one. Parsing resumes right after '[', and the rest is read as normal
        // pattern.
        token = LikeToken{};
        token.c = c;
        ++i;
      }
    } else {
      token.c = c;
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Runs the pattern as a set of positions over the text: time is text length times pattern
// length whatever the pattern, never the exponential cost of backtracking over '%'.
bool Like(std::string_view text, std::string_view pattern) {
  // State j means that the first j tokens have matched the text so far, so m is a full match. With
  // "a%", m is 2 and the start is {0}. After "a" the states are {1, 2}, and after "ab" still {1,
  // 2}, so both texts match.
  const std::vector<LikeToken> tokens = ParseLike(CodePoints(pattern));
  const std::size_t m = tokens.size();
  std::vector<char> current(m + 1, 0);
  std::vector<char> next(m + 1, 0);
  // A run may match nothing: a position before one also reaches the position after it.
  const auto close = [&](std::vector<char>& states) {
    // Ascending order matters: a position set here is visited later in the same pass.
    for (std::size_t j = 0; j < m; ++j) {
      if (states[j] && tokens[j].kind == LikeToken::Kind::kAnyRun) states[j + 1] = 1;
    }
  };
  current[0] = 1;
  close(current);
  for (const char32_t ch : CodePoints(text)) {
    // After the swap `next` holds the states of an earlier step, which must not leak into this
    // one.
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (!current[j]) continue;
      // A run consumes the character and stays where it is. Leaving the run is the job of close(),
      // so only the position before it is set.
      if (tokens[j].kind == LikeToken::Kind::kAnyRun) {
        next[j] = 1;
        any = true;
      } else if (tokens[j].Accepts(ch)) {
        next[j + 1] = 1;
        any = true;
      }
    }
    // No position survived, so no further text can match. This also ends a text that runs on past
    // a pattern already complete.
    if (!any) return false;
    close(next);
    current.swap(next);
  }
  return current[m] != 0;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

Variant BooleanValue(bool b) {
  Variant v;
  v.type = BuiltinType::kBoolean;
  v.elements.emplace_back(b);
  return v;
}

// The truth of an operand of And/Or/Not (and of the root): Booleans and numbers (non-zero is
// true, as the results of the Bitwise operators); nullopt for null and for what is neither.
std::optional<bool> TruthOf(const Variant& value) {
  // A text is not read as a truth value: the String "true" gives nullopt, as do null and NaN. And,
  // Or and Not treat nullopt as unknown.
  const Scalar s = View(value);
  switch (s.kind) {
    case Kind::kInteger:
      return s.integer != 0;
    case Kind::kUnsigned:
      return s.unsigned_value != 0;
    case Kind::kReal:
      if (std::isnan(s.real)) return std::nullopt;
      return s.real != 0;
    default:
      return std::nullopt;
  }
}

Variant TruthValue(std::optional<bool> truth) { return truth ? BooleanValue(*truth) : Variant{}; }

// The integer of a Bitwise operand: integers of any width and StatusCodes, not Booleans.
bool IsBitwiseOperand(const Scalar& s) {
  return (s.kind == Kind::kInteger && !s.boolean) || s.kind == Kind::kUnsigned;
}

// Works on 64-bit patterns; an operand that is not an integer makes the result null. A signed -1
// becomes all ones, so -1 BitwiseAnd an unsigned 15 gives 15 as UInt64. The result is a 64-bit
// type whatever the operand widths.
Variant Bitwise(std::uint32_t filter_operator, const Scalar& a, const Scalar& b) {
  if (!IsBitwiseOperand(a) || !IsBitwiseOperand(b)) return Variant{};
  const std::uint64_t x =
      a.kind == Kind::kInteger ? static_cast<std::uint64_t>(a.integer) : a.unsigned_value;
  const std::uint64_t y =
      b.kind == Kind::kInteger ? static_cast<std::uint64_t>(b.integer) : b.unsigned_value;
  const std::uint64_t bits = filter_operator == kFilterOperatorBitwiseAnd ? (x & y) : (x | y);
  Variant v;
  // Signed when both are: the bits of two signed integers read back as a signed one.
  if (a.kind == Kind::kInteger && b.kind == Kind::kInteger) {
    v.type = BuiltinType::kInt64;
    v.elements.emplace_back(static_cast<std::int64_t>(bits));
  } else {
    v.type = BuiltinType::kUInt64;
    v.elements.emplace_back(bits);
  }
  return v;
}

// Serves one run over one event. It holds references, so filter, event and types must outlive it,
// and the filter must have at least one element because Run starts at element 0.
class Evaluation {
 public:
  Evaluation(const CompiledEventFilter& filter, const UaEvent& event, const EventTypes& types)
      : filter_(filter), event_(event), types_(types), values_(filter.where.size()) {}

  // Evaluates the elements the root reaches, last first: an element's operands name only later
  // elements, so every element operand is ready when it is read and none is evaluated twice.
  bool Run() {
    const std::size_t count = filter_.where.size();
    std::vector<char> reached(count, 0);
    reached[0] = 1;
    // One forward pass is enough to mark everything: references point to higher indexes, so an
    // element is marked before the loop gets to it. Elements the root does not reach are not
    // computed and stay null.
    for (std::size_t i = 0; i < count; ++i) {
      if (!reached[i]) continue;
      for (const Operand& operand : filter_.where[i].operands) {
        if (IsLaterElement(operand, i)) reached[operand.element] = 1;
      }
    }
    for (std::size_t i = count; i-- > 0;) {
      if (reached[i]) values_[i] = Evaluate(i);
    }
    // An unknown root, such as a null field or a text, does not match.
    return TruthOf(values_[0]).value_or(false);
  }

 private:
  // CompileOperand enforces the same rule. Testing it again means that a bad index in a filter
  // built by hand reads as null instead of running past values_ or into a result not yet computed.
  bool IsLaterElement(const Operand& operand, std::size_t index) const {
    return operand.kind == Operand::Kind::kElement && operand.element > index &&
           operand.element < filter_.where.size();
  }

  // Returns a reference because the Scalars made from it point into the Variant. It refers to the
  // filter, the event, values_ or the static null, all of which outlive one Evaluate call; a
  // temporary would dangle.
  const Variant& Resolve(const Operand& operand, std::size_t index) const {
    static const Variant kNull;
    switch (operand.kind) {
      case Operand::Kind::kLiteral:
        return operand.literal;
      case Operand::Kind::kField: {
        const Variant* field = event_.Find(operand.key);
        return field != nullptr ? *field : kNull;
      }
      case Operand::Kind::kElement:
        return IsLaterElement(operand, index) ? values_[operand.element] : kNull;
    }
    return kNull;
  }

  Scalar ScalarOf(const Element& element, std::size_t index, std::size_t operand) const {
    return View(Resolve(element.operands[operand], index));
  }

  Variant Evaluate(std::size_t index) const {
    const Element& element = filter_.where[index];
    // CompileEventFilter gives every element its operand count; a filter put together by hand
    // that lacks one is null here rather than read past its operands.
    const std::optional<Arity> arity = ArityOf(element.filter_operator);
    if (!arity || element.operands.size() < arity->min || element.operands.size() > arity->max) {
      return Variant{};
    }
    const auto scalar = [&](std::size_t operand) { return ScalarOf(element, index, operand); };
    const auto order = [&](std::size_t a, std::size_t b) { return Compare(scalar(a), scalar(b)); };
    const auto truth = [&](std::size_t operand) {
      return TruthOf(Resolve(element.operands[operand], index));
    };
    switch (element.filter_operator) {
      case kFilterOperatorEquals:
        // Comparisons give true or false, not null. With a missing field, Equals is false, and a
        // Not around it is therefore true.
        return BooleanValue(order(0, 1) == Order::kEqual);
      case kFilterOperatorIsNull:
        return BooleanValue(Resolve(element.operands[0], index).IsNull());
      case kFilterOperatorGreaterThan:
        return BooleanValue(order(0, 1) == Order::kGreater);
      case kFilterOperatorLessThan:
        return BooleanValue(order(0, 1) == Order::kLess);
      case kFilterOperatorGreaterThanOrEqual: {
        // Written out rather than as the negation of LessThan, which would be true for NaN and for
        // values that do not compare.
        const Order o = order(0, 1);
        return BooleanValue(o == Order::kGreater || o == Order::kEqual);
      }
      case kFilterOperatorLessThanOrEqual: {
        const Order o = order(0, 1);
        return BooleanValue(o == Order::kLess || o == Order::kEqual);
      }
      case kFilterOperatorLike: {
        const Scalar text = scalar(0);
        const Scalar pattern = scalar(1);
        // Both sides must be text; unlike in Compare, numbers are not converted here.
        return BooleanValue(text.kind == Kind::kText && pattern.kind == Kind::kText &&
                            Like(text.text, pattern.text));
      }
      case kFilterOperatorNot: {
        const std::optional<bool> a = truth(0);
        return TruthValue(a ? std::optional<bool>(!*a) : std::nullopt);
      }
      case kFilterOperatorBetween: {
        const Order low = order(0, 1);
        const Order high = order(0, 2);
        return BooleanValue((low == Order::kGreater || low == Order::kEqual) &&
                            (high == Order::kLess || high == Order::kEqual));
      }
      case kFilterOperatorInList: {
        const Scalar needle = scalar(0);
        // Each list entry is compared with its own conversions, so entries may have different
        // types. A null needle matches nothing, even when the list contains a null.
        for (std::size_t i = 1; i < element.operands.size(); ++i) {
          if (Compare(needle, scalar(i)) == Order::kEqual) return BooleanValue(true);
        }
        return BooleanValue(false);
      }
      case kFilterOperatorAnd: {
        const std::optional<bool> a = truth(0);
        const std::optional<bool> b = truth(1);
        // Three-valued logic: one false decides whatever the other side is, so unknown And false
        // is false, while unknown And true stays null. An empty optional compares unequal to false
        // and so does not take this branch.
        if (a == false || b == false) return BooleanValue(false);
        return TruthValue(a && b ? std::optional<bool>(true) : std::nullopt);
      }
      case kFilterOperatorOr: {
        const std::optional<bool> a = truth(0);
        const std::optional<bool> b = truth(1);
        // The mirror of And: one true decides, so unknown Or true is true, while unknown Or false
        // stays null.
        if (a == true || b == true) return BooleanValue(true);
        return TruthValue(a && b ? std::optional<bool>(false) : std::nullopt);
      }
      case kFilterOperatorOfType: {
        // Looks at the type of the event itself, not at one of its fields. The kind is tested
        // before the cast because `structure` points to another type for other kinds.
        const Scalar type = scalar(0);
        return BooleanValue(
            type.kind == Kind::kNodeId &&
            types_.IsSubtypeOf(event_.event_type, *static_cast<const NodeId*>(type.structure)));
      }
      case kFilterOperatorBitwiseAnd:
      case kFilterOperatorBitwiseOr:
        return Bitwise(element.filter_operator, scalar(0), scalar(1));
      default:
        return Variant{};
    }
  }

  const CompiledEventFilter& filter_;
  const UaEvent& event_;
  const EventTypes& types_;
  // One result per where element at the same index. The size is fixed by the constructor, so
  // references into it stay valid while Run fills in earlier elements.
  std::vector<Variant> values_;
};

}  // namespace

// Both clauses are checked even if the first fails, so `result` can describe the problems of each.
// `*out` is written only on success, which leaves the caller's previous filter intact after a
// refusal. When both fail, the select clause's status is the one returned.
StatusCode CompileEventFilter(const EventFilter& filter, const EventTypes& types,
                              CompiledEventFilter* out, EventFilterResult* result) {
  *result = EventFilterResult{};
  CompiledEventFilter compiled;
  StatusCode status = kGood;

  const std::vector<SimpleAttributeOperand>& select = filter.select_clauses;
  if (select.empty() || select.size() > kMaxSelectClauses) {
    status = kBadEventFilterInvalid;
  } else {
    std::vector<StatusCode> codes;
    codes.reserve(select.size());
    bool any_good = false;
    bool any_bad = false;
    for (const SimpleAttributeOperand& clause : select) {
      std::string key;
      const StatusCode code = FieldKeyOf(clause, types, &key);
      codes.push_back(code);
      any_good = any_good || code == kGood;
      any_bad = any_bad || code != kGood;
      // A bad clause keeps its position with an empty key, so later fields do not shift. The mark
      // is unambiguous because FieldKeyOf gives no empty key for a good clause.
      compiled.select_keys.push_back(code == kGood ? std::move(key) : std::string());
    }
    // Codes are reported only when one is bad, and then for all clauses, so they line up with the
    // request by index. Some bad clauses still leave the filter accepted; with none good it is
    // refused.
    if (any_bad) result->select_clause_results = std::move(codes);
    if (!any_good) status = kBadEventFilterInvalid;
  }

  const std::vector<ContentFilterElement>& elements = filter.where_clause.elements;
  if (elements.size() > kMaxWhereElements) {
    if (status == kGood) status = kBadContentFilterInvalid;
  } else {
    std::vector<ContentFilterElementResult> element_results;
    element_results.reserve(elements.size());
    compiled.where.resize(elements.size());
    bool any_bad = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      element_results.push_back(CompileElement(elements, i, types, &compiled.where[i]));
      any_bad = any_bad || element_results.back().status_code != kGood;
    }
    // Unlike select clauses, a single bad element refuses the filter, since the condition could
    // not be evaluated as asked. The good elements are reported too, to keep the indexes aligned.
    if (any_bad) {
      result->where_clause_result.element_results = std::move(element_results);
      if (status == kGood) status = kBadContentFilterInvalid;
    }
  }

  if (status == kGood) *out = std::move(compiled);
  return status;
}

bool Matches(const CompiledEventFilter& filter, const UaEvent& event, const EventTypes& types) {
  // No where clause means no restriction. The early return also meets Evaluation's need for an
  // element 0.
  if (filter.where.empty()) return true;
  return Evaluation(filter, event, types).Run();
}

std::vector<Variant> SelectFields(const CompiledEventFilter& filter, const UaEvent& event) {
  std::vector<Variant> fields;
  fields.reserve(filter.select_keys.size());
  for (const std::string& key : filter.select_keys) {
    // Yields one entry per select clause, in order: a refused clause and a field this event lacks
    // both give a null Variant. Values are copied, so the result does not depend on the event's
    // lifetime.
    const Variant* field = key.empty() ? nullptr : event.Find(key);
    fields.push_back(field != nullptr ? *field : Variant{});
  }
  return fields;
}

}  // namespace t35::ua

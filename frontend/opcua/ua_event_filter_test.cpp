/*
 * Drives the event filter the way a server would: client-shaped filter structures go into
 * CompileEventFilter, and the compiled form is then applied to sample events by SelectFields and
 * Matches. Small builders turn literals, browse paths and element indexes into encoded operands,
 * so the checks cover decoding as well as evaluation. Two sample events and a small type tree
 * supply the fields and supertypes that the expected values depend on, which makes their contents
 * part of the expectations in the tables. Cases are mostly rows of a table run through one loop,
 * with the row's name or pattern printed on failure. Evaluation cases share a helper that
 * compiles, matches twice and reports the answer.
 */
#include "frontend/opcua/ua_event_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"

namespace t35::ua {
namespace {

const NodeId kBaseEventType = NodeId::Numeric(0, 2041);
const NodeId kSystemEventType = NodeId::Numeric(0, 2130);
const NodeId kConditionType = NodeId::Numeric(0, 2782);
const NodeId kAlarmConditionType = NodeId::Numeric(0, 2915);
const NodeId kExclusiveLimitAlarmType = NodeId::Numeric(0, 9341);
const NodeId kOwnLimitType = NodeId::Numeric(1, 100);
// Has to stay out of FakeTypes::tree_, because the rows for refused type definitions and refused
// OfType literals count on the lookup failing.
const NodeId kUnknownType = NodeId::Numeric(2, 5);

// A small type tree: each type and its parent.
class FakeTypes : public EventTypes {
 public:
  // The root passes too: its parent is a null NodeId, which is still a value, while a type outside
  // the tree gives nullopt.
  bool IsEventType(const NodeId& type) const override { return Parent(type).has_value(); }
  bool IsSubtypeOf(const NodeId& type, const NodeId& base) const override {
    // Without this an unknown base would still match itself, since the walk below compares the
    // starting type before it looks up any parent.
    if (!IsEventType(base)) return false;
    // Climbs from the type itself, so a type is a subtype of itself. It ends at the root's null
    // parent or at nullopt for an unknown type. From kOwnLimitType to kConditionType it takes five
    // steps: 9341, 2955, 2915, 2881, 2782.
    for (std::optional<NodeId> t = type; t && !t->IsNull(); t = Parent(*t)) {
      if (*t == base) return true;
    }
    return false;
  }

 private:
  // The parent, a null NodeId for BaseEventType, nullopt for an unknown type.
  std::optional<NodeId> Parent(const NodeId& type) const {
    for (const auto& [child, parent] : tree_) {
      if (child == type) return parent;
    }
    return std::nullopt;
  }
  // A parent used here needs its own entry as a child, or the climb in IsSubtypeOf stops short of
  // the root. A cycle would keep that climb from ending.
  const std::vector<std::pair<NodeId, NodeId>> tree_ = {
      {kBaseEventType, NodeId{}},
      {kSystemEventType, kBaseEventType},
      {kConditionType, kBaseEventType},
      {NodeId::Numeric(0, 2881), kConditionType},
      {kAlarmConditionType, NodeId::Numeric(0, 2881)},
      {NodeId::Numeric(0, 2955), kAlarmConditionType},
      {kExclusiveLimitAlarmType, NodeId::Numeric(0, 2955)},
      {kOwnLimitType, kExclusiveLimitAlarmType},
  };
};

// Wraps one scalar. The caller has to pair the type with the matching element alternative; nothing
// here checks it. The integer helpers below pass std::int64_t or std::uint64_t whatever the
// declared width, so the type tag alone tells an Int16 from an Int64.
Variant Make(BuiltinType type, VariantElement element) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}
Variant Bool(bool b) { return Make(BuiltinType::kBoolean, b); }
Variant I16(std::int64_t i) { return Make(BuiltinType::kInt16, i); }
Variant I64(std::int64_t i) { return Make(BuiltinType::kInt64, i); }
Variant U16(std::uint64_t u) { return Make(BuiltinType::kUInt16, u); }
Variant U32(std::uint64_t u) { return Make(BuiltinType::kUInt32, u); }
Variant U64(std::uint64_t u) { return Make(BuiltinType::kUInt64, u); }
Variant Dbl(double d) { return Make(BuiltinType::kDouble, d); }
Variant Str(std::string s) { return Make(BuiltinType::kString, std::move(s)); }
// The locale is fixed, and a row below expects equality with a plain String, so the locale must
// not take part in comparisons.
Variant Text(std::string s) { return Make(BuiltinType::kLocalizedText, LocalizedText{"en", s}); }
Variant Node(NodeId id) { return Make(BuiltinType::kNodeId, std::move(id)); }
// Holds the same element type as Str, a std::string. The type tag is what keeps a ByteString apart
// from a String.
Variant Bytes(std::string s) { return Make(BuiltinType::kByteString, std::move(s)); }

// Built by a lambda called on the spot so that the constant can be filled member by member. The id
// is a ByteString, which also lets a row below try to order it against a String id.
const NodeId kConditionNode = [] {
  NodeId id;
  id.ns = 1;
  id.type = NodeId::Type::kByteString;
  id.text = "Line1.PLC1.Tank.Level#LIMIT_EXCEEDED";
  return id;
}();

// A browse path written "0:ActiveState/0:Id".
std::vector<QualifiedName> Path(std::string_view text) {
  std::vector<QualifiedName> path;
  // An empty text skips the loop and gives an empty path, which is how the clauses for the
  // condition id and for the value of no field are made.
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    const std::size_t colon = part.find(':');
    // std::stoi stops at the colon, so "0:ActiveState" gives namespace 0; a part that starts with
    // no number throws. "0:" gives an empty name, which the row "empty name" relies on.
    path.push_back(QualifiedName{static_cast<std::uint16_t>(std::stoi(std::string(part))),
                                 std::string(part.substr(colon + 1))});
    // The last part needs its own case: npos + 1 wraps to 0, so substr would return the whole text
    // again and the loop would not end.
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  return path;
}

SimpleAttributeOperand Attr(std::string_view path, NodeId type = kBaseEventType,
                            std::uint32_t attribute = kAttributeValue) {
  return SimpleAttributeOperand{std::move(type), Path(path), attribute, {}};
}
// The one accepted use of the NodeId attribute: it goes with an empty path. With a path, as in the
// row "node id of a field", the same attribute is refused.
const SimpleAttributeOperand kConditionIdClause = Attr("", kConditionType, kAttributeNodeId);

// Operands are put in encoded form, as a client sends them, so CompileEventFilter has to decode
// each one before it can check it.
ExtensionObject Lit(Variant v) { return ToExtensionObject(LiteralOperand{std::move(v)}); }
ExtensionObject Field(std::string_view path) { return ToExtensionObject(Attr(path)); }
// The index counts where elements from 0, and a valid one is larger than the index of the element
// that holds it.
ExtensionObject El(std::uint32_t index) { return ToExtensionObject(ElementOperand{index}); }
ContentFilterElement Op(std::uint32_t op, std::vector<ExtensionObject> operands) {
  return ContentFilterElement{op, std::move(operands)};
}

// The values are chosen for the evaluation tables: CV is a Double and Count an Int16 with the same
// value 3, Flags is 6 (bits 1 and 2 set), and Limit is a String that reads as 2.5. "0:Missing"
// must never be set here, since many rows use it as their null operand.
UaEvent LimitEvent(std::uint64_t severity) {
  UaEvent e;
  e.event_type = kOwnLimitType;
  e.Set("0:EventId", Bytes("0123456789abcdefghij"));
  e.Set("0:Severity", U16(severity));
  e.Set("0:Message", Text("Tank level HI_HI [95%]"));
  e.Set("0:SourceName", Str("Line1.PLC1.Tank.Level"));
  e.Set(std::string(kConditionIdKey), Node(kConditionNode));
  e.Set("0:ActiveState/0:Id", Bool(true));
  e.Set("1:CV", Dbl(3.0));
  e.Set("1:Count", I16(3));
  e.Set("1:Flags", U32(0x6));
  e.Set("1:Limit", Str("2.5"));
  return e;
}

// Shares Severity, Message and SourceName with the limit event but has no condition id and no "1:"
// fields, so one filter can be shown to give values for one event and nulls for the other.
UaEvent SystemEvent() {
  UaEvent e;
  e.event_type = kSystemEventType;
  e.Set("0:Severity", U16(100));
  e.Set("0:Message", Text("Server started"));
  e.Set("0:SourceName", Str("Server"));
  return e;
}

EventFilter WithWhere(std::vector<ContentFilterElement> where) {
  EventFilter f;
  // One Good select clause is needed: with none, the answer would be kBadEventFilterInvalid and
  // would hide what the where clause gives.
  f.select_clauses = {Attr("0:EventId")};
  f.where_clause.elements = std::move(where);
  return f;
}

class EventFilterTest : public testing::Test {
 protected:
  FakeTypes types_;
};

// ---------------------------------------------------------------------------------------------
// Select clauses

TEST_F(EventFilterTest, SelectClausesResolveToFieldsOrAreRefused) {
  struct Row {
    const char* name;
    SimpleAttributeOperand clause;
    StatusCode status;
    // Stays null for a refused clause, because such a clause keeps its place in the output rather
    // than being dropped.
    Variant field;  // of the limit event
  };
  // Good and Bad clauses sit in one filter on purpose, six of each. That shows both that a Bad
  // clause does not spoil its neighbours and that results and fields stay lined up with the
  // clauses by index.
  const std::vector<Row> rows = {
      {"field of the named type", Attr("0:Severity"), kGood, U16(700)},
      {"type does not restrict", Attr("1:CV", kBaseEventType), kGood, Dbl(3.0)},
      {"field of a subtype", Attr("1:CV", kExclusiveLimitAlarmType), kGood, Dbl(3.0)},
      {"nested path", Attr("0:ActiveState/0:Id", kConditionType), kGood, Bool(true)},
      {"condition id", kConditionIdClause, kGood, Node(kConditionNode)},
      {"missing field", Attr("0:Missing"), kGood, Variant{}},
      {"unknown type", Attr("0:Severity", kUnknownType), kBadTypeDefinitionInvalid, Variant{}},
      {"empty name", Attr("0:ActiveState/0:"), kBadBrowseNameInvalid, Variant{}},
      {"value of no field", Attr(""), kBadBrowseNameInvalid, Variant{}},
      {"description attribute", Attr("0:Severity", kBaseEventType, kAttributeDescription),
       kBadAttributeIdInvalid, Variant{}},
      {"node id of a field", Attr("0:Severity", kConditionType, kAttributeNodeId),
       kBadAttributeIdInvalid, Variant{}},
      {"index range",
       SimpleAttributeOperand{kBaseEventType, Path("0:Severity"), kAttributeValue, "0"},
       kBadIndexRangeInvalid, Variant{}},
  };
  EventFilter filter;
  for (const Row& row : rows) filter.select_clauses.push_back(row.clause);
  CompiledEventFilter compiled;
  EventFilterResult result;
  // Half of the clauses are refused and the answer is still Good, since one usable clause is
  // enough.
  ASSERT_EQ(CompileEventFilter(filter, types_, &compiled, &result), kGood);
  // The full list comes back, Good entries included, because at least one clause is Bad. A filter
  // with nothing Bad may leave it empty.
  ASSERT_EQ(result.select_clause_results.size(), rows.size());
  EXPECT_TRUE(result.where_clause_result.element_results.empty());
  const std::vector<Variant> fields = SelectFields(compiled, LimitEvent(700));
  ASSERT_EQ(fields.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(result.select_clause_results[i], rows[i].status) << rows[i].name;
    EXPECT_TRUE(fields[i] == rows[i].field) << rows[i].name;
  }
  // The same filter on an event of another type: its own fields, nulls for the rest.
  const std::vector<Variant> system = SelectFields(compiled, SystemEvent());
  // Indexes follow the rows above: 0 is Severity, 1 is CV and 4 is the condition id.
  EXPECT_TRUE(system[0] == U16(100));
  EXPECT_TRUE(system[1].IsNull());
  EXPECT_TRUE(system[4].IsNull());
}

TEST_F(EventFilterTest, WholeFilterRefusedWithoutAUsableSelectClause) {
  struct Row {
    const char* name;
    std::size_t clauses;
    SimpleAttributeOperand clause;
    std::size_t results;  // select clause results sent back
  };
  // The first two rows are refused by count, so no clause gets a result of its own, although
  // Severity alone would be Good. The third has an acceptable count and is refused clause by
  // clause, so three results come back.
  const std::vector<Row> rows = {
      {"no clause", 0, Attr("0:Severity"), 0},
      {"too many clauses", kMaxSelectClauses + 1, Attr("0:Severity"), 0},
      {"every clause bad", 3, Attr("0:Severity", kUnknownType), 3},
  };
  for (const Row& row : rows) {
    EventFilter filter;
    filter.select_clauses.assign(row.clauses, row.clause);
    CompiledEventFilter compiled;
    // A marker that shows whether a refused filter writes to the output. It must survive all three
    // rows.
    compiled.select_keys = {"untouched"};
    EventFilterResult result;
    EXPECT_EQ(CompileEventFilter(filter, types_, &compiled, &result), kBadEventFilterInvalid)
        << row.name;
    EXPECT_EQ(result.select_clause_results.size(), row.results) << row.name;
    EXPECT_EQ(compiled.select_keys, std::vector<std::string>{"untouched"}) << row.name;
  }
  // The most clauses allowed, all Good: no results to send.
  EventFilter filter;
  // Exactly at the bound of 64, where the table above goes one past it, so a check off by one in
  // either direction shows up.
  filter.select_clauses.assign(kMaxSelectClauses, Attr("0:Severity"));
  CompiledEventFilter compiled;
  EventFilterResult result;
  EXPECT_EQ(CompileEventFilter(filter, types_, &compiled, &result), kGood);
  EXPECT_TRUE(result == EventFilterResult{});
}

// ---------------------------------------------------------------------------------------------
// Where clause checks

TEST_F(EventFilterTest, WhereElementsAreCheckedOneByOne) {
  // Starts as a proper literal and then has its encoded body cut to two bytes, so it still claims
  // to be a LiteralOperand but cannot be decoded as one.
  ExtensionObject garbage = Lit(I16(1));
  garbage.body.resize(2);
  AttributeOperand attribute;
  attribute.node_id = kConditionNode;
  attribute.attribute_id = kAttributeValue;
  const ExtensionObject unknown_type_field = ToExtensionObject(Attr("0:Severity", kUnknownType));
  // The first InList operand is the value looked for and the rest form the list. With 258 operands
  // the list has 257 entries, one over the limit of 256.
  const std::vector<ExtensionObject> too_long_list(kMaxInListOperands + 2, Lit(I16(1)));

  struct Row {
    const char* name;
    ContentFilterElement element;  // element 1 of three; 2 is a valid literal test
    StatusCode status;
    std::vector<StatusCode> operands;
  };
  const StatusCode ok = kGood;
  const StatusCode bad = kBadFilterOperandInvalid;
  // The element under test is at index 1 of three, so El(2) is a valid reference, El(1) names
  // itself, El(0) points back and El(3) is past the end. A wrong operator or operand count leaves
  // the operand codes empty; otherwise there is one code per operand and the first Bad one becomes
  // the element's. OfType separates two cases: a field is the wrong kind of operand, while a
  // literal of the wrong type or an unknown event type is a bad literal.
  const std::vector<Row> rows = {
      {"unknown operator", Op(18, {Lit(I16(1))}), kBadFilterOperatorInvalid, {}},
      {"cast",
       Op(kFilterOperatorCast, {Lit(I16(1)), Lit(Node(NodeId::Numeric(0, 6)))}),
       kBadFilterOperatorUnsupported,
       {}},
      {"in view",
       Op(kFilterOperatorInView, {Lit(Node(kConditionNode))}),
       kBadFilterOperatorUnsupported,
       {}},
      {"related to",
       Op(kFilterOperatorRelatedTo, {El(2), El(2), Lit(I16(1)), Lit(I16(1))}),
       kBadFilterOperatorUnsupported,
       {}},
      {"equals with one",
       Op(kFilterOperatorEquals, {Lit(I16(1))}),
       kBadFilterOperandCountMismatch,
       {}},
      {"not with two", Op(kFilterOperatorNot, {El(2), El(2)}), kBadFilterOperandCountMismatch, {}},
      {"between with two",
       Op(kFilterOperatorBetween, {Lit(I16(1)), Lit(I16(2))}),
       kBadFilterOperandCountMismatch,
       {}},
      {"in list with one",
       Op(kFilterOperatorInList, {Lit(I16(1))}),
       kBadFilterOperandCountMismatch,
       {}},
      {"in list too long",
       Op(kFilterOperatorInList, too_long_list),
       kBadFilterOperandCountMismatch,
       {}},
      {"element refers to itself", Op(kFilterOperatorAnd, {El(2), El(1)}), bad, {ok, bad}},
      {"element refers back", Op(kFilterOperatorOr, {El(0), El(2)}), bad, {bad, ok}},
      {"element past the end", Op(kFilterOperatorNot, {El(3)}), bad, {bad}},
      {"attribute operand", Op(kFilterOperatorIsNull, {ToExtensionObject(attribute)}), bad, {bad}},
      {"field of an unknown type", Op(kFilterOperatorIsNull, {unknown_type_field}), bad, {bad}},
      {"undecodable operand", Op(kFilterOperatorIsNull, {garbage}), bad, {bad}},
      {"no operand structure", Op(kFilterOperatorIsNull, {ExtensionObject{}}), bad, {bad}},
      {"of type a string",
       Op(kFilterOperatorOfType, {Lit(Str("ns=1;i=100"))}),
       kBadFilterLiteralInvalid,
       {kBadFilterLiteralInvalid}},
      {"of type unknown",
       Op(kFilterOperatorOfType, {Lit(Node(kUnknownType))}),
       kBadFilterLiteralInvalid,
       {kBadFilterLiteralInvalid}},
      {"of type a field", Op(kFilterOperatorOfType, {Field("0:EventType")}), bad, {bad}},
  };
  for (const Row& row : rows) {
    // Element 0 refers to the element under test and element 2 is a plain comparison. Both are
    // valid in themselves, so a Bad code on either would mean that the fault had spread.
    const EventFilter filter = WithWhere({Op(kFilterOperatorNot, {El(1)}), row.element,
                                          Op(kFilterOperatorEquals, {Field("1:CV"), Lit(I16(3))})});
    CompiledEventFilter compiled;
    EventFilterResult result;
    EXPECT_EQ(CompileEventFilter(filter, types_, &compiled, &result), kBadContentFilterInvalid)
        << row.name;
    // The one select clause is Good, so that part sends nothing even though the where part is
    // refused.
    EXPECT_TRUE(result.select_clause_results.empty()) << row.name;
    const auto& elements = result.where_clause_result.element_results;
    ASSERT_EQ(elements.size(), 3u) << row.name;
    // Element 0 is Good although it names a Bad element: an element reference is checked for its
    // position, not for the state of its target.
    EXPECT_EQ(elements[0].status_code, kGood) << row.name;
    EXPECT_EQ(elements[0].operand_status_codes, std::vector<StatusCode>{kGood}) << row.name;
    EXPECT_EQ(elements[1].status_code, row.status) << row.name;
    EXPECT_EQ(elements[1].operand_status_codes, row.operands) << row.name;
    EXPECT_EQ(elements[2].status_code, kGood) << row.name;
  }
}

TEST_F(EventFilterTest, WhereClauseSizeIsBounded) {
  // The longest allowed chain: Not(Not(...(IsNull 0:Missing))) with an even number of Nots.
  std::vector<ContentFilterElement> chain;
  // Makes 63 Nots at indexes 0 to 62, each naming the next. The IsNull added afterwards takes
  // index 63, which fills the limit of 64 exactly.
  for (std::uint32_t i = 0; i + 1 < kMaxWhereElements; ++i) {
    chain.push_back(Op(kFilterOperatorNot, {El(i + 1)}));
  }
  chain.push_back(Op(kFilterOperatorIsNull, {Field("0:Missing")}));
  CompiledEventFilter compiled;
  EventFilterResult result;
  ASSERT_EQ(CompileEventFilter(WithWhere(chain), types_, &compiled, &result), kGood);
  EXPECT_TRUE(result == EventFilterResult{});
  // IsNull of the missing field is true, and 63 Nots turn it into false. The right-hand side
  // agrees, as 63 % 2 is 1.
  EXPECT_EQ(Matches(compiled, LimitEvent(700), types_), (kMaxWhereElements - 1) % 2 == 0);

  // The older elements move up by one but keep their operands, so the former element 0 now names
  // itself at index 1. The size is what gets answered: checking the elements would have left 65
  // results, and none are expected.
  chain.insert(chain.begin(), Op(kFilterOperatorNot, {El(1)}));
  CompiledEventFilter refused;
  EXPECT_EQ(CompileEventFilter(WithWhere(chain), types_, &refused, &result),
            kBadContentFilterInvalid);
  EXPECT_TRUE(result.where_clause_result.element_results.empty());
}

// ---------------------------------------------------------------------------------------------
// Evaluation

bool Passes(const FakeTypes& types, std::vector<ContentFilterElement> where, const UaEvent& event) {
  CompiledEventFilter compiled;
  EventFilterResult result;
  const StatusCode status =
      CompileEventFilter(WithWhere(std::move(where)), types, &compiled, &result);
  // This expectation matters for the return value: a refused filter leaves `compiled` at its
  // default, and its empty where clause would let the event pass. ASSERT_EQ cannot be used because
  // the function returns a value.
  EXPECT_EQ(status, kGood);
  const bool first = Matches(compiled, event, types);
  // A second run on the same compiled filter must agree, which would fail if evaluation left
  // anything behind in it.
  EXPECT_EQ(Matches(compiled, event, types), first);
  return first;
}

TEST_F(EventFilterTest, OperatorsEvaluateWithImplicitConversions) {
  const auto eq = [](ExtensionObject a, ExtensionObject b) {
    return std::vector{Op(kFilterOperatorEquals, {std::move(a), std::move(b)})};
  };
  const auto op2 = [](std::uint32_t op, ExtensionObject a, ExtensionObject b) {
    return std::vector{Op(op, {std::move(a), std::move(b)})};
  };
  const NodeId string_id = NodeId::String(1, "Line1.PLC1.Tank.Level");
  // The last member is the server index. With 0 the id belongs to this server and equals the plain
  // NodeId; with 1 the same id counts as a different node.
  ExpandedNodeId local{kConditionNode, "", 0};
  ExpandedNodeId remote{kConditionNode, "", 1};
  struct Row {
    const char* name;
    std::vector<ContentFilterElement> where;
    bool expected;
  };
  // Several rows fail if both sides are simply cast to one type. As unsigned, -1 would be above 0;
  // as signed, ~0ull would be -1 and below INT64_MAX; as Doubles, 2^53 + 1 would round to 2^53 and
  // no longer be greater. Between includes its bounds, so 3.0 lies within 3 to 3.5. InList goes
  // past the incomparable "x" and finds 700.0. For the Bitwise rows, 6 & 2 is 2 and passes as the
  // root, 6 & 1 is 0 and does not, and 6 | 1 is 7.
  const std::vector<Row> rows = {
      {"empty where", {}, true},
      {"int16 equals double", eq(Field("1:Count"), Lit(Dbl(3.0))), true},
      {"double equals int16", eq(Field("1:CV"), Lit(I16(3))), true},
      {"double not equal int", eq(Field("1:CV"), Lit(I16(4))), false},
      {"boolean equals one", eq(Field("0:ActiveState/0:Id"), Lit(I16(1))), true},
      {"boolean equals true", eq(Field("0:ActiveState/0:Id"), Lit(Bool(true))), true},
      {"boolean not zero", eq(Field("0:ActiveState/0:Id"), Lit(Dbl(0))), false},
      {"uint16 equals int64", eq(Field("0:Severity"), Lit(I64(700))), true},
      {"negative below unsigned", op2(kFilterOperatorLessThan, Lit(I64(-1)), Lit(U64(0))), true},
      {"huge unsigned above int",
       op2(kFilterOperatorGreaterThan, Lit(U64(~0ull)), Lit(I64(INT64_MAX))), true},
      {"int64 exact against double",
       op2(kFilterOperatorGreaterThan, Lit(I64((1ll << 53) + 1)), Lit(Dbl(9007199254740992.0))),
       true},
      {"fraction above integer", op2(kFilterOperatorLessThan, Lit(I16(3)), Lit(Dbl(3.5))), true},
      {"nan equals nothing", eq(Lit(Dbl(NAN)), Lit(Dbl(NAN))), false},
      {"string parsed as number", eq(Field("1:Limit"), Lit(Dbl(2.5))), true},
      {"number against unparsable string", eq(Field("1:CV"), Lit(Str("3x"))), false},
      {"string equals string", eq(Field("0:SourceName"), Lit(Str("Line1.PLC1.Tank.Level"))), true},
      {"localized text by text", eq(Field("0:Message"), Lit(Str("Tank level HI_HI [95%]"))), true},
      {"strings order", op2(kFilterOperatorLessThan, Lit(Str("Line1")), Field("0:SourceName")),
       true},
      {"condition id equals", eq(ToExtensionObject(kConditionIdClause), Lit(Node(kConditionNode))),
       true},
      {"expanded local equals node id",
       eq(Lit(Make(BuiltinType::kExpandedNodeId, local)), Lit(Node(kConditionNode))), true},
      {"expanded remote differs",
       eq(Lit(Make(BuiltinType::kExpandedNodeId, remote)), Lit(Node(kConditionNode))), false},
      {"node ids do not order",
       op2(kFilterOperatorLessThan, Lit(Node(string_id)), Lit(Node(kConditionNode))), false},
      {"string is no node id", eq(Lit(Str("ns=1;s=Line1.PLC1.Tank.Level")), Lit(Node(string_id))),
       false},
      {"qualified names",
       eq(Lit(Make(BuiltinType::kQualifiedName, QualifiedName{1, "CV"})),
          Lit(Make(BuiltinType::kQualifiedName, QualifiedName{1, "CV"}))),
       true},
      {"status code as unsigned",
       eq(Lit(Make(BuiltinType::kStatusCode, std::uint64_t{kBadFilterOperandInvalid})),
          Lit(U64(kBadFilterOperandInvalid))),
       true},
      {"date times as integers",
       op2(kFilterOperatorGreaterThan, Lit(Make(BuiltinType::kDateTime, std::int64_t{20})),
           Lit(Make(BuiltinType::kDateTime, std::int64_t{10}))),
       true},
      {"byte strings equal", eq(Field("0:EventId"), Lit(Bytes("0123456789abcdefghij"))), true},
      {"array does not compare",
       eq(Lit([] {
            // The single element equals the other operand, so the array flag alone has to make the
            // comparison false.
            Variant v = I16(3);
            v.is_array = true;
            return v;
          }()),
          Lit(I16(3))),
       false},
      {"missing field equals nothing", eq(Field("0:Missing"), Lit(Variant{})), false},
      {"greater or equal at bound",
       op2(kFilterOperatorGreaterThanOrEqual, Field("0:Severity"), Lit(I16(700))), true},
      {"less or equal at bound",
       op2(kFilterOperatorLessThanOrEqual, Field("0:Severity"), Lit(I16(699))), false},
      {"between inside",
       {Op(kFilterOperatorBetween, {Field("1:CV"), Lit(I16(3)), Lit(Dbl(3.5))})},
       true},
      {"between outside",
       {Op(kFilterOperatorBetween, {Field("1:CV"), Lit(Dbl(3.1)), Lit(I16(4))})},
       false},
      {"between incomparable bound",
       {Op(kFilterOperatorBetween, {Field("1:CV"), Lit(I16(1)), Lit(Str("high"))})},
       false},
      {"in list hit",
       {Op(kFilterOperatorInList,
           {Field("0:Severity"), Lit(I16(100)), Lit(Str("x")), Lit(Dbl(700))})},
       true},
      {"in list miss",
       {Op(kFilterOperatorInList, {Field("0:Severity"), Lit(I16(100)), Lit(I16(500))})},
       false},
      {"is null of missing", {Op(kFilterOperatorIsNull, {Field("0:Missing")})}, true},
      {"is null of present", {Op(kFilterOperatorIsNull, {Field("0:Severity")})}, false},
      {"bitwise and as root", op2(kFilterOperatorBitwiseAnd, Field("1:Flags"), Lit(I16(2))), true},
      {"bitwise and zero", op2(kFilterOperatorBitwiseAnd, Field("1:Flags"), Lit(I16(1))), false},
      {"bitwise of a boolean", op2(kFilterOperatorBitwiseOr, Lit(Bool(true)), Lit(I16(0))), false},
      {"bitwise result compared",
       {Op(kFilterOperatorEquals, {El(1), Lit(U32(7))}),
        Op(kFilterOperatorBitwiseOr, {Field("1:Flags"), Lit(I16(1))})},
       true},
      {"of type own type", {Op(kFilterOperatorOfType, {Lit(Node(kOwnLimitType))})}, true},
      {"of type supertype", {Op(kFilterOperatorOfType, {Lit(Node(kConditionType))})}, true},
      {"of type other branch", {Op(kFilterOperatorOfType, {Lit(Node(kSystemEventType))})}, false},
  };
  // Severity 700 is assumed by the rows on bounds, lists and UInt16 against Int64.
  const UaEvent event = LimitEvent(700);
  for (const Row& row : rows) EXPECT_EQ(Passes(types_, row.where, event), row.expected) << row.name;
}

TEST_F(EventFilterTest, LogicIsThreeValued) {
  // Operands: true, false, and null (a missing field, or a value that is no truth value).
  const ExtensionObject t = Lit(Bool(true));
  const ExtensionObject f = Lit(Bool(false));
  const ExtensionObject n = Field("0:Missing");
  // Present but neither a Boolean nor a number, so it has to act as null in And just like a
  // missing field.
  const ExtensionObject text = Lit(Str("yes"));
  struct Row {
    const char* name;
    std::vector<ContentFilterElement> where;
    bool expected;
  };
  // A root that is false and one that is null both keep the event out. Putting IsNull on top tells
  // them apart, since it is true only when the inner result is null.
  const auto is_null_of = [](std::uint32_t op, std::vector<ExtensionObject> operands) {
    return std::vector{Op(kFilterOperatorIsNull, {El(1)}), Op(op, std::move(operands))};
  };
  // The counterpart for false: Not turns false into true but leaves null as null, so the event
  // passes only when the inner result is really false.
  const auto not_of = [](std::uint32_t op, std::vector<ExtensionObject> operands) {
    return std::vector{Op(kFilterOperatorNot, {El(1)}), Op(op, std::move(operands))};
  };
  // False And null is tried in both orders, because the false operand has to decide even when the
  // null comes first; Or has its true operand second for the same reason. Equals with a null
  // operand is false rather than null, so its Not lets the event through.
  const std::vector<Row> rows = {
      {"and true true", {Op(kFilterOperatorAnd, {t, t})}, true},
      {"and true null", {Op(kFilterOperatorAnd, {t, n})}, false},
      {"and true null is null", is_null_of(kFilterOperatorAnd, {t, n}), true},
      {"and false null is false", not_of(kFilterOperatorAnd, {f, n}), true},
      {"and null false is false", not_of(kFilterOperatorAnd, {n, f}), true},
      {"and of text is null", is_null_of(kFilterOperatorAnd, {text, t}), true},
      {"or true null", {Op(kFilterOperatorOr, {n, t})}, true},
      {"or false null is null", is_null_of(kFilterOperatorOr, {f, n}), true},
      {"or false false", not_of(kFilterOperatorOr, {f, f}), true},
      {"not null is null", is_null_of(kFilterOperatorNot, {n}), true},
      {"not null does not pass", {Op(kFilterOperatorNot, {n})}, false},
      {"not false", {Op(kFilterOperatorNot, {f})}, true},
      {"comparison with null is false", not_of(kFilterOperatorEquals, {n, t}), true},
      {"null root does not pass", {Op(kFilterOperatorAnd, {n, n})}, false},
  };
  const UaEvent event = LimitEvent(700);
  for (const Row& row : rows) EXPECT_EQ(Passes(types_, row.where, event), row.expected) << row.name;
}

TEST_F(EventFilterTest, LikeMatchesPatterns) {
  struct Row {
    const char* text;
    const char* pattern;
    bool expected;
  };
  // Backslashes are doubled for C++: "a\\%c" is the pattern a\%c. Each of the two characters in
  // the middle of "Grüße" takes two bytes in UTF-8, so "Gr__e" matches only if _ takes a whole
  // character. In "[a-]" the dash has no upper end and is a plain member. The last row nearly
  // matches in very many ways before the final b fails, so a matcher that tries every split would
  // hardly finish.
  const std::vector<Row> rows = {
      {"Tank level HI", "Tank%", true},
      {"Tank level HI", "%level%", true},
      {"Tank level HI", "%LEVEL%", false},
      {"Tank", "T_nk", true},
      {"Tnk", "T_nk", false},
      {"", "%", true},
      {"", "_", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"a%c", "a\\%c", true},
      {"abc", "a\\%c", false},
      {"a_c", "a\\_c", true},
      {"abc", "a\\_c", false},
      {"a\\c", "a\\\\c", true},
      {"[x]", "\\[x]", true},
      {"b", "[abc]", true},
      {"d", "[abc]", false},
      {"7", "[0-9]", true},
      {"x", "[^x]", false},
      {"y", "[^x]", true},
      {"]", "[\\]]", true},
      {"-", "[a-]", true},
      {"[ab", "[ab", true},
      {"trailing\\", "trailing\\", true},
      {"Grüße", "Gr__e", true},
      {"Grüße", "Gr[ü]%", true},
      {"Tank level HI_HI [95%]", "%HI\\_HI \\[95\\%]", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", false},
  };
  const UaEvent event = LimitEvent(700);
  for (const Row& row : rows) {
    EXPECT_EQ(Passes(types_, {Op(kFilterOperatorLike, {Lit(Str(row.text)), Lit(Str(row.pattern))})},
                     event),
              row.expected)
        << row.text << " like " << row.pattern;
  }
  // A localized text field against a pattern; numbers are no text.
  EXPECT_TRUE(
      Passes(types_, {Op(kFilterOperatorLike, {Field("0:Message"), Lit(Str("%HI_HI%"))})}, event));
  // The bare % accepts any text, even an empty one, so a false answer here comes from the operand
  // being a Double.
  EXPECT_FALSE(Passes(types_, {Op(kFilterOperatorLike, {Field("1:CV"), Lit(Str("%"))})}, event));
}

TEST_F(EventFilterTest, ClientAlarmFilterSelectsSevereLimitAlarms) {
  // Severity >= 500 AND OfType ExclusiveLimitAlarmType, as a client's alarm view sends it.
  const std::vector<ContentFilterElement> where = {
      Op(kFilterOperatorAnd, {El(1), El(2)}),
      Op(kFilterOperatorGreaterThanOrEqual, {Field("0:Severity"), Lit(U16(500))}),
      Op(kFilterOperatorOfType, {Lit(Node(kExclusiveLimitAlarmType))}),
  };
  // The event's type is a child of kExclusiveLimitAlarmType, so OfType has to accept subtypes.
  // Severities 500 and 499 then test the two sides of the inclusive bound.
  EXPECT_TRUE(Passes(types_, where, LimitEvent(700)));
  EXPECT_TRUE(Passes(types_, where, LimitEvent(500)));
  EXPECT_FALSE(Passes(types_, where, LimitEvent(499)));
  // A severity of 900 satisfies the comparison, which leaves the type as the reason to refuse. The
  // plain system event after it fails both conditions.
  UaEvent severe_system = SystemEvent();
  severe_system.Set("0:Severity", U16(900));
  EXPECT_FALSE(Passes(types_, where, severe_system));
  EXPECT_FALSE(Passes(types_, where, SystemEvent()));
}

TEST_F(EventFilterTest, SharedElementsAndUnreachedOnesDoNotChangeTheResult) {
  // Element 2 is an operand of both 0 and 1; element 3 is reached by no one.
  const std::vector<ContentFilterElement> where = {
      Op(kFilterOperatorAnd, {El(1), El(2)}),
      Op(kFilterOperatorOr, {El(2), Lit(Bool(false))}),
      Op(kFilterOperatorLike, {Field("0:SourceName"), Lit(Str("Line1.%"))}),
      Op(kFilterOperatorEquals, {Lit(I16(1)), Lit(I16(2))}),
  };
  // "Line1.PLC1.Tank.Level" fits the pattern, so element 2 is true, the Or in element 1 is true
  // and so is the root. Element 3 is false, but nothing refers to it.
  EXPECT_TRUE(Passes(types_, where, LimitEvent(700)));
  // "Server" does not fit the pattern, so element 2 makes both operands of the root false:
  // directly, and through the Or.
  EXPECT_FALSE(Passes(types_, where, SystemEvent()));
}

}  // namespace
}  // namespace t35::ua

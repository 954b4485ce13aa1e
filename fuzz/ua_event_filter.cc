// Feeds arbitrary bytes to the EventFilter decoder, then checks what decodes against a fixed
// type tree and applies it to fixed events. Properties:
// - the result has one status per select clause or none (none when the filter is Good and
//   every clause is), and one element result per where element or none (none when Good);
// - a Good filter has one select key per clause, and SelectFields gives exactly one field per
//   clause for every event;
// - Matches gives the same answer twice for the same event;
// - the EventFilterResult encodes and decodes back to an equal value, using every byte.
#include "frontend/opcua/ua_event_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_event_structures.h"

namespace {

namespace ua = t35::ua;

void Check(bool ok) {
  if (!ok) std::abort();
}

// BaseEventType <- ConditionType <- ... <- ExclusiveLimitAlarmType <- ns=1;i=100, and
// SystemEventType beside the conditions.
class FixedTypes : public ua::EventTypes {
 public:
  bool IsEventType(const ua::NodeId& type) const override { return Parent(type).has_value(); }
  bool IsSubtypeOf(const ua::NodeId& type, const ua::NodeId& base) const override {
    if (!IsEventType(base)) return false;
    for (std::optional<ua::NodeId> t = type; t && !t->IsNull(); t = Parent(*t)) {
      if (*t == base) return true;
    }
    return false;
  }

 private:
  std::optional<ua::NodeId> Parent(const ua::NodeId& type) const {
    for (const auto& [child, parent] : tree_) {
      if (child == type) return parent;
    }
    return std::nullopt;
  }
  const std::vector<std::pair<ua::NodeId, ua::NodeId>> tree_ = {
      {ua::NodeId::Numeric(0, 2041), ua::NodeId{}},
      {ua::NodeId::Numeric(0, 2130), ua::NodeId::Numeric(0, 2041)},
      {ua::NodeId::Numeric(0, 2782), ua::NodeId::Numeric(0, 2041)},
      {ua::NodeId::Numeric(0, 2881), ua::NodeId::Numeric(0, 2782)},
      {ua::NodeId::Numeric(0, 2915), ua::NodeId::Numeric(0, 2881)},
      {ua::NodeId::Numeric(0, 2955), ua::NodeId::Numeric(0, 2915)},
      {ua::NodeId::Numeric(0, 9341), ua::NodeId::Numeric(0, 2955)},
      {ua::NodeId::Numeric(1, 100), ua::NodeId::Numeric(0, 9341)},
  };
};

ua::Variant Make(ua::BuiltinType type, ua::VariantElement element) {
  ua::Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}

std::vector<ua::UaEvent> FixedEvents() {
  ua::UaEvent limit;
  limit.event_type = ua::NodeId::Numeric(1, 100);
  limit.Set("0:EventId", Make(ua::BuiltinType::kByteString, std::string(20, 'e')));
  limit.Set("0:Severity", Make(ua::BuiltinType::kUInt16, std::uint64_t{700}));
  limit.Set("0:Message", Make(ua::BuiltinType::kLocalizedText, ua::LocalizedText{"", "HI_HI"}));
  limit.Set("0:SourceName", Make(ua::BuiltinType::kString, std::string("Tank.Level")));
  limit.Set("0:ActiveState/0:Id", Make(ua::BuiltinType::kBoolean, true));
  limit.Set("1:CV", Make(ua::BuiltinType::kDouble, 87.5));
  limit.Set(std::string(ua::kConditionIdKey),
            Make(ua::BuiltinType::kNodeId, ua::NodeId::String(1, "Tank.Level#LIMIT")));

  ua::UaEvent system;
  system.event_type = ua::NodeId::Numeric(0, 2130);
  system.Set("0:Severity", Make(ua::BuiltinType::kUInt16, std::uint64_t{100}));
  system.Set("0:Time", Make(ua::BuiltinType::kDateTime, std::int64_t{133'000'000'000'000'000}));

  ua::UaEvent bare;  // of an unknown type, without fields
  bare.event_type = ua::NodeId::Numeric(3, 7);
  return {std::move(limit), std::move(system), std::move(bare)};
}

void CheckResultRoundTrip(const ua::EventFilterResult& result) {
  std::vector<std::uint8_t> bytes;
  ua::BinaryWriter w(&bytes);
  Encode(w, result);
  ua::BinaryReader r(bytes);
  ua::EventFilterResult back;
  Decode(r, back);
  Check(r.ok() && r.remaining() == 0 && back == result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixedTypes types;
  static const std::vector<ua::UaEvent> events = FixedEvents();
  // Small limits, as the request decoder's target uses.
  const ua::DecodeLimits limits{4096, 256, 8};
  ua::BinaryReader r(std::span(data, size), limits);
  ua::EventFilter filter;
  Decode(r, filter);
  if (!r.ok()) return 0;

  ua::CompiledEventFilter compiled;
  ua::EventFilterResult result;
  const ua::StatusCode status = ua::CompileEventFilter(filter, types, &compiled, &result);
  const std::size_t clauses = filter.select_clauses.size();
  const std::size_t elements = filter.where_clause.elements.size();
  Check(result.select_clause_results.empty() || result.select_clause_results.size() == clauses);
  Check(result.where_clause_result.element_results.empty() ||
        result.where_clause_result.element_results.size() == elements);
  CheckResultRoundTrip(result);
  if (status != ua::kGood) {
    Check(status == ua::kBadEventFilterInvalid || status == ua::kBadContentFilterInvalid);
    return 0;
  }
  Check(result.where_clause_result.element_results.empty());
  Check(compiled.select_keys.size() == clauses);
  Check(compiled.where.size() == elements);
  for (const ua::UaEvent& event : events) {
    Check(ua::SelectFields(compiled, event).size() == clauses);
    const bool first = ua::Matches(compiled, event, types);
    Check(ua::Matches(compiled, event, types) == first);
  }
  return 0;
}

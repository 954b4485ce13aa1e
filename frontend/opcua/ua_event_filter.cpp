#include "frontend/opcua/ua_event_filter.h"

namespace t35::ua {

StatusCode CompileEventFilter(const EventFilter&, const EventTypes&, CompiledEventFilter*,
                              EventFilterResult*) {
  return kBadEventFilterInvalid;
}

bool Matches(const CompiledEventFilter&, const UaEvent&, const EventTypes&) { return false; }

std::vector<Variant> SelectFields(const CompiledEventFilter& filter, const UaEvent&) {
  return std::vector<Variant>(filter.select_keys.size());
}

}  // namespace t35::ua

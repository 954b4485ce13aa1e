#include "server/engine/event_space.h"

#include <new>
#include <string>
#include <vector>

#include "toolkit/event_server.h"

namespace t35 {

namespace {

// The sub-conditions registered with a condition name: only limit conditions have them up
// front; a digital condition defines its one sub-condition on itself.
std::vector<std::u16string> SubConditionsOf(std::u16string_view condition) {
  std::vector<std::u16string> names;
  if (condition == kLimitConditionName) {
    names.assign(kLimitSubConditionNames.begin(), kLimitSubConditionNames.end());
  }
  return names;
}

}  // namespace

EventCategory ToEventCategory(const EventCategorySpec& spec) {
  EventCategory category;
  category.id = spec.id;
  category.name = spec.name;
  category.event_type = spec.event_type;
  category.attributes.reserve(spec.attributes.size());
  for (const EventAttributeSpec& a : spec.attributes) {
    category.attributes.push_back(EventAttribute{a.id, std::u16string(a.name), a.type});
  }
  return category;
}

HResult RegisterEventSpace(EventServer& server) {
  try {
    for (const EventCategorySpec& spec : kEventCategories) {
      if (const HResult hr = server.RegisterCategory(ToEventCategory(spec)); Failed(hr)) {
        return hr;
      }
    }
    // A name listed under several categories is registered once per category, so that each
    // lists it; the first registration makes it known.
    for (const EventCategorySpec& spec : kEventCategories) {
      for (const std::u16string_view name : spec.condition_names) {
        const HResult hr =
            server.RegisterConditionName(std::u16string(name), SubConditionsOf(name), spec.id);
        if (Failed(hr)) return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace t35

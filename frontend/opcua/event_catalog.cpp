#include "frontend/opcua/event_catalog.h"

namespace t35::ua {

EventCatalog::EventCatalog(const EventServer&, std::uint16_t item_namespace)
    : item_namespace_(item_namespace) {}

bool EventCatalog::IsEventType(const NodeId&) const { return false; }
bool EventCatalog::IsSubtypeOf(const NodeId&, const NodeId&) const { return false; }
const OwnEventType* EventCatalog::TypeOfCategory(std::uint32_t) const { return nullptr; }
const OwnEventType* EventCatalog::FindType(const NodeId&) const { return nullptr; }
const OwnEventField* EventCatalog::FindField(const NodeId&, const OwnEventType** type) const {
  if (type != nullptr) *type = nullptr;
  return nullptr;
}
std::vector<const OwnEventType*> EventCatalog::SubtypesOf(std::uint32_t) const { return {}; }

}  // namespace t35::ua

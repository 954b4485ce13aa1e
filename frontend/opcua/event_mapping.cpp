#include "frontend/opcua/event_mapping.h"

namespace t35::ua {

NodeId ConditionNodeId(std::u16string_view, std::u16string_view) { return {}; }
NodeId NormalStateNodeId(std::u16string_view, std::u16string_view) { return {}; }
bool ParseConditionNodeId(const NodeId&, std::u16string*, std::u16string*, bool*) {
  return false;
}
std::string MakeEventId(FileTime, std::uint32_t, std::uint64_t) { return {}; }
bool ParseEventId(const std::string&, FileTime*, std::uint32_t*) { return false; }

EventMapper::EventMapper(const EventServer& events, const EventCatalog& catalog,
                         std::string server_uri)
    : events_(events), catalog_(catalog), server_uri_(std::move(server_uri)) {}

UaEvent EventMapper::Map(const EventNotification&, DateTime) const { return {}; }
UaEvent EventMapper::RefreshStart(DateTime) const { return {}; }
UaEvent EventMapper::RefreshEnd(DateTime) const { return {}; }
std::uint64_t EventMapper::NextSerial() const { return ++serial_; }

}  // namespace t35::ua

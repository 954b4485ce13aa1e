// One line of `tolvane35ctl events`: the printed fields of an event or condition transition,
// filled either from the engine's own notification (the engine mode) or from the fields of an
// OPC UA event (the endpoint mode), so that both modes print the same transition the same way.
// Text line: TIME KIND SOURCE [CONDITION[/SUB] active|inactive acked|unacked [ack-required]
// quality Q] category 0xCCCCCCCC severity N "MESSAGE" ["ATTR"=VALUE ...]. JSON line: one object
// with the same fields by name; the condition fields only for conditions.
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "toolkit/event_server.h"

namespace t35::ctl {

struct EventLine {
  enum class Kind { kSimple, kTracking, kCondition };
  FileTime time = 0;
  Kind kind = Kind::kSimple;
  std::string source;
  // Conditions only.
  std::string condition;
  std::string sub_condition;  // empty: left out
  bool active = false;
  bool acked = false;
  bool ack_required = false;
  std::string quality;  // as printed: the AE quality "0xC0", or an OPC UA StatusCode "0x00000000"
  // Every event.
  std::uint32_t category = 0;
  std::uint32_t severity = 0;
  std::string message;
  // The attributes that hold a value, in the category's order: name, value as JSON text.
  std::vector<std::pair<std::string, std::string>> attributes;
};

const char* KindName(EventLine::Kind kind);
// "0x" and `digits` upper-case hex digits.
std::string Hex(std::uint32_t value, int digits);

std::string TextLine(const EventLine& line);
std::string JsonLine(const EventLine& line);

// The line of an engine notification; attribute names from the category `server` holds (the
// attribute's id in hex when the category does not list it).
EventLine EventLineOf(const EventServer& server, const EventNotification& n);

}  // namespace t35::ctl

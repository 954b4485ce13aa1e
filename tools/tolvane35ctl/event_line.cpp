/*
 * Turns an event notification into a flat record of display strings, numbers and flags, then
 * renders that record as one JSON object or one line of plain text. EventLineOf does the server
 * lookup and the UTF-16 conversion, so the two renderers work from the record alone. Attribute
 * values enter the record as JSON text, and both renderers append them as they are.
 */
#include "tools/tolvane35ctl/event_line.h"

#include <cstdio>

#include "platform/text.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

// The attribute's name in its category, or its ID when the category does not list it.
std::string AttributeName(const EventCategory* category, std::uint32_t id) {
  // A null category skips the search, so the attribute still appears, under its ID: 26 gives
  // 0x0000001A.
  if (category != nullptr) {
    for (const EventAttribute& a : category->attributes) {
      if (a.id == id) return Utf16ToUtf8(a.name);
    }
  }
  return Hex(id, 8);
}

// Any type other than the two named counts as simple, and its line then carries no condition
// fields.
EventLine::Kind KindOf(std::uint32_t event_type) {
  switch (event_type) {
    case kConditionEvent:
      return EventLine::Kind::kCondition;
    case kTrackingEvent:
      return EventLine::Kind::kTracking;
    default:
      return EventLine::Kind::kSimple;
  }
}

}  // namespace

const char* KindName(EventLine::Kind kind) {
  switch (kind) {
    case EventLine::Kind::kCondition:
      return "condition";
    case EventLine::Kind::kTracking:
      return "tracking";
    default:
      return "simple";
  }
}

std::string Hex(std::uint32_t value, int digits) {
  char buf[16];
  // The width comes from `digits` and is a minimum: with 2, 5 gives 0x05 and 0x1C0 stays 0x1C0.
  // The buffer has room for 13 digits after the prefix.
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

std::string JsonLine(const EventLine& line) {
  const bool condition = line.kind == EventLine::Kind::kCondition;
  std::string out = "{\"time\": ";
  out += JsonString(FormatUtcTime(line.time));
  out += ", \"kind\": ";
  out += JsonString(KindName(line.kind));
  out += ", \"source\": ";
  out += JsonString(line.source);
  if (condition) {
    out += ", \"condition\": ";
    out += JsonString(line.condition);
    // The key is left out when empty, so a reader of the JSON must treat it as optional.
    if (!line.sub_condition.empty()) {
      out += ", \"subCondition\": ";
      out += JsonString(line.sub_condition);
    }
  }
  out += ", \"category\": ";
  // JSON has no hexadecimal numbers, so the category goes out as a string, while severity is a
  // plain number.
  out += JsonString(Hex(line.category, 8));
  out += ", \"severity\": ";
  out += std::to_string(line.severity);
  out += ", \"message\": ";
  out += JsonString(line.message);
  if (condition) {
    out += ", \"ackRequired\": ";
    out += line.ack_required ? "true" : "false";
    out += ", \"active\": ";
    out += line.active ? "true" : "false";
    out += ", \"acked\": ";
    out += line.acked ? "true" : "false";
    out += ", \"quality\": ";
    out += JsonString(line.quality);
  }
  if (!line.attributes.empty()) {
    out += ", \"attributes\": {";
    bool first = true;
    for (const auto& [name, value] : line.attributes) {
      if (!first) out += ", ";
      first = false;
      out += JsonString(name);
      out += ": ";
      // Quoting the value here would turn a number into a string and quote a text twice.
      out += value;
    }
    out += "}";
  }
  out += "}";
  return out;
}

std::string TextLine(const EventLine& line) {
  std::string out = FormatUtcTime(line.time);
  out += " ";
  out += KindName(line.kind);
  out += " ";
  out += line.source;
  if (line.kind == EventLine::Kind::kCondition) {
    out += " ";
    out += line.condition;
    if (!line.sub_condition.empty()) {
      out += "/";
      out += line.sub_condition;
    }
    out += line.active ? " active" : " inactive";
    out += line.acked ? " acked" : " unacked";
    if (line.ack_required) out += " ack-required";
    out += " quality ";
    out += line.quality;
  }
  out += " category ";
  out += Hex(line.category, 8);
  out += " severity ";
  out += std::to_string(line.severity);
  out += " ";
  // Quoted because free text may hold spaces and would otherwise run into the attributes after it.
  out += JsonString(line.message);
  for (const auto& [name, value] : line.attributes) {
    out += " ";
    out += JsonString(name);
    out += "=";
    out += value;
  }
  return out;
}

EventLine EventLineOf(const EventServer& server, const EventNotification& n) {
  EventLine line;
  line.time = n.time;
  line.kind = KindOf(n.event_type);
  line.source = Utf16ToUtf8(n.source);
  // For other kinds these fields keep their initial values, which neither renderer reads.
  if (line.kind == EventLine::Kind::kCondition) {
    line.condition = Utf16ToUtf8(n.condition);
    line.sub_condition = Utf16ToUtf8(n.sub_condition);
    // Active and acked are separate bits of one state word, so each is masked out on its own and
    // all four combinations can occur.
    line.active = (n.new_state & kConditionActive) != 0;
    line.acked = (n.new_state & kConditionAcked) != 0;
    line.ack_required = n.ack_required;
    line.quality = Hex(n.quality, 2);
  }
  line.category = n.category;
  line.severity = n.severity;
  line.message = Utf16ToUtf8(n.message);
  const EventCategory* category = server.FindCategory(n.category);
  for (const auto& [id, value] : n.attributes) {
    line.attributes.emplace_back(AttributeName(category, id), JsonValue(value));
  }
  return line;
}

}  // namespace t35::ctl

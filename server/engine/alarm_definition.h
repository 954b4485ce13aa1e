// Alarm definitions: the rows of DigitalAlarmDefinitions and LimitAlarmDefinitions as the
// objects that alarm subscriptions evaluate against. A data item names at most one of each kind
// by ID. The Data Access component keeps one map per kind; a later row with a loaded ID
// overwrites every field of that definition.
// Threads: built on the loading thread before alarms start; read-only afterwards, so readers
// take no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace t35 {

inline constexpr const char16_t* kDigitalConditionName = u"DIGITAL_EXCEPTION";
inline constexpr const char16_t* kLimitConditionName = u"LIMIT_EXCEEDED";
// The one sub-condition of a digital condition.
inline constexpr const char16_t* kDigitalSubCondition = u"Default";

// The sub-conditions of a limit definition, by index.
enum class LimitIndex : std::size_t { kLoLo = 0, kLo = 1, kHi = 2, kHiHi = 3 };
inline constexpr std::size_t kLimitSubConditions = 4;
inline constexpr std::array<const char16_t*, kLimitSubConditions> kLimitSubConditionNames = {
    u"LO_LO", u"LO", u"HI", u"HI_HI"};

struct AlarmSubCondition {
  bool enabled = false;
  double limit = 0.0;  // limit definitions only
  bool alarm_state = false;  // digital definitions only: the value that means in alarm
  std::u16string message;
  std::int32_t severity = 0;
  bool ack_required = false;
};

// What both kinds share.
struct AlarmDefinition {
  std::int32_t id = 0;
  std::u16string name;
  double update_period = 0.0;  // seconds
  double deadband = 0.0;       // percent; 0 for digital definitions
  bool condition_message_flag = false;
  std::u16string condition_message;

  // The internal group's requested update rate: the period times 1000, truncated toward zero
  // (0.5 s -> 500 ms, 0.0004 s -> 0 ms); negative or not a number -> 0, huge -> UINT32_MAX.
  std::uint32_t update_rate_ms() const;
};

struct DigitalAlarmDefinition : AlarmDefinition {
  AlarmSubCondition alarm;  // enabled, alarm state, message, severity, ack required
};

struct LimitAlarmDefinition : AlarmDefinition {
  std::array<AlarmSubCondition, kLimitSubConditions> limits;  // by LimitIndex
};

}  // namespace t35

// Test support of the alarm conditions: an event-server condition that records every call as a
// line of text (in call order) and can fail one kind of call, and definitions to start from.
// Thread-safe, so conditions driven by a group's callback thread can be checked from the test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "server/engine/alarm_definition.h"
#include "toolkit/event_types.h"

namespace t35::testing {

// "empty", "true"/"false", a double as %g, else "vt=<n>".
inline std::string VariantText(const Variant& value) {
  char buffer[32];
  switch (value.vt()) {
    case VT_EMPTY:
      return "empty";
    case VT_BOOL:
      return value.boolean() ? "true" : "false";
    case VT_R8:
      std::snprintf(buffer, sizeof buffer, "%g", value.r8());
      return buffer;
    default:
      std::snprintf(buffer, sizeof buffer, "vt=%d", static_cast<int>(value.vt()));
      return buffer;
  }
}

// Records each call as "Name(args)"; attribute IDs as hex, times as decimal.
class RecordingCondition : public EventCondition {
 public:
  // The call `name` ("SetAttribute", "CommitUpdate", ...) fails with `code` from now on.
  void Fail(std::string name, HResult code) {
    std::scoped_lock lock(mu_);
    failing_[std::move(name)] = code;
  }
  std::vector<std::string> Take() {
    std::scoped_lock lock(mu_);
    return std::exchange(calls_, {});
  }

  HResult SetCategory(const EventCategory& category) override {
    return Record("SetCategory", Hex(category.id));
  }
  HResult DefineSubCondition(const std::u16string& name, std::uint32_t severity) override {
    std::string args = Utf16ToUtf8(name);
    args += ",";
    args += std::to_string(severity);
    return Record("DefineSubCondition", args);
  }
  HResult SetSubConditionDefinition(const std::u16string& name,
                                    const std::u16string& text) override {
    return Record("SetSubConditionDefinition", Pair(name, text));
  }
  HResult SetSubConditionDescription(const std::u16string& name,
                                     const std::u16string& text) override {
    return Record("SetSubConditionDescription", Pair(name, text));
  }
  HResult SetSubConditionLimit(const std::u16string& name, double limit) override {
    std::string args = Utf16ToUtf8(name);
    args += ",";
    args += VariantText(Variant::R8(limit));
    return Record("SetSubConditionLimit", args);
  }
  HResult SetConditionMessage(std::uint32_t index, bool use, const std::u16string& text) override {
    std::string args = std::to_string(index);
    args += use ? ",true," : ",false,";
    args += Utf16ToUtf8(text);
    return Record("SetConditionMessage", args);
  }
  HResult BeginUpdate() override { return Record("BeginUpdate", ""); }
  HResult CommitUpdate() override { return Record("CommitUpdate", ""); }
  HResult SetQuality(std::uint16_t quality) override { return Record("SetQuality", Hex(quality)); }
  HResult SetTime(FileTime time) override { return Record("SetTime", std::to_string(time)); }
  HResult SetAckRequired(bool required) override {
    return Record("SetAckRequired", required ? "true" : "false");
  }
  HResult ActivateSubCondition(const std::u16string& name, FileTime time) override {
    return Record("ActivateSubCondition", Pair(name, Utf8ToUtf16(std::to_string(time))));
  }
  HResult Activate(FileTime time) override { return Record("Activate", std::to_string(time)); }
  HResult ReturnToNormal(FileTime time) override {
    return Record("ReturnToNormal", std::to_string(time));
  }
  HResult SetAttribute(std::uint32_t attribute_id, const Variant& value) override {
    std::string args = Hex(attribute_id);
    args += ",";
    args += VariantText(value);
    return Record("SetAttribute", args);
  }

 private:
  static std::string Hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", value);
    return buffer;
  }
  static std::string Pair(const std::u16string& a, const std::u16string& b) {
    std::string args = Utf16ToUtf8(a);
    args += ",";
    args += Utf16ToUtf8(b);
    return args;
  }
  HResult Record(const char* name, const std::string& args) {
    std::scoped_lock lock(mu_);
    std::string line = name;
    line += "(";
    line += args;
    line += ")";
    calls_.push_back(std::move(line));
    const auto it = failing_.find(name);
    return it == failing_.end() ? S_OK : it->second;
  }

  std::mutex mu_;
  std::vector<std::string> calls_;           // guarded by mu_
  std::map<std::string, HResult> failing_;  // guarded by mu_
};

// LO_LO 10, LO 20, HI 80, HI_HI 90, all enabled; severities 100, 200, 300, 400; LO_LO and HI_HI
// require acknowledgement; deadband 5.
inline LimitAlarmDefinition TestLimitDefinition() {
  LimitAlarmDefinition d;
  d.id = 7;
  d.update_period = 0.5;
  d.deadband = 5;
  d.condition_message_flag = true;
  d.condition_message = u"level";
  const double limits[] = {10, 20, 80, 90};
  const char16_t* messages[] = {u"very low", u"low", u"high", u"very high"};
  for (std::size_t i = 0; i < kLimitSubConditions; ++i) {
    d.limits[i].enabled = true;
    d.limits[i].limit = limits[i];
    d.limits[i].message = messages[i];
    d.limits[i].severity = static_cast<std::int32_t>(100 * (i + 1));
    d.limits[i].ack_required = i == 0 || i == 3;
  }
  return d;
}

// Alarm state true, enabled, severity 500, ack required.
inline DigitalAlarmDefinition TestDigitalDefinition() {
  DigitalAlarmDefinition d;
  d.id = 3;
  d.update_period = 1;
  d.condition_message = u"pump";
  d.alarm.enabled = true;
  d.alarm.alarm_state = true;
  d.alarm.message = u"tripped";
  d.alarm.severity = 500;
  d.alarm.ack_required = true;
  return d;
}

}  // namespace t35::testing

// The server's event space: the event categories with their attributes, and the condition names
// with their sub-conditions, that it registers with its event server at start. The table below
// is the one description of them; the alarm conditions and the write tracking take their
// category and attribute IDs from here.
// Threads: constants, and one call made once per event-server start on the starting thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/hresult.h"
#include "platform/variant.h"
#include "server/engine/alarm_definition.h"
#include "toolkit/event_server.h"
#include "toolkit/event_types.h"

namespace t35 {

// Category IDs.
inline constexpr std::uint32_t kAlarmActiveCategoryId = 0xEC000102;
inline constexpr std::uint32_t kLimitCategoryId = 0xEC000100;
inline constexpr std::uint32_t kDigitalCategoryId = 0xEC000101;
inline constexpr std::uint32_t kOperatorProcessChangeCategoryId = 0xEC000008;
inline constexpr std::uint32_t kSystemConfigurationCategoryId = 0xEC000009;
inline constexpr std::uint32_t kAdvancedControlCategoryId = 0xEC00000A;
inline constexpr std::uint32_t kSystemMessageCategoryId = 0xEC000007;
inline constexpr std::uint32_t kBatchStatusCategoryId = 0xEC000006;
inline constexpr std::uint32_t kDeviceFailureCategoryId = 0xEC000005;

// Attribute IDs. An ID means the same attribute in every category that has it ("CV" is a real
// in "Limit" and a boolean in "Digital").
inline constexpr std::uint32_t kAckCommentAttributeId = 0xEA000000;
inline constexpr std::uint32_t kCvAttributeId = 0xEA000002;
inline constexpr std::uint32_t kLimitValueExceededAttributeId = 0xEA000003;
inline constexpr std::uint32_t kNextLimAttributeId = 0xEA000004;
inline constexpr std::uint32_t kPrevLimAttributeId = 0xEA000005;
inline constexpr std::uint32_t kDeadbandAttributeId = 0xEA000006;
inline constexpr std::uint32_t kLoopDescAttributeId = 0xEA000007;
inline constexpr std::uint32_t kNormalStateAttributeId = 0xEA000008;
inline constexpr std::uint32_t kDeviceNameAttributeId = 0xEA00000B;
inline constexpr std::uint32_t kErrorCodeAttributeId = 0xEA00000C;
inline constexpr std::uint32_t kBatchIdAttributeId = 0xEA00000D;
inline constexpr std::uint32_t kPrevValueAttributeId = 0xEA00000F;
inline constexpr std::uint32_t kNewValueAttributeId = 0xEA000010;
inline constexpr std::uint32_t kNameOfParameterAttributeId = 0xEA000011;
inline constexpr std::uint32_t kCommentAttributeId = 0xEA000012;

// Registered, and listed under two categories, but raised by nothing of this server.
inline constexpr std::u16string_view kAlarmActiveConditionName = u"ALARM_ACTIVE";

struct EventAttributeSpec {
  std::uint32_t id;
  std::u16string_view name;
  VarType type;
};

struct EventCategorySpec {
  std::uint32_t id;
  std::u16string_view name;
  std::uint32_t event_type;
  std::span<const EventAttributeSpec> attributes;        // in registration order
  std::span<const std::u16string_view> condition_names;  // listed under the category, in order
};

namespace event_space_detail {

inline constexpr EventAttributeSpec kAckComment{kAckCommentAttributeId, kAckCommentName, VT_BSTR};
inline constexpr EventAttributeSpec kPrevValue{kPrevValueAttributeId, u"PREV VALUE", VT_R8};
inline constexpr EventAttributeSpec kNewValue{kNewValueAttributeId, u"NEW VALUE", VT_R8};
inline constexpr EventAttributeSpec kNameOfParameter{kNameOfParameterAttributeId,
                                                     u"NAME OF PARAMETER", VT_BSTR};

inline constexpr std::array kAckCommentOnly = {kAckComment};
inline constexpr std::array kLimitAttributes = {
    EventAttributeSpec{kCvAttributeId, u"CV", VT_R8},
    EventAttributeSpec{kLimitValueExceededAttributeId, u"LIMIT VALUE EXCEEDED", VT_R8},
    EventAttributeSpec{kNextLimAttributeId, u"NEXT LIM", VT_R8},
    EventAttributeSpec{kPrevLimAttributeId, u"PREV LIM", VT_R8},
    EventAttributeSpec{kDeadbandAttributeId, u"DEADBAND", VT_R8},
    EventAttributeSpec{kLoopDescAttributeId, u"LOOP DESC", VT_BSTR},
    kAckComment};
inline constexpr std::array kDigitalAttributes = {
    EventAttributeSpec{kNormalStateAttributeId, u"NORMAL STATE", VT_BOOL},
    EventAttributeSpec{kCvAttributeId, u"CV", VT_BOOL},
    EventAttributeSpec{kLoopDescAttributeId, u"LOOP DESC", VT_BSTR}, kAckComment};
inline constexpr std::array kOperatorProcessChangeAttributes = {
    kPrevValue, kNewValue, kNameOfParameter,
    EventAttributeSpec{kCommentAttributeId, u"COMMENT", VT_BSTR}, kAckComment};
inline constexpr std::array kValueChangeAttributes = {kPrevValue, kNewValue, kNameOfParameter,
                                                      kAckComment};
inline constexpr std::array kBatchStatusAttributes = {
    EventAttributeSpec{kBatchIdAttributeId, u"BATCHID", VT_R8}, kAckComment};
inline constexpr std::array kDeviceFailureAttributes = {
    EventAttributeSpec{kDeviceNameAttributeId, u"DEVICE NAME", VT_BSTR},
    EventAttributeSpec{kErrorCodeAttributeId, u"ERROR CODE/STRING", VT_BSTR}, kAckComment};

inline constexpr std::array<std::u16string_view, 1> kAlarmActiveConditions = {
    kAlarmActiveConditionName};
inline constexpr std::array<std::u16string_view, 3> kLimitConditions = {
    kAlarmActiveConditionName, kDigitalConditionName, kLimitConditionName};
inline constexpr std::array<std::u16string_view, 1> kDigitalConditions = {kDigitalConditionName};
inline constexpr std::span<const std::u16string_view> kNoConditions;

}  // namespace event_space_detail

// Every category, in the order it is registered.
inline constexpr std::array<EventCategorySpec, 9> kEventCategories = {{
    {kAlarmActiveCategoryId, u"Alarm Active", kConditionEvent, event_space_detail::kAckCommentOnly,
     event_space_detail::kAlarmActiveConditions},
    {kLimitCategoryId, u"Limit", kConditionEvent, event_space_detail::kLimitAttributes,
     event_space_detail::kLimitConditions},
    {kDigitalCategoryId, u"Digital", kConditionEvent, event_space_detail::kDigitalAttributes,
     event_space_detail::kDigitalConditions},
    {kOperatorProcessChangeCategoryId, u"Operator Process Change", kTrackingEvent,
     event_space_detail::kOperatorProcessChangeAttributes, event_space_detail::kNoConditions},
    {kSystemConfigurationCategoryId, u"System Configuration", kTrackingEvent,
     event_space_detail::kValueChangeAttributes, event_space_detail::kNoConditions},
    {kAdvancedControlCategoryId, u"Advanced Control", kTrackingEvent,
     event_space_detail::kValueChangeAttributes, event_space_detail::kNoConditions},
    {kSystemMessageCategoryId, u"System Message", kSimpleEvent, event_space_detail::kAckCommentOnly,
     event_space_detail::kNoConditions},
    {kBatchStatusCategoryId, u"Batch Status", kSimpleEvent,
     event_space_detail::kBatchStatusAttributes, event_space_detail::kNoConditions},
    {kDeviceFailureCategoryId, u"Device Failure", kSimpleEvent,
     event_space_detail::kDeviceFailureAttributes, event_space_detail::kNoConditions},
}};

// The category as the event server takes it.
EventCategory ToEventCategory(const EventCategorySpec& spec);

// Registers every category of kEventCategories in order, then the condition names: each under
// the categories that list it (in their order), "LIMIT_EXCEEDED" with the sub-conditions
// "LO_LO", "LO", "HI", "HI_HI" in that order, the others with none ("DIGITAL_EXCEPTION"
// conditions define their one sub-condition themselves).
//   S_OK           all registered
//   server's code  the first refused registration (OPC_E_DUPLICATENAME when the space is
//                  registered twice, E_OUTOFMEMORY); what was registered before it stays
HResult RegisterEventSpace(EventServer& server);

}  // namespace t35

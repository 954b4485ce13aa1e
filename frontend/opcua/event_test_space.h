// Test support of the event catalog and mapping: a real event server with a small copy of the
// product's event space (Limit, Digital, "System Message", "Advanced Control"), and a recorder
// of the notifications one subscription receives.
// Threads: the recorder is fed on the AE pool and read from the test; it locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "toolkit/event_server.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35::ua::testing {

inline constexpr std::uint32_t kLimitCategory = 0xEC000100;
inline constexpr std::uint32_t kDigitalCategory = 0xEC000101;
inline constexpr std::uint32_t kSystemMessageCategory = 0xEC000007;
inline constexpr std::uint32_t kAdvancedControlCategory = 0xEC00000A;

inline constexpr std::uint32_t kAckCommentId = 0xEA000000;
inline constexpr std::uint32_t kCvId = 0xEA000002;
inline constexpr std::uint32_t kLimitValueExceededId = 0xEA000003;
inline constexpr std::uint32_t kNextLimId = 0xEA000004;
inline constexpr std::uint32_t kPrevLimId = 0xEA000005;
inline constexpr std::uint32_t kDeadbandId = 0xEA000006;
inline constexpr std::uint32_t kLoopDescId = 0xEA000007;
inline constexpr std::uint32_t kNormalStateId = 0xEA000008;
inline constexpr std::uint32_t kPrevValueId = 0xEA00000F;
inline constexpr std::uint32_t kNewValueId = 0xEA000010;
inline constexpr std::uint32_t kNameOfParameterId = 0xEA000011;

inline constexpr const char16_t* kLimitCondition = u"LIMIT_EXCEEDED";
inline constexpr const char16_t* kDigitalCondition = u"DIGITAL_EXCEPTION";

inline EventCategory LimitCategory() {
  return {kLimitCategory,
          u"Limit",
          kConditionEvent,
          {{kCvId, u"CV", VT_R8},
           {kLimitValueExceededId, u"LIMIT VALUE EXCEEDED", VT_R8},
           {kNextLimId, u"NEXT LIM", VT_R8},
           {kPrevLimId, u"PREV LIM", VT_R8},
           {kDeadbandId, u"DEADBAND", VT_R8},
           {kLoopDescId, u"LOOP DESC", VT_BSTR},
           {kAckCommentId, u"ACK COMMENT", VT_BSTR}}};
}

inline EventCategory DigitalCategory() {
  return {kDigitalCategory,
          u"Digital",
          kConditionEvent,
          {{kNormalStateId, u"NORMAL STATE", VT_BOOL},
           {kCvId, u"CV", VT_BOOL},
           {kLoopDescId, u"LOOP DESC", VT_BSTR},
           {kAckCommentId, u"ACK COMMENT", VT_BSTR}}};
}

inline EventCategory SystemMessageCategory() {
  return {kSystemMessageCategory, u"System Message", kSimpleEvent, {}};
}

inline EventCategory AdvancedControlCategory() {
  return {kAdvancedControlCategory,
          u"Advanced Control",
          kTrackingEvent,
          {{kPrevValueId, u"PREV VALUE", VT_R8},
           {kNewValueId, u"NEW VALUE", VT_R8},
           {kNameOfParameterId, u"NAME OF PARAMETER", VT_BSTR},
           {kAckCommentId, u"ACK COMMENT", VT_BSTR}}};
}

// Registers the four categories and the two condition names as the product does.
inline bool RegisterTestEventSpace(EventServer& server) {
  for (const EventCategory& category :
       {LimitCategory(), DigitalCategory(), SystemMessageCategory(), AdvancedControlCategory()}) {
    if (server.RegisterCategory(category) != S_OK) return false;
  }
  return server.RegisterConditionName(kLimitCondition, {u"LO_LO", u"LO", u"HI", u"HI_HI"},
                                      kLimitCategory) == S_OK &&
         server.RegisterConditionName(kDigitalCondition, {}, kDigitalCategory) == S_OK;
}

// What one subscription received, in order.
class NotificationRecorder {
 public:
  EventCallback Callback() {
    return [this](const EventBatch& batch) {
      std::scoped_lock lock(mu_);
      for (const EventNotification& n : batch.events) received_.push_back(n);
      cv_.notify_all();
    };
  }
  // Waits (bounded against a hang, never a timing) for `count` notifications in all.
  std::vector<EventNotification> Wait(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EventNotification> received_;  // guarded by mu_
};

// An event server with the test event space and one active subscription without buffering.
struct EventRig {
  EventRig() {
    registered = RegisterTestEventSpace(server);
    server.CreateSubscription(true, 0, 0, recorder.Callback(), &subscription, nullptr, nullptr);
  }

  FakeClock clock;
  TimerQueue timers;
  TaskPool pool{2};
  // Declared before the server: its destruction waits for the callbacks that use it.
  NotificationRecorder recorder;
  EventServer server{pool, timers, clock, u"%s %s"};
  std::shared_ptr<EventSubscription> subscription;
  bool registered = false;
};

}  // namespace t35::ua::testing

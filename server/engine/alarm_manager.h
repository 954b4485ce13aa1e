// The alarm manager: at event-server start it makes one alarm subscription per loaded alarm
// definition and attaches the data items that take part in alarming to them, one condition per
// (item, definition) pair, each the source of a condition of the event server; on shutdown it
// stops them.
//
// Attaching walks the address space from the root, depth first: per branch its items in browse
// order, then each sub-branch. An item reached through several paths (template bindings) is a
// source once per path, named by that path's item ID and placed in the area of the branch names
// above it. An item takes part when its alarming switch is on; it gets a DIGITAL_EXCEPTION
// condition for its digital definition, then a LIMIT_EXCEEDED one for its limit definition
// (ID 0 names none; an ID with no loaded definition, or whose subscription did not start, is
// skipped). Each subscription then adds all its items to its group in one request.
//
// Threads: Start and Stop are thread-safe (one lock covers the subscription maps); values
// arrive on the DA task pool (alarm_subscription.h). The event space (categories and condition
// names) must be registered before Start.
// Lock order: the manager's lock -> a subscription's lock -> a condition's lock -> the event
// server's locks; the manager's lock is taken before the address space's tree lock and the DA
// server's locks, never while they are held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/hresult.h"
#include "server/engine/alarm_subscription.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/address_space.h"
#include "toolkit/da_server.h"
#include "toolkit/event_server.h"

namespace t35 {

class AlarmManager {
 public:
  AlarmManager() = default;
  ~AlarmManager();  // Stop
  AlarmManager(const AlarmManager&) = delete;
  AlarmManager& operator=(const AlarmManager&) = delete;

  // Starts a subscription per digital, then per limit definition of `component`, and attaches
  // the items of `space` (see the top of this file). `events` and `server` must outlive the
  // started manager (or Stop must be called before they go).
  //   S_OK     every definition's subscription started and every condition was made
  //   S_FALSE  already started; nothing changes
  //   the first failure of a subscription's Start, of making or initialising a condition, or of
  //            adding a subscription's items: the rest is still done (a subscription that did
  //            not start gets no conditions, a condition that was not made is left out)
  HResult Start(SnpDAComponent& component, EventServer& events, DaServer& server,
                AddressSpace& space);
  // Stops every subscription (their groups are removed) and forgets them. Idempotent.
  void Stop();

  // The started subscription of a definition, or null.
  std::shared_ptr<AlarmSubscription> DigitalSubscription(std::int32_t id) const;
  std::shared_ptr<AlarmSubscription> LimitSubscription(std::int32_t id) const;

 private:
  using SubscriptionMap = std::map<std::int32_t, std::shared_ptr<AlarmSubscription>>;

  mutable std::mutex mu_;
  bool started_ = false;      // guarded by mu_
  SubscriptionMap digital_;  // guarded by mu_
  SubscriptionMap limit_;    // guarded by mu_
};

}  // namespace t35

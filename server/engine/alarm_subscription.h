// The alarm subscription of one alarm definition: an internal group on the server's own DA
// server that delivers the values of every item using the definition, and the conditions
// (members) those values go to, one per item, keyed by the client handle their item has in the
// group.
//
// Lifecycle: made for a definition (std::make_shared: the group's callback holds it weakly),
// started once (the group is made), given its conditions (pending members), which one request
// then adds to the group; stopped when the server shuts down (the group is removed, members keep
// their conditions but lose their server handles).
//
// Threads: every call is thread-safe. One lock guards the group, the members and the pending
// ones; it is held while OnDataChange hands values to the members (each condition takes its own
// lock), and never around a call into the group or the DA server, whose callbacks take it.
// Lock order: the alarm manager's lock -> a subscription's lock -> a condition's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "server/config/address_nodes.h"
#include "server/engine/alarm_condition.h"
#include "server/engine/alarm_definition.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"

namespace t35 {

class AlarmSubscription : public std::enable_shared_from_this<AlarmSubscription> {
 public:
  // `definition` must not be null; its kind decides the kind of the conditions made.
  explicit AlarmSubscription(std::shared_ptr<const DigitalAlarmDefinition> definition);
  explicit AlarmSubscription(std::shared_ptr<const LimitAlarmDefinition> definition);
  ~AlarmSubscription();  // Stop
  AlarmSubscription(const AlarmSubscription&) = delete;
  AlarmSubscription& operator=(const AlarmSubscription&) = delete;

  // The percent deadband of the internal group for a definition's deadband: in single
  // precision, clamped to 0..100 (a group refuses any other); NaN gives 0.
  static float GroupDeadband(double deadband);

  // Makes the internal group on `server`: named by the server, active, the definition's update
  // rate (update_rate_ms) and group deadband, the definition ID as client handle, values to
  // OnDataChange. `message_format` is given to the conditions made from now on. `server` must
  // outlive the started subscription (or Stop must be called before it goes).
  //   S_OK / OPC_S_UNSUPPORTEDRATE  started (the rate in force differs from the one asked)
  //   S_FALSE                       already started; nothing changes
  //   AddGroup's failure            not started
  HResult Start(DaServer& server, std::u16string message_format);

  // A condition of the definition's kind for one item, with the message format, the item, its
  // item ID and its source name set; not initialised and not yet a member.
  std::shared_ptr<AlarmCondition> CreateCondition(std::shared_ptr<const DataItemNode> item,
                                                  std::u16string item_id,
                                                  std::u16string source_name);
  // Makes `condition` a pending member under a new client handle. E_INVALIDARG for null.
  HResult AddCondition(std::shared_ptr<AlarmCondition> condition);
  // Adds every pending member's item (its item ID, active, its client handle, the canonical
  // type) to the internal group in one request and keeps the server handles; pending members
  // are no longer pending whatever the result.
  //   S_OK / S_FALSE  as Group::AddItems (S_FALSE: some item failed and gets no values)
  //   S_OK            nothing pending
  //   E_FAIL          not started (the members stay pending)
  //   AddItems's failure
  HResult AddPendingMembers();

  // The internal group's data callback: each item's value goes to the member with its client
  // handle (under the lock); a handle that is no member is ignored.
  void OnDataChange(const DataChange& change);
  // How many values OnDataChange has handed to members so far (for figures of the load).
  std::uint64_t values_evaluated() const {
    return values_evaluated_.load(std::memory_order_relaxed);
  }

  // Removes the internal group (waiting for a callback that runs, unless called from one),
  // forgets the pending members and every member's server handle. Idempotent.
  void Stop();

  std::int32_t definition_id() const { return definition_->id; }
  bool started() const;
  std::size_t member_count() const;
  // The internal group while started, else null.
  std::shared_ptr<Group> group() const;

 private:
  struct Member {
    std::shared_ptr<AlarmCondition> condition;
    std::uint32_t server_handle = 0;
  };

  const std::shared_ptr<const AlarmDefinition> definition_;
  // The kind: exactly one is set.
  const std::shared_ptr<const DigitalAlarmDefinition> digital_;
  const std::shared_ptr<const LimitAlarmDefinition> limit_;

  mutable std::mutex mu_;
  DaServer* server_ = nullptr;              // guarded by mu_: while started
  std::shared_ptr<Group> group_;            // guarded by mu_: while started
  std::u16string message_format_;           // guarded by mu_
  std::map<std::uint32_t, Member> members_;  // guarded by mu_, by client handle
  std::vector<std::uint32_t> pending_;      // guarded by mu_: client handles not yet added
  std::uint32_t next_handle_ = 1;           // guarded by mu_
  std::atomic<std::uint64_t> values_evaluated_{0};
};

}  // namespace t35

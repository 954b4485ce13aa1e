// The engine's Data Access server: what clients (the OPC UA front end, alarm subscriptions,
// tolvane35ctl) use to reach items. It makes and removes groups (group.h), browses the address
// space, answers item properties, and keeps the scanner running while any client item exists.
//
// Items and tags: a client item resolves its item ID in the address space, and uses the tag
// registered in the scanner for that ID, or a new one (the leaf's own tag, or the address-space
// component's CreateTag), bound to the item's definition and added to the scanner. Each client
// item holds one use of its tag (Scanner::UseTag / ReleaseTag). The scanner is started when the
// first client item appears and asked to stop when the last one goes.
//
// Background polling ("BackgroundPoll" on): the server schedules its background poll once,
// "BackgroundPollDelay" ms after it is made, and from then on every "BackgroundPollRate" ms, but
// never more often than the engine's "ScanRate". Each run goes to the DA task pool; a tick that
// finds the previous poll still queued or running is skipped. A poll (BackgroundPoll) reads every
// readable tag in use that no read operation has read within the last "BackgroundMinIdle" ms,
// one pooled read operation per scan channel, so that the caches of items in inactive groups
// (and of inactive items) stay fresh for reads from the cache. Idle tags are not polled. With
// "BackgroundPoll" off nothing is scheduled; Shutdown cancels the schedule and waits for a poll
// in progress.
//
// Threads: client calls may come from any thread. Group updates and asynchronous work run on
// the DA task pool, queued by one timer per active group. No client call waits on serial I/O
// unless it asked for it (a device read, a write); reads from the cache, browsing and
// properties take only short locks.
// Lock order: the server's lock -> a group's lock -> an operation's lock -> a tag's lock.
// In practice the server's lock is never held while a group's lock is taken, and a group's lock
// is never held while an operation runs or a client callback is called; the tree lock and the
// scanner's locks are taken by the calls into them, never around a group's lock. The client
// item count has a lock of its own, held around Scanner::Start and RequestStop (so that a start
// and a stop never cross) and taken with no other lock of this server or its groups held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "toolkit/address_space.h"
#include "toolkit/components.h"
#include "toolkit/data_value.h"
#include "toolkit/group.h"
#include "toolkit/scanner.h"
#include "toolkit/settings_record.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35 {

class DaServer {
 public:
  // Every reference must outlive the server.
  DaServer(AddressSpace& space, AddressSpaceComponent& component, Scanner& scanner,
           TaskPool& da_pool, TimerQueue& timers, const EngineSettings& settings,
           const DaServerSettings& da_settings, Clock& clock);
  ~DaServer();  // Shutdown
  DaServer(const DaServer&) = delete;
  DaServer& operator=(const DaServer&) = delete;

  // Makes a group. `revised_rate` (may be null) gets the update rate in force (see
  // Group::SetUpdateRate). `callback` may be empty (a group that is only read and written).
  //   S_OK / OPC_S_UNSUPPORTEDRATE  `*group` is the new group
  //   OPC_E_DUPLICATENAME           a group of that name exists (names compare exactly)
  //   E_INVALIDARG                  null `group`, or a deadband outside 0..100
  //   E_FAIL                        the server is shut down
  HResult AddGroup(const GroupSpec& spec, DataChangeCallback callback,
                   std::shared_ptr<Group>* group, std::uint32_t* revised_rate);
  // Removes the group: its timer stops, its items release their tags, and once this returns no
  // callback of the group starts any more. It waits for the group's work in progress (an
  // update may be in a device exchange) and a callback running, except when called from a
  // data-change callback (of any group): it then returns at once, and the group's work in
  // progress ends without delivering anything new. E_INVALIDARG for a group this server does
  // not hold (or no longer holds).
  HResult RemoveGroup(const std::shared_ptr<Group>& group);

  // The children of a branch, as AddressSpace::Browse.
  HResult Browse(std::u16string_view branch_id, std::vector<AddressSpace::Entry>* children) const;

  // Item properties of `item_id`: 1 canonical type, 2 value, 3 quality, 4 timestamp (2, 3, 4
  // from the tag's cache), 5 access rights, 6 scan rate, 7 EU type (1 analog for an item with a
  // conversion, 0 none), 102 high EU and 103 low EU (the conversion's range; OPC_E_INVALID_PID
  // for an item without conversion), as Tag::ReadItemProperty; any other ID
  // OPC_E_INVALID_PID. No device is reached: quick enough for any thread. When no tag serves the
  // item, one is made and bound for the call and dropped after (its cache is empty: quality bad).
  // `values` and `results` get one entry per property ID.
  //   S_OK, S_FALSE when some property failed
  //   the item's error (resolve, Describe, tag creation, Bind), also as every property's result
  //   E_INVALIDARG for null outputs
  HResult GetItemProperties(std::u16string_view item_id,
                            std::span<const std::uint32_t> property_ids,
                            std::vector<DataValue>* values, std::vector<HResult>* results);

  // One background poll now, on the calling thread (the schedule's runs call it on the DA task
  // pool): blocks on the device exchanges. Returns how many tags it read; 0 once shut down.
  std::size_t BackgroundPoll();
  // Whether a background poll is scheduled (false with "BackgroundPoll" off and after Shutdown).
  bool background_poll_scheduled() const;
  // The period of the scheduled poll: "BackgroundPollRate", raised to "ScanRate".
  std::uint32_t background_poll_period_ms() const;

  // Removes every group (as RemoveGroup), refuses new ones, cancels the background poll and
  // waits for a poll in progress. Must not be called from a callback or a task of the DA pool.
  // Idempotent.
  void Shutdown();

  std::size_t group_count() const;
  // Client items of all groups.
  std::size_t item_count() const;

  const EngineSettings& settings() const { return settings_; }
  const DaServerSettings& da_settings() const { return da_settings_; }

 private:
  friend class Group;

  // The rate in force for a requested one, and whether it is the one asked for.
  std::uint32_t ReviseRate(std::uint32_t requested) const;
  // Resolves and describes `item_id`: the item's result, canonical type and access rights.
  HResult Describe(std::u16string_view item_id, ItemPath* path, ItemDefinition* definition) const;
  // A new tag bound to the item (not in the scanner), or the failure.
  HResult MakeTag(const ItemPath& path, const ItemDefinition& definition,
                  std::shared_ptr<Tag>* tag);
  // The tag that a new client item of `item_id` uses, with one use taken; the scanner is
  // started for the first client item.
  HResult UseItemTag(std::u16string_view item_id, ItemResult* result, std::shared_ptr<Tag>* tag);
  // A client item lets go of its tag; the scanner is asked to stop after the last one.
  void ReleaseItemTag(Tag& tag);
  // The schedule of the background poll: its first run, then the periodic one.
  void StartBackgroundPoll();
  void BackgroundPollTick();

  AddressSpace& space_;
  AddressSpaceComponent& component_;
  Scanner& scanner_;
  TaskPool& da_pool_;
  TimerQueue& timers_;
  const EngineSettings settings_;
  const DaServerSettings da_settings_;
  Clock& clock_;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Group>> groups_;  // guarded by mu_
  std::uint32_t next_group_number_ = 1;         // guarded by mu_
  bool shut_down_ = false;                      // guarded by mu_
  std::size_t client_items_ = 0;                // guarded by items_mu_
  mutable std::mutex items_mu_;                 // the client item count and the scanner state

  // The background poll's schedule. Taken before the timer queue's and the pool's locks; never
  // held while a poll runs or while a timer is cancelled.
  mutable std::mutex poll_mu_;
  std::condition_variable poll_idle_;
  bool poll_stopped_ = false;              // guarded by poll_mu_: Shutdown has begun
  bool poll_pending_ = false;              // guarded by poll_mu_: a poll is queued or running
  TimerQueue::TimerId poll_first_ = 0;     // guarded by poll_mu_
  TimerQueue::TimerId poll_periodic_ = 0;  // guarded by poll_mu_
};

}  // namespace t35

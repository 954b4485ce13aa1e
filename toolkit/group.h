// A Data Access group, as OPC DA 2/3 clients know it: a named set of client items with an
// active flag, an update rate, a percent deadband and a data-change callback. Groups are made
// and removed by the DaServer (da_server.h), which also holds the threading model; a client
// keeps its group through the shared pointer that AddGroup gave it.
//
// Items: each client item has a server handle (unique within the group, never 0) and uses the
// engine's tag for its item ID; several items (of one group or of several) share one tag.
// Values reach the client in the item's requested type (its canonical type when VT_EMPTY); an
// item whose value cannot be changed to that type gets the change's result instead.
//
// Threads: every call is thread-safe. One lock per group guards its items and settings; it is
// never held while an operation runs or a client callback is called. Lock order: the group's
// lock, then one tag's lock at a time (a cache read). Completions and
// data-change callbacks run on the DA task pool (or on the thread that called Update); the
// callbacks of one group are delivered one at a time. A callback may call any call of its own
// group and of the DaServer except Shutdown.
// After RemoveGroup (or Shutdown) has returned, every call fails with E_FAIL, queued work
// completes with E_ABORT per item, and no data-change callback is called any more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/variant.h"
#include "toolkit/data_value.h"
#include "toolkit/operation.h"
#include "toolkit/tag.h"
#include "toolkit/timer_queue.h"

namespace t35 {

class DaServer;

struct ItemDef {
  std::u16string item_id;
  VarType requested_type = VT_EMPTY;  // VT_EMPTY: the canonical type
  bool active = true;
  std::uint32_t client_handle = 0;
};

struct ItemResult {
  HResult result = S_OK;
  std::uint32_t server_handle = 0;  // 0 when the item failed (and always for ValidateItems)
  VarType canonical_type = VT_EMPTY;
  std::uint32_t access_rights = 0;
};

// One item's value as a client sees it: in the item's requested type (canonical when
// VT_EMPTY). A failed item carries its result; its data is then unspecified.
struct ItemState {
  std::uint32_t client_handle = 0;
  DataValue data;
  HResult result = S_OK;
};

struct WriteResult {
  HResult result = S_OK;
  std::string message;  // the engine's write message (operation.h); empty for a bad handle
};

// A value to write with, optionally, its quality and timestamp (OPC DA 3 WriteVQT). A write
// with a quality other than good changes only the cache.
struct ItemVqt {
  Variant value;
  bool has_quality = false;
  std::uint16_t quality = kQualityGood;
  bool has_timestamp = false;
  FileTime timestamp = 0;
};

enum class DataSource { kCache, kDevice };

// A group's percent deadband lies in 0..kMaxPercentDeadband.
inline constexpr float kMaxPercentDeadband = 100.0f;
constexpr bool ValidPercentDeadband(float percent) {
  return percent >= 0.0f && percent <= kMaxPercentDeadband;  // false for NaN
}

struct GroupSpec {
  std::u16string name;  // empty: the server makes a unique name
  bool active = true;
  std::uint32_t requested_update_rate_ms = 0;  // 0: "DefaultUpdateRate"
  float percent_deadband = 0;                  // 0 to 100
  std::uint32_t client_handle = 0;
};

struct DataChange {
  std::uint32_t group_client_handle = 0;
  std::uint32_t transaction_id = 0;  // 0 for a periodic update, the client's for a Refresh
  std::vector<ItemState> items;
};
using DataChangeCallback = std::function<void(const DataChange&)>;
using ReadCompletion = std::function<void(std::uint32_t transaction_id, std::vector<ItemState>)>;
using WriteCompletion = std::function<void(std::uint32_t transaction_id, std::vector<WriteResult>)>;

class Group : public std::enable_shared_from_this<Group> {
 public:
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // --- Items ---

  // Adds one client item per definition; `results` gets one entry per definition, in order.
  // Per item: the item ID's resolve error (OPC_E_INVALIDITEMID, OPC_E_UNKNOWNITEMID); the
  // leaf's Describe error (E_FAIL for a branch or a leaf that is not an item); E_OUTOFMEMORY
  // when no tag could be made; the tag's Bind error; E_FAIL when "MaxTags" is reached.
  // Returns S_OK when every item was added, S_FALSE when some failed, E_INVALIDARG for no
  // items or a null `results`, E_FAIL on a removed group. An added item is sent in full by the
  // next update.
  HResult AddItems(std::span<const ItemDef> items, std::vector<ItemResult>* results);
  // As AddItems, but only resolves and describes: nothing is added, no tag is made.
  HResult ValidateItems(std::span<const ItemDef> items, std::vector<ItemResult>* results);
  // Removes the items; `results` gets S_OK or OPC_E_INVALIDHANDLE per handle. Returns S_OK,
  // S_FALSE when some handle was invalid, E_INVALIDARG, or E_FAIL on a removed group.
  HResult RemoveItems(std::span<const std::uint32_t> server_handles, std::vector<HResult>* results);
  // Items made active are sent in full by the next update. Results as RemoveItems.
  HResult SetItemsActive(std::span<const std::uint32_t> server_handles, bool active,
                         std::vector<HResult>* results);

  // --- Settings ---

  // Activating sends every active item in full at the next update. S_OK, or E_FAIL on a
  // removed group.
  HResult SetActive(bool active);
  // 0 asks for "DefaultUpdateRate"; a rate below "MinUpdateRate" is raised to it. `revised`
  // (may be null) gets the rate in force. S_OK, OPC_S_UNSUPPORTEDRATE when the rate in force
  // differs from a non-zero request, E_FAIL on a removed group.
  HResult SetUpdateRate(std::uint32_t requested, std::uint32_t* revised);
  // E_INVALIDARG outside 0..100 (the deadband is not changed), S_OK, E_FAIL when removed.
  HResult SetDeadband(float percent);

  // --- Reads and writes ---

  // `states` gets one entry per handle, in order; a bad handle gets OPC_E_INVALIDHANDLE.
  // kCache: the tag's cache, waiting on nothing; an item of an inactive group, or an inactive
  // item, reads its cached value with quality 0x1C (out of service). kDevice: one read
  // operation now (of active and inactive items alike), blocking on the device exchange.
  // Returns S_OK, S_FALSE when some item failed, E_INVALIDARG for no handles or a null
  // `states`, E_FAIL on a removed group.
  HResult Read(DataSource source, std::span<const std::uint32_t> server_handles,
               std::vector<ItemState>* states);
  // One write operation now (the engine's write path, then the device exchange); `results`
  // gets the result and the engine's write message per handle. Returns S_OK, S_FALSE when some
  // item failed, E_INVALIDARG for no handles, counts that differ or a null `results`, E_FAIL on
  // a removed group.
  HResult Write(std::span<const std::uint32_t> server_handles, std::span<const Variant> values,
                std::vector<WriteResult>* results);
  HResult WriteVqt(std::span<const std::uint32_t> server_handles, std::span<const ItemVqt> values,
                   std::vector<WriteResult>* results);

  // The same on the DA task pool; `done` is called there once with the transaction ID and the
  // per-handle results (E_ABORT per item when the group was removed before the work ran).
  // Returns S_OK when the work was queued, E_INVALIDARG for no handles, counts that differ or
  // no `done`, E_FAIL on a removed group or when the pool refuses work.
  HResult AsyncRead(DataSource source, std::span<const std::uint32_t> server_handles,
                    std::uint32_t transaction_id, ReadCompletion done);
  HResult AsyncWrite(std::span<const std::uint32_t> server_handles, std::span<const Variant> values,
                     std::uint32_t transaction_id, WriteCompletion done);
  HResult AsyncWriteVqt(std::span<const std::uint32_t> server_handles,
                        std::span<const ItemVqt> values, std::uint32_t transaction_id,
                        WriteCompletion done);
  // Sends every active item (kDevice: read from the device first) through the data-change
  // callback with `transaction_id`, on the DA task pool; it does not change what the periodic
  // update counts as sent. E_FAIL when the group is inactive, has no active items or is
  // removed, or the pool refuses work.
  HResult Refresh(DataSource source, std::uint32_t transaction_id);

  // The periodic update (the group's timer queues it on the DA task pool; tests call it
  // directly): reads the active items through one read operation and calls the data-change
  // callback with the items whose value, quality or result changed since last sent (or whose
  // timestamp changed, with "AlwaysUpdateTimestamp" on); a value change within the percent
  // deadband of an analog item's engineering range is no change. Nothing on an inactive or
  // removed group, while another update of the group runs, or until "InitialUpdateDelay" ms
  // (by the server's clock) have passed since the group became active (made active, or
  // activated by SetActive): the first update is the first tick after that delay.
  void Update();

  // --- State ---

  std::u16string name() const { return name_; }
  std::uint32_t client_handle() const { return client_handle_; }
  bool active() const;
  std::uint32_t update_rate() const;
  float percent_deadband() const;
  std::size_t item_count() const;

 private:
  friend class DaServer;
  struct Key {};  // only the DaServer makes groups

 public:
  Group(Key, DaServer& server, const GroupSpec& spec, std::u16string name,
        std::uint32_t update_rate, DataChangeCallback callback);

 private:
  struct Item {
    std::uint32_t client_handle = 0;
    VarType requested_type = VT_EMPTY;
    bool active = true;
    std::shared_ptr<Tag> tag;
    bool send_all = true;  // the next update sends it whatever it holds
    ItemState last_sent;
  };
  // An item as work outside the group's lock sees it.
  struct Target {
    std::uint32_t server_handle = 0;  // 0: a bad handle
    std::uint32_t client_handle = 0;
    VarType requested_type = VT_EMPTY;
    bool active = false;
    std::shared_ptr<Tag> tag;
  };
  class Work;  // counts work that uses the server (Enter/Leave)
  struct UpdatePlan;  // the periodic update's working set (group.cpp)
  // The device requests of `targets`: one per tag, shared by the targets on it.
  struct Requests {
    std::vector<std::shared_ptr<Tag>> tags;
    std::vector<std::size_t> request_of;  // per target: its tag's index (unused for no tag)
  };
  static void PlanRequests(std::span<const Target> targets, Requests* out);

  bool Enter();  // false on a removed group
  void Leave();
  void Remove();  // the server's part of RemoveGroup and Shutdown
  void ScheduleLocked();
  std::vector<Target> TargetsLocked(std::span<const std::uint32_t> server_handles) const;
  std::vector<Target> ActiveTargetsLocked() const;
  // Empties a stale plan (keeping its buffers' capacity), so that it holds no tag.
  static void ReleasePlan(UpdatePlan& plan);
  // The active item a target of an earlier plan names, or null when it was removed,
  // deactivated or re-added since.
  Item* FindLocked(const Target& target);
  // One read operation for the targets; one state per target, in the client's type.
  std::vector<ItemState> ReadDevice(const std::vector<Target>& targets);
  // One read operation for `tags`, request r for tag r (`requests` is refilled).
  void ReadTags(std::span<const std::shared_ptr<Tag>> tags, std::vector<ItemRequest>* requests);
  // The targets' states from their tags' requests, into `states` (resized to the targets).
  static void ToStates(std::span<const Target> targets, const Requests& plan,
                       std::span<const ItemRequest> requests, std::vector<ItemState>* states);
  std::vector<ItemState> ReadCache(const std::vector<Target>& targets, bool group_active) const;
  // The cache of the items with these handles, read under mu_ (then each tag's lock).
  void ReadCacheLocked(std::span<const std::uint32_t> server_handles,
                       std::vector<ItemState>* states) const;
  // A tag's cached value as the item sees it; out of service when not `in_service`.
  static ItemState CacheState(Tag& tag, std::uint32_t client_handle, VarType requested_type,
                              bool in_service);
  HResult ReadItems(DataSource source, std::span<const std::uint32_t> server_handles,
                    std::vector<ItemState>* states);
  HResult WriteItems(std::span<const std::uint32_t> server_handles, std::span<const ItemVqt> values,
                     std::vector<WriteResult>* results);
  HResult QueueWrite(std::span<const std::uint32_t> server_handles, std::vector<ItemVqt> values,
                     std::uint32_t transaction_id, WriteCompletion done);
  bool Changed(const Item& item, const ItemState& now) const;
  // Whether the delay before the first update of an active period has passed.
  bool InitialDelayOverLocked(std::int64_t now_ms) const;
  void RunUpdate();
  void Deliver(const DataChange& change);

  DaServer& server_;
  const std::u16string name_;
  const std::uint32_t client_handle_;
  const DataChangeCallback callback_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool removed_ = false;                  // guarded by mu_
  int in_flight_ = 0;                     // guarded by mu_
  bool active_ = true;                    // guarded by mu_
  std::int64_t active_since_ms_ = 0;      // guarded by mu_: when active_ last turned on
  std::uint32_t update_rate_ = 0;         // guarded by mu_
  float deadband_ = 0;                    // guarded by mu_
  std::map<std::uint32_t, Item> items_;   // guarded by mu_, by server handle
  // Guarded by mu_: changes whenever an item is added or removed, or changes its activity, so
  // that the periodic update knows when its plan (and the Item pointers in it) is stale.
  std::uint64_t generation_ = 1;
  std::uint32_t next_handle_ = 1;         // guarded by mu_
  TimerQueue::TimerId timer_ = 0;         // guarded by mu_
  std::uint32_t timer_rate_ = 0;          // guarded by mu_: the period timer_ runs at
  std::atomic<bool> update_busy_{false};  // an update is queued or running
  std::mutex callback_mu_;                // one data-change callback of this group at a time
  // Touched only by RunUpdate, which runs one at a time (update_busy_).
  std::unique_ptr<UpdatePlan> plan_;
};

}  // namespace t35

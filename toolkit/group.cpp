/*
 * Serves one client group: it holds the items, answers reads and writes of them, and periodically
 * sends changed values to the data-change callback. Device work copies the items it needs into
 * Targets under mu_, drops the lock, groups the targets by tag, runs an operation leased from the
 * scanner and spreads the results back in the caller's order. Reads, writes, updates and item
 * additions or removals count themselves through Work, which is refused once Remove has set
 * removed_. ScheduleLocked keeps the timer in step with activity and rate, and a tick queues
 * RunUpdate on the task pool. generation_ tells RunUpdate whether its stored plan still matches
 * items_.
 */
#include "toolkit/group.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "platform/change_type.h"
#include "toolkit/da_server.h"
#include "toolkit/deadband.h"
#include "toolkit/operation.h"

namespace t35 {

namespace {

// Set while this thread delivers a data-change callback: a RemoveGroup from inside it must not
// wait for the callback to end.
thread_local int t_callback_depth = 0;

// The value as the client asked for it; a value that cannot become that type fails the item.
ItemState ToClient(std::uint32_t client_handle, VarType requested, DataValue data, HResult result) {
  ItemState state{client_handle, std::move(data), result};
  // Nothing is converted for a failed item, for a request of the canonical type, for an empty
  // value or for a value that already has the requested type.
  if (Failed(result) || requested == VT_EMPTY || state.data.value.is_empty() ||
      state.data.value.vt() == requested) {
    return state;
  }
  // The conversion goes to a separate Variant, so a failed one leaves the unconverted value in
  // state.data and only the result tells the client of it.
  Variant changed;
  const HResult hr = ChangeType(&state.data.value, requested, &changed);
  if (Failed(hr)) {
    state.result = hr;
  } else {
    state.data.value = std::move(changed);
  }
  return state;
}

// Decides whether the percent deadband applies in Changed. Types outside this list, such as
// VT_BOOL, VT_BSTR and VT_DATE, are sent on any difference in value.
bool IsAnalog(VarType vt) {
  switch (ElementType(vt)) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
      return true;
    default:
      return false;
  }
}

// Gives one entry per handle, so that a completion still gets as many results as it asked for. The
// client handles are 0 because the group's items are not looked up after removal.
std::vector<ItemState> Aborted(std::span<const std::uint32_t> handles) {
  return std::vector<ItemState>(handles.size(), ItemState{0, {}, E_ABORT});
}

}  // namespace

// Holds one count of the group's work while it uses the server.
class Group::Work {
 public:
  // entered_ records whether the count was really taken. Callers must test entered() before they
  // use the server, and the destructor gives back only a count that was taken.
  explicit Work(Group& group) : group_(group), entered_(group.Enter()) {}
  ~Work() {
    if (entered_) group_.Leave();
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  bool entered() const { return entered_; }

 private:
  Group& group_;
  const bool entered_;
};

// What the periodic update keeps from one update to the next: its targets and their requests,
// planned again only when the group's items changed (generation), and buffers whose capacity
// is reused, so that updating an unchanged group allocates next to nothing.
struct Group::UpdatePlan {
  // 0 matches no real generation, since generation_ starts at 1 and only rises; a new or released
  // plan is therefore filled at the next due update.
  std::uint64_t generation = 0;  // the items_ generation the targets were taken at
  std::vector<Target> targets;
  std::vector<Item*> items;  // per target; valid while generation is current
  bool requests_planned = false;
  Requests requests;
  // One request per entry of requests.tags, whereas states below has one entry per target;
  // ToStates maps between the two through request_of.
  std::vector<ItemRequest> device;
  std::vector<ItemState> states;
  DataChange change;
};

// No timer is started here: the group has no items yet, and weak_from_this would be empty inside a
// constructor. The first AddItems with an active item starts it. The initial update delay of a
// group made active counts from this point.
Group::Group(Key, DaServer& server, const GroupSpec& spec, std::u16string name,
             std::uint32_t update_rate, DataChangeCallback callback)
    : server_(server),
      name_(std::move(name)),
      client_handle_(spec.client_handle),
      callback_(std::move(callback)),
      active_(spec.active),
      active_since_ms_(server.clock_.SteadyMs()),
      update_rate_(update_rate),
      deadband_(spec.percent_deadband) {}

// Defined here because unique_ptr needs the complete UpdatePlan to destroy it, and the header only
// declares that type.
Group::~Group() = default;

// Tests removed_ and raises the count under one lock, so work is either counted before Remove
// starts to wait or refused.
bool Group::Enter() {
  std::scoped_lock lock(mu_);
  if (removed_) return false;
  ++in_flight_;
  return true;
}

void Group::Leave() {
  {
    std::scoped_lock lock(mu_);
    --in_flight_;
  }
  // Wakes a Remove that waits for in_flight_ to reach 0; the count was changed under mu_, so the
  // waiter cannot miss the last decrement.
  idle_.notify_all();
}

// Closes the group in steps: refuse new work, wait for the counted work, then take the items out
// and release their tags with mu_ free. A second call returns at once, so the tags are released
// one time only.
void Group::Remove() {
  TimerQueue::TimerId timer = 0;
  std::map<std::uint32_t, Item> items;
  {
    std::unique_lock lock(mu_);
    if (removed_) return;
    // Set before the wait, so that Enter refuses newcomers and in_flight_ can only fall while this
    // thread waits.
    removed_ = true;
    timer = std::exchange(timer_, 0);
    // A callback that removes a group would otherwise wait for itself.
    if (t_callback_depth == 0) idle_.wait(lock, [this] { return in_flight_ == 0; });
    // Taken after the wait, so items that a running AddItems still adds during it are released as
    // well. The raised generation marks the update's Item pointers as stale.
    items.swap(items_);
    ++generation_;
  }
  if (timer != 0) server_.timers_.Cancel(timer);
  for (auto& [handle, item] : items) server_.ReleaseItemTag(*item.tag);
}

// Brings the timer in line with the current state; call it with mu_ held after a change to
// activity, rate or the item set. A timer runs only while the group is active, not removed and has
// at least one active item. If a timer at 500 ms exists and the rate becomes 1000, the old one is
// cancelled and a new one started; if nothing relevant changed, the running timer keeps its phase.
void Group::ScheduleLocked() {
  bool wanted = active_ && !removed_;
  if (wanted) {
    wanted = std::any_of(items_.begin(), items_.end(),
                         [](const auto& entry) { return entry.second.active; });
  }
  if (timer_ != 0 && (!wanted || timer_rate_ != update_rate_)) {
    server_.timers_.Cancel(std::exchange(timer_, 0));
  }
  if (!wanted || timer_ != 0) return;
  // The timer holds only a weak reference, so it does not keep the group alive; a tick after the
  // group's end finds null and does nothing.
  std::weak_ptr<Group> weak = weak_from_this();
  TaskPool* pool = &server_.da_pool_;
  timer_rate_ = update_rate_;
  timer_ = server_.timers_.Every(std::chrono::milliseconds(update_rate_), [weak, pool] {
    std::shared_ptr<Group> group = weak.lock();
    // A tick that finds the previous update still queued or running is skipped.
    if (group == nullptr || group->update_busy_.exchange(true)) return;
    // RunUpdate normally clears update_busy_. When the pool refuses the task it never runs, so the
    // flag is cleared here; otherwise every later tick would be skipped.
    if (!pool->Submit([group] { group->RunUpdate(); })) group->update_busy_ = false;
  });
}

// Copies what the work needs so that it can go on without mu_. Targets keep the positions of the
// handles: an unknown handle leaves a default Target whose null tag later becomes
// OPC_E_INVALIDHANDLE. The shared tag pointers keep the tags alive even if the items are removed
// meanwhile.
std::vector<Group::Target> Group::TargetsLocked(
    std::span<const std::uint32_t> server_handles) const {
  std::vector<Target> targets(server_handles.size());
  for (std::size_t i = 0; i < server_handles.size(); ++i) {
    const auto it = items_.find(server_handles[i]);
    if (it == items_.end()) continue;
    targets[i] = Target{it->first, it->second.client_handle, it->second.requested_type,
                        it->second.active, it->second.tag};
  }
  return targets;
}

Group::Item* Group::FindLocked(const Target& target) {
  const auto it = items_.find(target.server_handle);
  // The tag is compared as well as the handle, so a value read from one tag is not recorded for an
  // item that uses another.
  if (it == items_.end() || !it->second.active || it->second.tag != target.tag) return nullptr;
  return &it->second;
}

std::vector<Group::Target> Group::ActiveTargetsLocked() const {
  std::vector<Target> targets;
  for (const auto& [handle, item] : items_) {
    if (item.active) {
      targets.push_back(Target{handle, item.client_handle, item.requested_type, true, item.tag});
    }
  }
  return targets;
}

// Merges targets on the same tag into one request. For targets on tags A, B, A it gives tags {A,
// B} and request_of {0, 1, 0}, so the device is asked twice, not three times. Targets without a
// tag keep index 0, which ToStates does not use because it tests the tag first.
void Group::PlanRequests(std::span<const Target> targets, Requests* out) {
  // Found by a map, so that a group of n items costs n look-ups, not n*n/2 comparisons.
  out->tags.clear();
  out->request_of.assign(targets.size(), 0);
  std::unordered_map<const Tag*, std::size_t> request_index;
  request_index.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].tag == nullptr) continue;
    // The size before the push is the index the new tag will get; for a tag already seen,
    // try_emplace keeps its earlier index.
    const auto [it, added] = request_index.try_emplace(targets[i].tag.get(), out->tags.size());
    if (added) out->tags.push_back(targets[i].tag);
    out->request_of[i] = it->second;
  }
}

void Group::ReadTags(std::span<const std::shared_ptr<Tag>> tags,
                     std::vector<ItemRequest>* requests) {
  // Refilled in place: a pooled update keeps the capacity of its requests.
  requests->resize(tags.size());
  // The requests may still hold the outcome of the previous update, so property and result are set
  // anew for each run.
  for (ItemRequest& request : *requests) {
    request.property = kPropertyDeviceValue;
    request.result = S_OK;
  }
  if (tags.empty()) return;
  Scanner::Lease<ReadOperation> op = server_.scanner_.AcquireRead();
  const HResult prepared = op->Prepare();
  if (Failed(prepared)) {
    // When the operation cannot be prepared, every request carries that error, and old data is
    // dropped so that a previous update's value does not travel with it.
    for (ItemRequest& request : *requests) {
      request.data = DataValue{};
      request.result = prepared;
    }
    return;
  }
  op->AddTags(tags, *requests);
  // Blocks for the device exchange, so callers must not hold mu_ here. The outcome is read back
  // from the same requests afterwards.
  op->Execute();
}

// Spreads the per-tag requests back over the targets. Items that share a tag each get their own
// copy, converted to their own requested type, so one may fail its conversion while another
// succeeds.
void Group::ToStates(std::span<const Target> targets, const Requests& plan,
                     std::span<const ItemRequest> requests, std::vector<ItemState>* states) {
  states->resize(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    if (target.tag == nullptr) {
      (*states)[i] = ItemState{0, {}, OPC_E_INVALIDHANDLE};
      continue;
    }
    const ItemRequest& request = requests[plan.request_of[i]];
    (*states)[i] =
        ToClient(target.client_handle, target.requested_type, request.data, request.result);
  }
}

std::vector<ItemState> Group::ReadDevice(const std::vector<Target>& targets) {
  Requests plan;
  PlanRequests(targets, &plan);
  std::vector<ItemRequest> requests;
  ReadTags(plan.tags, &requests);
  std::vector<ItemState> states;
  ToStates(targets, plan, requests, &states);
  return states;
}

ItemState Group::CacheState(Tag& tag, std::uint32_t client_handle, VarType requested_type,
                            bool in_service) {
  DataValue data;
  HResult result = S_OK;
  {
    // The tag's lock covers only the copy of value and result, so that the pair belongs together;
    // the type conversion runs after it is released.
    std::scoped_lock lock(tag);
    data = tag.cache();
    result = tag.cache_result();
  }
  // Only the quality is replaced; the cached value and its timestamp still reach the client.
  if (!in_service) data.quality = kQualityOutOfService;
  return ToClient(client_handle, requested_type, std::move(data), result);
}

std::vector<ItemState> Group::ReadCache(const std::vector<Target>& targets,
                                        bool group_active) const {
  std::vector<ItemState> states(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    if (target.tag == nullptr) {
      states[i] = ItemState{0, {}, OPC_E_INVALIDHANDLE};
      continue;
    }
    states[i] = CacheState(*target.tag, target.client_handle, target.requested_type,
                           group_active && target.active);
  }
  return states;
}

// Needs mu_ held, and takes each tag's lock inside it through CacheState. Code that holds a tag's
// lock must therefore not ask for mu_.
void Group::ReadCacheLocked(std::span<const std::uint32_t> server_handles,
                            std::vector<ItemState>* states) const {
  states->resize(server_handles.size());
  for (std::size_t i = 0; i < server_handles.size(); ++i) {
    const auto it = items_.find(server_handles[i]);
    if (it == items_.end()) {
      (*states)[i] = ItemState{0, {}, OPC_E_INVALIDHANDLE};
      continue;
    }
    const Item& item = it->second;
    (*states)[i] =
        CacheState(*item.tag, item.client_handle, item.requested_type, active_ && item.active);
  }
}

// Shared by Read and AsyncRead, which both hold a Work around it. Bad handles and failed
// conversions show up as failed states, so one of them is enough to make the overall result
// S_FALSE.
HResult Group::ReadItems(DataSource source, std::span<const std::uint32_t> server_handles,
                         std::vector<ItemState>* states) {
  if (source == DataSource::kCache) {
    // Under the group's lock: no target list is made, no tag reference taken per item.
    std::scoped_lock lock(mu_);
    ReadCacheLocked(server_handles, states);
  } else {
    std::vector<Target> targets;
    {
      // The lock is held only to copy the targets; the device read that follows may take long and
      // must not block other calls of the group.
      std::scoped_lock lock(mu_);
      targets = TargetsLocked(server_handles);
    }
    *states = ReadDevice(targets);
  }
  for (const ItemState& state : *states) {
    if (Failed(state.result)) return S_FALSE;
  }
  return S_OK;
}

// Needs as many values as handles, which the public calls check, since values is indexed by the
// handle's position. Unlike reads, writes to one tag are not merged: each value keeps its own
// request, in the caller's order. For handles on tags A, B, A, tags is {A, B} and members is {{0,
// 2}, {1}}, and members leads each result back to its handle.
HResult Group::WriteItems(std::span<const std::uint32_t> server_handles,
                          std::span<const ItemVqt> values, std::vector<WriteResult>* results) {
  std::vector<Target> targets;
  {
    std::scoped_lock lock(mu_);
    targets = TargetsLocked(server_handles);
  }
  results->assign(targets.size(), WriteResult{});
  // The requests of one tag lie side by side, as AddTag takes them.
  std::vector<std::shared_ptr<Tag>> tags;
  std::vector<std::vector<std::size_t>> members;
  std::unordered_map<const Tag*, std::size_t> tag_index;
  tag_index.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].tag == nullptr) {
      (*results)[i].result = OPC_E_INVALIDHANDLE;
      continue;
    }
    const auto [it, added] = tag_index.try_emplace(targets[i].tag.get(), tags.size());
    if (added) {
      tags.push_back(targets[i].tag);
      members.emplace_back();
    }
    members[it->second].push_back(i);
  }
  std::vector<std::vector<ItemRequest>> requests(tags.size());
  for (std::size_t t = 0; t < tags.size(); ++t) {
    for (std::size_t i : members[t]) {
      const ItemVqt& vqt = values[i];
      ItemRequest request;
      request.property = kPropertyDeviceValue;
      request.data.value = vqt.value;
      request.has_quality = vqt.has_quality;
      // A write without a quality goes out as good, and one without a timestamp as 0; the has_
      // flags tell the operation which of the two the client really gave.
      request.data.quality = vqt.has_quality ? vqt.quality : kQualityGood;
      request.has_timestamp = vqt.has_timestamp;
      request.data.timestamp = vqt.has_timestamp ? vqt.timestamp : 0;
      requests[t].push_back(std::move(request));
    }
  }
  if (!tags.empty()) {
    Scanner::Lease<WriteOperation> op = server_.scanner_.AcquireWrite();
    const HResult prepared = op->Prepare();
    if (Failed(prepared)) {
      // Nothing is added or executed when preparation fails, so every request gets the same error
      // and message by hand.
      for (auto& tag_requests : requests) {
        for (ItemRequest& request : tag_requests) {
          request.result = prepared;
          request.message = kWriteFailed;
        }
      }
    } else {
      // The outcomes are read from these same request vectors after Execute, so they must not be
      // resized or moved in between.
      for (std::size_t t = 0; t < tags.size(); ++t) op->AddTag(tags[t], requests[t]);
      op->Execute();
    }
  }
  for (std::size_t t = 0; t < tags.size(); ++t) {
    for (std::size_t k = 0; k < members[t].size(); ++k) {
      // Slot k of a tag's requests belongs to handle position members[t][k]. Bad handles are in no
      // member list and keep the result set above.
      ItemRequest& request = requests[t][k];
      (*results)[members[t][k]] = WriteResult{request.result, std::move(request.message)};
    }
  }
  for (const WriteResult& result : *results) {
    if (Failed(result.result)) return S_FALSE;
  }
  return S_OK;
}

HResult Group::AddItems(std::span<const ItemDef> items, std::vector<ItemResult>* results) {
  if (items.empty() || results == nullptr) return E_INVALIDARG;
  // Held to the end, so that a Remove that waits cannot take the items out halfway through the
  // loop.
  Work work(*this);
  if (!work.entered()) return E_FAIL;
  results->assign(items.size(), ItemResult{});
  HResult overall = S_OK;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ItemResult& result = (*results)[i];
    std::shared_ptr<Tag> tag;
    // Called without mu_, so that other calls of the group go on while the tag is found or made. A
    // failed definition adds nothing and the loop continues with the next one.
    result.result = server_.UseItemTag(items[i].item_id, &result, &tag);
    if (Failed(result.result)) {
      overall = S_FALSE;
      continue;
    }
    std::scoped_lock lock(mu_);
    // Handles are counted upwards and not given back on removal, so a client's old handle does not
    // come to mean a newer item.
    result.server_handle = next_handle_++;
    Item item;
    item.client_handle = items[i].client_handle;
    item.requested_type = items[i].requested_type;
    item.active = items[i].active;
    item.tag = std::move(tag);
    items_.emplace(result.server_handle, std::move(item));
    ++generation_;
  }
  std::scoped_lock lock(mu_);
  // Done once after all additions instead of per item. If the group was marked removed meanwhile,
  // ScheduleLocked starts no timer.
  ScheduleLocked();
  return overall;
}

HResult Group::ValidateItems(std::span<const ItemDef> items, std::vector<ItemResult>* results) {
  if (items.empty() || results == nullptr) return E_INVALIDARG;
  Work work(*this);
  if (!work.entered()) return E_FAIL;
  results->assign(items.size(), ItemResult{});
  HResult overall = S_OK;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ItemPath path;
    ItemDefinition definition;
    ItemResult& result = (*results)[i];
    // path and definition are scratch outputs; only the type and access rights are passed on, and
    // server_handle stays 0 because no item is made.
    result.result = server_.Describe(items[i].item_id, &path, &definition);
    if (Failed(result.result)) {
      overall = S_FALSE;
      continue;
    }
    result.canonical_type = definition.canonical_type;
    result.access_rights = definition.access_rights;
  }
  return overall;
}

// Each handle is looked up after the earlier ones were erased, so a handle given twice gets S_OK
// first and OPC_E_INVALIDHANDLE second, and the call returns S_FALSE.
HResult Group::RemoveItems(std::span<const std::uint32_t> server_handles,
                           std::vector<HResult>* results) {
  if (server_handles.empty() || results == nullptr) return E_INVALIDARG;
  Work work(*this);
  if (!work.entered()) return E_FAIL;
  results->assign(server_handles.size(), S_OK);
  std::vector<std::shared_ptr<Tag>> released;
  HResult overall = S_OK;
  {
    std::scoped_lock lock(mu_);
    for (std::size_t i = 0; i < server_handles.size(); ++i) {
      const auto it = items_.find(server_handles[i]);
      if (it == items_.end()) {
        (*results)[i] = OPC_E_INVALIDHANDLE;
        overall = S_FALSE;
        continue;
      }
      // The tag pointer is moved out before the erase and released after mu_ is dropped, once per
      // removed item even when several shared a tag.
      released.push_back(std::move(it->second.tag));
      items_.erase(it);
      ++generation_;
    }
    ScheduleLocked();
  }
  for (const std::shared_ptr<Tag>& tag : released) server_.ReleaseItemTag(*tag);
  return overall;
}

HResult Group::SetItemsActive(std::span<const std::uint32_t> server_handles, bool active,
                              std::vector<HResult>* results) {
  if (server_handles.empty() || results == nullptr) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  if (removed_) return E_FAIL;
  results->assign(server_handles.size(), S_OK);
  HResult overall = S_OK;
  for (std::size_t i = 0; i < server_handles.size(); ++i) {
    const auto it = items_.find(server_handles[i]);
    if (it == items_.end()) {
      (*results)[i] = OPC_E_INVALIDHANDLE;
      overall = S_FALSE;
      continue;
    }
    // Only a real change from inactive to active asks for a full send; setting an active item
    // active again causes no extra callback and leaves the update's plan valid.
    if (active && !it->second.active) it->second.send_all = true;
    if (it->second.active != active) ++generation_;
    it->second.active = active;
  }
  ScheduleLocked();
  return overall;
}

HResult Group::SetActive(bool active) {
  const std::int64_t now_ms = server_.clock_.SteadyMs();
  std::scoped_lock lock(mu_);
  if (removed_) return E_FAIL;
  // Activating an already active group changes nothing here: it neither sends all items again nor
  // restarts the initial delay.
  if (active && !active_) {
    for (auto& [handle, item] : items_) item.send_all = true;
    active_since_ms_ = now_ms;
  }
  active_ = active;
  ScheduleLocked();
  return S_OK;
}

// The timer is restarted only if the revised rate differs from the one it runs at. If a request of
// 10 is revised to 100, the call returns OPC_S_UNSUPPORTEDRATE; a request of 0 returns S_OK
// whatever rate comes out, since it named none.
HResult Group::SetUpdateRate(std::uint32_t requested, std::uint32_t* revised) {
  const std::uint32_t rate = server_.ReviseRate(requested);
  std::scoped_lock lock(mu_);
  if (removed_) return E_FAIL;
  update_rate_ = rate;
  if (revised != nullptr) *revised = rate;
  ScheduleLocked();
  return requested != 0 && rate != requested ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

HResult Group::SetDeadband(float percent) {
  if (!ValidPercentDeadband(percent)) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  if (removed_) return E_FAIL;
  // Needs no new schedule or plan: Changed reads the deadband under mu_ at each comparison, so it
  // counts from the next one.
  deadband_ = percent;
  return S_OK;
}

HResult Group::Read(DataSource source, std::span<const std::uint32_t> server_handles,
                    std::vector<ItemState>* states) {
  if (server_handles.empty() || states == nullptr) return E_INVALIDARG;
  Work work(*this);
  if (!work.entered()) return E_FAIL;
  return ReadItems(source, server_handles, states);
}

HResult Group::Write(std::span<const std::uint32_t> server_handles, std::span<const Variant> values,
                     std::vector<WriteResult>* results) {
  // Checked before the copy; the remaining argument checks are left to WriteVqt. The copies leave
  // has_quality and has_timestamp false, so the values are written as good and without a client
  // timestamp.
  if (values.size() != server_handles.size()) return E_INVALIDARG;
  std::vector<ItemVqt> vqts(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) vqts[i].value = values[i];
  return WriteVqt(server_handles, vqts, results);
}

HResult Group::WriteVqt(std::span<const std::uint32_t> server_handles,
                        std::span<const ItemVqt> values, std::vector<WriteResult>* results) {
  if (server_handles.empty() || values.size() != server_handles.size() || results == nullptr) {
    return E_INVALIDARG;
  }
  Work work(*this);
  if (!work.entered()) return E_FAIL;
  return WriteItems(server_handles, values, results);
}

HResult Group::AsyncRead(DataSource source, std::span<const std::uint32_t> server_handles,
                         std::uint32_t transaction_id, ReadCompletion done) {
  if (server_handles.empty() || !done) return E_INVALIDARG;
  {
    // An early test that lets the caller hear of a removed group at once. A removal after it is
    // caught by Work inside the task and reported as E_ABORT.
    std::scoped_lock lock(mu_);
    if (removed_) return E_FAIL;
  }
  // Copied because the span refers to the caller's memory, which may be gone when the task runs;
  // the captured shared pointer keeps the group alive likewise.
  std::vector<std::uint32_t> handles(server_handles.begin(), server_handles.end());
  const bool queued =
      server_.da_pool_.Submit([self = shared_from_this(), source, handles = std::move(handles),
                               transaction_id, done = std::move(done)] {
        std::vector<ItemState> states;
        {
          // Work ends with this block, before done is called. A completion that removes the group
          // would otherwise wait for its own count, since t_callback_depth is raised only by
          // Deliver.
          Work work(*self);
          if (work.entered()) {
            self->ReadItems(source, handles, &states);
          } else {
            states = Aborted(handles);
          }
        }
        done(transaction_id, std::move(states));
      });
  return queued ? S_OK : E_FAIL;
}

HResult Group::AsyncWrite(std::span<const std::uint32_t> server_handles,
                          std::span<const Variant> values, std::uint32_t transaction_id,
                          WriteCompletion done) {
  if (values.size() != server_handles.size()) return E_INVALIDARG;
  std::vector<ItemVqt> vqts(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) vqts[i].value = values[i];
  return QueueWrite(server_handles, std::move(vqts), transaction_id, std::move(done));
}

HResult Group::AsyncWriteVqt(std::span<const std::uint32_t> server_handles,
                             std::span<const ItemVqt> values, std::uint32_t transaction_id,
                             WriteCompletion done) {
  if (values.size() != server_handles.size()) return E_INVALIDARG;
  return QueueWrite(server_handles, std::vector<ItemVqt>(values.begin(), values.end()),
                    transaction_id, std::move(done));
}

// Common end of both asynchronous writes, which have already checked that the counts match. The
// values are owned by the task, so the caller's buffers are free once this returns.
HResult Group::QueueWrite(std::span<const std::uint32_t> server_handles,
                          std::vector<ItemVqt> values, std::uint32_t transaction_id,
                          WriteCompletion done) {
  if (server_handles.empty() || !done) return E_INVALIDARG;
  {
    std::scoped_lock lock(mu_);
    if (removed_) return E_FAIL;
  }
  std::vector<std::uint32_t> handles(server_handles.begin(), server_handles.end());
  const bool queued =
      server_.da_pool_.Submit([self = shared_from_this(), handles = std::move(handles),
                               values = std::move(values), transaction_id, done = std::move(done)] {
        std::vector<WriteResult> results;
        {
          Work work(*self);
          if (work.entered()) {
            self->WriteItems(handles, values, &results);
          } else {
            results.assign(handles.size(), WriteResult{E_ABORT, {}});
          }
        }
        done(transaction_id, std::move(results));
      });
  return queued ? S_OK : E_FAIL;
}

HResult Group::Refresh(DataSource source, std::uint32_t transaction_id) {
  {
    std::scoped_lock lock(mu_);
    // Answers the caller from the state now. The task tests again, because the group may be
    // deactivated or emptied while it is queued; it then ends without a callback.
    if (removed_ || !active_ || ActiveTargetsLocked().empty()) return E_FAIL;
  }
  const bool queued = server_.da_pool_.Submit([self = shared_from_this(), source, transaction_id] {
    // Held through Deliver, so a Remove from outside any callback returns only after this callback
    // has ended.
    Work work(*self);
    if (!work.entered()) return;
    std::vector<Target> targets;
    {
      std::scoped_lock lock(self->mu_);
      if (!self->active_) return;
      targets = self->ActiveTargetsLocked();
    }
    if (targets.empty()) return;
    DataChange change{self->client_handle_, transaction_id, {}};
    change.items =
        source == DataSource::kDevice ? self->ReadDevice(targets) : self->ReadCache(targets, true);
    self->Deliver(change);
  });
  return queued ? S_OK : E_FAIL;
}

void Group::Update() {
  // Uses the same flag as the timer's tick, so a direct call and a queued update cannot share
  // plan_ at the same time.
  if (update_busy_.exchange(true)) return;
  RunUpdate();
}

// Compares with the last value sent, not the last one read, so slow drift adds up until it leaves
// the band. With a range of 0 to 200 and a deadband of 5 percent the band is 200 * 5 / 100 = 10:
// after 50 was sent, 55 is held back and 65 is sent. Changes of result or quality skip the band.
// Needs mu_ held for deadband_ and the item.
bool Group::Changed(const Item& item, const ItemState& now) const {
  const ItemState& before = item.last_sent;
  if (item.send_all || now.result != before.result || now.data.quality != before.data.quality) {
    return true;
  }
  if (server_.settings_.always_update_timestamp != 0 &&
      now.data.timestamp != before.data.timestamp) {
    return true;
  }
  if (now.data.value == before.data.value) return false;
  // A percent deadband needs an engineering range to measure against.
  const ValueConversion* conversion = item.tag->conversion();
  if (deadband_ <= 0 || conversion == nullptr || !IsAnalog(item.tag->canonical_type())) {
    return true;
  }
  // The absolute value keeps the band positive when the low limit is given above the high one.
  const double range = std::fabs(conversion->eu_high() - conversion->eu_low());
  return BeyondBand(before.data.value, now.data.value, range * deadband_ / kMaxPercentDeadband);
}

bool Group::InitialDelayOverLocked(std::int64_t now_ms) const {
  // With active_since_ms_ at 1000 and a delay of 500, a tick at 1499 is too early and one at 1500
  // is due.
  return now_ms - active_since_ms_ >= std::int64_t{server_.settings_.initial_update_delay};
}

void Group::ReleasePlan(UpdatePlan& plan) {
  // Forces new planning, as 0 never equals generation_. Targets and requests.tags both hold shared
  // tag pointers, so both must be cleared.
  plan.generation = 0;
  plan.targets.clear();
  plan.items.clear();
  plan.requests_planned = false;
  plan.requests.tags.clear();
}

// Runs one update: plan under mu_, read the device without it, pick the changes under mu_ again,
// then call the client without it. The caller must have set update_busy_, which is cleared at the
// end.
void Group::RunUpdate() {
  {
    Work work(*this);
    if (work.entered()) {
      if (plan_ == nullptr) plan_ = std::make_unique<UpdatePlan>();
      UpdatePlan& plan = *plan_;
      const std::int64_t now_ms = server_.clock_.SteadyMs();
      bool due = false;
      {
        std::scoped_lock lock(mu_);
        due = active_ && InitialDelayOverLocked(now_ms);
        if (due && plan.generation != generation_) {
          plan.targets = ActiveTargetsLocked();
          plan.items.clear();
          for (const Target& target : plan.targets) {
            // Pointers into a std::map stay valid until their element is erased, and an erase
            // raises generation_, so a matching generation means they can be used without a
            // look-up.
            plan.items.push_back(&items_.at(target.server_handle));
          }
          plan.generation = generation_;
          plan.requests_planned = false;
        }
      }
      if (due && !plan.targets.empty()) {
        if (!plan.requests_planned) {
          PlanRequests(plan.targets, &plan.requests);
          plan.requests_planned = true;
        }
        ReadTags(plan.requests.tags, &plan.device);
        ToStates(plan.targets, plan.requests, plan.device, &plan.states);
        plan.change.group_client_handle = client_handle_;
        plan.change.transaction_id = 0;
        plan.change.items.clear();
        bool planned = false;
        {
          std::scoped_lock lock(mu_);
          // The items may have changed during the device read. If the generation moved on, the
          // stored pointers may dangle, so each target is looked up again by handle instead.
          planned = plan.generation == generation_;
          // A group deactivated during the read sends nothing and records nothing as sent.
          for (std::size_t i = 0; active_ && i < plan.targets.size(); ++i) {
            Item* item = planned ? plan.items[i] : FindLocked(plan.targets[i]);
            // An item removed, deactivated or re-added meanwhile waits for the next update.
            if (item == nullptr || !Changed(*item, plan.states[i])) continue;
            // The copy for last_sent must come before the state is moved into the change, which
            // leaves plan.states[i] without its value.
            item->last_sent = plan.states[i];
            item->send_all = false;
            plan.change.items.push_back(std::move(plan.states[i]));
          }
        }
        // Called with mu_ free, because the callback may call back into this group.
        if (!plan.change.items.empty()) Deliver(plan.change);
        plan.change.items.clear();
        // A stale plan lets go of its tags now (the next update plans again): a group that
        // stops updating would otherwise keep the tags of items it no longer has.
        if (!planned) ReleasePlan(plan);
      }
    }
  }
  // Cleared after Work has ended and as the last step: from here another update may start and take
  // over plan_.
  update_busy_ = false;
}

// Updates and refreshes both pass here, and callback_mu_ lets one callback through at a time. It
// is taken before mu_, so it must not be asked for while mu_ is held.
void Group::Deliver(const DataChange& change) {
  if (!callback_) return;
  std::scoped_lock callback_lock(callback_mu_);
  {
    std::scoped_lock lock(mu_);
    // Tested after the wait for callback_mu_, because the callback that ran meanwhile may have
    // removed the group.
    if (removed_) return;
  }
  // Tells a Remove on this thread not to wait: the work that delivers this callback is still
  // counted and cannot finish until the callback returns.
  ++t_callback_depth;
  callback_(change);
  --t_callback_depth;
}

bool Group::active() const {
  std::scoped_lock lock(mu_);
  return active_;
}

std::uint32_t Group::update_rate() const {
  std::scoped_lock lock(mu_);
  return update_rate_;
}

float Group::percent_deadband() const {
  std::scoped_lock lock(mu_);
  return deadband_;
}

// Counts inactive items too.
std::size_t Group::item_count() const {
  std::scoped_lock lock(mu_);
  return items_.size();
}

}  // namespace t35

/*
 * Serves client calls on groups, items and properties, and refreshes the caches of tags in use
 * with a timed poll. UseItemTag finds or makes a tag, takes a use of it and counts the client
 * item; ReleaseItemTag undoes both, and that count starts and stops the scanner. A one-shot timer
 * leads to a periodic one, whose ticks queue BackgroundPoll on the pool. The state is split
 * between mu_ (groups), items_mu_ (item count) and poll_mu_ (schedule). Calls that may wait, such
 * as Group::Remove and timer cancelling, are made with none of these held.
 */
#include "toolkit/da_server.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <utility>

namespace t35 {

namespace {

// A tag found in the registry may be swept between the lookup and its use; the lookup is then
// made again, this many times at most.
constexpr int kTagAttempts = 3;

std::u16string GroupNameOf(std::uint32_t number) {
  std::u16string name = u"Group";
  for (char c : std::to_string(number)) name.push_back(static_cast<char16_t>(c));
  return name;
}

}  // namespace

DaServer::DaServer(AddressSpace& space, AddressSpaceComponent& component, Scanner& scanner,
                   TaskPool& da_pool, TimerQueue& timers, const EngineSettings& settings,
                   const DaServerSettings& da_settings, Clock& clock)
    : space_(space),
      component_(component),
      scanner_(scanner),
      da_pool_(da_pool),
      timers_(timers),
      settings_(settings),
      da_settings_(da_settings),
      clock_(clock) {
  if (settings_.background_poll != 0) StartBackgroundPoll();
}

DaServer::~DaServer() { Shutdown(); }

// The minimum applies to the default as well. With a default of 1000 and a minimum of 100, a
// request of 0 gives 1000, 50 gives 100 and 250 stays 250.
std::uint32_t DaServer::ReviseRate(std::uint32_t requested) const {
  const std::uint32_t rate = requested == 0 ? da_settings_.default_update_rate : requested;
  return std::max(rate, da_settings_.min_update_rate);
}

HResult DaServer::AddGroup(const GroupSpec& spec, DataChangeCallback callback,
                           std::shared_ptr<Group>* group, std::uint32_t* revised_rate) {
  if (group == nullptr || !ValidPercentDeadband(spec.percent_deadband)) {
    return E_INVALIDARG;
  }
  const std::uint32_t rate = ReviseRate(spec.requested_update_rate_ms);
  std::shared_ptr<Group> made;
  {
    std::scoped_lock lock(mu_);
    // Checked under the same lock as the push_back below, so a group is either in the list when
    // Shutdown swaps it out or refused here; none can slip in later and miss its Remove.
    if (shut_down_) return E_FAIL;
    const auto named = [this](std::u16string_view name) {
      return std::any_of(groups_.begin(), groups_.end(),
                         [name](const auto& g) { return g->name() == name; });
    };
    std::u16string name = spec.name;
    if (name.empty()) {
      // A client may have chosen a generated name itself: with Group1 present and the counter at
      // 1, the loop passes over it and gives Group2.
      do {
        name = GroupNameOf(next_group_number_++);
      } while (named(name));
    } else if (named(name)) {
      return OPC_E_DUPLICATENAME;
    }
    made = std::make_shared<Group>(Group::Key{}, *this, spec, std::move(name), rate,
                                   std::move(callback));
    groups_.push_back(made);
  }
  *group = made;
  if (revised_rate != nullptr) *revised_rate = rate;
  return spec.requested_update_rate_ms != 0 && rate != spec.requested_update_rate_ms
             ? OPC_S_UNSUPPORTEDRATE
             : S_OK;
}

HResult DaServer::RemoveGroup(const std::shared_ptr<Group>& group) {
  {
    std::scoped_lock lock(mu_);
    const auto it = std::find(groups_.begin(), groups_.end(), group);
    if (group == nullptr || it == groups_.end()) return E_INVALIDARG;
    groups_.erase(it);
  }
  // Called outside mu_, since Remove can wait for a running callback, and that callback may itself
  // need mu_ to call the server.
  group->Remove();
  return S_OK;
}

void DaServer::Shutdown() {
  std::vector<std::shared_ptr<Group>> groups;
  {
    std::scoped_lock lock(mu_);
    shut_down_ = true;
    groups.swap(groups_);
  }
  TimerQueue::TimerId first = 0;
  {
    std::scoped_lock lock(poll_mu_);
    poll_stopped_ = true;
    first = std::exchange(poll_first_, 0);
  }
  // Waits for a first run in progress; having seen poll_stopped_, it schedules nothing more.
  if (first != 0) timers_.Cancel(first);
  TimerQueue::TimerId periodic = 0;
  {
    // The first run stores this ID only while poll_stopped_ is false, under this same lock, so no
    // periodic timer can appear after this read.
    std::scoped_lock lock(poll_mu_);
    periodic = std::exchange(poll_periodic_, 0);
  }
  if (periodic != 0) timers_.Cancel(periodic);
  {
    // Cancelling a timer does not recall a poll already handed to the pool. Its task clears
    // poll_pending_, so the pool must still be running tasks here or the wait never ends.
    std::unique_lock lock(poll_mu_);
    poll_idle_.wait(lock, [this] { return !poll_pending_; });
  }
  for (const std::shared_ptr<Group>& group : groups) group->Remove();
}

std::uint32_t DaServer::background_poll_period_ms() const {
  return std::max(settings_.background_poll_rate, settings_.scan_rate);
}

bool DaServer::background_poll_scheduled() const {
  std::scoped_lock lock(poll_mu_);
  return poll_first_ != 0 || poll_periodic_ != 0;
}

void DaServer::StartBackgroundPoll() {
  // Held across After so that the ID is stored before the task can clear it; with a very short
  // delay, a late assignment would otherwise leave a stale ID behind.
  std::scoped_lock lock(poll_mu_);
  poll_first_ = timers_.After(std::chrono::milliseconds(settings_.background_poll_delay), [this] {
    BackgroundPollTick();
    std::scoped_lock task_lock(poll_mu_);
    poll_first_ = 0;
    if (poll_stopped_) return;
    poll_periodic_ = timers_.Every(std::chrono::milliseconds(background_poll_period_ms()),
                                   [this] { BackgroundPollTick(); });
  });
}

void DaServer::BackgroundPollTick() {
  std::scoped_lock lock(poll_mu_);
  if (poll_stopped_ || poll_pending_) return;
  poll_pending_ = true;
  // The task locks poll_mu_ at its end while this call holds it, so Submit must queue the task and
  // not run it inline.
  const bool queued = da_pool_.Submit([this] {
    BackgroundPoll();
    // Notified under the lock: Shutdown may destroy the server as soon as it sees the poll end.
    std::scoped_lock task_lock(poll_mu_);
    poll_pending_ = false;
    poll_idle_.notify_all();
  });
  // A refused task never clears the flag; left set, it would suppress later ticks and block
  // Shutdown.
  if (!queued) poll_pending_ = false;
}

std::size_t DaServer::BackgroundPoll() {
  {
    std::scoped_lock lock(mu_);
    if (shut_down_) return 0;
  }
  // Read operations note their time on the scanner's clock.
  const std::int64_t now = scanner_.clock().SteadyMs();
  const std::int64_t min_idle = settings_.background_min_idle;
  // With a minimum idle time of 1000 and now at 5000, a tag last read at 4000 is due and one read
  // at 4200 is not. kNeverRead is a marker, so it is tested before any subtraction.
  const auto due = [&](const Tag& tag) {
    if ((tag.access_rights() & kAccessReadable) == 0 || scanner_.UseCount(tag) == 0) return false;
    const std::int64_t last = tag.last_read_ms();
    return last == Tag::kNeverRead || now - last >= min_idle;
  };
  std::size_t polled = 0;
  // A channel holds at most "ChannelMaxTags" tags: one operation carries one channel.
  for (std::size_t channel = 0; channel < scanner_.channel_count(); ++channel) {
    std::vector<std::shared_ptr<Tag>> tags = scanner_.ChannelTags(channel);
    std::erase_if(tags, [&](const std::shared_ptr<Tag>& tag) { return !due(*tag); });
    if (tags.empty()) continue;
    // Sized once, before the loop: each AddTag gets a span onto one element, which a growing
    // vector would invalidate.
    std::vector<ItemRequest> requests(tags.size());
    Scanner::Lease<ReadOperation> op = scanner_.AcquireRead();
    if (Failed(op->Prepare())) continue;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      op->AddTag(tags[i], std::span<ItemRequest>(&requests[i], 1));
    }
    op->Execute();
    polled += tags.size();
  }
  return polled;
}

HResult DaServer::Browse(std::u16string_view branch_id,
                         std::vector<AddressSpace::Entry>* children) const {
  if (children == nullptr) return E_INVALIDARG;
  return space_.Browse(branch_id, children);
}

HResult DaServer::Describe(std::u16string_view item_id, ItemPath* path,
                           ItemDefinition* definition) const {
  const HResult hr = space_.Resolve(item_id, path);
  if (Failed(hr)) return hr;
  // Node answers run under the tree lock.
  std::shared_lock lock(space_.tree_lock());
  return path->back()->Describe(*path, definition);
}

HResult DaServer::MakeTag(const ItemPath& path, const ItemDefinition& definition,
                          std::shared_ptr<Tag>* tag) {
  {
    std::shared_lock lock(space_.tree_lock());
    *tag = path.back()->CreateOwnTag();
  }
  // The leaf's own tag takes precedence; the component is asked only when there is none, with the
  // tree lock already released. If Bind then fails, *tag still holds the new tag, so callers must
  // go by the result.
  if (*tag == nullptr) *tag = component_.CreateTag();
  if (*tag == nullptr) return E_OUTOFMEMORY;
  return (*tag)->Bind(path, definition);
}

HResult DaServer::UseItemTag(std::u16string_view item_id, ItemResult* result,
                             std::shared_ptr<Tag>* tag) {
  ItemPath path;
  ItemDefinition definition;
  HResult hr = Describe(item_id, &path, &definition);
  if (Failed(hr)) return hr;
  // The registry key is rebuilt from the resolved path, not taken from the client's string;
  // GetItemProperties looks tags up by the same form.
  const std::u16string id = AddressSpace::JoinItemId(path);
  for (int attempt = 0; attempt < kTagAttempts; ++attempt) {
    std::shared_ptr<Tag> found = scanner_.FindTag(id);
    if (found == nullptr) {
      std::shared_ptr<Tag> made;
      hr = MakeTag(path, definition, &made);
      if (Failed(hr)) return hr;
      hr = scanner_.AddTag(made);
      // Another client made the same tag meanwhile: use the registered one.
      if (hr == OPC_E_DUPLICATENAME) continue;
      if (Failed(hr)) return hr;
      found = std::move(made);
    }
    // The use is taken before removed() is read; checking first would leave a gap in which the tag
    // could still be swept.
    scanner_.UseTag(*found);
    bool removed = false;
    {
      std::scoped_lock lock(*found);
      removed = found->removed();
    }
    // The use goes back through the scanner directly: this item is not counted yet, so
    // ReleaseItemTag would lower client_items_ once too often.
    if (removed) {
      // Swept between the lookup and the use.
      scanner_.ReleaseTag(*found);
      continue;
    }
    {
      std::scoped_lock lock(items_mu_);
      if (client_items_++ == 0) scanner_.Start();
    }
    result->canonical_type = found->canonical_type();
    result->access_rights = found->access_rights();
    *tag = std::move(found);
    return S_OK;
  }
  return E_FAIL;
}

void DaServer::ReleaseItemTag(Tag& tag) {
  scanner_.ReleaseTag(tag);
  std::scoped_lock lock(items_mu_);
  // Needs exactly one call per successful UseItemTag; an extra one at 0 would wrap the unsigned
  // count.
  if (--client_items_ == 0) scanner_.RequestStop();
}

HResult DaServer::GetItemProperties(std::u16string_view item_id,
                                    std::span<const std::uint32_t> property_ids,
                                    std::vector<DataValue>* values, std::vector<HResult>* results) {
  if (values == nullptr || results == nullptr) return E_INVALIDARG;
  // Filled before the item is looked up, so a failing item still leaves one empty value per
  // property ID.
  values->assign(property_ids.size(), DataValue{});
  ItemPath path;
  ItemDefinition definition;
  HResult hr = Describe(item_id, &path, &definition);
  std::shared_ptr<Tag> tag;
  if (Succeeded(hr)) {
    tag = scanner_.FindTag(AddressSpace::JoinItemId(path));
    if (tag == nullptr) hr = MakeTag(path, definition, &tag);
  }
  if (Failed(hr)) {
    results->assign(property_ids.size(), hr);
    return hr;
  }
  results->assign(property_ids.size(), S_OK);
  HResult overall = S_OK;
  const FileTime now = clock_.Now();
  // One hold of the tag's lock spans the loop, so that value, quality and timestamp belong to the
  // same read.
  std::scoped_lock lock(*tag);
  for (std::size_t i = 0; i < property_ids.size(); ++i) {
    (*results)[i] = tag->ReadItemProperty(property_ids[i], now, &(*values)[i]);
    if (Failed((*results)[i])) overall = S_FALSE;
  }
  return overall;
}

std::size_t DaServer::group_count() const {
  std::scoped_lock lock(mu_);
  return groups_.size();
}

std::size_t DaServer::item_count() const {
  std::scoped_lock lock(items_mu_);
  return client_items_;
}

}  // namespace t35

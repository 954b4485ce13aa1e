#include "server/engine/alarm_subscription.h"

#include <cmath>
#include <utility>

#include "server/engine/digital_alarm_condition.h"
#include "server/engine/limit_alarm_condition.h"

namespace t35 {

AlarmSubscription::AlarmSubscription(std::shared_ptr<const DigitalAlarmDefinition> definition)
    : definition_(definition), digital_(std::move(definition)) {}

AlarmSubscription::AlarmSubscription(std::shared_ptr<const LimitAlarmDefinition> definition)
    : definition_(definition), limit_(std::move(definition)) {}

AlarmSubscription::~AlarmSubscription() { Stop(); }

float AlarmSubscription::GroupDeadband(double deadband) {
  if (std::isnan(deadband) || deadband <= 0.0) return 0.0f;
  if (deadband >= static_cast<double>(kMaxPercentDeadband)) return kMaxPercentDeadband;
  return static_cast<float>(deadband);
}

HResult AlarmSubscription::Start(DaServer& server, std::u16string message_format) {
  std::scoped_lock lock(mu_);
  if (group_ != nullptr) return S_FALSE;
  GroupSpec spec;
  spec.active = true;
  spec.requested_update_rate_ms = definition_->update_rate_ms();
  spec.percent_deadband = GroupDeadband(definition_->deadband);
  // The definition's ID comes back as the group's client handle (its bits, also when negative).
  spec.client_handle = static_cast<std::uint32_t>(definition_->id);
  // Held weakly: a subscription dropped without Stop lets its group's callbacks fall idle.
  auto callback = [weak = weak_from_this()](const DataChange& change) {
    if (const auto self = weak.lock()) self->OnDataChange(change);
  };
  // AddGroup waits for no callback, so the lock may be held across it.
  std::shared_ptr<Group> group;
  const HResult hr = server.AddGroup(spec, std::move(callback), &group, nullptr);
  if (Failed(hr)) return hr;
  server_ = &server;
  group_ = std::move(group);
  message_format_ = std::move(message_format);
  return hr;
}

std::shared_ptr<AlarmCondition> AlarmSubscription::CreateCondition(
    std::shared_ptr<const DataItemNode> item, std::u16string item_id,
    std::u16string source_name) {
  std::shared_ptr<AlarmCondition> condition;
  if (digital_ != nullptr) {
    condition = std::make_shared<DigitalAlarmCondition>(digital_);
  } else {
    condition = std::make_shared<LimitAlarmCondition>(limit_);
  }
  {
    std::scoped_lock lock(mu_);
    condition->SetMessageFormat(message_format_);
  }
  condition->SetItem(std::move(item));
  condition->SetItemID(std::move(item_id));
  condition->SetSourceName(std::move(source_name));
  return condition;
}

HResult AlarmSubscription::AddCondition(std::shared_ptr<AlarmCondition> condition) {
  if (condition == nullptr) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  const std::uint32_t handle = next_handle_++;
  members_[handle] = Member{std::move(condition), 0};
  pending_.push_back(handle);
  return S_OK;
}

HResult AlarmSubscription::AddPendingMembers() {
  std::shared_ptr<Group> group;
  std::vector<ItemDef> items;
  std::vector<std::uint32_t> handles;
  {
    std::scoped_lock lock(mu_);
    if (group_ == nullptr) return E_FAIL;
    if (pending_.empty()) return S_OK;
    group = group_;
    handles = std::exchange(pending_, {});
    items.reserve(handles.size());
    for (const std::uint32_t handle : handles) {
      items.push_back(ItemDef{members_.at(handle).condition->item_id(), VT_EMPTY, true, handle});
    }
  }
  // Outside the lock: the group may deliver the new items' first values meanwhile, and those
  // callbacks take it.
  std::vector<ItemResult> results;
  const HResult hr = group->AddItems(items, &results);
  if (Failed(hr)) return hr;
  std::scoped_lock lock(mu_);
  // A Stop meanwhile forgot the handles; a later start must not see stale ones.
  if (group_ != group) return hr;
  for (std::size_t i = 0; i < handles.size() && i < results.size(); ++i) {
    members_.at(handles[i]).server_handle = results[i].server_handle;
  }
  return hr;
}

void AlarmSubscription::OnDataChange(const DataChange& change) {
  std::scoped_lock lock(mu_);
  for (const ItemState& item : change.items) {
    const auto it = members_.find(item.client_handle);
    if (it == members_.end()) continue;
    // A condition's failure concerns its event-server condition alone; the other items go on.
    it->second.condition->OnValue(item.data.value, item.data.quality, item.data.timestamp,
                                  item.result);
    values_evaluated_.fetch_add(1, std::memory_order_relaxed);
  }
}

void AlarmSubscription::Stop() {
  std::shared_ptr<Group> group;
  DaServer* server = nullptr;
  {
    std::scoped_lock lock(mu_);
    group = std::exchange(group_, nullptr);
    server = std::exchange(server_, nullptr);
    pending_.clear();
    for (auto& [handle, member] : members_) member.server_handle = 0;
  }
  // Outside the lock: RemoveGroup waits for a callback that runs, and callbacks take it.
  if (group != nullptr) server->RemoveGroup(group);
}

bool AlarmSubscription::started() const {
  std::scoped_lock lock(mu_);
  return group_ != nullptr;
}

std::size_t AlarmSubscription::member_count() const {
  std::scoped_lock lock(mu_);
  return members_.size();
}

std::shared_ptr<Group> AlarmSubscription::group() const {
  std::scoped_lock lock(mu_);
  return group_;
}

}  // namespace t35

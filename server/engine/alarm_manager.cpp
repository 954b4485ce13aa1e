#include "server/engine/alarm_manager.h"

#include <string>
#include <utility>
#include <vector>

namespace t35 {

namespace {

// The address space as Walk reported it, re-linked so that a branch's items can be visited
// before its sub-branches (Walk gives a branch's sub-branches first).
struct WalkedNode {
  ItemPath path;
  std::vector<std::size_t> children;  // indices into the walked nodes, in browse order
};

struct WalkedTree {
  std::vector<WalkedNode> nodes;
  std::vector<std::size_t> top;  // the root's children
};

WalkedTree WalkTree(const AddressSpace& space) {
  WalkedTree tree;
  std::vector<std::size_t> open;  // the branches on the current path, outermost first
  space.Walk([&](const ItemPath& path) {
    // Pre-order: a path's parent is the open branch one level up.
    while (open.size() >= path.size()) open.pop_back();
    const std::size_t index = tree.nodes.size();
    tree.nodes.push_back(WalkedNode{path, {}});
    (open.empty() ? tree.top : tree.nodes[open.back()].children).push_back(index);
    if (path.back()->is_branch()) open.push_back(index);
  });
  return tree;
}

// Calls `visit` with each leaf's path: per branch its leaves, then its sub-branches.
template <typename Visit>
void VisitItemsFirst(const WalkedTree& tree, const std::vector<std::size_t>& children,
                     const Visit& visit) {
  for (const std::size_t child : children) {
    if (!tree.nodes[child].path.back()->is_branch()) visit(tree.nodes[child].path);
  }
  for (const std::size_t child : children) {
    const WalkedNode& node = tree.nodes[child];
    if (node.path.back()->is_branch()) VisitItemsFirst(tree, node.children, visit);
  }
}

void Keep(HResult* first_failure, HResult hr) {
  if (Failed(hr) && Succeeded(*first_failure)) *first_failure = hr;
}

}  // namespace

AlarmManager::~AlarmManager() { Stop(); }

HResult AlarmManager::Start(SnpDAComponent& component, EventServer& events, DaServer& server,
                            AddressSpace& space) {
  std::scoped_lock lock(mu_);
  if (started_) return S_FALSE;
  started_ = true;
  HResult result = S_OK;

  const auto start = [&](auto definition, SubscriptionMap* into) {
    if (definition == nullptr) return;  // not loaded: skipped
    auto subscription = std::make_shared<AlarmSubscription>(std::move(definition));
    const HResult hr = subscription->Start(server, events.alarm_message_format());
    Keep(&result, hr);
    if (Succeeded(hr)) (*into)[subscription->definition_id()] = std::move(subscription);
  };
  for (const std::int32_t id : component.DigitalAlarmIds()) {
    start(component.DigitalAlarm(id), &digital_);
  }
  for (const std::int32_t id : component.LimitAlarmIds()) start(component.LimitAlarm(id), &limit_);

  // Collected under the tree lock, attached outside it: the event server and the groups are
  // not to be called while the walk holds it.
  const WalkedTree tree = WalkTree(space);
  VisitItemsFirst(tree, tree.top, [&](const ItemPath& path) {
    const auto item = std::dynamic_pointer_cast<const DataItemNode>(path.back());
    if (item == nullptr || !item->alarming) return;
    const auto find = [](const SubscriptionMap& map, std::int32_t id) {
      const auto it = id != 0 ? map.find(id) : map.end();
      return it == map.end() ? nullptr : it->second;
    };
    const std::shared_ptr<AlarmSubscription> subscriptions[] = {
        find(digital_, item->digital_alarm_id), find(limit_, item->limit_alarm_id)};
    if (subscriptions[0] == nullptr && subscriptions[1] == nullptr) return;

    const std::u16string source = AddressSpace::JoinItemId(path);
    std::vector<std::u16string> area;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) area.push_back(path[i]->name());
    Keep(&result, events.AddSource(source, area));
    for (const auto& subscription : subscriptions) {
      if (subscription == nullptr) continue;
      auto condition = subscription->CreateCondition(item, source, source);
      std::shared_ptr<EventCondition> event_condition;
      HResult hr =
          events.FindOrCreateCondition(source, condition->condition_name(), &event_condition);
      Keep(&result, hr);
      if (Failed(hr)) continue;
      // A condition whose definition was refused in part still evaluates: what it can tell
      // (its state, quality and time) reaches the event server.
      Keep(&result,
           condition->Initialize(event_condition, events.FindCategory(condition->category_id())));
      Keep(&result, subscription->AddCondition(std::move(condition)));
    }
  });

  for (const SubscriptionMap* map : {&digital_, &limit_}) {
    for (const auto& [id, subscription] : *map) Keep(&result, subscription->AddPendingMembers());
  }
  return result;
}

void AlarmManager::Stop() {
  SubscriptionMap digital;
  SubscriptionMap limit;
  {
    std::scoped_lock lock(mu_);
    digital = std::exchange(digital_, {});
    limit = std::exchange(limit_, {});
    started_ = false;
  }
  // Outside the lock: stopping waits for the groups' callbacks that run.
  for (SubscriptionMap* map : {&digital, &limit}) {
    for (auto& [id, subscription] : *map) subscription->Stop();
  }
}

std::shared_ptr<AlarmSubscription> AlarmManager::DigitalSubscription(std::int32_t id) const {
  std::scoped_lock lock(mu_);
  const auto it = digital_.find(id);
  return it == digital_.end() ? nullptr : it->second;
}

std::shared_ptr<AlarmSubscription> AlarmManager::LimitSubscription(std::int32_t id) const {
  std::scoped_lock lock(mu_);
  const auto it = limit_.find(id);
  return it == limit_.end() ? nullptr : it->second;
}

}  // namespace t35

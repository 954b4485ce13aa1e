/*
 * Gives item nodes server handles in one shared group, made on demand, and reads and writes values
 * by those handles. Handles looks a node up by address, then by item ID, and adds to the group
 * what neither index knows. Read and Write take the handles it gave out and only borrow the group
 * pointer under the mutex, so a slow exchange does not hold up the mapping.
 */
#include "frontend/opcua/item_access.h"

#include <utility>

namespace t35::ua {

ItemAccess::ItemAccess(DaServer& da_server, std::size_t max_items)
    : da_server_(da_server), max_items_(max_items) {}

ItemAccess::~ItemAccess() {
  std::shared_ptr<Group> group;
  {
    std::scoped_lock lock(mu_);
    // The pointer is taken out under the lock, but RemoveGroup runs after its release, so mu_ is
    // not held across the server call.
    group = std::move(group_);
  }
  if (group != nullptr) da_server_.RemoveGroup(group);
}

std::shared_ptr<Group> ItemAccess::GroupLocked() {
  if (group_ == nullptr) {
    GroupSpec spec;
    spec.active = true;
    spec.requested_update_rate_ms = kIdleRateMs;
    std::shared_ptr<Group> group;
    // A failed AddGroup leaves group_ null, so the next Handles call tries again.
    if (Succeeded(da_server_.AddGroup(spec, nullptr, &group, nullptr))) group_ = std::move(group);
  }
  return group_;
}

namespace {

// Whether the weak reference was taken from this very node object (no reference is counted).
bool SameNode(const std::weak_ptr<const ItemNode>& mapped,
              const std::shared_ptr<const ItemNode>& node) {
  // Compares owners, not addresses. This also works once the mapped node has died, since the weak
  // reference keeps its control block apart from that of a new node at the same address.
  return !mapped.owner_before(node) && !node.owner_before(mapped);
}

}  // namespace

void ItemAccess::EraseLocked(std::unordered_map<std::string, Mapped>::iterator it,
                             std::vector<std::uint32_t>* stale) {
  // The handle and the key are read through `it`, so erasing from items_ has to come last.
  stale->push_back(it->second.handle);
  by_node_.erase(it->second.key);
  items_.erase(it);
}

void ItemAccess::Handles(std::span<const std::shared_ptr<const ItemNode>> nodes,
                         std::vector<std::uint32_t>* handles, std::vector<HResult>* results) {
  handles->assign(nodes.size(), 0);
  results->assign(nodes.size(), S_OK);
  std::scoped_lock lock(mu_);
  const std::shared_ptr<Group> group = GroupLocked();
  if (group == nullptr) {
    results->assign(nodes.size(), E_FAIL);
    return;
  }
  std::vector<ItemDef> to_add;
  std::vector<std::size_t> slots;
  std::vector<std::uint32_t> stale;
  // Room first, so that no item this call hands out is let go of by the same call.
  while (!items_.empty() && items_.size() + nodes.size() > max_items_) {
    // Every requested node counts as new here, even one already mapped: with a maximum of 100, 98
    // mapped items and 5 nodes, 3 items go. The empty() test ends the loop when the request alone
    // exceeds the maximum.
    EraseLocked(items_.begin(), &stale);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ItemNode& node = *nodes[i];
    const auto known = by_node_.find(&node);
    if (known != by_node_.end() && SameNode(known->second.node, nodes[i])) {
      (*handles)[i] = known->second.handle;
      continue;
    }
    const auto it = items_.find(node.id);
    if (it != items_.end()) {
      if (SameNode(it->second.node, nodes[i])) {
        (*handles)[i] = it->second.handle;
        continue;
      }
      // The model resolved a new node for this ID: its old client item goes.
      EraseLocked(it, &stale);
    }
    ItemDef def;
    def.item_id = node.item_id;
    def.client_handle = static_cast<std::uint32_t>(i);
    to_add.push_back(std::move(def));
    // slots[k] is the node index behind to_add[k]. If nodes 0 and 2 are mapped and 1 and 3 are
    // new, slots is {1, 3} and added[1] answers node 3.
    slots.push_back(i);
  }
  if (!stale.empty()) {
    std::vector<HResult> removed;
    group->RemoveItems(stale, &removed);
  }
  if (to_add.empty()) return;
  std::vector<ItemResult> added;
  group->AddItems(to_add, &added);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::size_t i = slots[k];
    // A result list shorter than the request counts as E_FAIL for the items it leaves out.
    const ItemResult r = k < added.size() ? added[k] : ItemResult{E_FAIL, 0, VT_EMPTY, 0};
    (*results)[i] = r.result;
    // The handle stays 0 and nothing is mapped, so a later request tries to add the item again.
    if (Failed(r.result) || r.server_handle == 0) continue;
    const ItemNode* key = nodes[i].get();
    // try_emplace leaves an existing entry alone, so `it` holds the handle to give out in either
    // case.
    const auto [it, inserted] =
        items_.try_emplace(nodes[i]->id, Mapped{r.server_handle, nodes[i], key});
    if (inserted) {
      // A dead node's entry at a reused address is replaced.
      by_node_.insert_or_assign(key, NodeEntry{r.server_handle, nodes[i]});
    } else {
      // The same ID twice in one request: the first client item serves both.
      std::vector<HResult> removed;
      group->RemoveItems(std::span(&r.server_handle, 1), &removed);
    }
    (*handles)[i] = it->second.handle;
  }
}

HResult ItemAccess::Read(DataSource source, std::span<const std::uint32_t> handles,
                         std::vector<ItemState>* states) {
  std::shared_ptr<Group> group;
  {
    std::scoped_lock lock(mu_);
    // The copied shared_ptr keeps the group object alive during the read, even if group_ is
    // cleared meanwhile.
    group = group_;
  }
  if (group == nullptr) return E_FAIL;
  return group->Read(source, handles, states);
}

HResult ItemAccess::Write(std::span<const std::uint32_t> handles,
                          std::span<const t35::Variant> values, std::vector<WriteResult>* results) {
  std::shared_ptr<Group> group;
  {
    std::scoped_lock lock(mu_);
    group = group_;
  }
  if (group == nullptr) return E_FAIL;
  return group->Write(handles, values, results);
}

void ItemAccess::Forget(const std::string& id) {
  std::scoped_lock lock(mu_);
  const auto it = items_.find(id);
  // An ID that is not mapped, or was already let go to make room, is no error.
  if (it == items_.end()) return;
  std::vector<std::uint32_t> stale;
  EraseLocked(it, &stale);
  if (group_ != nullptr) {
    std::vector<HResult> removed;
    group_->RemoveItems(stale, &removed);
  }
}

std::size_t ItemAccess::mapped_count() const {
  std::scoped_lock lock(mu_);
  return items_.size();
}

}  // namespace t35::ua

// Reads and writes of engine items for the Read and Write services, through one private group
// of the DA server: items are added on demand and kept in a bounded map item ID -> server
// handle, so repeated reads of an item reuse its client item (and its tag's cache). A second
// index by node object finds a node mapped before without hashing its ID again.
//
// The group is active with an update rate of kIdleRateMs and no callback: active, so that its
// cache reads give the tag's quality (an inactive group reads "out of service"); that slow, so
// that its periodic update costs next to nothing. A mapped item whose node the model replaced
// (a configuration reload) is removed and added again; the map lets go of an arbitrary item
// when it holds max_items.
//
// Threads: every call is thread-safe. Handles and CacheRead take only short locks (the group's);
// DeviceRead and Write block on the device exchange and belong on a worker thread.
// Lock order: mu_ -> the group's lock (AddItems, RemoveItems); reads and writes run without mu_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/node_model.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"

namespace t35::ua {

class ItemAccess {
 public:
  static constexpr std::uint32_t kIdleRateMs = 3600000;

  // `da_server` must outlive this object. The group is made at the first use.
  ItemAccess(DaServer& da_server, std::size_t max_items);
  ~ItemAccess();  // removes the group
  ItemAccess(const ItemAccess&) = delete;
  ItemAccess& operator=(const ItemAccess&) = delete;

  // The server handle per node (item leaves), adding the items not mapped yet; `results` gets
  // S_OK or the engine's AddItems error per node (handle 0), or E_FAIL when no group can be
  // made (the DA server is shut down).
  void Handles(std::span<const std::shared_ptr<const ItemNode>> nodes,
               std::vector<std::uint32_t>* handles, std::vector<HResult>* results);
  // Group::Read / Group::Write of the private group (E_FAIL without a group).
  HResult Read(DataSource source, std::span<const std::uint32_t> handles,
               std::vector<ItemState>* states);
  HResult Write(std::span<const std::uint32_t> handles, std::span<const t35::Variant> values,
                std::vector<WriteResult>* results);
  // Drops the mapping of `id` (its item leaves the group), after the engine refused it.
  void Forget(const std::string& id);

  std::size_t mapped_count() const;

 private:
  struct Mapped {
    std::uint32_t handle = 0;
    std::weak_ptr<const ItemNode> node;
    const ItemNode* key = nullptr;  // its entry in by_node_
  };
  struct NodeEntry {
    std::uint32_t handle = 0;
    // The node object the entry was made for: an address that a new node reuses is told
    // apart by its owner.
    std::weak_ptr<const ItemNode> node;
  };
  std::shared_ptr<Group> GroupLocked();
  // Drops the mapping at `it` from both indexes; its handle goes to `stale`.
  void EraseLocked(std::unordered_map<std::string, Mapped>::iterator it,
                   std::vector<std::uint32_t>* stale);

  DaServer& da_server_;
  const std::size_t max_items_;
  mutable std::mutex mu_;
  std::shared_ptr<Group> group_;                   // guarded by mu_
  std::unordered_map<std::string, Mapped> items_;  // guarded by mu_
  std::unordered_map<const ItemNode*, NodeEntry> by_node_;  // guarded by mu_, as items_
};

}  // namespace t35::ua

#include "toolkit/da_server.h"

namespace t35 {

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
      clock_(clock) {}

DaServer::~DaServer() { Shutdown(); }

HResult DaServer::AddGroup(const GroupSpec&, DataChangeCallback, std::shared_ptr<Group>*,
                           std::uint32_t*) {
  return E_NOTIMPL;
}
HResult DaServer::RemoveGroup(const std::shared_ptr<Group>&) { return E_NOTIMPL; }
HResult DaServer::Browse(std::u16string_view branch_id,
                         std::vector<AddressSpace::Entry>* children) const {
  return space_.Browse(branch_id, children);
}
HResult DaServer::GetItemProperties(std::u16string_view, std::span<const std::uint32_t>,
                                    std::vector<DataValue>*, std::vector<HResult>*) {
  return E_NOTIMPL;
}
void DaServer::Shutdown() {}
std::size_t DaServer::group_count() const {
  std::lock_guard lock(mu_);
  return groups_.size();
}
std::size_t DaServer::item_count() const {
  std::lock_guard lock(items_mu_);
  return client_items_;
}

}  // namespace t35

#include "toolkit/group.h"

#include "toolkit/da_server.h"

namespace t35 {

Group::Group(Key, DaServer& server, const GroupSpec& spec, std::u16string name,
             std::uint32_t update_rate, DataChangeCallback callback)
    : server_(server),
      name_(std::move(name)),
      client_handle_(spec.client_handle),
      callback_(std::move(callback)),
      active_(spec.active),
      update_rate_(update_rate),
      deadband_(spec.percent_deadband) {}

Group::~Group() = default;

HResult Group::AddItems(std::span<const ItemDef>, std::vector<ItemResult>*) { return E_NOTIMPL; }
HResult Group::ValidateItems(std::span<const ItemDef>, std::vector<ItemResult>*) {
  return E_NOTIMPL;
}
HResult Group::RemoveItems(std::span<const std::uint32_t>, std::vector<HResult>*) {
  return E_NOTIMPL;
}
HResult Group::SetItemsActive(std::span<const std::uint32_t>, bool, std::vector<HResult>*) {
  return E_NOTIMPL;
}
HResult Group::SetActive(bool) { return E_NOTIMPL; }
HResult Group::SetUpdateRate(std::uint32_t, std::uint32_t*) { return E_NOTIMPL; }
HResult Group::SetDeadband(float) { return E_NOTIMPL; }
HResult Group::Read(DataSource, std::span<const std::uint32_t>, std::vector<ItemState>*) {
  return E_NOTIMPL;
}
HResult Group::Write(std::span<const std::uint32_t>, std::span<const Variant>,
                     std::vector<WriteResult>*) {
  return E_NOTIMPL;
}
HResult Group::WriteVqt(std::span<const std::uint32_t>, std::span<const ItemVqt>,
                        std::vector<WriteResult>*) {
  return E_NOTIMPL;
}
HResult Group::AsyncRead(DataSource, std::span<const std::uint32_t>, std::uint32_t,
                         ReadCompletion) {
  return E_NOTIMPL;
}
HResult Group::AsyncWrite(std::span<const std::uint32_t>, std::span<const Variant>, std::uint32_t,
                          WriteCompletion) {
  return E_NOTIMPL;
}
HResult Group::AsyncWriteVqt(std::span<const std::uint32_t>, std::span<const ItemVqt>,
                             std::uint32_t, WriteCompletion) {
  return E_NOTIMPL;
}
HResult Group::Refresh(DataSource, std::uint32_t) { return E_NOTIMPL; }
void Group::Update() {}

bool Group::active() const {
  std::lock_guard lock(mu_);
  return active_;
}
std::uint32_t Group::update_rate() const {
  std::lock_guard lock(mu_);
  return update_rate_;
}
float Group::percent_deadband() const {
  std::lock_guard lock(mu_);
  return deadband_;
}
std::size_t Group::item_count() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace t35

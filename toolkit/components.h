// The engine's components that a product extends: the Data Access component (which loads the
// product's engine tables and makes the address-space component) and the address-space
// component (which loads the configured file into the address space and makes the product's
// tags). The Manager creates them once and calls them in this order: Initialize of the Data
// Access component (which creates the address-space component and initialises it), then per
// configuration load LoadEngineConfiguration and, only if that succeeded, LoadConfiguration.
// Threads: loads and initialisation run on one thread; CreateTag may be called from any client
// thread and must be thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/hresult.h"
#include "toolkit/address_space.h"
#include "toolkit/tag.h"

namespace t35 {

class AddressSpaceComponent {
 public:
  explicit AddressSpaceComponent(AddressSpace& space) : space_(space) {}
  virtual ~AddressSpaceComponent() = default;
  AddressSpaceComponent(const AddressSpaceComponent&) = delete;
  AddressSpaceComponent& operator=(const AddressSpaceComponent&) = delete;

  // Runs once after creation (the product registers its property classes here).
  virtual HResult Initialize() { return S_OK; }
  // Loads the configured file. mode must be 0 (E_NOTIMPL otherwise); an incremental load
  // changes nothing. The engine's own version loads nothing and succeeds.
  virtual HResult LoadConfiguration(const std::string& path, std::uint32_t mode, bool incremental);
  // A new, unbound tag for a data item (leaves that make their own tags never get here).
  // Null when it cannot be made.
  virtual std::shared_ptr<Tag> CreateTag() = 0;

  AddressSpace& space() const { return space_; }

 private:
  AddressSpace& space_;
};

class DaComponent {
 public:
  DaComponent() = default;
  virtual ~DaComponent() = default;
  DaComponent(const DaComponent&) = delete;
  DaComponent& operator=(const DaComponent&) = delete;

  // Creates the address-space component for `space` (CreateAddressSpaceComponent) and
  // initialises it. E_OUTOFMEMORY when none is made, else the component's Initialize result.
  HResult Initialize(AddressSpace& space);
  // Loads the product's engine tables from `path`. The engine's own version does nothing and
  // succeeds.
  virtual HResult LoadEngineConfiguration(const std::string& path, bool incremental);

  AddressSpaceComponent* address_space_component() const { return address_space_.get(); }

 protected:
  virtual std::unique_ptr<AddressSpaceComponent> CreateAddressSpaceComponent(
      AddressSpace& space) = 0;

 private:
  std::unique_ptr<AddressSpaceComponent> address_space_;
};

}  // namespace t35

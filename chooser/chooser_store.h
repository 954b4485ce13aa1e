// Where the chooser keeps its two values: the server's configuration key. A small interface so
// that the logic and the dialog run against an in-memory store in tests. Not thread-safe; the
// chooser uses one store from its one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "server/identity/product_identity.h"

namespace t35::chooser {

class ChooserStore {
 public:
  virtual ~ChooserStore() = default;

  // S_OK and the value; S_FALSE when the key or the value is absent; E_FAIL when the store
  // cannot be read.
  virtual HResult Read(std::u16string_view name, RegValue* value) const = 0;
  // Creates the key levels that are missing. On failure `error` says why, naming the file.
  virtual HResult Write(std::u16string_view name, const RegValue& value, std::string* error) = 0;
};

// The configuration key of the system's registry store.
class RegistryChooserStore final : public ChooserStore {
 public:
  explicit RegistryChooserStore(RegistryStore store) : store_(std::move(store)) {}

  HResult Read(std::u16string_view name, RegValue* value) const override;
  HResult Write(std::u16string_view name, const RegValue& value, std::string* error) override;

 private:
  RegistryStore store_;
};

}  // namespace t35::chooser

/*
 * Forwards the chooser's reads and writes to the registry store, both under the one configuration
 * key, and turns a failed write into text for the caller.
 */
#include "chooser/chooser_store.h"

namespace t35::chooser {

HResult RegistryChooserStore::Read(std::u16string_view name, RegValue* value) const {
  return store_.Get(kConfigurationKey, name, value);
}

HResult RegistryChooserStore::Write(std::u16string_view name, const RegValue& value,
                                    std::string* error) {
  RegError reg_error;
  const HResult hr = store_.Set(kConfigurationKey, name, value, &reg_error);
  // `error` may be null and is left alone on success; a failure without file or message still
  // names the store's path.
  if (Failed(hr) && error != nullptr) {
    *error = reg_error.file.empty() && reg_error.message.empty()
                 ? store_.path().string() + ": cannot be written"
                 : reg_error.ToString();
  }
  return hr;
}

}  // namespace t35::chooser

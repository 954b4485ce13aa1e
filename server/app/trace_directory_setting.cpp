/*
 * Reads one text from the default registry store and hands it to the trace as its directory. An
 * empty result stands for no setting, whatever the cause.
 */
#include "server/app/trace_directory_setting.h"

#include <cstdio>
#include <optional>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "server/identity/product_identity.h"

namespace t35 {

std::string TraceDirectoryFromSettings() {
  RegValue v;
  RegError err;
  const HResult hr = RegistryStore::Default().Get(kSettingsKey, kTraceDirectoryValue, &v, &err);
  if (Failed(hr)) {
    std::fprintf(stderr, "trace: registry ignored: %s\n", err.ToString().c_str());
    return {};
  }
  // A success code other than S_OK counts as no setting and, unlike a failure, prints nothing.
  if (hr != S_OK) return {};
  const std::optional<std::u16string> text = StoredText(v);
  if (!text) return {};
  return Utf16ToFileBytes(*text);
}

void UseTraceDirectorySetting() { SetTraceDirectoryResolver(TraceDirectoryFromSettings); }

}  // namespace t35

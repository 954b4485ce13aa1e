/*
 * Fits the product into the engine through the hooks that the base manager calls. Start reads
 * every setting before Initialize, so an unreadable store leaves the engine unstarted.
 * CreateDAComponent and CreateScanner supply the parts, and OnInitialize then connects the scanner
 * and the event server. Alarms are a separate step, because they need the component already filled
 * from a configuration.
 */
#include "server/app/server_manager.h"

#include <utility>

#include "platform/text.h"
#include "server/app/server_identity.h"
#include "server/engine/engine_settings.h"
#include "server/engine/event_space.h"
#include "server/engine/snp_da_component.h"
#include "server/engine/write_events.h"
#include "server/snp/snp_scanner.h"
#include "server/snp/snp_tag.h"

namespace t35 {

// The base is built first, so the clock is read before options is moved from.
ServerManager::ServerManager(Options options)
    : Manager(*options.clock), options_(std::move(options)) {
  if (!options_.reporter) options_.reporter = TraceLoadReporter();
}

// Shut down here: in the base destructor OnShutdown would no longer reach this class, and alarms_
// would already be destroyed.
ServerManager::~ServerManager() { Shutdown(); }

std::u16string ServerManager::CompanyName() const { return Utf8ToUtf16(kCompanyName); }
std::u16string ServerManager::ApplicationName() const { return Utf8ToUtf16(kApplicationName); }
std::u16string ServerManager::ShortName() const { return Utf8ToUtf16(kShortName); }

HResult ServerManager::Start(const RegistryStore& store, RegError* error) {
  EngineSettings settings;
  if (HResult hr = LoadEngineSettings(store, &settings, error); Failed(hr)) return hr;
  DaServerSettings da_settings;
  if (HResult hr = ReadDaServerSettings(store, &da_settings, error); Failed(hr)) return hr;
  float frame_timeout_s = 0;
  if (HResult hr = ReadMinimumRtuFrameTimeout(store, &frame_timeout_s, nullptr, error);
      Failed(hr)) {
    return hr;
  }
  // Kept before Initialize, because CreateScanner copies the value into the scanner's options.
  min_frame_timeout_s_ = frame_timeout_s;
  return Initialize(settings, da_settings);
}

HResult ServerManager::ConfigurationPath(const RegistryStore& store,
                                         const std::optional<std::string>& override_path,
                                         std::string* path, RegError* error) {
  if (override_path.has_value()) {
    *path = *override_path;
    return S_OK;
  }
  return GetConfigurationFileName(store, path, nullptr, error);
}

std::unique_ptr<DaComponent> ServerManager::CreateDAComponent() {
  Clock* clock = options_.clock;
  auto component = std::make_unique<SnpDAComponent>(
      [clock] { return std::make_shared<SnpTag>(*clock); }, options_.reporter);
  // A borrowed pointer for StartAlarms; ownership leaves with the return value.
  component_ = component.get();
  return component;
}

std::unique_ptr<Scanner> ServerManager::CreateScanner() {
  SnpScannerOptions options;
  options.make_line = options_.make_line;
  options.min_frame_timeout_s = min_frame_timeout_s_;
  options.pool = &general_pool();
  return std::make_unique<SnpScanner>(settings(), clock(), &timers(), std::move(options));
}

HResult ServerManager::OnInitialize() {
  if (HResult hr = RegisterEventSpace(event_server()); Failed(hr)) return hr;
  scanner().set_write_reporter(
      MakeWriteEventReporter(event_server(), settings().tracking_writes, clock()));
  alarms_ = std::make_unique<AlarmManager>();
  return S_OK;
}

void ServerManager::OnShutdown() { StopAlarms(); }

HResult ServerManager::StartAlarms() {
  // Either pointer is still null if the engine was never initialised.
  if (alarms_ == nullptr || component_ == nullptr) return E_FAIL;
  return alarms_->Start(*component_, event_server(), da_server(), space());
}

void ServerManager::StopAlarms() {
  if (alarms_ != nullptr) alarms_->Stop();
}

}  // namespace t35

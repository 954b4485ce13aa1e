// The server's manager: the engine's manager with this product's identity, its Data Access
// component (engine tables, then the address space from the configuration file), its SNP
// scanner, its event space, its write events ("TrackingWrites") and its alarms. One per
// process: the server makes it at the first client demand, tolvane35ctl makes one to load a
// configuration as the server would.
// Threads: Start, StartAlarms, StopAlarms and Shutdown on one thread; the engine's parts
// (manager.h) are thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "platform/serial_port.h"
#include "server/app/serial_device_names.h"
#include "server/config/load_report.h"
#include "server/engine/alarm_manager.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/manager.h"

namespace t35 {

class ServerManager final : public Manager {
 public:
  struct Options {
    Clock* clock = &SystemClock::Instance();
    // Where load failures and warnings go besides their result codes; null: the trace.
    LoadReporter reporter;
    // How serial lines are opened (`COMn:` names mapped as the server maps them); tests may
    // give a fake line.
    SerialLineFactory make_line = MakeServerSerialLine;
  };

  explicit ServerManager(Options options);
  ~ServerManager() override;

  std::u16string CompanyName() const override;
  std::u16string ApplicationName() const override;
  std::u16string ShortName() const override;

  // Reads the engine settings, "MinUpdateRate"/"DefaultUpdateRate" and
  // "MinimumRTUFrameTimeout" from `store`, then initialises the engine. E_FAIL with `error`
  // when the store cannot be read; otherwise Initialize's result.
  HResult Start(const RegistryStore& store, RegError* error = nullptr);
  // The configuration path: `override_path` when given, else "FileName" of the store (or its
  // default). E_FAIL with `error` when the store cannot be read.
  static HResult ConfigurationPath(const RegistryStore& store,
                                   const std::optional<std::string>& override_path,
                                   std::string* path, RegError* error = nullptr);

  // Starts the alarms of the loaded configuration: a subscription per alarm definition and a
  // condition of the event server per alarmed item (alarm_manager.h). Call after a
  // LoadConfiguration that succeeded. S_OK; S_FALSE when already started; E_FAIL before Start;
  // otherwise the first failure of the alarm start (what could start still runs).
  HResult StartAlarms();
  // Stops the alarms; Shutdown does it too. Idempotent.
  void StopAlarms();

 protected:
  std::unique_ptr<DaComponent> CreateDAComponent() override;
  std::unique_ptr<Scanner> CreateScanner() override;
  // Registers the event space and hands the scanner its write-event reporter.
  HResult OnInitialize() override;
  void OnShutdown() override;

 private:
  Options options_;
  double min_frame_timeout_s_ = 0;
  SnpDAComponent* component_ = nullptr;   // made by CreateDAComponent, owned by the engine
  std::unique_ptr<AlarmManager> alarms_;  // made by OnInitialize
};

}  // namespace t35

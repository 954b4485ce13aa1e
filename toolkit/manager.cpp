#include "toolkit/manager.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "toolkit/da_server.h"
#include "toolkit/event_server.h"

namespace t35 {

namespace {

// A thread count of 0 still gives the pool one worker.
std::size_t PoolThreads(std::uint32_t count) { return std::max<std::size_t>(count, 1); }

// The address-space load the manager asks for: the whole file.
constexpr std::uint32_t kFullLoadMode = 0;

}  // namespace

Manager::Manager(Clock& clock) : clock_(clock) {}

Manager::~Manager() { Shutdown(); }

HResult Manager::Initialize(const EngineSettings& settings, const DaServerSettings& da_settings) {
  settings_ = settings;
  SetNamesCaseSensitive(settings_.names_case_sensitive != 0);
  HResult hr = S_OK;
  try {
    general_pool_ = std::make_unique<TaskPool>(PoolThreads(settings_.component_num_threads));
    da_pool_ = std::make_unique<TaskPool>(PoolThreads(settings_.da_component_num_threads));
    ae_pool_ = std::make_unique<TaskPool>(PoolThreads(settings_.ae_component_num_threads));
    timers_ = std::make_unique<TimerQueue>();
    space_ = std::make_unique<AddressSpace>();
    da_component_ = CreateDAComponent();
    hr = da_component_ == nullptr ? E_OUTOFMEMORY : da_component_->Initialize(*space_);
    if (Succeeded(hr)) {
      scanner_ = CreateScanner();
      hr = scanner_ == nullptr ? E_OUTOFMEMORY : scanner_->Initialize();
    }
    if (Succeeded(hr)) {
      da_server_ = std::make_unique<DaServer>(*space_, address_space_component(), *scanner_,
                                              *da_pool_, *timers_, settings_, da_settings, clock_);
      event_server_ = std::make_unique<EventServer>(*ae_pool_, *timers_, clock_,
                                                    settings_.default_alarm_message_format);
      // From here on the product's hook finds every part it may stop.
      started_ = true;
      hr = OnInitialize();
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    // A worker or timer thread that could not be started.
    hr = E_FAIL;
  }
  if (Failed(hr)) Shutdown();
  return hr;
}

HResult Manager::LoadConfiguration(const std::string& path) {
  if (scanner_ == nullptr) return E_FAIL;
  // Tags bound to the previous load's nodes must not outlive it; the stop closes the ports so
  // that a changed port setting applies on their next use.
  scanner_->StopNow();
  scanner_->RemoveAllTags();
  const HResult hr = da_component_->LoadEngineConfiguration(path, /*incremental=*/false);
  if (Failed(hr)) return hr;
  return address_space_component().LoadConfiguration(path, kFullLoadMode, /*incremental=*/false);
}

void Manager::Shutdown() {
  if (std::exchange(started_, false)) OnShutdown();
  if (event_server_ != nullptr) event_server_->Shutdown();
  if (da_server_ != nullptr) da_server_->Shutdown();
  if (scanner_ != nullptr) scanner_->StopNow();
  if (timers_ != nullptr) timers_->Shutdown();
  for (TaskPool* pool : {general_pool_.get(), da_pool_.get(), ae_pool_.get()}) {
    if (pool != nullptr) pool->Shutdown();
  }
  event_server_.reset();
  da_server_.reset();
  scanner_.reset();
  da_component_.reset();
  space_.reset();
  timers_.reset();
  ae_pool_.reset();
  da_pool_.reset();
  general_pool_.reset();
}

}  // namespace t35

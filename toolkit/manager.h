// The engine's manager: created once per process, it holds the settings record, creates the
// three task pools (general, Data Access, Alarms and Events), the timers, the address space, the
// product's Data Access component and scanner, the Data Access server that clients use and the
// event server (Alarms and Events); it loads the configuration and shuts everything down in
// order. A product subclasses it for its identity, its factories and its start and stop hooks.
//
// Threads: Initialize, LoadConfiguration and Shutdown run on one thread (the process's start
// and end); the getters may be called from any thread between Initialize and Shutdown.
// Creation order: pools, timers, address space, Data Access component, scanner, Data Access
// server, event server, then OnInitialize.
// Shutdown order: OnShutdown (the product stops what uses the servers, such as its alarm
// subscriptions), the event server's subscriptions stop and its conditions stop sending, the
// Data Access server's groups stop, the scanner stops at once (its stop hook closes the serial
// ports), the timers stop, then the pools finish their queued tasks. The base destructor cannot
// reach a product's OnShutdown: a product that overrides it calls Shutdown in its own destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "toolkit/address_space.h"
#include "toolkit/components.h"
#include "toolkit/scanner.h"
#include "toolkit/settings_record.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35 {

class DaServer;
class EventServer;

class Manager {
 public:
  explicit Manager(Clock& clock = SystemClock::Instance());
  virtual ~Manager();  // Shutdown
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Identity: the settings key is SOFTWARE\<company>\<application>.
  virtual std::u16string CompanyName() const = 0;
  virtual std::u16string ApplicationName() const = 0;
  virtual std::u16string ShortName() const = 0;

  // The engine's start with settings already read: sets the name case flag, creates the pools
  // with the thread counts of the record (a count of 0 counts as 1), the timers, the address
  // space, the Data Access component (CreateDAComponent, then its Initialize), the scanner
  // (CreateScanner, then its Initialize), the Data Access server and the event server (on the AE
  // pool, with "DefaultAlarmMessageFormat"); then OnInitialize, the product's additions. The first
  // failure is returned and everything made is destroyed.
  HResult Initialize(const EngineSettings& settings, const DaServerSettings& da_settings);
  // A full load of `path`: LoadEngineConfiguration, then, only if it succeeded,
  // LoadConfiguration with mode 0, both not incremental. Tags of the previous load are removed
  // first. Returns the first failure.
  HResult LoadConfiguration(const std::string& path);
  // In the shutdown order above. Idempotent.
  void Shutdown();

  const EngineSettings& settings() const { return settings_; }
  Clock& clock() const { return clock_; }
  TaskPool& general_pool() const { return *general_pool_; }
  TaskPool& da_pool() const { return *da_pool_; }
  TaskPool& ae_pool() const { return *ae_pool_; }
  TimerQueue& timers() const { return *timers_; }
  AddressSpace& space() const { return *space_; }
  DaComponent& da_component() const { return *da_component_; }
  AddressSpaceComponent& address_space_component() const {
    return *da_component_->address_space_component();
  }
  Scanner& scanner() const { return *scanner_; }
  DaServer& da_server() const { return *da_server_; }
  EventServer& event_server() const { return *event_server_; }

 protected:
  virtual std::unique_ptr<DaComponent> CreateDAComponent() = 0;
  virtual std::unique_ptr<Scanner> CreateScanner() = 0;
  virtual HResult OnInitialize() { return S_OK; }
  // First in Shutdown, while every part still runs; once per Initialize that got as far as
  // OnInitialize (also when OnInitialize failed).
  virtual void OnShutdown() {}

 private:
  Clock& clock_;
  EngineSettings settings_;
  std::unique_ptr<TaskPool> general_pool_;
  std::unique_ptr<TaskPool> da_pool_;
  std::unique_ptr<TaskPool> ae_pool_;
  std::unique_ptr<TimerQueue> timers_;
  std::unique_ptr<AddressSpace> space_;
  std::unique_ptr<DaComponent> da_component_;
  std::unique_ptr<Scanner> scanner_;
  std::unique_ptr<DaServer> da_server_;
  std::unique_ptr<EventServer> event_server_;
  bool started_ = false;  // every part made and Shutdown has not yet called OnShutdown
};

}  // namespace t35

// The engine's scanner: the registry of tags in use (placed in scan channels, limited by
// "MaxTags", swept when idle), the pools of read and write operations, and the running state
// with its start and stop hooks. A driver subclasses it: the operation factories make its own
// operations, and OnStop closes its serial ports.
//
// Threads: every call is thread-safe. The tag registry has one lock (taken by AddTag, FindTag,
// UseTag, ReleaseTag and the sweep); the operation pools one; the running state one. None is
// held while a hook, an operation or a tag's lock is in use, except that the registry lock is
// taken before a tag's lock when a tag is marked removed. Lock order: tree lock, tag registry
// lock, tag lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "toolkit/operation.h"
#include "toolkit/settings_record.h"
#include "toolkit/tag.h"
#include "toolkit/timer_queue.h"

namespace t35 {

class Scanner {
 public:
  static constexpr std::size_t kReadOperations = 20;
  static constexpr std::size_t kWriteOperations = 5;

  // `timers` runs the idle sweep and the delayed stop; without one neither runs on its own
  // (tests call SweepIdle and StopNow).
  Scanner(const EngineSettings& settings, Clock& clock, TimerQueue* timers);
  virtual ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Fills the pools with kReadOperations and kWriteOperations operations from the factories
  // and starts the periodic idle sweep ("DormantCollectionRate"). The first factory failure is
  // the result (E_OUTOFMEMORY when one returns null). Call once, before anything else.
  HResult Initialize();

  // --- Tags ---

  // The tag in the registry for `item_id` (compared by NameKey), or null.
  std::shared_ptr<Tag> FindTag(std::u16string_view item_id) const;
  // Places a bound tag: E_FAIL when the tags in use (all minus the idle ones) have reached
  // "MaxTags"; OPC_E_DUPLICATENAME when a tag with its item ID is registered. The tag joins the
  // first channel holding fewer than "ChannelMaxTags" tags, or a new one. It starts idle.
  HResult AddTag(std::shared_ptr<Tag> tag);
  // A client item takes up the tag: its use count rises (an idle tag is in use again).
  void UseTag(Tag& tag);
  // A client item lets go: the count falls; at zero the tag notes the time and becomes idle,
  // and is removed at once when "DormantTime" is smaller than "DormantCollectionRate".
  void ReleaseTag(Tag& tag);
  // Removes every idle tag whose idle time plus "DormantTime" lies in the past (by the clock);
  // returns how many. A removed tag is marked removed and leaves its channel.
  std::size_t SweepIdle();
  // Removes every tag (a full reload of the configuration).
  void RemoveAllTags();

  // The client items that use the tag (0: idle, or never placed).
  std::uint32_t UseCount(const Tag& tag) const;
  std::size_t tag_count() const;
  std::size_t idle_tag_count() const;
  std::size_t channel_count() const;
  // The tags of channel `index`, in the order they joined.
  std::vector<std::shared_ptr<Tag>> ChannelTags(std::size_t index) const;

  // --- Operations ---

  // An operation taken from its pool for one batch; it returns to the pool when the lease
  // ends. Acquire waits while every operation of the pool is leased.
  template <typename Op>
  class Lease {
   public:
    Lease(Scanner* scanner, Op* op) : scanner_(scanner), op_(op) {}
    Lease(Lease&& other) noexcept : scanner_(other.scanner_), op_(other.op_) {
      other.op_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (op_ != nullptr) scanner_->Return(op_);
    }
    Op& operator*() const { return *op_; }
    Op* operator->() const { return op_; }

   private:
    Scanner* scanner_;
    Op* op_;
  };
  Lease<ReadOperation> AcquireRead();
  // The lease's operation carries "WriteAutoUpdateCache" and "TrackingWrites" and the reporter
  // set with set_write_reporter.
  Lease<WriteOperation> AcquireWrite();
  void set_write_reporter(WriteReporter reporter);

  // --- Running state ---

  // Starts scanning (OnStart) unless running; cancels a pending delayed stop. OnStart's failure
  // is returned and leaves the scanner stopped.
  HResult Start();
  // Asks scanning to stop: at once when "ScannerStopDelay" is 0, otherwise one timed task
  // stops it after that many ms (a Start in between cancels it; a stop already pending is
  // kept). Without timers a delayed stop is left to StopNow. The result is StopNow's for a stop
  // at once, else S_OK.
  HResult RequestStop();
  // Stops now (cancelling a pending delayed stop): OnStop, even when not marked running, so that
  // ports opened by a device read outside scanning are closed too; its failure keeps the
  // scanner marked as running and is returned.
  HResult StopNow();
  bool running() const;

  const EngineSettings& settings() const { return settings_; }
  Clock& clock() const { return clock_; }

 protected:
  // Factories of the pooled operations; the engine's own make operations that reach no device.
  virtual std::unique_ptr<ReadOperation> CreateReadOperation();
  virtual std::unique_ptr<WriteOperation> CreateWriteOperation();
  virtual HResult OnStart() { return S_OK; }
  virtual HResult OnStop() { return S_OK; }

 private:
  void Return(ReadOperation* op);
  void Return(WriteOperation* op);
  void RemoveLocked(const std::shared_ptr<Tag>& tag);
  TimerQueue::TimerId TakeStopTimer();

  const EngineSettings settings_;
  Clock& clock_;
  TimerQueue* timers_;
  TimerQueue::TimerId sweep_timer_ = 0;

  mutable std::mutex tags_mu_;
  std::map<std::u16string, std::shared_ptr<Tag>> tags_;      // guarded by tags_mu_, by NameKey
  std::vector<std::vector<std::shared_ptr<Tag>>> channels_;  // guarded by tags_mu_
  std::size_t idle_count_ = 0;                               // guarded by tags_mu_

  std::mutex pool_mu_;
  std::condition_variable pool_free_;
  std::vector<std::unique_ptr<ReadOperation>> reads_;    // fixed after Initialize
  std::vector<std::unique_ptr<WriteOperation>> writes_;  // fixed after Initialize
  std::vector<ReadOperation*> free_reads_;               // guarded by pool_mu_
  std::vector<WriteOperation*> free_writes_;             // guarded by pool_mu_
  WriteReporter write_reporter_;                         // guarded by pool_mu_

  // Start and StopNow hold it around their hooks, so transitions never overlap; taken before
  // run_mu_, never while waiting for a timer.
  std::mutex transition_mu_;
  mutable std::mutex run_mu_;
  bool running_ = false;                // guarded by run_mu_
  TimerQueue::TimerId stop_timer_ = 0;  // guarded by run_mu_
  std::uint64_t stop_generation_ = 0;   // guarded by run_mu_: a stop task of an older one is void
};

}  // namespace t35

/*
 * Keeps the tags that client items share, lends out pooled operations and starts or stops
 * scanning. A tag enters the registry idle, moves between idle and in use as its use count leaves
 * or reaches zero, and is dropped by a release or a sweep once dormant. The count of idle tags is
 * adjusted at each of these steps, since the tag limit is computed from it. Initialize has to run
 * before an operation is acquired, as the pools are empty until then. A delayed stop carries a
 * generation number, so a later Start or StopNow voids it even if its task has already begun.
 */
#include "toolkit/scanner.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace t35 {

namespace {
// At 10,000 ticks per millisecond, one FileTime tick is 100 ns.
constexpr FileTime kTicksPerMs = 10'000;
}  // namespace

Scanner::Scanner(const EngineSettings& settings, Clock& clock, TimerQueue* timers)
    : settings_(settings), clock_(clock), timers_(timers) {}

Scanner::~Scanner() {
  if (timers_ == nullptr) return;
  timers_->Cancel(sweep_timer_);
  // Taking the stop timer also raises the generation, so a stop task that has yet to make its
  // check gives up.
  timers_->Cancel(TakeStopTimer());
}

// The factories are virtual, so this work cannot move into the constructor, where a subclass's
// overrides would not be called. If a factory returns null, the free lists stay empty and no sweep
// is scheduled.
HResult Scanner::Initialize() {
  for (std::size_t i = 0; i < kReadOperations; ++i) {
    std::unique_ptr<ReadOperation> op = CreateReadOperation();
    if (op == nullptr) return E_OUTOFMEMORY;
    reads_.push_back(std::move(op));
  }
  for (std::size_t i = 0; i < kWriteOperations; ++i) {
    std::unique_ptr<WriteOperation> op = CreateWriteOperation();
    if (op == nullptr) return E_OUTOFMEMORY;
    writes_.push_back(std::move(op));
  }
  {
    std::scoped_lock lock(pool_mu_);
    // The free lists hold plain pointers; reads_ and writes_ keep ownership for the scanner's
    // lifetime.
    for (const auto& op : reads_) free_reads_.push_back(op.get());
    for (const auto& op : writes_) free_writes_.push_back(op.get());
  }
  if (timers_ != nullptr) {
    sweep_timer_ = timers_->Every(std::chrono::milliseconds(settings_.dormant_collection_rate),
                                  [this] { SweepIdle(); });
  }
  return S_OK;
}

std::unique_ptr<ReadOperation> Scanner::CreateReadOperation() {
  return std::make_unique<ReadOperation>(clock_);
}

std::unique_ptr<WriteOperation> Scanner::CreateWriteOperation() {
  return std::make_unique<WriteOperation>(clock_);
}

// --- Tags ---

std::shared_ptr<Tag> Scanner::FindTag(std::u16string_view item_id) const {
  std::scoped_lock lock(tags_mu_);
  const auto it = tags_.find(NameKey(item_id));
  return it == tags_.end() ? nullptr : it->second;
}

HResult Scanner::AddTag(std::shared_ptr<Tag> tag) {
  if (tag == nullptr) return E_INVALIDARG;
  std::u16string key = NameKey(tag->item_id());
  std::scoped_lock lock(tags_mu_);
  if (tags_.contains(key)) return OPC_E_DUPLICATENAME;
  // With a limit of 2 and three tags, one of them idle, 3 - 1 = 2 reaches the limit and the new
  // tag is refused.
  if (tags_.size() - idle_count_ >= settings_.max_tags) return E_FAIL;
  const auto channel = std::find_if(channels_.begin(), channels_.end(), [this](const auto& c) {
    return c.size() < settings_.channel_max_tags;
  });
  // Computed before emplace_back, which may invalidate the iterator. When no channel has room, the
  // index equals the old size, which is the position of the channel added next.
  std::size_t index = static_cast<std::size_t>(channel - channels_.begin());
  if (channel == channels_.end()) channels_.emplace_back();
  channels_[index].push_back(tag);
  tag->channel_ = index;
  tag->use_count_ = 0;
  // Idle time counts from placement, so a tag that no client takes up still becomes due for the
  // sweep.
  tag->idle_since_ = clock_.Now();
  tag->registered_ = true;
  ++idle_count_;
  tags_.emplace(std::move(key), std::move(tag));
  return S_OK;
}

void Scanner::UseTag(Tag& tag) {
  std::scoped_lock lock(tags_mu_);
  // Only the first user ends idleness. A tag already removed still counts its users but must not
  // touch idle_count_, which no longer includes it.
  if (tag.use_count_++ == 0 && tag.registered_) --idle_count_;
}

void Scanner::ReleaseTag(Tag& tag) {
  std::scoped_lock lock(tags_mu_);
  // A release at zero is ignored; otherwise the unsigned count would wrap round and the tag would
  // look in use for good.
  if (tag.use_count_ == 0 || --tag.use_count_ != 0) return;
  tag.idle_since_ = clock_.Now();
  if (!tag.registered_) return;
  ++idle_count_;
  if (settings_.dormant_time < settings_.dormant_collection_rate) {
    // The lookup supplies the shared pointer that RemoveLocked needs, and the pointer comparison
    // makes sure the entry is this very tag.
    const auto it = tags_.find(NameKey(tag.item_id()));
    if (it != tags_.end() && it->second.get() == &tag) RemoveLocked(it->second);
  }
}

std::size_t Scanner::SweepIdle() {
  std::scoped_lock lock(tags_mu_);
  const FileTime now = clock_.Now();
  const FileTime dormant = FileTime{settings_.dormant_time} * kTicksPerMs;
  // Due tags are collected first because RemoveLocked erases from tags_, which would invalidate
  // the iterator of the loop above.
  std::vector<std::shared_ptr<Tag>> due;
  for (const auto& [key, tag] : tags_) {
    // The comparison is strict: with a dormant time of 1000 ms, a tag idle for exactly 1000 ms
    // stays and one idle for 1001 ms goes.
    if (tag->use_count_ == 0 && tag->idle_since_ + dormant < now) due.push_back(tag);
  }
  for (const auto& tag : due) RemoveLocked(tag);
  return due.size();
}

void Scanner::RemoveAllTags() {
  std::scoped_lock lock(tags_mu_);
  for (const auto& [key, tag] : tags_) {
    // Use counts are left alone, since client items may still hold the tag. With registered_
    // false, their later releases no longer change idle_count_.
    tag->registered_ = false;
    std::scoped_lock tag_lock(*tag);
    tag->set_removed();
  }
  tags_.clear();
  channels_.clear();
  idle_count_ = 0;
}

// The caller holds tags_mu_. A channel left empty is not erased, because the channel_ indexes
// stored in other tags would then point to the wrong channel.
void Scanner::RemoveLocked(const std::shared_ptr<Tag>& tag) {
  // Keeps the tag alive while it leaves the map that may hold its last reference.
  const std::shared_ptr<Tag> keep = tag;
  tags_.erase(NameKey(keep->item_id()));
  std::erase(channels_[keep->channel_], keep);
  if (keep->use_count_ == 0) --idle_count_;
  keep->registered_ = false;
  std::scoped_lock tag_lock(*keep);
  keep->set_removed();
}

std::uint32_t Scanner::UseCount(const Tag& tag) const {
  std::scoped_lock lock(tags_mu_);
  return tag.use_count_;
}

std::size_t Scanner::tag_count() const {
  std::scoped_lock lock(tags_mu_);
  return tags_.size();
}

std::size_t Scanner::idle_tag_count() const {
  std::scoped_lock lock(tags_mu_);
  return idle_count_;
}

std::size_t Scanner::channel_count() const {
  std::scoped_lock lock(tags_mu_);
  return channels_.size();
}

std::vector<std::shared_ptr<Tag>> Scanner::ChannelTags(std::size_t index) const {
  std::scoped_lock lock(tags_mu_);
  return index < channels_.size() ? channels_[index] : std::vector<std::shared_ptr<Tag>>{};
}

// --- Operations ---

Scanner::Lease<ReadOperation> Scanner::AcquireRead() {
  std::unique_lock lock(pool_mu_);
  pool_free_.wait(lock, [this] { return !free_reads_.empty(); });
  ReadOperation* op = free_reads_.back();
  free_reads_.pop_back();
  return Lease<ReadOperation>(this, op);
}

Scanner::Lease<WriteOperation> Scanner::AcquireWrite() {
  std::unique_lock lock(pool_mu_);
  pool_free_.wait(lock, [this] { return !free_writes_.empty(); });
  WriteOperation* op = free_writes_.back();
  free_writes_.pop_back();
  // Set on each lease and under pool_mu_, so a reporter installed after Initialize still reaches
  // operations built earlier.
  op->set_options(WriteOptions{settings_.write_auto_update_cache != 0, settings_.tracking_writes});
  op->set_reporter(write_reporter_);
  return Lease<WriteOperation>(this, op);
}

void Scanner::set_write_reporter(WriteReporter reporter) {
  std::scoped_lock lock(pool_mu_);
  write_reporter_ = std::move(reporter);
}

void Scanner::Return(ReadOperation* op) {
  // Cleared before it joins the free list, so the next lease cannot receive an operation that is
  // still being emptied.
  op->Clear();
  {
    std::scoped_lock lock(pool_mu_);
    free_reads_.push_back(op);
  }
  // Both pools share one condition: wake every waiter so the one of this pool is among them.
  pool_free_.notify_all();
}

void Scanner::Return(WriteOperation* op) {
  op->Clear();
  {
    std::scoped_lock lock(pool_mu_);
    free_writes_.push_back(op);
  }
  pool_free_.notify_all();
}

// --- Running state ---

TimerQueue::TimerId Scanner::TakeStopTimer() {
  std::scoped_lock lock(run_mu_);
  // Cancelling alone cannot void a task that has already begun; the new generation makes its check
  // fail.
  ++stop_generation_;
  return std::exchange(stop_timer_, 0);
}

HResult Scanner::Start() {
  // Cancelled before the transition lock: a stop task that is running needs that lock.
  if (const TimerQueue::TimerId pending = TakeStopTimer(); pending != 0) timers_->Cancel(pending);
  std::scoped_lock transition(transition_mu_);
  // Checked under transition_mu_, so of two concurrent Starts the second sees the first one's
  // result and does not run OnStart again.
  if (running()) return S_OK;
  const HResult hr = OnStart();
  if (Succeeded(hr)) {
    std::scoped_lock lock(run_mu_);
    running_ = true;
  }
  return hr;
}

HResult Scanner::RequestStop() {
  if (settings_.scanner_stop_delay == 0) return StopNow();
  if (timers_ == nullptr) return S_OK;
  {
    // Held while the timer is created: a task that fires at once waits here until stop_timer_
    // holds its id.
    std::scoped_lock lock(run_mu_);
    if (stop_timer_ != 0) return S_OK;
    const std::uint64_t generation = stop_generation_;
    stop_timer_ =
        timers_->After(std::chrono::milliseconds(settings_.scanner_stop_delay), [this, generation] {
          {
            std::scoped_lock task_lock(run_mu_);
            if (generation != stop_generation_) return;  // a Start or StopNow came first
          }
          // Called after the task lock is released, because StopNow locks run_mu_ itself and the
          // mutex is not recursive.
          StopNow();
        });
    if (stop_timer_ != 0) return S_OK;
  }
  // The timers are shut down: nothing would stop the scanner later.
  return StopNow();
}

HResult Scanner::StopNow() {
  if (const TimerQueue::TimerId pending = TakeStopTimer(); pending != 0) timers_->Cancel(pending);
  std::scoped_lock transition(transition_mu_);
  const HResult hr = OnStop();
  // After a failed OnStop the scanner still counts as running, so a following Start returns S_OK
  // without calling OnStart.
  if (Succeeded(hr)) {
    std::scoped_lock lock(run_mu_);
    running_ = false;
  }
  return hr;
}

bool Scanner::running() const {
  std::scoped_lock lock(run_mu_);
  return running_;
}

}  // namespace t35

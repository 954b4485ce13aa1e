/*
 * Simulates both directions of a serial line in memory. Scheduled bytes become readable input once
 * the clock reaches their time, and Read drains that input. Write records its bytes, matches them
 * against the script and then calls the responder, so an answer from either can be readable before
 * Write returns. Injected errors are looked at after the check of the open state.
 */
#include "platform/fake_serial_line.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace t35 {

void FakeSerialLine::Feed(std::span<const std::uint8_t> bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void FakeSerialLine::FeedAt(std::int64_t at_ms, std::span<const std::uint8_t> bytes) {
  // Bytes with the same time keep their insertion order in the multimap, so a message is read in
  // the order it was given.
  for (std::uint8_t b : bytes) scheduled_.emplace(at_ms, b);
}

void FakeSerialLine::Arrive() {
  if (clock_ == nullptr) return;
  const std::int64_t now = clock_->SteadyMs();
  auto it = scheduled_.begin();
  for (; it != scheduled_.end() && it->first <= now; ++it) input_.push_back(it->second);
  scheduled_.erase(scheduled_.begin(), it);
}

void FakeSerialLine::Expect(std::vector<std::uint8_t> expect_write,
                            std::vector<std::uint8_t> reply) {
  script_.push_back({std::move(expect_write), std::move(reply)});
}

void FakeSerialLine::OnWrite(std::function<void(std::span<const std::uint8_t>)> responder) {
  responder_ = std::move(responder);
}

void FakeSerialLine::ClearWritten() {
  written_.clear();
  writes_.clear();
}

int FakeSerialLine::Open(const std::string& device) {
  // Cleared on each attempt, so the detail describes the latest Open only.
  error_detail_.clear();
  if (open_) return EBUSY;
  if (fail_open_ != 0) {
    error_detail_ = std::exchange(fail_open_detail_, {});
    return std::exchange(fail_open_, 0);
  }
  device_ = device;
  open_ = true;
  return 0;
}

int FakeSerialLine::Close() {
  if (!open_) return EBADF;
  open_ = false;
  return 0;
}

int FakeSerialLine::GetSettings(LineSettings* settings) {
  if (!open_) return EBADF;
  *settings = settings_;
  return 0;
}

int FakeSerialLine::SetSettings(const LineSettings& settings) {
  if (!open_) return EBADF;
  // A refused call leaves the stored settings and the write count as they were.
  if (fail_settings_ != 0) return fail_settings_;
  settings_ = settings;
  ++settings_writes_;
  return 0;
}

int FakeSerialLine::SetTimeouts(const Timeouts& timeouts) {
  if (!open_) return EBADF;
  if (fail_timeouts_ != 0) return fail_timeouts_;
  timeouts_ = timeouts;
  timeouts_set_.push_back(timeouts);
  return 0;
}

int FakeSerialLine::Read(std::uint8_t* buffer, std::size_t count, std::size_t* read) {
  *read = 0;
  if (!open_) return EBADF;
  // Returned before any input is touched, so the next read still finds all the bytes.
  if (fail_read_ != 0) return std::exchange(fail_read_, 0);
  Arrive();
  if (input_.empty()) {
    if (clock_ == nullptr) return 0;
    // With a multiplier of 2, a count of 10 and a constant of 50, the wait is 70 ms.
    const std::int64_t wait = static_cast<std::int64_t>(timeouts_.read_total_multiplier) *
                                  static_cast<std::int64_t>(count) +
                              timeouts_.read_total_constant;
    const std::int64_t now = clock_->SteadyMs();
    // If nothing is due within the wait, the whole wait passes and the read succeeds with 0 bytes.
    // A byte due after 30 of 70 ms moves the clock by 30 only, and the read returns what has
    // arrived by then, even if less than count.
    if (scheduled_.empty() || scheduled_.begin()->first > now + wait) {
      clock_->SleepMs(wait);
      return 0;
    }
    clock_->SleepMs(scheduled_.begin()->first - now);
    Arrive();
  }
  const std::size_t n = std::min(count, input_.size());
  std::copy_n(input_.begin(), n, buffer);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  *read = n;
  return 0;
}

int FakeSerialLine::Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written) {
  *written = 0;
  if (!open_) return EBADF;
  if (fail_write_ != 0) return std::exchange(fail_write_, 0);
  std::size_t n = count;
  // -1 means no short write is pending; 0 is a real request to accept nothing.
  if (short_write_ >= 0)
    n = std::min(count, static_cast<std::size_t>(std::exchange(short_write_, -1)));
  std::span<const std::uint8_t> bytes(buffer, n);
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  writes_.emplace_back(bytes.begin(), bytes.end());
  step_written_.insert(step_written_.end(), bytes.begin(), bytes.end());
  *written = n;
  RunScript();
  if (responder_) responder_(bytes);
  return 0;
}

int FakeSerialLine::Purge(bool rx, bool) {
  if (!open_) return EBADF;
  ++purges_;
  // Scheduled bytes that have not yet arrived survive a purge.
  if (rx) input_.clear();
  return 0;
}

// Steps match a byte stream, not single writes. With steps {1,2} and {3}, writing {1} waits, and
// writing {2,3} then completes both. A mismatch is final: no later step runs.
void FakeSerialLine::RunScript() {
  while (!script_.empty() && !mismatch_) {
    const Step& step = script_.front();
    const std::size_t n = std::min(step.expect.size(), step_written_.size());
    if (!std::equal(step_written_.begin(), step_written_.begin() + static_cast<std::ptrdiff_t>(n),
                    step.expect.begin())) {
      mismatch_ = true;
      return;
    }
    if (step_written_.size() < step.expect.size()) return;  // the step's write is incomplete
    step_written_.erase(step_written_.begin(),
                        step_written_.begin() + static_cast<std::ptrdiff_t>(step.expect.size()));
    Feed(step.reply);
    script_.pop_front();
  }
  // Bytes written past the end of the script are dropped, so a step added later starts matching
  // from the next write.
  if (script_.empty()) step_written_.clear();
}

}  // namespace t35

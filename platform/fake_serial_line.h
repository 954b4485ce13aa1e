// A scripted serial line for tests and fuzzing: bytes fed by the test are what the peer sent,
// writes are recorded, and a script of expected writes with their replies plays the peer.
// With a clock it also keeps time: reads wait (advance the clock) as a real line would.
// Single-threaded, like every SerialLine; a test inspects it after the exchange.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace t35 {

class FakeSerialLine final : public SerialLine {
 public:
  // With a clock, a read that finds nothing advances the clock by the read total timeout, so
  // tests can see the time a real line would have waited.
  explicit FakeSerialLine(Clock* clock = nullptr) : clock_(clock) {}

  // --- The peer ---
  // Bytes the peer has sent, readable from now on.
  void Feed(std::span<const std::uint8_t> bytes);
  // Bytes the peer sends at `at_ms` of the clock's steady time (needs a clock). A read that
  // finds nothing readable waits for them up to its read timeout, advancing the clock.
  void FeedAt(std::int64_t at_ms, std::span<const std::uint8_t> bytes);
  // A step of the script: when the accumulated written bytes equal `expect_write`, `reply` is
  // fed. Steps are consumed in order; a write that departs from the next step is recorded as a
  // mismatch and gets no reply.
  void Expect(std::vector<std::uint8_t> expect_write, std::vector<std::uint8_t> reply);
  // Called after every write with the bytes of that write (in addition to the script).
  void OnWrite(std::function<void(std::span<const std::uint8_t>)> responder);

  // --- Fault injection: each applies to the next call of its kind ---
  void FailOpen(int error, std::string detail = {}) {
    fail_open_ = error;
    fail_open_detail_ = std::move(detail);
  }
  void FailNextRead(int error) { fail_read_ = error; }
  void FailNextWrite(int error) { fail_write_ = error; }
  void FailSettings(int error) { fail_settings_ = error; }  // every SetSettings until reset to 0
  void FailTimeouts(int error) { fail_timeouts_ = error; }  // every SetTimeouts until reset to 0
  void ShortNextWrite(std::size_t bytes) { short_write_ = static_cast<int>(bytes); }

  // --- What happened ---
  const std::vector<std::uint8_t>& written() const { return written_; }
  const std::vector<std::vector<std::uint8_t>>& writes() const { return writes_; }
  bool script_done() const { return script_.empty(); }
  bool mismatch() const { return mismatch_; }
  std::size_t pending_input() const { return input_.size(); }
  int purges() const { return purges_; }
  int settings_writes() const { return settings_writes_; }
  const LineSettings& settings() const { return settings_; }
  const Timeouts& line_timeouts() const { return timeouts_; }
  const std::vector<Timeouts>& timeouts_set() const { return timeouts_set_; }  // in order
  const std::string& device() const { return device_; }
  void ClearWritten();

  // --- SerialLine ---
  int Open(const std::string& device) override;
  int Close() override;
  bool IsOpen() const override { return open_; }
  int GetSettings(LineSettings* settings) override;
  int SetSettings(const LineSettings& settings) override;
  int SetTimeouts(const Timeouts& timeouts) override;
  int Read(std::uint8_t* buffer, std::size_t count, std::size_t* read) override;
  int Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written) override;
  int Purge(bool rx, bool tx) override;
  std::string ErrorDetail() const override { return error_detail_; }

 private:
  struct Step {
    std::vector<std::uint8_t> expect;
    std::vector<std::uint8_t> reply;
  };
  void RunScript();
  // Moves the scheduled bytes whose time has come to the readable ones.
  void Arrive();

  Clock* clock_;
  bool open_ = false;
  std::string device_;
  std::deque<std::uint8_t> input_;
  std::multimap<std::int64_t, std::uint8_t> scheduled_;  // FeedAt bytes by arrival time
  std::vector<std::uint8_t> written_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::deque<Step> script_;
  std::vector<std::uint8_t> step_written_;  // written since the last completed step
  bool mismatch_ = false;
  std::function<void(std::span<const std::uint8_t>)> responder_;
  int fail_open_ = 0;
  std::string fail_open_detail_;
  std::string error_detail_;
  int fail_read_ = 0;
  int fail_write_ = 0;
  int fail_settings_ = 0;
  int fail_timeouts_ = 0;
  int short_write_ = -1;
  int purges_ = 0;
  int settings_writes_ = 0;
  LineSettings settings_;
  Timeouts timeouts_;
  std::vector<Timeouts> timeouts_set_;
};

}  // namespace t35

// The time bounds of the reads of one SNP exchange. Each single-byte read keeps the device's
// read timeout, counted from when the bytes sent before it have left the line: write() returns
// once the bytes are queued, and at a low speed a long request is still on the wire for a
// second, so the reply cannot start before then. The whole exchange is bounded as well: every
// frame awaited from the PLC adds one read timeout and its bytes at the line speed to its
// deadline, so a line that trickles noise fails as a timeout instead of living on byte by byte.
// Threads: one exchange uses it, under the port's exchange lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace t35 {

class ExchangeTimer {
 public:
  // `settings` give the line speed and character size; `read_timeout_ms` bounds every byte.
  // The exchange starts now, with nothing awaited yet.
  ExchangeTimer(Clock& clock, const LineSettings& settings, std::uint32_t read_timeout_ms);

  // `bytes` were just handed to the line: they leave it after what is still queued there.
  void Sent(std::size_t bytes);
  // A frame of (at most) `bytes` is now due from the PLC.
  void Await(std::size_t bytes);
  // How long the next single-byte read may wait, in milliseconds: the read timeout plus what
  // is left of the transmission, cut at the exchange's deadline; 0 once the deadline passed.
  std::uint32_t NextReadWaitMs() const;

 private:
  Clock& clock_;
  LineSettings settings_;
  std::int64_t read_timeout_ms_;
  std::int64_t line_free_ms_;  // when the bytes sent so far have left the line
  std::int64_t deadline_ms_;   // no read of this exchange waits beyond it
};

}  // namespace t35

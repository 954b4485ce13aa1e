// The receive side of a simulated PLC line: bytes from the master go in, complete frames and ACKs
// come out. A frame's length follows from its type byte (a Text Buffer's from the write that
// announced it); bytes between frames are line noise and skipped, as a PLC does. What a frame
// says is checked elsewhere. No I/O, no clock, no threads: the owner serialises all calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/snp/snp_frames.h"

namespace t35::plcsim {

// What one byte brought, in the order the line is to act on it.
struct RxStep {
  std::string problem;         // not empty: the master broke the framing; comes first
  bool frame_started = false;  // an ESC began a new frame
  bool ack = false;            // the master's 06 00 is complete
  bool frame = false;          // frame() holds a complete frame
};

class FrameReceiver {
 public:
  // Takes one byte. `text_length` is the full length of the Text Buffer the line waits for, 0
  // when no write announced one (a Text Buffer is then a problem).
  RxStep Take(std::uint8_t b, std::size_t text_length);
  // The frame completed by the last step with `frame` set, ESC first; valid until the next Take.
  const Bytes& frame() const { return frame_; }
  // True while a frame (or the 00 after an ACK) is partly received.
  bool in_progress() const { return rx_ != Rx::kHunt; }
  // The master fell silent: drops what is partly received. Returns why that is a problem, or ""
  // when nothing was in progress.
  std::string Abandon();
  // Back to hunting for a frame; a partial frame is dropped without a problem.
  void Reset();

 private:
  enum class Rx : std::uint8_t { kHunt, kAckZero, kType, kFrame };

  void Start(RxStep* step);

  Rx rx_ = Rx::kHunt;
  Bytes frame_;
  std::size_t expected_ = 0;
};

}  // namespace t35::plcsim

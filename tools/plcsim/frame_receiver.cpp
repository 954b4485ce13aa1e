/*
 * Cuts the master's byte stream into frames with a state machine that Take moves on by one byte a
 * call. While hunting, an ESC opens a frame and an ACK waits for its 00; the type byte then sets
 * expected_, and collecting ends when frame_ reaches that size. Abandon and Reset both drop what
 * is partly received, but only Abandon says why that is a problem.
 */
#include "tools/plcsim/frame_receiver.h"

#include "tools/plcsim/sim_frames.h"

namespace t35::plcsim {

RxStep FrameReceiver::Take(std::uint8_t b, std::size_t text_length) {
  RxStep step;
  switch (rx_) {
    case Rx::kHunt:
      if (b == kEsc) {
        Start(&step);
      } else if (b == kAck) {
        rx_ = Rx::kAckZero;
      }
      // Anything else between frames is line noise and skipped, as a PLC does.
      return step;
    case Rx::kAckZero:
      rx_ = Rx::kHunt;
      if (b == 0x00) {
        step.ack = true;
        return step;
      }
      step.problem = "ACK not followed by 00";
      // The byte that breaks the ACK may itself open a frame: 06 1B gives a problem and
      // frame_started in the same step.
      if (b == kEsc) Start(&step);
      return step;
    case Rx::kType:
      frame_.push_back(b);
      switch (b) {
        case kFrameAttach:
          expected_ = kAttachSize;
          break;
        case kFrameMailbox:
          expected_ = kMailboxSize;
          break;
        case kFrameX:
          expected_ = kXRequestSize;
          break;
        case kFrameText:
          expected_ = text_length;
          break;
        default:
          expected_ = 0;
      }
      if (expected_ == 0) {
        step.problem = b == kFrameText ? "Text Buffer without a write announcing it"
                                       : "unknown frame type " + Hex(b);
        rx_ = Rx::kHunt;
        if (b == kEsc) Start(&step);
        return step;
      }
      rx_ = Rx::kFrame;
      return step;
    case Rx::kFrame:
      frame_.push_back(b);
      // frame_ already holds ESC and type, so expected_ counts the whole frame and must be above 2
      // for this equality to be met.
      if (frame_.size() == expected_) {
        rx_ = Rx::kHunt;
        step.frame = true;
      }
      return step;
  }
  return step;
}

std::string FrameReceiver::Abandon() {
  std::string problem;
  if (rx_ == Rx::kAckZero) {
    problem = "ACK not followed by 00";
  } else if (rx_ != Rx::kHunt) {
    problem = "incomplete frame: " + std::to_string(frame_.size()) + " of " +
              std::to_string(expected_) + " bytes";
  }
  rx_ = Rx::kHunt;
  frame_.clear();
  return problem;
}

void FrameReceiver::Reset() {
  rx_ = Rx::kHunt;
  frame_.clear();
}

void FrameReceiver::Start(RxStep* step) {
  step->frame_started = true;
  frame_.assign(1, kEsc);
  rx_ = Rx::kType;
}

}  // namespace t35::plcsim

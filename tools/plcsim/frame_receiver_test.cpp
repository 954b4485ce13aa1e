/*
 * Feeds byte streams to the receiver and compares what it reports with an expected list of words.
 * Steps does the translation, Frame and Cat build the streams, and each table row is one stream. A
 * separate test covers Abandon with nothing in progress and Reset in the middle of a frame.
 */
#include "tools/plcsim/frame_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace t35::plcsim {
namespace {

// Everything the receiver reports for a byte stream, one word a step in the order the line acts
// on it: "problem:<text>", "start", "ack", "frame:<length>"; "abandon:<text>" at the end when
// the stream stops inside something.
std::vector<std::string> Steps(const Bytes& bytes, std::size_t text_length) {
  FrameReceiver rx;
  std::vector<std::string> out;
  for (std::uint8_t b : bytes) {
    const RxStep s = rx.Take(b, text_length);
    // One step can add several words, so these checks run in the order PlcLine::Feed acts on a
    // step: 06 1B gives the problem first and then "start".
    if (!s.problem.empty()) out.push_back("problem:" + s.problem);
    if (s.frame_started) out.push_back("start");
    if (s.ack) out.push_back("ack");
    if (s.frame) {
      // frame() is read here, before the next Take can overwrite it.
      EXPECT_EQ(rx.frame().front(), kEsc);
      out.push_back("frame:" + std::to_string(rx.frame().size()));
    }
  }
  if (rx.in_progress()) out.push_back("abandon:" + rx.Abandon());
  // Holds on both paths: either the stream ended between frames, or Abandon has put the receiver
  // back to hunting.
  EXPECT_FALSE(rx.in_progress());
  return out;
}

// `size` must be at least 2, as ESC and type are written unchecked. The zero body is enough
// because the receiver looks at no byte after the type.
Bytes Frame(std::uint8_t type, std::size_t size) {
  Bytes f(size, 0);
  f[0] = kEsc;
  f[1] = type;
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct RxCase {
  const char* name;
  Bytes bytes;
  // Passed with every byte of the row, whereas the line looks it up again for each byte.
  std::size_t text_length;
  std::vector<std::string> want;
};

void PrintTo(const RxCase& c, std::ostream* os) { *os << c.name; }

class FrameReceiverTest : public ::testing::TestWithParam<RxCase> {};

TEST_P(FrameReceiverTest, ReportsStepsInOrder) {
  const RxCase& c = GetParam();
  EXPECT_EQ(Steps(c.bytes, c.text_length), c.want);
}

const std::string kAttachDone = "frame:" + std::to_string(kAttachSize);

// In esc_as_type_restarts the second 1B is reported as an unknown type and also opens a new frame,
// so the type byte after it still leads to a full Attach. In silence_inside_a_frame ESC, type and
// one body byte make the 3 that the problem text counts.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReceiverTest,
    testing::Values(
        RxCase{"noise_before_a_frame_is_skipped",
               Cat({{0xFF, 0x00, 0x55}, Frame(kFrameAttach, kAttachSize)}),
               0,
               {"start", kAttachDone}},
        RxCase{"each_type_has_its_length",
               Cat({Frame(kFrameMailbox, kMailboxSize), Frame(kFrameX, kXRequestSize)}),
               0,
               {"start", "frame:" + std::to_string(kMailboxSize), "start",
                "frame:" + std::to_string(kXRequestSize)}},
        RxCase{"ack", {kAck, 0x00}, 0, {"ack"}},
        RxCase{"ack_cut_by_a_frame",
               Cat({{kAck}, Frame(kFrameAttach, kAttachSize)}),
               0,
               {"problem:ACK not followed by 00", "start", kAttachDone}},
        RxCase{"ack_cut_by_noise", {kAck, 0x55}, 0, {"problem:ACK not followed by 00"}},
        RxCase{"text_buffer_takes_the_announced_length",
               Frame(kFrameText, 12),
               12,
               {"start", "frame:12"}},
        RxCase{"text_buffer_nobody_announced",
               {kEsc, kFrameText},
               0,
               {"start", "problem:Text Buffer without a write announcing it"}},
        RxCase{"unknown_type", {kEsc, 0x42}, 0, {"start", "problem:unknown frame type 0x42"}},
        RxCase{"esc_as_type_restarts",
               Cat({{kEsc}, Frame(kFrameAttach, kAttachSize)}),
               0,
               {"start", "problem:unknown frame type 0x1B", "start", kAttachDone}},
        RxCase{
            "silence_inside_a_frame",
            {kEsc, kFrameAttach, 0x00},
            0,
            {"start", "abandon:incomplete frame: 3 of " + std::to_string(kAttachSize) + " bytes"}},
        RxCase{"silence_after_ack", {kAck}, 0, {"abandon:ACK not followed by 00"}}));

TEST(FrameReceiverTest, AbandonWhileHuntingIsNoProblemAndResetDropsAPartialFrame) {
  FrameReceiver rx;
  EXPECT_EQ(rx.Abandon(), "");
  rx.Take(kEsc, 0);
  rx.Take(kFrameAttach, 0);
  ASSERT_TRUE(rx.in_progress());
  // Reset gives no reason for the two bytes it drops, and the Abandon after it finds nothing left
  // to report.
  rx.Reset();
  EXPECT_FALSE(rx.in_progress());
  EXPECT_EQ(rx.Abandon(), "");
}

}  // namespace
}  // namespace t35::plcsim

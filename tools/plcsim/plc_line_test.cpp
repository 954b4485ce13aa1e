/*
 * Plays the master against a PlcLine with hand-built frames and checks the bytes sent back, the
 * problem events, the counters and the PLC memory. LineTest holds the line, the events since the
 * latest Feed began and the master's sequence counter; its SNP builders advance that counter when
 * a Mailbox is built, not when it is fed, so frames have to be built in the order they are sent.
 * An SNP exchange runs attach, link parameters, privilege and then requests, with the master
 * acknowledging each reply, while SNP-X needs just an X-Attach and no acknowledgements. The
 * derived fixtures choose other PLCs or table-driven cases, and FaultTest drives a line of its own
 * through one damaged reply and the recovery after it.
 */
#include "tools/plcsim/plc_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace t35::plcsim {
namespace {

// Frame bytes with their raw BCC appended.
Bytes Sealed(std::initializer_list<std::uint8_t> bytes) {
  Bytes f(bytes);
  // The checksum is computed before the vector grows, so it covers the listed bytes alone. Callers
  // therefore spell out the four trailer bytes after 0x17 and leave just the last byte to this
  // helper.
  f.push_back(Bcc(f));
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The PLC acknowledges with one byte, the master with two. The PLC's byte stands directly before
// the reply Mailbox, which is why SNP replies are 1 + kMailboxSize long and their fields are read
// at 1 + kMbx... offsets.
const Bytes kPlcAck{kAck};
const Bytes kMasterAck{0x06, 0x00};

// Plays the master against a PlcLine with hand-made frames.
class LineTest : public ::testing::Test {
 public:
  explicit LineTest(std::vector<PlcConfig> plcs = {{"PLC1", SnpDialect::kSnp}}) : line_(plcs) {}

  // Feeds bytes; returns everything the line sends back.
  Bytes Feed(const Bytes& bytes) {
    // Each call starts from an empty list, so Problems() speaks of the latest Feed and of whatever
    // was appended after it, not of the whole test.
    events_.clear();
    line_.Feed(bytes, &events_);
    Bytes sent;
    for (const LineEvent& e : events_) {
      // Sent events are joined in order, so the tests see the byte stream the master would see and
      // do not depend on how the line splits it into events.
      if (e.kind == LineEvent::Kind::kSent) sent.insert(sent.end(), e.bytes.begin(), e.bytes.end());
    }
    return sent;
  }
  std::vector<std::string> Problems() const {
    std::vector<std::string> p;
    for (const LineEvent& e : events_) {
      if (e.kind == LineEvent::Kind::kProblem) p.push_back(e.text);
    }
    return p;
  }

  // A master Mailbox with the next sequence number.
  Bytes Mailbox(std::uint8_t type, const std::array<std::uint8_t, 4>& dest,
                std::initializer_list<std::uint8_t> body, std::uint8_t next_type = 0,
                std::uint16_t next_length = 0) {
    Bytes b(body);
    // Callers give just the leading bytes of the body; the rest is zero-filled to the fixed size.
    // A longer body would be cut off here without notice.
    b.resize(kMbxBodySize, 0);
    return Sequenced(BuildMailbox(type, dest, b, next_type, next_length));
  }
  // Stamps the next sequence number into a master Mailbox and seals it.
  Bytes Sequenced(Bytes mailbox) {
    // The counter is eight bits wide and wraps from 255 to 0. The number has to be in place before
    // SealFrame, because the BCC covers it.
    mailbox[kMbxSequence] = seq_++;
    SealFrame(mailbox);
    return mailbox;
  }
  // The offset counts from 0 while PlcMemory addresses count from 1: selector 0x08 with offset 0
  // and length 3 reads %R1 to %R3.
  Bytes ReadMailbox(std::uint8_t selector, std::uint16_t offset, std::uint16_t length) {
    return Sequenced(BuildMailbox(kMbxRequest, kMbxServiceDestination,
                                  ServiceBody(kServiceReadMemory, selector, offset, length)));
  }
  Bytes LinkParameters() { return Sequenced(BuildLinkParameterRequest()); }
  Bytes Privilege() { return Sequenced(BuildPrivilegeRequest()); }
  // The whole SNP attachment of `id`, each reply acknowledged; true when all were answered.
  bool AttachSnp(const std::string& id = "PLC1") {
    // The && chain stops at the first missing or wrongly sized answer, so later frames are not
    // sent into a failed attachment. The Attach carries no sequence number; the two setup
    // Mailboxes use up two, so with a fresh counter the first request afterwards has number 2. The
    // Attach response has no leading ACK and is not acknowledged by the master.
    return Feed(BuildAttach(MakeSnpId(id))).size() == kAttachSize &&
           Feed(LinkParameters()).size() == 1 + kMailboxSize && Feed(kMasterAck).empty() &&
           Feed(Privilege()).size() == 1 + kMailboxSize && Feed(kMasterAck).empty();
  }
  // An X-Request to `id`, sealed.
  static Bytes XRequest(const std::string& id, std::uint8_t code, std::uint8_t selector,
                        std::uint16_t offset, std::uint16_t length, std::uint16_t inline_data = 0,
                        std::uint8_t next = 0, std::uint16_t next_length = 0) {
    // SNP-X requests carry no sequence number, so this can be static and serves tests that have no
    // LineTest object.
    Bytes f = BuildXRequest(MakeSnpId(id), code, selector, offset, length, inline_data, next,
                            next_length);
    SealFrame(f);
    return f;
  }

  PlcLine line_;
  std::vector<LineEvent> events_;
  // The number the next Mailbox will get. Tests change it directly to skip a number, send one
  // again or imitate a wrap.
  std::uint8_t seq_ = 0;
};

TEST_F(LineTest, SnpAttachSequenceAndShortReadAreAnsweredByteForByte) {
  line_.memory(0).SetWord(kMemR, 1, 0x1234);
  line_.memory(0).SetWord(kMemR, 2, 0x0005);
  line_.memory(0).SetWord(kMemR, 3, 0xBEEF);

  const Bytes attach = {0x1B, 'A',  'P',  'L',  'C',  '1',  0,    0,    0, 0, 0x30,
                        0x41, 0x30, 0x30, 0x30, 0x20, 0x20, 0x20, 0x17, 0, 0, 0};
  Bytes attach_frame = attach;
  // Attach frames end in a checksum of two characters, unlike the single raw byte of a Mailbox: 22
  // bytes plus 2 make the 24 of the whole frame.
  const auto attach_bcc = AsciiBcc(attach);
  attach_frame.insert(attach_frame.end(), attach_bcc.begin(), attach_bcc.end());
  Bytes response = {0x1B, 'R', 'P', 'L', 'C', '1', 0, 0,    0, 0, 0,
                    0,    0,   0,   0,   0,   0,   0, 0x17, 0, 0, 0};
  const auto response_bcc = AsciiBcc(response);
  response.insert(response.end(), response_bcc.begin(), response_bcc.end());
  EXPECT_EQ(Feed(Cat({Bytes{0x00, 0x55}, attach_frame})), response);  // noise first is skipped

  // Byte 8 of each reply Mailbox repeats the sequence number of its request, so it reads 0, 1 and
  // 2 in the three replies of this test.
  EXPECT_EQ(Feed(LinkParameters()),
            Cat({kPlcAck, Sealed({0x1B, 'M',  0,    0, 0, 0, 0, 0, 0x00, 0xD4, 0x10, 0x3E, 0,
                                  0,    0x10, 0x3A, 0, 0, 1, 1, 0, 0,    0,    0,    0,    0,
                                  0,    0,    0,    0, 0, 0, 0, 0, 0x17, 0,    0,    0,    0})}));
  // Without this acknowledgement the line would still be waiting, and the next Mailbox would be
  // reported as a problem.
  EXPECT_TRUE(Feed(kMasterAck).empty());
  EXPECT_EQ(Feed(Privilege()),
            Cat({kPlcAck, Sealed({0x1B, 'M',  0,    0, 0, 0, 0, 0, 0x01, 0xD4, 0x10, 0x0A, 0,
                                  0,    0x10, 0x3A, 0, 0, 1, 1, 0, 0,    0,    0,    0,    0,
                                  0,    0,    0,    0, 0, 0, 0, 0, 0x17, 0,    0,    0,    0})}));
  EXPECT_TRUE(Feed(kMasterAck).empty());
  // Three registers are six bytes, the most that fits in the reply Mailbox itself. Words travel
  // low byte first, so 0x1234 appears as 34 12.
  EXPECT_EQ(Feed(ReadMailbox(0x08, 0, 3)),
            Cat({kPlcAck, Sealed({0x1B, 'M',  0,    0, 0, 0, 0, 0, 0x02, 0xD4, 0x10, 0x0A, 0,
                                  0,    0x10, 0x3A, 0, 0, 1, 1, 0, 0,    0x34, 0x12, 0x05, 0x00,
                                  0xEF, 0xBE, 0,    0, 0, 0, 0, 0, 0x17, 0,    0,    0,    0})}));
  EXPECT_TRUE(Feed(kMasterAck).empty());
  EXPECT_EQ(line_.counters().problems, 0u);
  EXPECT_EQ(line_.counters().reads, 1u);
}

TEST_F(LineTest, SnpLongReadSendsTextBufferOnlyAfterTheAck) {
  for (std::uint32_t a = 1; a <= 4; ++a)
    line_.memory(0).SetWord(kMemAI, a, static_cast<std::uint16_t>(0x0100 + a));
  ASSERT_TRUE(AttachSnp());
  // Four registers are eight bytes and no longer fit. The Mailbox then has type 0x94, carries no
  // data and announces a 'T' frame of 16 bytes: 8 of data and 8 of framing.
  const Bytes mailbox = Feed(ReadMailbox(0x0A, 0, 4));
  EXPECT_EQ(mailbox,
            Cat({kPlcAck, Sealed({0x1B, 'M',  0,    0, 0, 0, 0, 0, 0x02, 0x94, 0x10, 0x0A, 0,
                                  0,    0x10, 0x3A, 0, 0, 1, 1, 0, 0,    0,    0,    0,    0,
                                  0,    0,    0,    0, 0, 0, 0, 0, 0x17, 'T',  16,   0,    0})}));
  // The Text Buffer comes without a leading ACK, since it answers the master's acknowledgement and
  // not a new request. It needs an acknowledgement of its own before the exchange is over.
  EXPECT_EQ(Feed(kMasterAck), Sealed({0x1B, 'T', 1, 1, 2, 1, 3, 1, 4, 1, 0x17, 0, 0, 0, 0}));
  EXPECT_TRUE(Feed(kMasterAck).empty());
  EXPECT_EQ(line_.counters().problems, 0u);
}

TEST_F(LineTest, SnpWritesShortAndLongChangeExactlyTheAddressedMemory) {
  ASSERT_TRUE(AttachSnp());
  // %M9, 2 bits (bit offset 8): data byte-aligned, bits 0 and 1 of the first byte.
  Feed(Mailbox(kMbxRequest, kMbxServiceDestination,
               {1, 1, kServiceWriteMemory, 0x4C, 8, 0, 2, 0, 0x03}));
  EXPECT_EQ(Feed(kMasterAck), Bytes());
  // The bits on both sides of the written range are checked too, so a write that is shifted or too
  // wide shows up.
  EXPECT_FALSE(line_.memory(0).GetBit(kMemM, 8));
  EXPECT_TRUE(line_.memory(0).GetBit(kMemM, 9));
  EXPECT_TRUE(line_.memory(0).GetBit(kMemM, 10));
  EXPECT_FALSE(line_.memory(0).GetBit(kMemM, 11));
  // %Q3, 3 bits: bit offset 2, so data bits 2..4 of the first byte.
  Feed(Mailbox(kMbxRequest, kMbxServiceDestination,
               {1, 1, kServiceWriteMemory, 0x48, 2, 0, 3, 0, 0b10100}));
  Feed(kMasterAck);
  // 0b10100 sets data bits 2 and 4 and leaves bit 3 clear. Data bits keep their position within
  // the memory byte, so these are %Q3, %Q5 and %Q4.
  EXPECT_TRUE(line_.memory(0).GetBit(kMemQ, 3));
  EXPECT_FALSE(line_.memory(0).GetBit(kMemQ, 4));
  EXPECT_TRUE(line_.memory(0).GetBit(kMemQ, 5));
  // %R10..%R13 by the long form: Mailbox, then the Text Buffer, then the reply.
  const Bytes mailbox =
      Mailbox(kMbxRequestTextFollows, kMbxServiceDestination,
              {0x00, 0x01, 8, 0, 0, 0, 0, 0, 1, 1, kServiceWriteMemory, 0x08, 9, 0, 4, 0}, 'T', 16);
  // The announcing Mailbox draws no answer at all, not even an ACK; the write is held until its
  // data arrive.
  EXPECT_TRUE(Feed(mailbox).empty());
  const Bytes reply = Feed(BuildTextBuffer(Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
  ASSERT_EQ(reply.size(), 1 + kMailboxSize);
  EXPECT_EQ(reply[1 + kMbxType], kMbxReplyShort);
  // A Text Buffer has no sequence number, so the reply repeats the one of the Mailbox that
  // announced it.
  EXPECT_EQ(reply[1 + kMbxSequence], mailbox[kMbxSequence]);
  Feed(kMasterAck);
  for (std::uint32_t a = 10; a <= 13; ++a) EXPECT_EQ(line_.memory(0).GetWord(kMemR, a), a - 9);
  EXPECT_EQ(line_.memory(0).GetWord(kMemR, 14), 0);
  // The long write counts once although it took two frames from the master.
  EXPECT_EQ(line_.counters().writes, 3u);
  EXPECT_EQ(line_.counters().problems, 0u);
}

class XLineTest : public LineTest {
 protected:
  XLineTest() : LineTest({{"X1", SnpDialect::kSnpX}}) {}
};

TEST_F(XLineTest, ReadAndWritesByteForByte) {
  // Selector 0x10 counts in bytes, so offset 0 and length 2 cover %I1 to %I16. %I2 is bit 1 of the
  // first byte (0x02) and %I16 is bit 7 of the second (0x80).
  line_.memory(0).SetBit(kMemI, 2, true);
  line_.memory(0).SetBit(kMemI, 16, true);
  EXPECT_TRUE(Feed(BuildXAttach()).empty());  // a broadcast is never answered
  EXPECT_EQ(Feed(XRequest("X1", kXCodeRead, 0x10, 0, 2)),
            Sealed({0x1B, 'X', 0x81, 0, 0, 0, 0, 2, 0, 0x02, 0x80, 0x17, 0, 0, 0, 0}));
  // One register inline.
  EXPECT_EQ(Feed(XRequest("X1", kXCodeWrite, 0x0C, 4, 1, 0xCAFE)),
            Sealed({0x1B, 'X', 0x82, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0}));
  EXPECT_EQ(line_.memory(0).GetWord(kMemAQ, 5), 0xCAFE);
  // Two registers: go-ahead, then the Text Buffer, then the reply.
  EXPECT_EQ(Feed(XRequest("X1", kXCodeWrite, 0x08, 0, 2, 0, 'T', 12)).size(), 15u);
  EXPECT_EQ(Feed(BuildTextBuffer(Bytes{0x11, 0x22, 0x33, 0x44})),
            Sealed({0x1B, 'X', 0x82, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0}));
  EXPECT_EQ(line_.memory(0).GetWord(kMemR, 1), 0x2211);
  EXPECT_EQ(line_.memory(0).GetWord(kMemR, 2), 0x4433);
  EXPECT_EQ(line_.counters().problems, 0u);
}

TEST_F(XLineTest, OutOfRangeIsRefusedWithStatusAndFullLength) {
  Feed(BuildXAttach());
  // The second register would have offset 0x10000, one more than the 16-bit field can express, so
  // the range runs past the end even though the start is a legal field value.
  const Bytes reply = Feed(XRequest("X1", kXCodeRead, 0x08, 0xFFFF, 2));
  // A refusal keeps the length of a served read: 15 bytes of frame plus 4 for the two registers.
  // It is a well-formed answer with a valid BCC and is counted as a refusal.
  ASSERT_EQ(reply.size(), 15u + 4);
  EXPECT_EQ(reply[kXRespMajor], kStatusRefused);
  EXPECT_EQ(reply[kXRespMinor], kMinorOutOfRange);
  EXPECT_TRUE(CheckBcc(reply));
  EXPECT_EQ(line_.counters().refusals, 1u);
}

// A master frame that breaks the protocol gets no reply and is reported.
struct StrictCase {
  const char* name;
  // A function and not ready-made bytes, because a Mailbox needs the sequence number that is
  // current once the attachment is done.
  std::function<Bytes(LineTest&)> frame;  // fed after the PLC is attached
  const char* problem;                    // part of the problem text
};

class StrictTest : public LineTest, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(StrictTest, FrameIsRefusedSilently) {
  ASSERT_TRUE(AttachSnp());
  const Bytes frame = GetParam().frame(*this);
  EXPECT_TRUE(Feed(frame).empty());
  // Exactly one problem is required, so a single broken rule must not set off follow-up reports.
  // The text is matched in part, which leaves room for further detail in the message.
  ASSERT_EQ(Problems().size(), 1u);
  EXPECT_NE(Problems()[0].find(GetParam().problem), std::string::npos) << Problems()[0];
}

Bytes Flip(Bytes f, std::size_t at) {
  // Changing one bit of the last byte spoils the checksum and nothing else: index 39 in a 40-byte
  // Mailbox, index 23 in a 24-byte Attach.
  f[at] ^= 0x01;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StrictTest,
    ::testing::Values(
        StrictCase{"MailboxBcc", [](LineTest& m) { return Flip(m.ReadMailbox(8, 0, 1), 39); },
                   "Mailbox BCC"},
        StrictCase{"MailboxSource",
                   [](LineTest& m) {
                     Bytes f = m.ReadMailbox(8, 0, 1);
                     f[kMbxSource] = 0x11;
                     // Sealing again makes the BCC match the altered source, so the layout check
                     // is what has to catch this frame and not the checksum.
                     SealFrame(f);
                     return f;
                   },
                   "layout"},
        StrictCase{"SkippedSequence",
                   [](LineTest& m) {
                     // The attachment used 0 and 1, so 2 is skipped here and the Mailbox goes out
                     // with 3.
                     ++m.seq_;
                     return m.ReadMailbox(8, 0, 1);
                   },
                   "sequence number 3, expected 2"},
        StrictCase{"AttachBcc", [](LineTest&) { return Flip(BuildAttach(MakeSnpId("PLC1")), 23); },
                   "Attach BCC"},
        StrictCase{"UnknownFrameType",
                   [](LineTest&) {
                     // Two bytes are enough: the type is judged as soon as it arrives, without
                     // waiting for a frame length that an unknown type cannot give.
                     return Bytes{0x1B, 'Q'};
                   },
                   "unknown frame type"},
        StrictCase{"TextWithoutWrite",
                   [](LineTest&) {
                     return BuildTextBuffer(Bytes{1, 2});
                   },
                   "without a write"},
        StrictCase{"XOnSnpPlc",
                   [](LineTest&) { return LineTest::XRequest("PLC1", kXCodeRead, 8, 0, 1); },
                   "speaks SNP"},
        StrictCase{"ShortWriteTooLong",
                   [](LineTest& m) {
                     // Four registers need eight bytes, two more than a short write can hold.
                     return m.Mailbox(kMbxRequest, kMbxServiceDestination,
                                      {1, 1, kServiceWriteMemory, 0x08, 0, 0, 4, 0});
                   },
                   "more than 6"},
        StrictCase{"LongWriteLengthMismatch",
                   [](LineTest& m) {
                     // The body states 6 data bytes and the announced 14 agrees with that (6 + 8),
                     // but four registers need 8. The two lengths fit each other, so the conflict
                     // with the request itself is what gets tested.
                     return m.Mailbox(
                         kMbxRequestTextFollows, kMbxServiceDestination,
                         {0, 1, 6, 0, 0, 0, 0, 0, 1, 1, kServiceWriteMemory, 0x08, 0, 0, 4, 0}, 'T',
                         14);
                   },
                   "data length"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LineTest, MailboxBeforeAttachAndSetupOutOfOrderAreRefused) {
  EXPECT_TRUE(Feed(ReadMailbox(8, 0, 1)).empty());
  EXPECT_EQ(Problems(), std::vector<std::string>{"Mailbox while no PLC is attached"});
  ASSERT_EQ(Feed(BuildAttach(MakeSnpId("PLC1"))).size(), kAttachSize);
  // This Mailbox carries number 1, because the refused read used up 0. The one problem reported
  // concerns the setup order, not the sequence number.
  EXPECT_TRUE(Feed(Privilege()).empty());
  EXPECT_EQ(Problems(), std::vector<std::string>{"expected the link-parameter Mailbox"});
}

TEST_F(XLineTest, RequestBeforeXAttachIsRefused) {
  EXPECT_TRUE(Feed(XRequest("X1", kXCodeRead, 8, 0, 1)).empty());
  EXPECT_EQ(Problems(), std::vector<std::string>{"X-Request before an X-Attach"});
}

TEST_F(LineTest, SequenceWrapOfTheMasterIsAccepted) {
  seq_ = 254;
  ASSERT_TRUE(AttachSnp());                          // 254, 255
  EXPECT_FALSE(Feed(ReadMailbox(8, 0, 1)).empty());  // 0
  Feed(kMasterAck);
  // The line has just seen 0 and would next expect 1. The master sends 0 a second time after its
  // wrap, and that repeat has to be served without a problem.
  seq_ = 0;  // the master stored its counter (257) as 0
  EXPECT_FALSE(Feed(ReadMailbox(8, 0, 1)).empty());
  Feed(kMasterAck);
  EXPECT_EQ(line_.counters().problems, 0u);
}

TEST_F(LineTest, UnacknowledgedReplyIsAProblemAtTheNextFrame) {
  ASSERT_TRUE(AttachSnp());
  Feed(ReadMailbox(8, 0, 1));
  Feed(ReadMailbox(8, 0, 1));
  // Just the first problem is compared, so the test does not settle whether others follow it.
  EXPECT_EQ(Problems().front(), "new frame before the last reply was acknowledged");
}

TEST_F(LineTest, AbandonedFrameIsDroppedAndTheNextIsServed) {
  ASSERT_TRUE(AttachSnp());
  Bytes half = ReadMailbox(8, 0, 1);
  half.resize(20);
  // Building the frame already advanced the counter. Taking that back lets the full Mailbox go out
  // later with the same number, which the line accepts because a partial frame does not move its
  // own count.
  --seq_;  // the master will send that Mailbox again
  Feed(half);
  EXPECT_TRUE(line_.frame_in_progress());
  // Appends to the events of the Feed above without clearing them, so the comparison also shows
  // that the half frame alone raised no problem.
  line_.AbandonFrame(&events_);
  EXPECT_EQ(Problems(), std::vector<std::string>{"incomplete frame: 20 of 40 bytes"});
  EXPECT_EQ(Feed(ReadMailbox(8, 0, 1)).size(), 1 + kMailboxSize);
}

class MultiDropTest : public LineTest {
 protected:
  MultiDropTest() : LineTest({{"A", SnpDialect::kSnp}, {"B", SnpDialect::kSnp}}) {}
};

TEST_F(MultiDropTest, OnlyTheAttachedPlcAnswersAndUnknownIdsAreIgnored) {
  line_.memory(0).SetWord(kMemR, 1, 0xAAAA);
  line_.memory(1).SetWord(kMemR, 1, 0xBBBB);
  // An Attach for an ID that is not on the line is met with silence and is no problem, since the
  // PLC meant may sit elsewhere on a shared line.
  EXPECT_TRUE(Feed(BuildAttach(MakeSnpId("C"))).empty());
  ASSERT_TRUE(AttachSnp("B"));
  Bytes reply = Feed(ReadMailbox(8, 0, 1));
  EXPECT_EQ(reply[1 + kMbxReplyData], 0xBB);
  Feed(kMasterAck);
  // Numbering starts over with the new attachment, and the line accepts it: a session does not
  // inherit the last number of the one before. Attaching A also takes over from B, as the line
  // holds one SNP attachment at a time.
  seq_ = 0;
  ASSERT_TRUE(AttachSnp("A"));
  reply = Feed(ReadMailbox(8, 0, 1));
  EXPECT_EQ(reply[1 + kMbxReplyData], 0xAA);
  EXPECT_EQ(line_.counters().problems, 0u);
}

// Each fault as the master sees the reply to a one-register read.
struct FaultCase {
  const char* name;
  Fault fault;
  SnpDialect dialect;
  // Receives everything sent in answer to the read, including the leading ACK in the SNP cases.
  std::function<void(const Bytes&)> check;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, NextReadReplyIsDamagedThenTheLineRecovers) {
  const FaultCase& c = GetParam();
  PlcLine line({{"P", c.dialect}});
  line.memory(0).SetWord(kMemR, 1, 7);
  std::vector<LineEvent> ev;
  auto feed = [&](const Bytes& b) {
    ev.clear();
    line.Feed(b, &ev);
    Bytes sent;
    for (const auto& e : ev) {
      if (e.kind == LineEvent::Kind::kSent) sent.insert(sent.end(), e.bytes.begin(), e.bytes.end());
    }
    return sent;
  };
  std::uint8_t seq = 0;
  auto request = [&]() {
    if (c.dialect == SnpDialect::kSnpX) return LineTest::XRequest("P", kXCodeRead, 8, 0, 1);
    Bytes f =
        BuildMailbox(kMbxRequest, kMbxServiceDestination, ServiceBody(kServiceReadMemory, 8, 0, 1));
    f[kMbxSequence] = seq++;
    SealFrame(f);
    return f;
  };
  auto attach = [&]() {
    if (c.dialect == SnpDialect::kSnpX) {
      feed(BuildXAttach());
      return;
    }
    seq = 0;
    feed(BuildAttach(MakeSnpId("P")));
    // The loop takes copies because the elements of an initializer list are const, and each frame
    // still has to be numbered and sealed.
    for (Bytes f : {BuildLinkParameterRequest(), BuildPrivilegeRequest()}) {
      f[kMbxSequence] = seq++;
      SealFrame(f);
      feed(f);
      feed(kMasterAck);
    }
  };
  attach();
  // Added after the setup, so the read below is the first reply the fault can strike.
  line.faults(0).Add(c.fault);
  const Bytes damaged = feed(request());
  c.check(damaged);
  // The master acknowledges every whole SNP frame, a negative one too.
  if (c.dialect == SnpDialect::kSnp && damaged.size() >= kMailboxSize &&
      CheckBcc(std::span(damaged).last(kMailboxSize))) {
    // The size test comes first because last() needs that many bytes. After silence or a bad BCC
    // no acknowledgement is sent, and the line must still accept the new attachment without
    // reporting a problem.
    feed(kMasterAck);
  }
  EXPECT_EQ(line.counters().faults_applied, 1u);
  // The master gives up on the exchange and attaches afresh; the next read is whole.
  attach();
  const Bytes good = feed(request());
  EXPECT_EQ(good.size(), c.dialect == SnpDialect::kSnp ? 1 + kMailboxSize : 15u + 2);
  // Damage the simulator causes itself, and the master's reaction to it, must not be counted
  // against the master.
  EXPECT_EQ(line.counters().problems, 0u);
}

Fault Make(FaultKind kind) {
  Fault f;
  // The other fields keep their defaults, with which the fault strikes the next service reply
  // once; FaultTest relies on both.
  f.kind = kind;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultTest,
    ::testing::Values(FaultCase{"SnpSilence", Make(FaultKind::kSilence), SnpDialect::kSnp,
                                [](const Bytes& b) { EXPECT_TRUE(b.empty()); }},
                      FaultCase{"SnpBcc", Make(FaultKind::kBadBcc), SnpDialect::kSnp,
                                [](const Bytes& b) {
                                  ASSERT_EQ(b.size(), 41u);
                                  // The first byte is the ACK, which is not part of the Mailbox
                                  // and has to be left out of the checksum.
                                  EXPECT_FALSE(CheckBcc(std::span(b).subspan(1)));
                                }},
                      FaultCase{"SnpNak", Make(FaultKind::kNak), SnpDialect::kSnp,
                                [](const Bytes& b) {
                                  ASSERT_EQ(b.size(), 41u);
                                  EXPECT_EQ(b[1 + kMbxType], kMbxNegative);
                                }},
                      FaultCase{"SnpDrop", Make(FaultKind::kDropByte), SnpDialect::kSnp,
                                [](const Bytes& b) { EXPECT_EQ(b.size(), 40u); }},
                      FaultCase{
                          "SnpNoise", Make(FaultKind::kNoise), SnpDialect::kSnp,
                          [](const Bytes& b) {
                            // The noise sits between the ACK and the Mailbox: 1 + 8 + 40 bytes.
                            ASSERT_EQ(b.size(), 1 + 8 + kMailboxSize);
                            EXPECT_EQ(b[0], kAck);
                            // The noise must not contain a start-of-frame or ACK byte, or a
                            // receiver could take it for the beginning of a frame or for a second
                            // acknowledgement.
                            EXPECT_EQ(std::count(b.begin() + 1, b.end() - kMailboxSize, kEsc), 0);
                            EXPECT_EQ(std::count(b.begin() + 1, b.end() - kMailboxSize, kAck), 0);
                          }},
                      FaultCase{"XPlcError",
                                [] {
                                  Fault f = Make(FaultKind::kPlcError);
                                  f.major = 0x0C;
                                  f.minor = 0x02;
                                  return f;
                                }(),
                                SnpDialect::kSnpX,
                                [](const Bytes& b) {
                                  // An error reply is as long as a good one, 15 bytes plus 2 for
                                  // the register, and its BCC is valid; the status bytes alone
                                  // tell them apart.
                                  ASSERT_EQ(b.size(), 17u);
                                  EXPECT_EQ(b[kXRespMajor], 0x0C);
                                  EXPECT_EQ(b[kXRespMinor], 0x02);
                                  EXPECT_TRUE(CheckBcc(b));
                                }},
                      FaultCase{"XNak", Make(FaultKind::kNak), SnpDialect::kSnpX,
                                [](const Bytes& b) {
                                  ASSERT_EQ(b.size(), 17u);
                                  EXPECT_EQ(b[kXRespCode], kXNakCode);
                                }},
                      FaultCase{"XBcc", Make(FaultKind::kBadBcc), SnpDialect::kSnpX,
                                [](const Bytes& b) {
                                  ASSERT_EQ(b.size(), 17u);
                                  EXPECT_FALSE(CheckBcc(b));
                                }},
                      FaultCase{"XDrop", Make(FaultKind::kDropByte), SnpDialect::kSnpX,
                                [](const Bytes& b) { EXPECT_EQ(b.size(), 16u); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FaultPlanTest, NthAndEveryAndAttachScope) {
  FaultPlan plan;
  Fault third = Make(FaultKind::kBadBcc);
  third.nth = 3;
  plan.Add(third);
  Fault every_attach = Make(FaultKind::kNoise);
  // Zero means every reply instead of a single one, and the flag below extends the fault to attach
  // replies.
  every_attach.nth = 0;
  every_attach.attach_replies = true;
  plan.Add(every_attach);
  std::vector<std::string> fired;
  // False stands for an attach reply and true for a service reply, so the third service reply is
  // the fourth call. Both faults are due there, and Next returns just one of them, the bcc fault.
  for (bool service : {false, true, true, true, true}) {
    auto f = plan.Next(service);
    fired.push_back(f ? std::string(FaultKindName(f->kind)) : "-");
  }
  // Attach replies count only for the attach-scope fault; the bcc fault takes the 3rd service
  // reply, and the every-reply fault all the others.
  EXPECT_EQ(fired, (std::vector<std::string>{"noise", "noise", "noise", "bcc", "noise"}));
}

}  // namespace
}  // namespace t35::plcsim

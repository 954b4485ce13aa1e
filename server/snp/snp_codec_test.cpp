/*
 * Drives the SNP and SNP-X reception calls over a fake serial line and compares the result with
 * known frames. A test feeds the bytes a PLC would send, usually made by the builders of
 * snp_frames, makes one call, then looks at the fault, the returned data, the bytes written back
 * and sometimes the trace. Damaged input starts as a valid frame: a byte flipped after sealing
 * gives a BCC error, while a changed length field is resealed so that the length check is what
 * fails. The parser and the port name cut are tested without a line.
 */
#include "server/snp/snp_codec.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fake_serial_line.h"
#include "platform/testing/test_support.h"

namespace t35 {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  // The cast keeps the low 8 bits, so list values must stay within 0..255; 256 would become 0.
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A port over a fake line, opened under `name`.
struct FakePort {
  explicit FakePort(std::string_view name = "/dev/ttyS0") {
    auto owned = std::make_unique<FakeSerialLine>();
    // The raw pointer has to be taken before the move, which leaves `owned` null. The port owns
    // the line from then on, and `line` is only a view for feeding and inspecting it.
    line = owned.get();
    port = std::make_unique<SerialPort>(std::move(owned));
    EXPECT_TRUE(port->Open(name));
  }
  FakeSerialLine* line;
  std::unique_ptr<SerialPort> port;
};

// An SNP reply Mailbox as a PLC sends it (sealed).
Bytes ReplyMailbox(std::uint8_t type, std::span<const std::uint8_t> data = {},
                   std::uint8_t next_type = 0, std::uint16_t next_length = 0) {
  // Sequence and both status bytes are zero, so a negative reply made here is a NAK without a PLC
  // status; tests that need one call BuildReplyMailbox themselves.
  return BuildReplyMailbox(0, type, kMbxServiceDestination, 0, 0, data, next_type, next_length);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ParseSnpReply, Kinds) {
  const Bytes six = B({1, 2, 3, 4, 5, 6});
  // The frame needs a name because the parsed reply's `data` points into it. Parsing a temporary,
  // as further down, is fine only where just the kind and text_length are read afterwards.
  const Bytes short_reply = ReplyMailbox(kMbxReplyShort, six);
  const SnpReply data = ParseSnpReply(short_reply);
  EXPECT_EQ(data.kind, SnpReplyKind::kData);
  EXPECT_EQ(Bytes(data.data.begin(), data.data.end()), six);

  // The type byte alone does not decide: the same 0xD4 reply with 'T' as its next-frame marker
  // announces a Text Buffer and is no longer kData.
  const SnpReply follows = ParseSnpReply(ReplyMailbox(kMbxReplyShort, six, kFrameText, 20));
  EXPECT_EQ(follows.kind, SnpReplyKind::kTextFollows);
  EXPECT_EQ(follows.text_length, 20);
  EXPECT_EQ(ParseSnpReply(ReplyMailbox(kMbxReplyTextFollows, {}, kFrameText, 9)).kind,
            SnpReplyKind::kTextFollows);
  EXPECT_EQ(ParseSnpReply(ReplyMailbox(kMbxNegative)).kind, SnpReplyKind::kNegative);
  EXPECT_EQ(ParseSnpReply(ReplyMailbox(0x55)).kind, SnpReplyKind::kOther);

  const Bytes text_frame = BuildTextBuffer(B({9, 8, 7}));
  const SnpReply text = ParseSnpReply(text_frame);
  EXPECT_EQ(text.kind, SnpReplyKind::kData);
  EXPECT_EQ(Bytes(text.data.begin(), text.data.end()), B({9, 8, 7}));

  // Too short to be what their type says.
  EXPECT_EQ(ParseSnpReply(B({kEsc, 'M', 0xD4})).kind, SnpReplyKind::kOther);
  EXPECT_EQ(ParseSnpReply(B({kEsc, 'T', 0, 0})).kind, SnpReplyKind::kOther);
  EXPECT_EQ(ParseSnpReply({}).kind, SnpReplyKind::kOther);
}

TEST(ReadFrame, SkipsNoiseBeforeEscAndRefusesOversize) {
  FakePort p;
  // Three noise bytes, an ACK among them, come before ESC. The frame itself is 1 data byte + 8 = 9
  // bytes, the length asked for below.
  p.line->Feed(Concat({B({0x00, kAck, 0x55}), BuildTextBuffer(B({1}))}));
  Bytes frame;
  ASSERT_TRUE(ReadFrame(*p.port, 9, &frame).ok());
  EXPECT_EQ(frame, BuildTextBuffer(B({1})));

  // Nothing is left on the line here, so kOverflow instead of kTimeout shows that the length is
  // refused before a read.
  EXPECT_EQ(ReadFrame(*p.port, kFrameBufferSize + 1, &frame).fault, SnpFault::kOverflow);
  EXPECT_EQ(ReadFrame(*p.port, 0, &frame).fault, SnpFault::kOverflow);

  // Three of five bytes arrive; the fourth read returns nothing, and a partly collected frame is a
  // timeout.
  p.line->Feed(B({kEsc, 1, 2}));
  EXPECT_EQ(ReadFrame(*p.port, 5, &frame).fault, SnpFault::kTimeout);

  p.line->FailNextRead(EIO);
  const SnpOutcome failed = ReadFrame(*p.port, 5, &frame);
  EXPECT_EQ(failed.fault, SnpFault::kLineError);
  EXPECT_EQ(failed.os_error, EIO);
}

TEST(WaitForByte, EndlessNoiseIsRefused) {
  FakePort p;
  // 5120 bytes without an ESC. The noise limit must strike before they run out, since an empty
  // line would give kTimeout instead.
  p.line->Feed(Bytes(10 * kFrameBufferSize, 0x55));
  EXPECT_EQ(WaitForByte(*p.port, kEsc).fault, SnpFault::kFraming);
}

TEST(ReceiveSnpReply, ShortAndTextReplies) {
  const Bytes six = B({1, 2, 3, 4, 5, 6});
  {
    FakePort p;
    p.line->Feed(Concat({B({kAck}), ReplyMailbox(kMbxReplyShort, six)}));
    Bytes data;
    ASSERT_TRUE(ReceiveSnpReply(*p.port, "P", &data).ok());
    EXPECT_EQ(data, six);
    EXPECT_EQ(p.line->written(), B({kAck, 0}));
  }
  {
    // A Text Buffer of length L yields L-8 data bytes; the Mailbox's 6 bytes are dropped.
    FakePort p;
    const Bytes payload = B({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    // The announced length is that of the whole Text Buffer: 10 payload bytes + 8 = 18.
    p.line->Feed(Concat(
        {B({kAck}), ReplyMailbox(kMbxReplyShort, six, kFrameText, 18), BuildTextBuffer(payload)}));
    Bytes data;
    ASSERT_TRUE(ReceiveSnpReply(*p.port, "P", &data).ok());
    EXPECT_EQ(data, payload);
    // One 06 00 for the Mailbox and one for the Text Buffer.
    EXPECT_EQ(p.line->written(), B({kAck, 0, kAck, 0}));
  }
}

TEST(ReceiveSnpReply, Faults) {
  test_support::TraceCapture trace;
  struct Case {
    const char* name;
    Bytes input;
    SnpFault fault;
    const char* message;  // nullptr: nothing traced
    bool acknowledged;
  };
  const Bytes good = ReplyMailbox(kMbxReplyShort);
  Bytes bad_bcc = good;
  // Byte 25 is the fourth inline data byte, so type and lengths stay valid and only the BCC can
  // tell. It is rotated 14 times on its way through the code, which turns the flipped 0x40 into a
  // difference of 0x10.
  bad_bcc[25] ^= 0x40;
  // The last column follows the order of reception: a Mailbox is acknowledged once its BCC holds
  // and before its content is judged. A cut or corrupt one therefore gets no answer, while a NAK,
  // an unknown type or a bad text length does. Announced text lengths fail on both sides: 600
  // exceeds the 512-byte buffer, and 3 is less than the 8 bytes of overhead.
  const Case cases[] = {
      {"no ack", {}, SnpFault::kTimeout, nullptr, false},
      {"cut mailbox", Concat({B({kAck}), Bytes(good.begin(), good.begin() + 30)}),
       SnpFault::kTimeout, nullptr, false},
      {"bcc", Concat({B({kAck}), bad_bcc}), SnpFault::kBcc, "PORTA BCC error", false},
      {"nak", Concat({B({kAck}), ReplyMailbox(kMbxNegative)}), SnpFault::kNak,
       "PORTA recv. NAK message", true},
      {"other", Concat({B({kAck}), ReplyMailbox(0x33)}), SnpFault::kUnknownReply,
       "PORTA unknown mailbox type", true},
      {"oversize text",
       Concat({B({kAck}), ReplyMailbox(kMbxReplyTextFollows, {}, kFrameText, 600)}),
       SnpFault::kOverflow, "PORTA reply too long", true},
      {"undersize text", Concat({B({kAck}), ReplyMailbox(kMbxReplyTextFollows, {}, kFrameText, 3)}),
       SnpFault::kFraming, "PORTA unknown mailbox type", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort p("PORTA");
    p.line->Feed(c.input);
    // Starts non-empty so that the check below proves a failed call clears old data.
    Bytes data = B({1});
    // The capture spans all cases, so only the text added by this call is compared.
    const std::string before = trace.Text();
    EXPECT_EQ(ReceiveSnpReply(*p.port, "PORTA", &data).fault, c.fault);
    EXPECT_TRUE(data.empty());
    const std::string added = trace.Text().substr(before.size());
    if (c.message) {
      EXPECT_NE(added.find(c.message), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "");
    }
    EXPECT_EQ(p.line->written(), c.acknowledged ? B({kAck, 0}) : Bytes{});
  }
}

// A negative reply that holds the PLC's status bytes shows them, as SNP-X errors do; one
// without them stays a plain NAK.
TEST(ReceiveSnpReply, NakCarriesThePlcStatus) {
  test_support::TraceCapture trace;
  FakePort p("PORTA");
  // The status 0x05, 0x02 lands in Mailbox bytes 20 and 21.
  p.line->Feed(Concat(
      {B({kAck}), BuildReplyMailbox(0, kMbxNegative, kMbxServiceDestination, 0x05, 0x02, {})}));
  Bytes data;
  const SnpOutcome out = ReceiveSnpReply(*p.port, "PORTA", &data);
  EXPECT_EQ(out.fault, SnpFault::kNak);
  EXPECT_EQ(out.plc_major, 0x05);
  EXPECT_EQ(out.plc_minor, 0x02);
  EXPECT_NE(trace.Text().find("PORTA PLC error code=0x05 0x02"), std::string::npos) << trace.Text();

  FakePort plain;
  plain.line->Feed(Concat({B({kAck}), ReplyMailbox(kMbxNegative)}));
  const SnpOutcome bare = ReceiveSnpReply(*plain.port, "P", &data);
  EXPECT_EQ(bare.fault, SnpFault::kNak);
  EXPECT_EQ(bare.plc_major, 0);
  EXPECT_EQ(bare.plc_minor, 0);
}

TEST(ReceiveSnpReply, FailedAcknowledgementFails) {
  FakePort p;
  p.line->Feed(Concat({B({kAck}), ReplyMailbox(kMbxReplyShort)}));
  // The Mailbox is valid, but its acknowledgement writes 0 bytes, and that alone must fail the
  // exchange.
  p.line->ShortNextWrite(0);
  Bytes data;
  EXPECT_EQ(ReceiveSnpReply(*p.port, "P", &data).fault, SnpFault::kWriteShort);
}

// Only the bytes a reply carries are data: a read reply gives exactly what was asked for, and
// one whose length field announces less fails instead of reading as zeros.
TEST(ReceiveXReply, DataAndCodes) {
  // An X-Response of `frame` bytes whose length field says `announced`.
  auto announcing = [](std::size_t frame, std::uint16_t announced) {
    // The frame size fixes the real data: 21 - 15 = 6 bytes, filled with 0x11 so that they differ
    // from zero padding.
    Bytes r = BuildXResponse(kXReadReply, 0, 0, Bytes(frame - kXResponseOverhead, 0x11));
    PutLe16(&r[kXRespLength], announced);
    // Without a new seal the changed length would break the BCC and hide the length fault under
    // test.
    SealFrame(r);
    return r;
  };
  struct Case {
    const char* name;
    Bytes reply;
    SnpFault fault;
    Bytes data;
  };
  // The last three cases announce 0, 5 and 7 bytes in a frame that holds 6: fewer is kShortReply,
  // more than the frame can hold is kFraming. The PLC error case does carry two bytes, yet none
  // may reach the caller.
  const Case cases[] = {
      {"two bytes", BuildXResponse(kXReadReply, 0, 0, B({7, 8})), SnpFault::kNone, B({7, 8})},
      {"eight bytes", BuildXResponse(kXReadReply, 0, 0, B({1, 2, 3, 4, 5, 6, 7, 8})),
       SnpFault::kNone, B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"write reply", BuildXResponse(kXWriteReply, 0, 0, {}), SnpFault::kNone, {}},
      {"plc error", BuildXResponse(kXReadReply, 5, 0, B({7, 8})), SnpFault::kPlcError, {}},
      {"other code", BuildXResponse(0x83, 0, 0, {}), SnpFault::kUnknownReply, {}},
      {"length 0 of 6", announcing(21, 0), SnpFault::kShortReply, {}},
      {"length 5 of 6", announcing(21, 5), SnpFault::kShortReply, {}},
      {"length 7 of 6", announcing(21, 7), SnpFault::kFraming, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort p;
    p.line->Feed(c.reply);
    Bytes data = B({1});
    const SnpOutcome out = ReceiveXReply(*p.port, "P", c.reply.size(), &data);
    EXPECT_EQ(out.fault, c.fault);
    EXPECT_EQ(data, c.data);
    EXPECT_TRUE(p.line->written().empty());  // nothing is acknowledged
  }
}

TEST(ReceiveXReply, PlcErrorNamesPortAndStatus) {
  test_support::TraceCapture trace;
  FakePort p("/dev/serial/by-id/usb-adapter-port0");
  // Two data bytes + 15 make the 17 bytes requested below. The port name has 35 characters, so the
  // trace shows its first 18, which end at the slash after "by-id".
  p.line->Feed(BuildXResponse(kXReadReply, 5, 0, B({1, 2})));
  Bytes data;
  const SnpOutcome out = ReceiveXReply(*p.port, p.port->GetName(), 17, &data);
  EXPECT_EQ(out.fault, SnpFault::kPlcError);
  EXPECT_FALSE(out.link_fault());
  EXPECT_EQ(out.plc_major, 5);
  EXPECT_EQ(out.plc_minor, 0);
  EXPECT_NE(trace.Text().find("/dev/serial/by-id/ PLC error code=0x05 0x00"), std::string::npos)
      << trace.Text();
}

TEST(ReceiveXReply, LengthFieldBeyondFrameIsRefused) {
  FakePort p;
  Bytes reply = BuildXResponse(kXReadReply, 0, 0, B({1, 2}));
  // Announces 400 bytes in a 17-byte frame that holds 2; trusting the field would read past the
  // end of the frame.
  PutLe16(&reply[kXRespLength], 400);
  SealFrame(reply);
  p.line->Feed(reply);
  Bytes data;
  EXPECT_EQ(ReceiveXReply(*p.port, "P", reply.size(), &data).fault, SnpFault::kFraming);
  EXPECT_EQ(ReceiveXReply(*p.port, "P", 600, &data).fault, SnpFault::kOverflow);
}

TEST(ReceiveXReply, FlippedByteIsBccError) {
  Bytes reply = BuildXResponse(kXReadReply, 0, 0, B({1, 2}));
  // Flips a bit of the first data byte without resealing; seven rotations later the BCC differs by
  // 0x80.
  reply[9] ^= 0x01;
  FakePort p;
  p.line->Feed(reply);
  Bytes data;
  const SnpOutcome out = ReceiveXReply(*p.port, "P", reply.size(), &data);
  EXPECT_EQ(out.fault, SnpFault::kBcc);
  EXPECT_TRUE(out.link_fault());
}

TEST(PortNames, CutForMessages) {
  EXPECT_EQ(PortNameForTrace("COM1:"), "COM1:");
  // The limit for cutting and the length after it differ: 19 characters pass whole, while 20
  // shrink to 18.
  EXPECT_EQ(PortNameForTrace("0123456789012345678"), "0123456789012345678");  // 19 kept
  EXPECT_EQ(PortNameForTrace("01234567890123456789"), "012345678901234567");  // 20 cut to 18
}

}  // namespace
}  // namespace t35

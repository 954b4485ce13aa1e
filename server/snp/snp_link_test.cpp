/*
 * Drives Transact and the request builders against a fake serial line and a fake clock, so no
 * hardware or real waiting is involved. Some tests script the line with Expect, pairing an exact
 * write with its answer; others let the small PLC model answer whatever is written. LinkTest holds
 * the records that carry link state between exchanges, and its Make starts over with a fresh line
 * and fresh records. LinkTimingTest swaps in a line that shares the fake clock, so that bytes
 * arrive at chosen moments. The builder test at the end needs no line.
 */
#include "server/snp/snp_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "platform/fake_serial_line.h"
#include "platform/testing/test_support.h"
#include "server/snp/memory_model.h"

namespace t35 {
namespace {

// Reads hex numbers separated by blanks, one byte each, and stops at the first token that is not
// one.
Bytes Hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  unsigned v = 0;
  while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes AttachResponse() { return BuildAttachResponse(MakeSnpId("PLC1")); }

// The ACK and the reply Mailbox as one run of 41 bytes, so index 0 is the ACK and Mailbox offsets
// are shifted by one.
Bytes ShortReply(std::span<const std::uint8_t> data = {}, std::uint8_t type = kMbxReplyShort) {
  return Concat({{kAck}, BuildReplyMailbox(0, type, kMbxServiceDestination, 0, 0, data)});
}

Bytes XResponse(std::uint8_t code, std::span<const std::uint8_t> data, std::uint8_t major = 0) {
  return BuildXResponse(code, major, 0, data);
}

// Plays a PLC that answers every frame well, and remembers what it saw.
struct Plc {
  // Set by Make to match the port; it decides which kind of reply a Text Buffer gets.
  bool snpx = false;
  std::vector<std::uint8_t> mailbox_sequences;
  int attaches = 0;
  int x_attaches = 0;
  std::uint8_t status = 0;  // SNP-X major status of replies
  FakeSerialLine* line = nullptr;

  // Called for each write and answers at once. Because the answer is queued during the write, it
  // comes after Transact's purge and is not thrown away by it.
  void OnWrite(std::span<const std::uint8_t> w) {
    if (w.size() < 2 || w[0] != kEsc) return;  // acknowledgements
    if (w[1] == kFrameAttach) {
      ++attaches;
      line->Feed(AttachResponse());
    } else if (w[1] == kFrameMailbox && w.size() == kMailboxSize) {
      mailbox_sequences.push_back(w[kMbxSequence]);
      // A Mailbox that announces a Text Buffer gets no answer yet; the reply follows the Text
      // Buffer.
      if (w[kMbxType] != kMbxRequestTextFollows)
        line->Feed(ShortReply(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    } else if (w[1] == kFrameText && !snpx) {
      line->Feed(ShortReply());
    } else if (w[1] == kFrameText) {
      line->Feed(XResponse(kXWriteReply, {}, status));
    } else if (w[1] == kFrameX && w.size() == kXRequestSize) {
      const std::uint16_t length = GetLe16(&w[kXLength]);
      if (w[kXRequestCode] == kXCodeAttach) {
        // The broadcast is counted but not answered, as the sender does not wait for a reply to
        // it.
        ++x_attaches;
      } else if (w[kXRequestCode] == kXCodeRead) {
        // Mirrors the sender's rule for the reply size: two bytes per register, one per length
        // unit on bit memory. A different size here would not match the length the receiver asks
        // for.
        const bool words = w[kXSelector] == 0x08 || w[kXSelector] == 0x0A || w[kXSelector] == 0x0C;
        line->Feed(XResponse(kXReadReply, Bytes(words ? 2u * length : length, 0x5A), status));
      } else if (w[kXNextType] == kFrameText) {
        // The go-ahead carries no error status even if `status` is set; the error appears in the
        // reply to the data.
        line->Feed(XResponse(kXWriteReply, {}));  // go-ahead
      } else {
        line->Feed(XResponse(kXWriteReply, {}, status));
      }
    }
  }
};

class LinkTest : public testing::Test {
 public:  // the fault table's arrange steps reach in
  void SetUp() override { Make(false); }

  // Replaces the line, the port and both records, so a test can switch dialect or start a table
  // row afresh. The clock and the PLC model's counters carry on, and the write handler goes with
  // the old line: PlayPlc has to be called again afterwards.
  void Make(bool snpx) {
    auto owned = std::make_unique<FakeSerialLine>();
    // The raw pointer is taken before ownership moves to the port. It stays usable until the next
    // Make replaces that port.
    line = owned.get();
    port = std::make_unique<SerialPort>(std::move(owned));
    ASSERT_TRUE(port->Open("/dev/ttyS0"));
    port_record = {};
    port_record.protocol_mode = snpx ? 1 : 0;
    device = {};
    device.snp_id = "PLC1";
    device.read_timeout_ms = 500;
    device.write_timeout_ms = 300;
    plc.snpx = snpx;
    plc.line = line;
  }
  void PlayPlc() {
    line->OnWrite([this](std::span<const std::uint8_t> w) { plc.OnWrite(w); });
  }
  HResult Run(const Bytes& request, SnpDeviceRecord* dev = nullptr) {
    return Transact(*port, port_record, dev ? *dev : device, request, clock, &reply, &outcome);
  }
  // Builds for the dialect of the current port record, so it has to follow Make. EXPECT rather
  // than ASSERT, since the function returns a value.
  Bytes Read(int memory, std::uint16_t start, std::uint32_t count) {
    Bytes frame;
    EXPECT_EQ(BuildReadRequest({memory, start, count}, DialectOf(port_record), &frame), S_OK);
    return frame;
  }
  SnpWriteRequest Write(int memory, std::uint16_t start, std::uint32_t count) {
    SnpWriteRequest w;
    EXPECT_EQ(BuildWriteRequest({memory, start, count}, DialectOf(port_record), &w), S_OK);
    return w;
  }

  FakeSerialLine* line = nullptr;
  std::unique_ptr<SerialPort> port;
  SnpPortRecord port_record;
  SnpDeviceRecord device;
  FakeClock clock;
  Plc plc;
  Bytes reply;
  SnpOutcome outcome;
};

// The whole opening conversation as literal bytes: the Attach, the two setup Mailboxes and the
// read, where byte 8 counts 00, 01, 02 and the last byte is the BCC. Writing the bytes out keeps
// the test from relying on the builders it checks.
TEST_F(LinkTest, FirstSnpReadAttachesByteForByte) {
  line->Expect(Hex("1B 41 50 4C 43 31 00 00 00 00 30 41 30 30 30 20 20 20 17 00 00 00 31 32"),
               AttachResponse());
  line->Expect(Hex("1B 4D 00 00 00 00 00 00 00 C0 10 3A 00 00 10 3E 00 00 01 01 00 00 88 13 A8 61 "
                   "E8 03 01 00 00 00 00 00 17 00 00 00 00 A8"),
               ShortReply());
  line->Expect({kAck, 0}, {});
  line->Expect(Hex("1B 4D 00 00 00 00 00 00 01 C0 10 3A 00 00 10 0A 00 00 01 01 21 FF 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 17 00 00 00 00 C1"),
               ShortReply());
  line->Expect({kAck, 0}, {});
  line->Expect(Hex("1B 4D 00 00 00 00 00 00 02 C0 10 3A 00 00 10 0A 00 00 01 01 04 08 00 00 03 00 "
                   "00 00 00 00 00 00 00 00 17 00 00 00 00 37"),
               ShortReply(Hex("01 00 02 00 03 00")));
  line->Expect({kAck, 0}, {});

  ASSERT_EQ(Run(Read(kMemR, 1, 3)), S_OK) << SnpFaultText(outcome.fault);
  EXPECT_FALSE(line->mismatch());
  EXPECT_TRUE(line->script_done());
  EXPECT_EQ(reply, Hex("01 00 02 00 03 00"));
  // Three Mailboxes went out, numbered 0 to 2, so 3 is next.
  EXPECT_EQ(device.sequence, 3);
  EXPECT_EQ(device.attached, 1);
  ASSERT_FALSE(line->timeouts_set().empty());
  EXPECT_EQ(line->timeouts_set().front(), (Timeouts{0, 0, 500, 0, 300}));
  // One purge for the whole exchange: purging between frames could drop an answer already on its
  // way.
  EXPECT_EQ(line->purges(), 1);

  // Attached now: the next read is one Mailbox with the next sequence number.
  PlayPlc();
  ASSERT_EQ(Run(Read(kMemR, 1, 3)), S_OK);
  EXPECT_EQ(plc.attaches, 0);
  EXPECT_EQ(plc.mailbox_sequences, std::vector<std::uint8_t>{3});
}

// The two setup Mailboxes take 254 and 255, and the read takes 256, sent as 0. The counter then
// stands at 257. Because it is stored as 0 instead of 1, the next exchange uses 0 again.
TEST_F(LinkTest, SequenceNumberWrapsAfterTheExchange) {
  PlayPlc();
  device.sequence = 254;
  ASSERT_EQ(Run(Read(kMemR, 1, 1)), S_OK);
  EXPECT_EQ(plc.mailbox_sequences, (std::vector<std::uint8_t>{254, 255, 0}));
  EXPECT_EQ(device.sequence, 0);  // 257 is stored as 0
}

TEST_F(LinkTest, SnpWritesShortAndLong) {
  PlayPlc();
  // Both records are fresh and agree on the epoch, so the flag is believed and no attachment is
  // sent.
  device.attached = 1;
  SnpWriteRequest three = Write(kMemR, 1, 3);
  ASSERT_EQ(three.frame.size(), kMailboxSize);
  ASSERT_EQ(SetWriteData(&three, Hex("0A 00 0B 00 0C 00")), S_OK);
  ASSERT_EQ(Run(three.frame), S_OK);
  ASSERT_EQ(line->writes().size(), 2u);  // Mailbox, acknowledgement
  // Service and selector, then offset 0 and length 3 with the low byte first, then the six data
  // bytes from offset 26.
  EXPECT_EQ(Bytes(line->writes()[0].begin() + 20, line->writes()[0].begin() + 32),
            Hex("07 08 00 00 03 00 0A 00 0B 00 0C 00"));
  // The short form has no Text Buffer and therefore no pause.
  EXPECT_EQ(clock.SteadyMs(), 0);

  line->ClearWritten();
  SnpWriteRequest four = Write(kMemR, 5, 4);
  ASSERT_EQ(SetWriteData(&four, Hex("01 00 02 00 03 00 04 00")), S_OK);
  ASSERT_EQ(Run(four.frame), S_OK);
  ASSERT_EQ(line->writes().size(), 3u);  // Mailbox, Text Buffer, acknowledgement
  const Bytes& mailbox = line->writes()[0];
  EXPECT_EQ(mailbox[kMbxType], kMbxRequestTextFollows);
  // The data length, 4 registers of 2 bytes; the Text Buffer length checked below adds 8 bytes of
  // framing.
  EXPECT_EQ(GetLe16(&mailbox[20]), 8);
  EXPECT_EQ(mailbox[kMbxNextType], kFrameText);
  EXPECT_EQ(GetLe16(&mailbox[kMbxNextLength]), 16);
  const Bytes& text = line->writes()[1];
  ASSERT_EQ(text.size(), 16u);
  EXPECT_EQ(Bytes(text.begin() + 2, text.begin() + 10), Hex("01 00 02 00 03 00 04 00"));
  // The data were filled in after the frame was built, so this holds because the BCC was computed
  // again while sending.
  EXPECT_TRUE(CheckBcc(text));
  EXPECT_EQ(clock.SteadyMs(), 10);  // the pause between Mailbox and Text Buffer
}

TEST_F(LinkTest, SnpxReadsAndWrites) {
  Make(true);
  PlayPlc();
  ASSERT_EQ(Run(Read(kMemI, 1, 16)), S_OK);
  EXPECT_EQ(reply, Hex("5A 5A"));  // the 2 data bytes, nothing the PLC did not send
  EXPECT_EQ(plc.x_attaches, 1);
  EXPECT_EQ(port_record.x_attached, 1);
  // Write 0 is the broadcast, write 1 the request. The builder left the id empty, so finding it
  // here shows that sending filled it in and sealed the frame afterwards.
  const Bytes& request = line->writes()[1];
  const SnpId id = MakeSnpId("PLC1");
  EXPECT_EQ(Bytes(request.begin() + 2, request.begin() + 10), Bytes(id.begin(), id.end()));
  EXPECT_TRUE(CheckBcc(request));

  ASSERT_EQ(Run(Read(kMemR, 1, 4)), S_OK);
  EXPECT_EQ(reply.size(), 8u);       // a 23-byte reply
  EXPECT_EQ(plc.x_attaches, 1);      // once per port
  EXPECT_EQ(clock.SteadyMs(), 200);  // 100 ms before every request

  line->ClearWritten();
  SnpWriteRequest one = Write(kMemR, 7, 1);
  ASSERT_EQ(one.data_offset, kXInlineData);
  ASSERT_EQ(SetWriteData(&one, Hex("34 12")), S_OK);
  ASSERT_EQ(Run(one.frame), S_OK);
  // One write: SNP-X sends no acknowledgement after the reply.
  ASSERT_EQ(line->writes().size(), 1u);
  EXPECT_EQ(GetLe16(&line->writes()[0][kXInlineData]), 0x1234);

  line->ClearWritten();
  SnpWriteRequest two = Write(kMemR, 7, 2);
  // An X-Request of 24 bytes plus a Text Buffer of 4 + 8.
  ASSERT_EQ(two.frame.size(), 36u);
  ASSERT_EQ(SetWriteData(&two, Hex("01 00 02 00")), S_OK);
  ASSERT_EQ(Run(two.frame), S_OK);
  ASSERT_EQ(line->writes().size(), 2u);  // X-Request, then the Text Buffer after the go-ahead
  EXPECT_EQ(GetLe16(&line->writes()[0][kXNextLength]), 12);
  EXPECT_EQ(line->writes()[1].size(), 12u);
  EXPECT_TRUE(CheckBcc(line->writes()[1]));
}

// The X attachment belongs to the port and not to a device. After the failed write, the broadcast
// is therefore repeated by whichever device comes next, here one with another id.
TEST_F(LinkTest, SnpxFailureReattachesThePortForAnyDevice) {
  Make(true);
  PlayPlc();
  ASSERT_EQ(Run(Read(kMemR, 1, 1)), S_OK);
  line->FailNextWrite(EIO);
  EXPECT_EQ(Run(Read(kMemR, 1, 1)), E_FAIL);
  EXPECT_EQ(port_record.x_attached, 0);
  SnpDeviceRecord other = device;
  other.snp_id = "PLC2";
  ASSERT_EQ(Run(Read(kMemR, 1, 1), &other), S_OK);
  EXPECT_EQ(plc.x_attaches, 2);
}

// Each row breaks the exchange in one way and then looks at the same results: the fault, the empty
// reply, both cleared flags and the traced message. The PLC error row is the one that is not a
// link fault, because there the PLC itself answered.
TEST_F(LinkTest, FaultsClearAttachmentAndAreReported) {
  test_support::TraceCapture trace;
  struct Case {
    const char* name;
    bool snpx;
    std::function<void(LinkTest&)> arrange;
    SnpFault fault;
    const char* message;
  };
  const Case cases[] = {
      {"write fails", false, [](LinkTest& t) { t.line->FailNextWrite(EIO); }, SnpFault::kLineError,
       "send error"},
      {"nothing written", false, [](LinkTest& t) { t.line->ShortNextWrite(0); },
       SnpFault::kWriteShort, "send error"},
      {"no reply", false, [](LinkTest&) {}, SnpFault::kTimeout, "recv error"},
      {"bcc", false,
       [](LinkTest& t) {
         Bytes r = ShortReply();
         // Index 20 counts from the ACK, so this flips a bit inside the Mailbox and leaves its BCC
         // as it was.
         r[20] ^= 1;
         t.line->Expect(t.Read(kMemR, 1, 1), r);
       },
       SnpFault::kBcc, "BCC error"},
      {"nak", false,
       [](LinkTest& t) { t.line->Expect(t.Read(kMemR, 1, 1), ShortReply({}, kMbxNegative)); },
       SnpFault::kNak, "recv. NAK message"},
      {"plc error", true,
       [](LinkTest& t) {
         t.PlayPlc();
         t.plc.status = 5;
       },
       SnpFault::kPlcError, "PLC error code=0x05 0x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.snpx);
    device.attached = 1;  // SNP: straight to the request
    port_record.x_attached = 1;
    if (!c.snpx) device.sequence = 0;
    c.arrange(*this);
    // The capture runs across the rows, so the search below is limited to the text this row has
    // added.
    const std::string before = trace.Text();
    EXPECT_EQ(Run(Read(kMemR, 1, 1)), E_FAIL);
    EXPECT_EQ(outcome.fault, c.fault);
    EXPECT_EQ(outcome.link_fault(), c.fault != SnpFault::kPlcError);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(device.attached, 0);
    EXPECT_EQ(port_record.x_attached, 0);
    const std::string added = trace.Text().substr(before.size());
    EXPECT_NE(added.find(std::string("/dev/ttyS0 ") + c.message), std::string::npos) << added;
  }
}

// Numbers spent on a failed attachment are not given back, so the next attempt goes on from 2.
TEST_F(LinkTest, FailedAttachKeepsUsedSequenceNumbers) {
  // The PLC answers the Attach and the link-parameter Mailbox, then falls silent.
  line->Expect(BuildAttach(MakeSnpId("PLC1")), AttachResponse());
  Bytes link = BuildLinkParameterRequest();
  SealFrame(link);
  line->Expect(link, ShortReply());
  EXPECT_EQ(Run(Read(kMemR, 1, 1)), E_FAIL);
  EXPECT_EQ(outcome.fault, SnpFault::kTimeout);
  EXPECT_EQ(device.sequence, 2);  // link-parameter and privilege Mailboxes went out
  EXPECT_EQ(device.attached, 0);
}

TEST_F(LinkTest, ZeroTimeoutsNeverWaitForEver) {
  device.attached = 1;
  device.read_timeout_ms = 0;
  device.write_timeout_ms = 0;
  EXPECT_EQ(Run(Read(kMemR, 1, 1)), E_FAIL);  // a silent PLC
  EXPECT_EQ(outcome.fault, SnpFault::kTimeout);
  ASSERT_FALSE(line->timeouts_set().empty());
  // A configured 0 reaches the line as 1 ms for reading and for writing. The loop below covers
  // each later setting as well, since a single zero among them could wait without end.
  EXPECT_EQ(line->timeouts_set().front(), (Timeouts{0, 0, 1, 0, 1}));
  for (const Timeouts& t : line->timeouts_set()) EXPECT_GE(t.read_total_constant, 1u);
}

// The line keeps time with the exchange's clock and runs at 2400 baud, 8N1: 240 characters a
// second. The peer's bytes arrive when the test says.
class LinkTimingTest : public LinkTest {
 public:
  static constexpr std::uint32_t kBaud = 2400;
  static constexpr std::int64_t kReadTimeoutMs = 1000;

  void SetUp() override { MakeTimed(false); }
  // Make builds the ordinary fixture first. Its line does not follow the clock, so it is replaced
  // by one that does, and the PLC model has to be pointed at the new line. Both attachment flags
  // are set so that the timing covers the request alone.
  void MakeTimed(bool snpx) {
    Make(snpx);
    auto owned = std::make_unique<FakeSerialLine>(&clock);
    line = owned.get();
    port = std::make_unique<SerialPort>(std::move(owned));
    ASSERT_TRUE(port->Open("/dev/ttyS0"));
    ASSERT_TRUE(port->BeginLineSettings());
    port->BaudRate(kBaud);
    ASSERT_TRUE(port->EndLineSettings());
    plc.line = line;
    device.attached = 1;
    port_record.x_attached = 1;
    device.read_timeout_ms = kReadTimeoutMs;
  }
  // When `bytes` characters sent from `start_ms` on have all arrived (10 bits each).
  static std::int64_t ArrivalMs(std::int64_t start_ms, std::size_t bytes) {
    // Rounds up to whole milliseconds so that a byte never arrives early: 1 byte takes 4.17 ms and
    // counts as 5, 248 bytes take 1033.3 ms and count as 1034.
    return start_ms + static_cast<std::int64_t>((bytes * 10 * 1000 + kBaud - 1) / kBaud);
  }
  // The peer sends `bytes` from `start_ms`, one character time after another.
  void Transmit(std::int64_t start_ms, const Bytes& bytes) {
    // Each time is computed from the start, not from the byte before, so the rounding does not add
    // up.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      line->FeedAt(ArrivalMs(start_ms, i + 1), std::span(bytes).subspan(i, 1));
    }
  }
};

// write() returns once the request is queued; at 2400 baud a 100-register write is still on
// the wire for a second. The PLC's answer is timed from when the request has left the line.
TEST_F(LinkTimingTest, ReplyWaitCountsFromWhenTheRequestLeftTheLine) {
  struct Case {
    std::int64_t turnaround_ms;  // from the request's last byte to the reply's first
    SnpFault fault;
  };
  // In the 900 ms row the reply starts about 1934 ms after the first write, well past the 1000 ms
  // read timeout. It succeeds because the wait is counted from the request's last byte, at about
  // 1034 ms.
  const Case cases[] = {
      {50, SnpFault::kNone},
      {900, SnpFault::kNone},
      {1200, SnpFault::kTimeout},  // later than the read timeout: still a timeout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turnaround_ms);
    MakeTimed(false);
    SnpWriteRequest write = Write(kMemR, 1, 100);
    ASSERT_EQ(write.frame.size(), 248u);  // Mailbox and a 208-byte Text Buffer
    // The clock keeps running from row to row, so arrival times are relative to this moment.
    const std::int64_t start = clock.SteadyMs();
    line->OnWrite([&](std::span<const std::uint8_t> w) {
      if (w.size() > 1 && w[1] == kFrameText) {
        Transmit(ArrivalMs(start, write.frame.size()) + c.turnaround_ms, ShortReply());
      }
    });
    Run(write.frame);
    EXPECT_EQ(outcome.fault, c.fault) << SnpFaultText(outcome.fault);
  }
}

// A long reply at the line speed fits the exchange's bound, but noise that trickles in slower
// than the read timeout no longer keeps an exchange alive byte by byte: it ends as a timeout
// after about one read timeout, not after thousands of them.
TEST_F(LinkTimingTest, WholeExchangeIsBounded) {
  for (bool snpx : {false, true}) {
    SCOPED_TRACE(snpx ? "SNP-X" : "SNP");
    MakeTimed(snpx);
    PlayPlc();
    line->OnWrite([&](std::span<const std::uint8_t> w) {
      const std::size_t before = line->pending_input();
      plc.OnWrite(w);
      // Nothing was answered, for example to an acknowledgement, so there is nothing to delay.
      if (line->pending_input() == before) return;
      // Sent at the line speed instead of at once.
      Bytes answer;
      // Takes the model's immediate answer back out of the line and sends it again byte by byte,
      // starting when the written frame has left the line.
      while (line->pending_input() > 0) {
        std::uint8_t b = 0;
        std::size_t n = 0;
        line->Read(&b, 1, &n);
        answer.push_back(b);
      }
      Transmit(ArrivalMs(clock.SteadyMs(), w.size()), answer);
    });
    // Over SNP-X the reply has 15 + 200 = 215 bytes and needs about 896 ms on the wire. The
    // exchange's bound has to leave room for that.
    ASSERT_EQ(Run(Read(kMemR, 1, 100)), S_OK) << SnpFaultText(outcome.fault);
    EXPECT_EQ(reply.size(), snpx ? 200u : 6u);  // this PLC answers SNP reads short

    MakeTimed(snpx);
    const std::int64_t start = clock.SteadyMs();
    // A byte every 500 ms always arrives within the 1000 ms read timeout, so a limit per byte
    // would not end this exchange. The bound on the whole exchange has to.
    for (int i = 1; i <= 7200; ++i) line->FeedAt(start + 500 * i, Bytes{0x55});  // an hour
    EXPECT_EQ(Run(Read(kMemR, 1, 1)), E_FAIL);
    EXPECT_EQ(outcome.fault, SnpFault::kTimeout) << SnpFaultText(outcome.fault);
    EXPECT_LT(clock.SteadyMs() - start, 3 * kReadTimeoutMs);
  }
}

// A size that fits no frame and an unknown X request code are refused by the send path. The flags
// are set first so that no attachment traffic comes before the refusal.
TEST_F(LinkTest, BadRequestsFailTheSend) {
  device.attached = 1;
  EXPECT_EQ(Run(Bytes(30, 0)), E_FAIL);
  EXPECT_EQ(outcome.fault, SnpFault::kBadRequest);
  Make(true);
  port_record.x_attached = 1;
  Bytes x = Read(kMemR, 1, 1);
  x[kXRequestCode] = 7;
  EXPECT_EQ(Run(x), E_FAIL);
  EXPECT_EQ(outcome.fault, SnpFault::kBadRequest);
}

struct WriteShape {
  SnpDialect dialect;
  int memory;
  std::uint16_t start;
  std::uint32_t count;
  // Expected frame size, offset of the data in the frame and length of the data, in bytes.
  std::size_t size, data_offset, data_length;
};

TEST(BuildWriteRequest, Shapes) {
  const auto S = SnpDialect::kSnp;
  const auto X = SnpDialect::kSnpX;
  // The rows sit on both sides of each switch of shape. Alignment counts for bits: 48 bits from 1
  // fill 6 bytes and stay in the Mailbox, while 48 bits from 2 reach into a seventh byte and need
  // a Text Buffer, 40 + 7 + 8 = 55. Over SNP-X, 16 bits go inline and 17 do not.
  const WriteShape cases[] = {
      {S, kMemR, 1, 3, 40, 26, 6},  {S, kMemR, 1, 4, 56, 42, 8},  {S, kMemM, 9, 2, 40, 26, 1},
      {S, kMemM, 1, 48, 40, 26, 6}, {S, kMemM, 2, 48, 55, 42, 7}, {X, kMemR, 1, 1, 24, 16, 2},
      {X, kMemR, 1, 2, 36, 26, 4},  {X, kMemQ, 1, 16, 24, 16, 2}, {X, kMemQ, 1, 17, 35, 26, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.memory << "@" << c.start << "x" << c.count);
    SnpWriteRequest w;
    ASSERT_EQ(BuildWriteRequest({c.memory, c.start, c.count}, c.dialect, &w), S_OK);
    EXPECT_EQ(w.frame.size(), c.size);
    EXPECT_EQ(w.data_offset, c.data_offset);
    EXPECT_EQ(w.data_length, c.data_length);
  }
  SnpWriteRequest w;
  EXPECT_EQ(BuildWriteRequest({kMemR, 1, 300}, S, &w), E_INVALIDARG);  // beyond the frame buffer
  // Addresses start at 1, so 0 is refused.
  EXPECT_EQ(BuildWriteRequest({kMemR, 0, 1}, S, &w), E_INVALIDARG);
  Bytes r;
  // The largest reads whose replies fit the frame buffer, each followed by the first that does
  // not.
  EXPECT_EQ(BuildReadRequest({kMemR, 1, 252}, S, &r), S_OK);
  EXPECT_EQ(BuildReadRequest({kMemR, 1, 253}, S, &r), E_INVALIDARG);
  EXPECT_EQ(BuildReadRequest({kMemR, 1, 248}, X, &r), S_OK);
  EXPECT_EQ(BuildReadRequest({kMemR, 1, 249}, X, &r), E_INVALIDARG);
  EXPECT_EQ(BuildReadRequest({13, 1, 1}, X, &r), E_INVALIDARG);
}

}  // namespace
}  // namespace t35

// SnpLink's Transact and the termios SerialPort against PLCs simulated on a pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "server/snp/memory_model.h"
#include "server/snp/snp_link.h"
#include "tools/plcsim/plc_simulator.h"

namespace t35 {
namespace {

using plcsim::Fault;
using plcsim::FaultKind;
using plcsim::LineEvent;
using plcsim::PlcSimulator;
using plcsim::SimCounters;
using plcsim::SimulatorOptions;
using std::chrono::milliseconds;

// A started simulator and a driver port on its slave side, with one device record per PLC.
class LinkFixture {
 public:
  LinkFixture(SnpDialect dialect, std::vector<std::string> ids, std::uint32_t read_timeout_ms) {
    SimulatorOptions o;
    for (const std::string& id : ids) o.plcs.push_back({id, dialect});
    o.keep_log = true;
    sim_ = std::make_unique<PlcSimulator>(o);
    std::string error;
    EXPECT_EQ(sim_->Start(&error), S_OK) << error;
    SerialPortConfig config;
    config.file_name = sim_->slave_path();
    config.baud_rate = 19200;
    EXPECT_EQ(OpenPort(config, 0.005, &port_), S_OK);
    port_record_.protocol_mode = dialect == SnpDialect::kSnp ? 0 : 1;
    for (const std::string& id : ids) {
      SnpDeviceRecord d;
      d.snp_id = id;
      d.read_timeout_ms = read_timeout_ms;
      d.write_timeout_ms = 1000;
      devices_.push_back(d);
    }
  }

  PlcSimulator& sim() { return *sim_; }
  SnpDeviceRecord& device(std::size_t i = 0) { return devices_[i]; }
  SnpPortRecord& port_record() { return port_record_; }
  SnpDialect dialect() const { return DialectOf(port_record_); }

  SnpOutcome Transact(std::span<const std::uint8_t> request, Bytes* reply, std::size_t dev = 0) {
    ExchangeLock lock(*port_);
    SnpOutcome outcome;
    t35::Transact(*port_, port_record_, devices_[dev], request, clock_, reply, &outcome);
    return outcome;
  }
  SnpOutcome Read(const SnpBlock& block, Bytes* data, std::size_t dev = 0) {
    Bytes frame;
    EXPECT_EQ(BuildReadRequest(block, dialect(), &frame), S_OK);
    return Transact(frame, data, dev);
  }
  SnpOutcome Write(const SnpBlock& block, const Bytes& data, std::size_t dev = 0) {
    SnpWriteRequest request;
    EXPECT_EQ(BuildWriteRequest(block, dialect(), &request), S_OK);
    EXPECT_EQ(SetWriteData(&request, data), S_OK);
    Bytes reply;
    return Transact(request.frame, &reply, dev);
  }
  // The master's last ACK may still be on its way when Transact returns.
  void ExpectNoProblems() {
    EXPECT_TRUE(
        sim_->WaitFor([](const SimCounters& c) { return !c.awaiting_ack; }, milliseconds(2000)));
    const SimCounters c = sim_->Counters();
    EXPECT_EQ(c.problems, 0u);
    if (c.problems != 0) {
      for (const LineEvent& e : sim_->FrameLog()) {
        ADD_FAILURE() << PlcSimulator::FormatEvent(e, 0);
      }
    }
  }

 private:
  std::unique_ptr<PlcSimulator> sim_;
  std::unique_ptr<SerialPort> port_;
  SnpPortRecord port_record_;
  std::vector<SnpDeviceRecord> devices_;
  FakeClock clock_;  // the 10 ms and 100 ms protocol pauses pass without waiting
};

struct MemoryCase {
  SnpDialect dialect;
  int memory_type;
};

class MemoryTest : public ::testing::TestWithParam<MemoryCase> {};

// Writes through the link land in the PLC, values set in the PLC read back through the link:
// one element (SNP short form, SNP-X inline) and a longer block (Text Buffer).
TEST_P(MemoryTest, WritesAndReadsEveryMemoryType) {
  const auto [dialect, type] = GetParam();
  LinkFixture f(dialect, {"PLC1"}, 1000);
  PlcSimulator& sim = f.sim();
  if (IsBitMemory(type)) {
    // One bit at %x3, then 13 bits from %x6 (across a byte boundary).
    ASSERT_TRUE(f.Write({type, 3, 1}, {0b100}).ok());
    ASSERT_TRUE(f.Write({type, 6, 13}, {0b10100000, 0b1010, 0b111}).ok());
    bool b = false;
    std::vector<int> bits;
    for (std::uint32_t a = 1; a <= 20; ++a) {
      sim.GetBit("PLC1", type, a, &b);
      bits.push_back(b);
    }
    // Data bit k of byte j is address A0 + 8j + k with A0 = 1 for both blocks.
    EXPECT_EQ(bits, (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0}));
    sim.SetBit("PLC1", type, 11, true);
    sim.SetBit("PLC1", type, 17, false);
    Bytes data;
    ASSERT_TRUE(f.Read({type, 1, 20}, &data).ok());
    // %x1..: 3 bytes; a short SNP reply always carries 6, an X-Response exactly those asked for.
    Bytes want = {0b10100100, 0b00001110, 0b10};
    if (dialect == SnpDialect::kSnp) want.resize(6, 0);
    EXPECT_EQ(data, want);
    // A read from %x10 starts at the byte holding %x9.
    ASSERT_TRUE(f.Read({type, 10, 3}, &data).ok());
    EXPECT_EQ(data[0], 0b00001110);
  } else {
    ASSERT_TRUE(f.Write({type, 7, 1}, {0x34, 0x12}).ok());
    ASSERT_TRUE(f.Write({type, 100, 5}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0xFF}).ok());
    std::uint16_t w = 0;
    sim.GetWord("PLC1", type, 7, &w);
    EXPECT_EQ(w, 0x1234);
    for (std::uint32_t i = 0; i < 5; ++i) {
      sim.GetWord("PLC1", type, 100 + i, &w);
      EXPECT_EQ(w, i == 4 ? 0xFF05 : i + 1);
    }
    sim.SetWord("PLC1", type, 2, 0xA1B2);
    Bytes data;
    ASSERT_TRUE(f.Read({type, 1, 2}, &data).ok());  // a short reply: SNP carries 6 bytes
    Bytes want = {0, 0, 0xB2, 0xA1};
    if (dialect == SnpDialect::kSnp) want.resize(6, 0);
    EXPECT_EQ(data, want);
    ASSERT_TRUE(f.Read({type, 99, 8}, &data).ok());  // Text Buffer / long X-Response
    EXPECT_EQ(data, (Bytes{0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0xFF, 0, 0, 0, 0}));
  }
  EXPECT_EQ(f.sim().Counters().reads, 2u);
  EXPECT_EQ(f.sim().Counters().writes, 2u);
  f.ExpectNoProblems();
}

std::vector<MemoryCase> AllMemories() {
  std::vector<MemoryCase> cases;
  for (SnpDialect d : {SnpDialect::kSnp, SnpDialect::kSnpX}) {
    for (int t = 0; t < kMemoryTypeCount; ++t) cases.push_back({d, t});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Types, MemoryTest, ::testing::ValuesIn(AllMemories()), [](const auto& p) {
  std::string name(MemoryTypeName(p.param.memory_type));
  return (p.param.dialect == SnpDialect::kSnp ? "Snp_" : "SnpX_") + name.substr(1);
});

// What the PLC receives on a fresh SNP device's first read, byte for byte.
TEST(SnpAttachTest, FirstReadOfAFreshDeviceAttachesFirst) {
  LinkFixture f(SnpDialect::kSnp, {"PLC1"}, 1000);
  Bytes data;
  ASSERT_TRUE(f.Read({kMemR, 1, 1}, &data).ok());
  EXPECT_EQ(f.device().sequence, 3);
  EXPECT_EQ(f.device().attached, 1);
  f.ExpectNoProblems();  // also waits for the master's last ACK

  std::vector<Bytes> received;
  for (const LineEvent& e : f.sim().FrameLog()) {
    if (e.kind == LineEvent::Kind::kReceived) received.push_back(e.bytes);
  }
  auto mailbox = [](std::uint8_t seq, std::uint8_t dest, std::vector<std::uint8_t> body) {
    Bytes m = {0x1B, 'M', 0, 0, 0, 0, 0, 0, seq, 0xC0, 0x10, 0x3A, 0, 0, 0x10, dest, 0, 0};
    body.resize(16, 0);
    m.insert(m.end(), body.begin(), body.end());
    m.insert(m.end(), {0x17, 0, 0, 0, 0});
    m.push_back(Bcc(m));
    return m;
  };
  Bytes attach = {0x1B, 'A',  'P',  'L',  'C',  '1',  0,    0,    0,    0,    0x30,
                  0x41, 0x30, 0x30, 0x30, 0x20, 0x20, 0x20, 0x17, 0x00, 0x00, 0x00};
  const auto ascii = AsciiBcc(attach);
  attach.insert(attach.end(), ascii.begin(), ascii.end());
  const Bytes ack = {0x06, 0x00};
  const std::vector<Bytes> want = {
      attach, mailbox(0, 0x3E, {1, 1, 0, 0, 0x88, 0x13, 0xA8, 0x61, 0xE8, 0x03, 0x01}),
      ack,    mailbox(1, 0x0A, {1, 1, 0x21, 0xFF}),
      ack,    mailbox(2, 0x0A, {1, 1, 0x04, 0x08, 0, 0, 1, 0}),
      ack,
  };
  ASSERT_EQ(received.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(received[i], want[i]) << "frame " << i;
}

// Two PLCs on one line, addressed in turn: each answers with its own memory. On SNP every
// switch means a new Attach, since an Attach to one PLC ends the other's attachment.
TEST(MultiDropTest, TwoPlcsOnOneLineAnswerByTheirIds) {
  for (SnpDialect d : {SnpDialect::kSnp, SnpDialect::kSnpX}) {
    LinkFixture f(d, {"NORTH", "SOUTH"}, 1000);
    f.sim().SetWord("NORTH", kMemR, 1, 111);
    f.sim().SetWord("SOUTH", kMemR, 1, 222);
    for (int round = 0; round < 2; ++round) {
      Bytes north;
      Bytes south;
      ASSERT_TRUE(f.Read({kMemR, 1, 1}, &north, 0).ok());
      ASSERT_TRUE(f.Read({kMemR, 1, 1}, &south, 1).ok());
      EXPECT_EQ(north[0], 111);
      EXPECT_EQ(south[0], 222);
    }
    ASSERT_TRUE(f.Write({kMemR, 2, 1}, {7, 0}, 1).ok());
    std::uint16_t w = 0;
    f.sim().GetWord("NORTH", kMemR, 2, &w);
    EXPECT_EQ(w, 0);
    f.sim().GetWord("SOUTH", kMemR, 2, &w);
    EXPECT_EQ(w, 7);
    f.ExpectNoProblems();
  }
}

// A fault injected for one PLC leaves the other PLC on the line alone.
TEST(MultiDropTest, FaultsArePerPlc) {
  LinkFixture f(SnpDialect::kSnp, {"NORTH", "SOUTH"}, 150);
  Fault silence;
  silence.kind = FaultKind::kSilence;
  silence.nth = 1;
  ASSERT_EQ(f.sim().InjectFault("SOUTH", silence), S_OK);
  Bytes data;
  EXPECT_TRUE(f.Read({kMemR, 1, 1}, &data, 0).ok());
  EXPECT_EQ(f.Read({kMemR, 1, 1}, &data, 1).fault, SnpFault::kTimeout);
  EXPECT_TRUE(f.Read({kMemR, 1, 1}, &data, 1).ok());
  EXPECT_TRUE(f.Read({kMemR, 1, 1}, &data, 0).ok());
  f.ExpectNoProblems();
}

// Faults on the attachment replies fail the send step; the next exchange attaches again.
TEST(SnpAttachTest, FaultInTheAttachmentFailsTheExchangeThenRecovers) {
  for (FaultKind kind : {FaultKind::kSilence, FaultKind::kBadBcc, FaultKind::kDropByte}) {
    LinkFixture f(SnpDialect::kSnp, {"PLC1"}, 150);
    Fault fault;
    fault.kind = kind;
    fault.nth = 2;  // the link-parameter reply (the Attach Response is the first)
    fault.attach_replies = true;
    ASSERT_EQ(f.sim().InjectFault("PLC1", fault), S_OK);
    Bytes data;
    const SnpOutcome out = f.Read({kMemR, 1, 1}, &data);
    EXPECT_FALSE(out.ok()) << plcsim::FaultKindName(kind);
    EXPECT_EQ(f.device().attached, 0);
    EXPECT_TRUE(f.Read({kMemR, 1, 1}, &data).ok()) << plcsim::FaultKindName(kind);
    f.ExpectNoProblems();
  }
}

struct FaultCase {
  const char* name;
  SnpDialect dialect;
  FaultKind kind;
  SnpFault expected;
};

class LinkFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LinkFaultTest, InjectedFaultGivesItsLinkErrorAndTheNextExchangeRecovers) {
  const FaultCase& c = GetParam();
  LinkFixture f(c.dialect, {"PLC1"}, 150);
  f.sim().SetWord("PLC1", kMemR, 1, 0x55);
  Bytes data;
  ASSERT_TRUE(f.Read({kMemR, 1, 4}, &data).ok());
  Fault fault;
  fault.kind = c.kind;
  fault.major = 0x05;
  fault.minor = 0x02;
  ASSERT_EQ(f.sim().InjectFault("PLC1", fault), S_OK);
  const SnpOutcome out = f.Read({kMemR, 1, 4}, &data);
  EXPECT_EQ(out.fault, c.expected) << SnpFaultText(out.fault);
  // The PLC's refusal carries its status bytes: in the X-Response, or in the SNP NAK.
  if (c.kind == FaultKind::kPlcError) {
    EXPECT_EQ(out.plc_major, 0x05);
    EXPECT_EQ(out.plc_minor, 0x02);
  }
  if (!out.ok()) {
    EXPECT_EQ(f.device().attached, 0);
    EXPECT_EQ(f.port_record().x_attached, 0);
  }
  ASSERT_TRUE(f.Read({kMemR, 1, 4}, &data).ok());
  EXPECT_EQ(data[0], 0x55);
  EXPECT_EQ(f.sim().Counters().faults_applied, 1u);
  f.ExpectNoProblems();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkFaultTest,
    ::testing::Values(
        FaultCase{"SnpSilence", SnpDialect::kSnp, FaultKind::kSilence, SnpFault::kTimeout},
        FaultCase{"SnpDrop", SnpDialect::kSnp, FaultKind::kDropByte, SnpFault::kTimeout},
        FaultCase{"SnpBcc", SnpDialect::kSnp, FaultKind::kBadBcc, SnpFault::kBcc},
        FaultCase{"SnpNak", SnpDialect::kSnp, FaultKind::kNak, SnpFault::kNak},
        FaultCase{"SnpPlcError", SnpDialect::kSnp, FaultKind::kPlcError, SnpFault::kNak},
        FaultCase{"SnpNoise", SnpDialect::kSnp, FaultKind::kNoise, SnpFault::kNone},
        FaultCase{"XSilence", SnpDialect::kSnpX, FaultKind::kSilence, SnpFault::kTimeout},
        FaultCase{"XDrop", SnpDialect::kSnpX, FaultKind::kDropByte, SnpFault::kTimeout},
        FaultCase{"XBcc", SnpDialect::kSnpX, FaultKind::kBadBcc, SnpFault::kBcc},
        FaultCase{"XNak", SnpDialect::kSnpX, FaultKind::kNak, SnpFault::kUnknownReply},
        FaultCase{"XPlcError", SnpDialect::kSnpX, FaultKind::kPlcError, SnpFault::kPlcError},
        FaultCase{"XNoise", SnpDialect::kSnpX, FaultKind::kNoise, SnpFault::kNone}),
    [](const auto& p) { return std::string(p.param.name); });

// An address beyond the PLC's memory is the PLC's refusal, not a link fault.
TEST(RefusalTest, OutOfRangeReadIsAPlcErrorOnSnpX) {
  LinkFixture f(SnpDialect::kSnpX, {"PLC1"}, 500);
  Bytes data;
  const SnpOutcome out = f.Read({kMemR, 65535, 3}, &data);
  EXPECT_EQ(out.fault, SnpFault::kPlcError);
  EXPECT_EQ(out.plc_major, plcsim::kStatusRefused);
  EXPECT_EQ(out.plc_minor, plcsim::kMinorOutOfRange);
  f.ExpectNoProblems();
}

}  // namespace
}  // namespace t35

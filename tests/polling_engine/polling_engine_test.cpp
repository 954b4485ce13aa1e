// Reads and writes through the polling engine and the SNP link to simulated PLCs on
// pseudo-terminals: every memory and data type in both dialects, two PLCs on one line, two
// lines at once, and the suspension of a PLC that stops answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/snp/device_request.h"
#include "server/snp/item_access.h"
#include "server/snp/snp_scanner.h"
#include "toolkit/task_pool.h"
#include "tools/plcsim/plc_simulator.h"

namespace t35 {
namespace {

using plcsim::PlcSimulator;

SnpDeviceRecord MakeDevice(std::int32_t id, const std::string& snp_id) {
  SnpDeviceRecord d;
  d.id = id;
  d.snp_id = snp_id;
  d.model_code = 5;
  d.model_row[1] = 512;
  d.model_row[3] = 64;
  d.model_row[9] = 256;
  d.model_row[10] = 64;
  d.bit_gap = 16;
  d.word_gap = 8;
  d.read_timeout_ms = 300;
  d.write_timeout_ms = 300;
  return d;
}

plcsim::SimulatorOptions Options(std::vector<plcsim::PlcConfig> plcs) {
  plcsim::SimulatorOptions options;
  options.plcs = std::move(plcs);
  return options;
}

plcsim::Fault Silence(bool attach_replies) {
  plcsim::Fault fault;
  fault.kind = plcsim::FaultKind::kSilence;
  fault.nth = 0;  // every reply until cleared
  fault.attach_replies = attach_replies;
  return fault;
}

// One simulated line and its port record.
struct Line {
  Line(std::int32_t id, std::vector<plcsim::PlcConfig> plcs, SnpDialect dialect)
      : sim(Options(std::move(plcs))) {
    std::string error;
    started = sim.Start(&error);
    EXPECT_EQ(started, S_OK) << error;
    port.id = id;
    port.name = "COM" + std::to_string(id);
    port.serial.file_name = sim.slave_path();
    port.serial.baud_rate = 19200;
    port.protocol_mode = dialect == SnpDialect::kSnpX ? 1 : 0;
  }
  PlcSimulator sim;
  HResult started = E_FAIL;
  SnpPortRecord port;
};

// Records the order in which exchanges end, by device.
class OrderRecorder final : public BlockTransport {
 public:
  HResult BuildReadRequest(const SnpBlock& b, SnpDialect d, Bytes* f) override {
    return SnpLinkTransport().BuildReadRequest(b, d, f);
  }
  HResult BuildWriteRequest(const SnpBlock& b, SnpDialect d, SnpWriteRequest* r) override {
    return SnpLinkTransport().BuildWriteRequest(b, d, r);
  }
  HResult Transact(SerialPort& line, SnpPortRecord& port, SnpDeviceRecord& device,
                   std::span<const std::uint8_t> request, Clock& clock, Bytes* reply,
                   SnpOutcome* outcome) override {
    HResult hr = SnpLinkTransport().Transact(line, port, device, request, clock, reply, outcome);
    std::lock_guard lock(mu_);
    ended_.push_back(device.id);
    return hr;
  }
  std::vector<std::int32_t> ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  std::mutex mu_;
  std::vector<std::int32_t> ended_;
};

class PollingEngineTest : public testing::Test {
 protected:
  SnpScanner& Scanner() {
    if (!scanner_) scanner_ = std::make_unique<SnpScanner>(SnpScannerOptions{&clock_, &link_});
    return *scanner_;
  }
  FakeClock clock_;
  OrderRecorder link_;
  std::unique_ptr<SnpScanner> scanner_;
};

struct ItemCase {
  const char* name;
  int memory_type;
  std::uint16_t address;
  int data_type;
  std::uint16_t string_length;
  std::uint32_t elements;  // 0: scalar
  BitField field;
  Variant initial;  // placed in the PLC (bit items: the bit)
  Variant read;     // expected from the first read
  Variant written;  // written by the client
  Variant reread;   // expected after the write
};

Variant IntArray(std::int32_t lower_bound, std::vector<std::int16_t> values) {
  SafeArray a;
  a.element_type = VT_I2;
  a.lower_bound = lower_bound;
  for (std::int16_t v : values) a.elements.push_back(Variant::I2(v));
  return Variant::Array(std::move(a));
}

std::vector<ItemCase> AllTypes() {
  std::vector<ItemCase> cases;
  const char* bit_names[] = {"I", "Q", "T", "M", "SA", "SB", "SC", "S", "G"};
  for (int m = 0; m < 9; ++m) {
    cases.push_back({bit_names[m],
                     m,
                     static_cast<std::uint16_t>(3 + 4 * m),
                     kTypeBool,
                     0,
                     0,
                     {},
                     Variant::I4(1),
                     Variant::I4(1),
                     Variant::I4(0),
                     Variant::I4(0)});
  }
  cases.push_back({"AI_INT",
                   kMemAI,
                   3,
                   kTypeInt,
                   0,
                   0,
                   {},
                   Variant::I2(-2),
                   Variant::I2(-2),
                   Variant::I2(1234),
                   Variant::I2(1234)});
  cases.push_back({"AQ_UINT",
                   kMemAQ,
                   4,
                   kTypeUint,
                   0,
                   0,
                   {},
                   Variant::UI2(40000),
                   Variant::UI2(40000),
                   Variant::UI2(65535),
                   Variant::UI2(65535)});
  cases.push_back({"R_DINT",
                   kMemR,
                   10,
                   kTypeDint,
                   0,
                   0,
                   {},
                   Variant::I4(65538),
                   Variant::I4(65538),
                   Variant::I4(-5),
                   Variant::I4(-5)});
  cases.push_back({"R_UDINT",
                   kMemR,
                   12,
                   kTypeUdint,
                   0,
                   0,
                   {},
                   Variant::R8(4294967295.0),
                   Variant::R8(4294967295.0),
                   Variant::R8(123456789.0),
                   Variant::R8(123456789.0)});
  cases.push_back({"R_REAL",
                   kMemR,
                   14,
                   kTypeReal,
                   0,
                   0,
                   {},
                   Variant::R4(1.5f),
                   Variant::R4(1.5f),
                   Variant::R4(-2.25f),
                   Variant::R4(-2.25f)});
  cases.push_back({"R_STRING",
                   kMemR,
                   20,
                   kTypeString,
                   5,
                   0,
                   {},
                   Variant::StrUtf8("HELLO"),
                   Variant::StrUtf8("HELLO"),
                   Variant::StrUtf8("ab"),
                   Variant::StrUtf8("ab")});
  cases.push_back({"R_INT_ARRAY",
                   kMemR,
                   30,
                   kTypeInt,
                   0,
                   4,
                   {},
                   IntArray(1, {1, 2, 3, 4}),
                   IntArray(1, {1, 2, 3, 4}),
                   IntArray(1, {5, -6, 7, 8}),
                   IntArray(1, {5, -6, 7, 8})});
  cases.push_back({"R_BOOL_FIELD",
                   kMemR,
                   40,
                   kTypeBool,
                   0,
                   0,
                   {true, 2, 1},
                   Variant::UI2(0x0004),
                   Variant::Bool(true),
                   Variant::Bool(false),
                   Variant::Bool(false)});
  cases.push_back({"R_UINT_FIELD",
                   kMemR,
                   50,
                   kTypeUint,
                   0,
                   0,
                   {true, 4, 4},
                   Variant::UI2(0x00F0),
                   Variant::I4(15),
                   Variant::I4(0xA0),
                   Variant::I4(10)});
  return cases;
}

SnpItem ItemOf(const ItemCase& c, SnpPortRecord& port, SnpDeviceRecord& device) {
  SnpItem item;
  item.device = {&port, &device};
  item.address = c.address;
  item.layout.memory_type = c.memory_type;
  item.layout.data_type = c.data_type;
  item.layout.string_length = c.string_length;
  item.layout.is_array = c.elements != 0;
  item.layout.element_count = c.elements;
  item.layout.lower_bound = 1;
  item.layout.bit_field = c.field;
  return item;
}

// Places a value in the PLC as its registers or bit.
void Preset(PlcSimulator& sim, const std::string& plc, const ItemCase& c, const SnpItem& item) {
  if (IsBitMemory(c.memory_type)) {
    ASSERT_EQ(sim.SetBit(plc, c.memory_type, c.address, c.initial.int_value() != 0), S_OK);
    ASSERT_EQ(sim.SetBit(plc, c.memory_type, c.address + 1u, true), S_OK);  // a neighbour
    return;
  }
  std::vector<std::uint16_t> regs;
  if (c.field.enabled) {
    regs.push_back(static_cast<std::uint16_t>(c.initial.uint_value()));
  } else {
    ASSERT_EQ(EncodeRegisters(item.layout, c.initial, &regs), S_OK) << c.name;
  }
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ASSERT_EQ(sim.SetWord(plc, c.memory_type, c.address + static_cast<std::uint32_t>(i), regs[i]),
              S_OK);
  }
}

// Reads every item in one batch.
std::vector<Variant> ReadAll(SnpScanner& scanner, const std::vector<SnpItem>& items,
                             TaskPool* pool = nullptr) {
  DeviceRequest read(RequestKind::kRead, scanner, pool);
  for (const SnpItem& item : items) EXPECT_EQ(RegisterItem(read, item), S_OK);
  EXPECT_EQ(read.Plan(), S_OK);
  read.ClearResults();
  EXPECT_EQ(read.Run(), S_OK);
  std::vector<Variant> values;
  for (const SnpItem& item : items) {
    DataValue v;
    EXPECT_EQ(ReadItem(read, item, &v), S_OK);
    EXPECT_EQ(v.quality, kQualityGood);
    values.push_back(v.value);
  }
  return values;
}

class AllTypesTest : public PollingEngineTest,
                     public testing::WithParamInterface<std::tuple<SnpDialect, bool>> {};

TEST_P(AllTypesTest, ReadsAndWritesEveryMemoryAndDataType) {
  const auto [dialect, swap] = GetParam();
  Line line(1, {{"PLC1", dialect}}, dialect);
  ASSERT_EQ(line.started, S_OK);
  SnpDeviceRecord plc = MakeDevice(10, "PLC1");
  plc.word_swap = swap;
  const std::vector<ItemCase> cases = AllTypes();
  std::vector<SnpItem> items;
  for (const ItemCase& c : cases) {
    items.push_back(ItemOf(c, line.port, plc));
    items.back().layout.word_swap = swap;
    Preset(line.sim, "PLC1", c, items.back());
  }

  std::vector<Variant> values = ReadAll(Scanner(), items);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(values[i], cases[i].read) << cases[i].name << ": " << DescribeVariant(values[i]);
  }

  DeviceRequest write(RequestKind::kWrite, Scanner(), nullptr);
  for (const SnpItem& item : items) ASSERT_EQ(RegisterItem(write, item), S_OK);
  ASSERT_EQ(write.Plan(), S_OK);
  write.ClearResults();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(WriteItem(write, items[i], cases[i].written), S_OK) << cases[i].name;
  }
  ASSERT_EQ(write.Run(), S_OK);

  values = ReadAll(Scanner(), items);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(values[i], cases[i].reread) << cases[i].name << ": " << DescribeVariant(values[i]);
    if (IsBitMemory(cases[i].memory_type)) {
      bool neighbour = false;
      ASSERT_EQ(line.sim.GetBit("PLC1", cases[i].memory_type, cases[i].address + 1u, &neighbour),
                S_OK);
      EXPECT_TRUE(neighbour) << cases[i].name << ": a bit write touched its neighbour";
    }
  }
  EXPECT_EQ(line.sim.Counters().problems, 0u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AllTypesTest,
                         testing::Combine(testing::Values(SnpDialect::kSnp, SnpDialect::kSnpX),
                                          testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) == SnpDialect::kSnp ? "Snp"
                                                                                       : "SnpX") +
                                  (std::get<1>(p.param) ? "Swapped" : "Plain");
                         });

TEST_F(PollingEngineTest, WriteLeavesAddressesNoClientGaveAlone) {
  Line line(1, {{"PLC1", SnpDialect::kSnp}}, SnpDialect::kSnp);
  ASSERT_EQ(line.started, S_OK);
  SnpDeviceRecord plc = MakeDevice(10, "PLC1");
  for (std::uint32_t a = 1; a <= 8; ++a)
    ASSERT_EQ(line.sim.SetWord("PLC1", kMemR, a, 0x5555), S_OK);
  // Two INT items side by side share one write block; only the second gets a value.
  ItemCase first{"a", kMemR, 3, kTypeInt, 0, 0, {}, {}, {}, {}, {}};
  ItemCase second{"b", kMemR, 4, kTypeInt, 0, 0, {}, {}, {}, {}, {}};
  const SnpItem a = ItemOf(first, line.port, plc), b = ItemOf(second, line.port, plc);
  DeviceRequest write(RequestKind::kWrite, Scanner(), nullptr);
  ASSERT_EQ(RegisterItem(write, a), S_OK);
  ASSERT_EQ(RegisterItem(write, b), S_OK);
  ASSERT_EQ(write.Plan(), S_OK);
  ASSERT_EQ(write.PlannedBlocks().size(), 1u);
  write.ClearResults();
  ASSERT_EQ(WriteItem(write, b, Variant::I2(7)), S_OK);
  ASSERT_EQ(write.Run(), S_OK);
  std::uint16_t v = 0;
  ASSERT_EQ(line.sim.GetWord("PLC1", kMemR, 3, &v), S_OK);
  EXPECT_EQ(v, 0x5555);
  ASSERT_EQ(line.sim.GetWord("PLC1", kMemR, 4, &v), S_OK);
  EXPECT_EQ(v, 7);
}

TEST_F(PollingEngineTest, TwoPlcsShareOneLine) {
  for (SnpDialect dialect : {SnpDialect::kSnp, SnpDialect::kSnpX}) {
    Line line(1, {{"LEFT", dialect}, {"RIGHT", dialect}}, dialect);
    ASSERT_EQ(line.started, S_OK);
    SnpDeviceRecord left = MakeDevice(10, "LEFT"), right = MakeDevice(11, "RIGHT");
    ASSERT_EQ(line.sim.SetWord("LEFT", kMemR, 1, 111), S_OK);
    ASSERT_EQ(line.sim.SetWord("RIGHT", kMemR, 1, 222), S_OK);
    ASSERT_EQ(line.sim.SetBit("RIGHT", kMemM, 9, true), S_OK);
    ItemCase r1{"r1", kMemR, 1, kTypeInt, 0, 0, {}, {}, {}, {}, {}};
    ItemCase m9{"m9", kMemM, 9, kTypeBool, 0, 0, {}, {}, {}, {}, {}};
    const std::vector<SnpItem> items = {ItemOf(r1, line.port, left), ItemOf(r1, line.port, right),
                                        ItemOf(m9, line.port, left), ItemOf(m9, line.port, right)};
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(ReadAll(Scanner(), items), (std::vector<Variant>{Variant::I2(111), Variant::I2(222),
                                                                 Variant::I4(0), Variant::I4(1)}));
    }
    EXPECT_EQ(line.sim.Counters().problems, 0u);
    EXPECT_EQ(line.sim.Counters().reads, 8u);
    scanner_.reset();
  }
}

TEST_F(PollingEngineTest, ASilentPlcOnOneLineDoesNotHoldUpTheOther) {
  Line quiet(1, {{"QUIET", SnpDialect::kSnp}}, SnpDialect::kSnp);
  Line busy(2, {{"BUSY", SnpDialect::kSnp}}, SnpDialect::kSnp);
  ASSERT_EQ(quiet.started, S_OK);
  ASSERT_EQ(busy.started, S_OK);
  quiet.sim.InjectFault("", Silence(true));
  SnpDeviceRecord silent = MakeDevice(20, "QUIET"), good = MakeDevice(30, "BUSY");
  silent.word_gap = 0;
  good.word_gap = 0;
  TaskPool pool(2);
  DeviceRequest parallel(RequestKind::kRead, Scanner(), &pool);
  // The silent PLC's port comes first in the plan: one port after the other would end all its
  // timeouts before the busy PLC's first exchange.
  for (std::uint16_t a = 1; a <= 9; a += 2) {
    ASSERT_EQ(parallel.AddRange(kMemR, {&quiet.port, &silent}, a, 1), S_OK);
    ASSERT_EQ(parallel.AddRange(kMemR, {&busy.port, &good}, a, 1), S_OK);
  }
  ASSERT_EQ(parallel.Plan(), S_OK);
  ASSERT_EQ(parallel.Run(), S_OK);
  const std::vector<std::int32_t> ended = link_.ended();
  ASSERT_EQ(ended.size(), 10u);
  // All five busy exchanges end before the silent PLC's second timeout.
  const auto second_silent =
      std::find(std::find(ended.begin(), ended.end(), 20) + 1, ended.end(), 20);
  EXPECT_EQ(std::count(ended.begin(), second_silent, 30), 5)
      << "exchanges ran one port after the other";
  for (const BlockResult& r : *parallel.Results(good)) EXPECT_EQ(r.status, BlockStatus::kData);
  for (const BlockResult& r : *parallel.Results(silent)) EXPECT_EQ(r.status, BlockStatus::kNoReply);
}

TEST_F(PollingEngineTest, SuspendsAPlcThatStopsAnsweringAndRecovers) {
  Line line(1, {{"PLC1", SnpDialect::kSnpX}}, SnpDialect::kSnpX);
  ASSERT_EQ(line.started, S_OK);
  SnpDeviceRecord plc = MakeDevice(10, "PLC1");
  plc.failure_limit = 2;
  plc.suspend_ms = 5000;
  ASSERT_EQ(line.sim.SetWord("PLC1", kMemR, 1, 42), S_OK);
  ItemCase r1{"r1", kMemR, 1, kTypeInt, 0, 0, {}, {}, {}, {}, {}};
  const SnpItem item = ItemOf(r1, line.port, plc);
  DeviceRequest read(RequestKind::kRead, Scanner(), nullptr);
  ASSERT_EQ(RegisterItem(read, item), S_OK);
  ASSERT_EQ(read.Plan(), S_OK);
  auto poll = [&] {
    read.ClearResults();
    EXPECT_EQ(read.Run(), S_OK);
    DataValue v;
    EXPECT_EQ(ReadItem(read, item, &v), S_OK);
    return std::pair{read.Results(plc)->front().status, v.value};
  };
  EXPECT_EQ(poll().second, Variant::I2(42));
  line.sim.InjectFault("PLC1", Silence(false));
  EXPECT_EQ(poll().first, BlockStatus::kNoReply);
  EXPECT_EQ(poll().first, BlockStatus::kNoReply);
  const std::uint64_t frames = line.sim.Counters().frames_received;
  line.sim.ClearFaults();
  EXPECT_EQ(poll().first, BlockStatus::kSuspended);
  EXPECT_EQ(line.sim.Counters().frames_received, frames) << "traffic to a suspended PLC";
  clock_.Advance(5001);
  const auto [status, value] = poll();
  EXPECT_EQ(status, BlockStatus::kData);
  EXPECT_EQ(value, Variant::I2(42));
  // Scanning stops and starts again: the port is opened anew and the PLC attached again.
  EXPECT_EQ(Scanner().Stop(), S_OK);
  EXPECT_EQ(poll(), std::pair(BlockStatus::kData, Variant::I2(42)));
}

}  // namespace
}  // namespace t35

/*
 * Runs DeviceRequest against a fake serial line, block transport and clock, so that plans,
 * traffic, timing and faults can be checked exactly. A test usually adds ranges, has Plan turn
 * them into blocks, calls Run, and then asks for values or write status by device, memory type and
 * address. The scanner keeps open ports and device supervisors beyond a single request, so tests
 * that need a fresh state call Stop, RemovePort or RemoveDeviceSupervisor. In a write,
 * ClearResults comes before the values are given, because it also drops the values given so far.
 * TaskPool has one test of its own here.
 */
#include "server/snp/device_request.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/fake_serial_line.h"
#include "server/snp/fake_block_transport.h"
#include "server/snp/item_access.h"
#include "server/snp/snp_scanner.h"
#include "toolkit/task_pool.h"

namespace t35 {
namespace {

class DeviceRequestTest : public testing::Test {
 protected:
  // The scanner calls back into MakeLine whenever it opens a port, so a test can change fail_open_
  // between two runs and affect only the opens that follow.
  DeviceRequestTest()
      : scanner_(SnpScannerOptions{&clock_, &link_, [this] { return MakeLine(); }, 0}) {}

  std::unique_ptr<SerialLine> MakeLine() {
    auto line = std::make_unique<FakeSerialLine>();
    // The 2 is the error number that a failed open hands back; the GetPort test expects it in
    // PortOpenError.
    if (fail_open_) line->FailOpen(2);
    // Lines that will fail to open are counted too, so lines_made_ is the number of attempts, not
    // of open ports.
    ++lines_made_;
    return line;
  }

  // Keeps only first address and count. Blocks of different memory types can then be told apart
  // only by their place in the plan.
  std::vector<BlockRange> Ranges(const DeviceRequest& r) {
    std::vector<BlockRange> out;
    for (const PlannedBlock& b : r.PlannedBlocks()) out.push_back(b.range);
    return out;
  }

  // Order matters: scanner_ is built with pointers to clock_ and link_, so it is declared after
  // them and destroyed before them.
  FakeClock clock_;
  FakeBlockTransport link_;
  SnpScanner scanner_;
  bool fail_open_ = false;
  int lines_made_ = 0;
  SnpPortRecord port_ = MakeTestPort(1, 19200);
  SnpDeviceRecord plc_ = MakeTestDevice(10, 1);
  // Points at the fixture's own records, so a test that changes plc_ changes the record its
  // requests refer to.
  SnpDeviceRef ref_{&port_, &plc_};
};

// The same three addresses are planned as a read and as a write. The read bridges the unused 3 and
// 4 to save a block and gives (1,5), while the write splits there, giving (1,2) and (5,1), since
// it has no values for the gap.
TEST_F(DeviceRequestTest, PlansByKindWithTheDeviceLimits) {
  DeviceRequest read(RequestKind::kRead, scanner_, nullptr);
  DeviceRequest write(RequestKind::kWrite, scanner_, nullptr);
  for (DeviceRequest* r : {&read, &write}) {
    for (std::uint32_t a : {1u, 2u, 5u}) ASSERT_EQ(r->AddRange(kMemR, ref_, a, 1), S_OK);
    ASSERT_EQ(r->Plan(), S_OK);
  }
  EXPECT_EQ(Ranges(read), (std::vector<BlockRange>{{1, 5}}));
  EXPECT_EQ(Ranges(write), (std::vector<BlockRange>{{1, 2}, {5, 1}}));

  // Between 2 and 5 lie two unused addresses, more than the gap of 1 now allowed, so the read
  // splits just as the write did.
  plc_.word_gap = 1;
  read.Reset();
  for (std::uint32_t a : {1u, 2u, 5u}) ASSERT_EQ(read.AddRange(kMemR, ref_, a, 1), S_OK);
  ASSERT_EQ(read.Plan(), S_OK);
  EXPECT_EQ(Ranges(read), (std::vector<BlockRange>{{1, 2}, {5, 1}}));

  // Bits use their own gap and row value; model code 1 holds %I to 512 bits, %M to the row.
  plc_.model_code = 1;
  plc_.model_row[1] = 800;
  read.Reset();
  ASSERT_EQ(read.AddRange(kMemM, ref_, 1, 1000), S_OK);
  ASSERT_EQ(read.AddRange(kMemI, ref_, 1, 1000), S_OK);
  ASSERT_EQ(read.AddRange(kMemR, ref_, 1, 250), S_OK);
  ASSERT_EQ(read.Plan(), S_OK);
  EXPECT_EQ(Ranges(read),
            (std::vector<BlockRange>{
                {1, 512}, {513, 488}, {1, 800}, {801, 200}, {1, 100}, {101, 100}, {201, 50}}));
}

TEST_F(DeviceRequestTest, AddRangeRefusesWhatCannotBeAddressed) {
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  struct Case {
    int memory;
    std::uint32_t first, count;
    HResult hr;
  };
  // Addresses start at 1, and the last one, first + count - 1, may not pass 65535. So 65535+1 and
  // 1+65535 just fit, while 65535+2 and 2+65535 would both end at 65536. The last two cases use
  // memory types that do not exist.
  for (const Case& c : {Case{kMemR, 65535, 1, S_OK}, Case{kMemR, 65535, 2, E_INVALIDARG},
                        Case{kMemR, 1, 65535, S_OK}, Case{kMemR, 2, 65535, E_INVALIDARG},
                        Case{kMemR, 0, 1, E_INVALIDARG}, Case{kMemR, 70000, 1, E_INVALIDARG},
                        Case{12, 1, 1, E_INVALIDARG}, Case{-1, 1, 1, E_INVALIDARG}}) {
    EXPECT_EQ(r.AddRange(c.memory, ref_, c.first, c.count), c.hr) << c.first << "+" << c.count;
  }
  EXPECT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port_, nullptr}, 1, 1), E_INVALIDARG);
}

TEST_F(DeviceRequestTest, ReadsRegistersAndBitsFromTheirBlocks) {
  link_.SetRegister(10, kMemR, 1, 0x1234);
  link_.SetRegister(10, kMemR, 5, 0x0001);
  link_.SetRegister(10, kMemAI, 3, 0xBEEF);
  for (std::uint32_t a : {10u, 12u, 17u}) link_.Memory(10, kMemM)[a] = 1;
  plc_.bit_reversal = true;
  // Addresses 2, 3 and 4 are unused between the two registers, so a gap of 3 is just enough to
  // fetch 1 to 5 as one block. The read of five registers and the log size of 3 below both depend
  // on it.
  plc_.word_gap = 3;

  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 5, 1), S_OK);
  ASSERT_EQ(r.AddRange(kMemAI, ref_, 3, 1), S_OK);
  ASSERT_EQ(r.AddRange(kMemM, ref_, 10, 8), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  r.ClearResults();
  ASSERT_EQ(r.Run(), S_OK);

  std::array<std::uint16_t, 5> regs{};
  FileTime ts = 0;
  std::uint16_t q = 0;
  // Registers 2 to 4 were never added, yet they can be read, because what counts is that the block
  // covers them.
  ASSERT_EQ(r.ReadRegisters(plc_, kMemR, 1, 5, &ts, &q, regs), S_OK);
  EXPECT_EQ(q, kQualityGood);
  EXPECT_NE(ts, 0u);
  // Bit reversal applies to every register read from word memory.
  EXPECT_EQ(regs[0], 0x2C48);
  EXPECT_EQ(regs[4], 0x8000);
  ASSERT_EQ(r.ReadRegisters(plc_, kMemAI, 3, 1, &ts, &q, std::span(regs).first(1)), S_OK);
  EXPECT_EQ(regs[0], 0xF77D);

  std::array<std::uint32_t, 8> bits{};
  ASSERT_EQ(r.ReadBits(plc_, kMemM, 10, 8, &ts, &q, bits), S_OK);
  // Bits 10, 12 and 17 were set, which are offsets 0, 2 and 7 from address 10. The device's bit
  // reversal leaves bit memory as it is.
  EXPECT_EQ(bits, (std::array<std::uint32_t, 8>{1, 0, 1, 0, 0, 0, 0, 1}));

  // Outside every block, or another memory type: no value.
  EXPECT_EQ(r.ReadRegisters(plc_, kMemR, 6, 1, &ts, &q, regs), E_FAIL);
  EXPECT_EQ(r.ReadRegisters(plc_, kMemAQ, 3, 1, &ts, &q, regs), E_FAIL);
  // Device order: memory type ascending, then address.
  const auto log = link_.log();
  // The ranges were added as R, R, AI, M, so this order can only come from the plan.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].memory_type, kMemM);
  EXPECT_EQ(log[1].memory_type, kMemAI);
  EXPECT_EQ(log[2].memory_type, kMemR);
}

TEST_F(DeviceRequestTest, ItemOverAFailedBlockIsBadWithTheLatestTime) {
  plc_.word_gap = 0;
  // Entry 3 of the row limits register blocks, here to two registers, which cuts the range 1 to 4
  // in half so that one half can fail alone.
  plc_.model_row[3] = 2;
  link_.FailAddress(10, 3, FakeBlockTransport::Fault::kTimeout);
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 4), S_OK);  // blocks (1,2) and (3,2)
  ASSERT_EQ(r.Plan(), S_OK);
  // A block that fails does not fail the run: Run still returns S_OK, and the fault shows only in
  // that block's result and in the quality of what is read from it.
  ASSERT_EQ(r.Run(), S_OK);
  const auto& results = *r.Results(plc_);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].status, BlockStatus::kNoReply);

  std::array<std::uint16_t, 4> regs{};
  FileTime ts = 0;
  std::uint16_t q = 0;
  ASSERT_EQ(r.ReadRegisters(plc_, kMemR, 1, 4, &ts, &q, regs), S_OK);
  EXPECT_EQ(q, kQualityCommFailure);
  EXPECT_EQ(ts, results[1].timestamp);
  // Without a difference between the two times, the check above could not tell the latest time
  // from the first one.
  EXPECT_GT(results[1].timestamp, results[0].timestamp);
  // Quality depends only on the blocks a read touches, so registers 1 and 2 stay good beside the
  // failed block. The output span may be longer than the count asked for.
  ASSERT_EQ(r.ReadRegisters(plc_, kMemR, 1, 2, &ts, &q, regs), S_OK);
  EXPECT_EQ(q, kQualityGood);
}

TEST_F(DeviceRequestTest, ItemOfABadBlockHasNoValue) {
  link_.SetRegister(10, kMemR, 1, 42);
  SnpItem item;
  item.device = ref_;
  item.address = 1;
  item.layout.data_type = kTypeInt;
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(RegisterItem(r, item), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  DataValue v;
  ASSERT_EQ(ReadItem(r, item, &v), S_OK);
  EXPECT_EQ(v.value, Variant::I2(42));
  EXPECT_EQ(v.quality, kQualityGood);
  EXPECT_EQ(v.timestamp, r.Results(plc_)->front().timestamp);
  link_.FailDevice(10, FakeBlockTransport::Fault::kShortReply);
  // Moves the time on so that the second run's timestamp differs from the first, and a stale one
  // left in v would be noticed.
  clock_.Advance(1000);
  r.ClearResults();
  ASSERT_EQ(r.Run(), S_OK);
  // The same v still holds 42 and good quality from the first read, so the checks below show that
  // ReadItem clears the value when the block is bad, rather than leaving the old one beside a bad
  // quality.
  ASSERT_EQ(ReadItem(r, item, &v), S_OK);
  EXPECT_EQ(v.quality, kQualityCommFailure);
  EXPECT_EQ(v.timestamp, r.Results(plc_)->front().timestamp) << "the failed block's own time";
  EXPECT_TRUE(v.value.is_empty());
  // A write request holds no values to read; nothing of an earlier read is left in the value.
  DeviceRequest w(RequestKind::kWrite, scanner_, nullptr);
  // Filled with a plausible good value first, so that the reset on the refused call can be seen.
  v = DataValue{Variant::I2(1), kQualityGood, 5};
  EXPECT_EQ(ReadItem(w, item, &v), E_INVALIDARG);
  EXPECT_TRUE(v.value.is_empty());
  EXPECT_EQ(v.quality, kQualityBad);
}

// %I33..%I40 as an array of 8 with lower bound 1: the whole byte, read and written bit by bit.
TEST_F(DeviceRequestTest, BitArrayItemReadsAndWritesEveryBit) {
  SnpItem item;
  item.device = ref_;
  item.address = 33;
  item.layout.memory_type = kMemI;
  item.layout.data_type = kTypeBool;
  item.layout.is_array = true;
  item.layout.element_count = 8;
  item.layout.lower_bound = 1;
  // Bit 41 lies just past the item, which ends at 33 + 8 - 1 = 40. It is set so that the write
  // below can show that it leaves its neighbour alone.
  for (std::uint32_t a : {33u, 35u, 40u, 41u}) link_.Memory(10, kMemI)[a] = 1;

  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(RegisterItem(r, item), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  DataValue v;
  ASSERT_EQ(ReadItem(r, item, &v), S_OK);
  EXPECT_EQ(v.quality, kQualityGood);
  SafeArray expected;
  expected.element_type = VT_BOOL;
  expected.lower_bound = 1;
  // Elements follow the addresses: 33, 35 and 40 are set, so elements 0, 2 and 7 are true.
  for (bool b : {true, false, true, false, false, false, false, true}) {
    expected.elements.push_back(Variant::Bool(b));
  }
  EXPECT_EQ(v.value, Variant::Array(expected));

  DeviceRequest w(RequestKind::kWrite, scanner_, nullptr);
  ASSERT_EQ(RegisterItem(w, item), S_OK);
  ASSERT_EQ(w.Plan(), S_OK);
  w.ClearResults();
  // Copied to keep the element type and lower bound that the item was read with; only the elements
  // change.
  SafeArray written = expected;
  for (std::size_t e = 0; e < written.elements.size(); ++e) {
    // Odd elements become true, so 34, 36, 38 and 40 end up set. The pattern turns some bits on,
    // some off and leaves others as they were.
    written.elements[e] = Variant::Bool(e % 2 == 1);
  }
  ASSERT_EQ(WriteItem(w, item, Variant::Array(written)), S_OK);
  ASSERT_EQ(w.Run(), S_OK);
  EXPECT_EQ(w.WriteStatus(plc_, kMemI, 33, 8), S_OK);
  const auto& bits = link_.Memory(10, kMemI);
  for (std::uint32_t a = 33; a <= 40; ++a) EXPECT_EQ(bits[a], (a - 33) % 2) << a;
  EXPECT_EQ(bits[41], 1) << "past the item";
}

TEST(TaskPoolTest, RunsQueuedTasksAndRefusesAfterShutdown) {
  // Declared outside the pool's scope because the tasks hold a reference to it and may still be
  // running until the pool is gone.
  std::atomic<int> ran = 0;
  {
    TaskPool pool(2);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
    pool.Shutdown();
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  }
  // Read only after the pool has been destroyed. Exactly 100 means that tasks still queued at
  // Shutdown were run and that the refused one was not.
  EXPECT_EQ(ran, 100);
}

TEST_F(DeviceRequestTest, FaultsGiveTheirStatusAndNeverGoodQuality) {
  struct Case {
    FakeBlockTransport::Fault fault;
    bool has_result;
    BlockStatus status;
    std::uint32_t failures;
    SnpOutcome outcome;  // as the block result reports it
  };
  using F = FakeBlockTransport::Fault;
  // A fatal fault is the odd one out: it leaves no block result, so the read returns E_FAIL and
  // the supervisor counts no failure. The status and outcome in its row are fillers that are not
  // compared.
  for (const Case& c :
       {Case{F::kTimeout, true, BlockStatus::kNoReply, 1, {SnpFault::kTimeout, 0, 0, 0}},
        Case{F::kOsError, true, BlockStatus::kLineError, 1, {SnpFault::kLineError, 5, 0, 0}},
        // A reply shorter than the block is no data, and a failed exchange.
        Case{F::kShortReply, true, BlockStatus::kNoReply, 1, {SnpFault::kShortReply, 0, 0, 0}},
        // A PLC error reply keeps the PLC's status bytes, distinct from any link fault.
        Case{F::kPlcError, true, BlockStatus::kNoReply, 1, {SnpFault::kPlcError, 0, 0x05, 0x02}},
        Case{F::kFatal, false, BlockStatus::kNoReply, 0, {}}}) {
    SnpDeviceRecord plc = MakeTestDevice(20, 1);
    // The limit of 10 keeps one failure from suspending the device. The suspension time must not
    // be 0, because the supervisor would then count nothing and the expected 1 would never appear.
    plc.failure_limit = 10;
    plc.suspend_ms = 1000;
    link_.FailDevice(20, c.fault);
    DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
    ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port_, &plc}, 1, 2), S_OK);
    ASSERT_EQ(r.Plan(), S_OK);
    ASSERT_EQ(r.Run(), S_OK);
    std::array<std::uint16_t, 2> regs{};
    FileTime ts = 0;
    std::uint16_t q = 0;
    const HResult hr = r.ReadRegisters(plc, kMemR, 1, 2, &ts, &q, regs);
    if (c.has_result) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(q, kQualityCommFailure);
      const BlockResult& result = r.Results(plc)->front();
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.outcome.fault, c.outcome.fault);
      EXPECT_EQ(result.outcome.os_error, c.outcome.os_error);
      EXPECT_EQ(result.outcome.plc_major, c.outcome.plc_major);
      EXPECT_EQ(result.outcome.plc_minor, c.outcome.plc_minor);
    } else {
      EXPECT_EQ(hr, E_FAIL);
    }
    EXPECT_EQ(scanner_.GetDeviceSupervisor(plc)->failure_count(), c.failures);
    // Device 20 is used again in the next case, and supervisors are found by device ID, so without
    // this the failure count would carry over from case to case.
    scanner_.RemoveDeviceSupervisor(plc);
  }
}

// Runs `run` on a thread of its own. False when it has not ended after a bound far beyond any
// fake exchange: the thread, blocked for good, is then left behind so that the test fails
// instead of hanging.
bool EndsOnItsOwn(std::function<void()> run) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  // The promise and the function move into the thread, so a thread left behind does not use locals
  // of this function after it has returned. The lambda is mutable because set_value changes the
  // promise it owns.
  std::thread worker([run = std::move(run), ended = std::move(ended)]() mutable {
    run();
    ended.set_value();
  });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    worker.detach();
    return false;
  }
  // The promise is fulfilled as the thread's last step, so this join does not wait for the work
  // itself.
  worker.join();
  return true;
}

// If the throwing exchange left the device's gate taken, the block (3,2) after it could never
// enter. The run therefore goes through EndsOnItsOwn, which turns a deadlock into a failure.
TEST_F(DeviceRequestTest, ExchangeThatThrowsLeavesTheDeviceFreeForItsNextExchange) {
  plc_.word_gap = 0;
  plc_.model_row[3] = 2;
  link_.SetRegister(10, kMemR, 3, 0x0303);
  link_.FailAddress(10, 1, FakeBlockTransport::Fault::kOutOfMemory);
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 4), S_OK);  // blocks (1,2), which throws, and (3,2)
  ASSERT_EQ(r.Plan(), S_OK);
  // Twice: the second run starts with the block that threw in the first.
  for (int run = 0; run < 2; ++run) {
    r.ClearResults();
    HResult hr = E_FAIL;
    ASSERT_TRUE(EndsOnItsOwn([&] { hr = r.Run(); })) << "run " << run << " blocked";
    EXPECT_EQ(hr, S_OK);
    const std::vector<BlockResult>& results = *r.Results(plc_);
    ASSERT_EQ(results.size(), 1u) << "the block that threw has no result";
    EXPECT_EQ(results[0].first, 3u);
    EXPECT_EQ(results[0].status, BlockStatus::kData);
  }
  // Two exchanges in each of the two runs: the transport logs the one that throws as well.
  EXPECT_EQ(link_.log().size(), 4u);
}

TEST_F(DeviceRequestTest, SuspendedDeviceGetsNoTrafficUntilItsTimeHasPassed) {
  plc_.failure_limit = 3;
  plc_.suspend_ms = 5000;
  link_.FailDevice(10, FakeBlockTransport::Fault::kTimeout);
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  // Clears before each run, so that front() is the result of this run and not of an earlier one.
  auto run = [&] {
    r.ClearResults();
    EXPECT_EQ(r.Run(), S_OK);
    return r.Results(plc_)->front().status;
  };
  // Even the third failure, which reaches the limit, is reported as no reply. Only the fourth run
  // finds the device suspended, and the log stays at three exchanges because nothing was sent for
  // it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(), BlockStatus::kNoReply);
  EXPECT_EQ(run(), BlockStatus::kSuspended);
  EXPECT_EQ(link_.log().size(), 3u);
  clock_.Advance(5000);
  // The device is tried again and fails once more. As the count started over, this one failure is
  // still reported as no reply, and it adds the fourth log entry.
  EXPECT_EQ(run(), BlockStatus::kNoReply);
  EXPECT_EQ(link_.log().size(), 4u);
}

TEST_F(DeviceRequestTest, PausesBeforeEachRequestByBaudRate) {
  for (const auto& [baud, pause] : {std::pair{9600u, 15}, std::pair{19200u, 10}}) {
    // Both rounds use port ID 7 with different baud rates. RemovePort at the end makes the second
    // round open the port anew instead of finding the one already open under that ID.
    SnpPortRecord port = MakeTestPort(7, baud);
    DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
    ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port, &plc_}, 1, 1), S_OK);
    ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port, &plc_}, 50, 1), S_OK);
    ASSERT_EQ(r.Plan(), S_OK);
    const std::int64_t before = clock_.SteadyMs();
    ASSERT_EQ(r.Run(), S_OK);
    // Addresses 1 and 50 are too far apart to share a block, so there are two requests and two
    // pauses: 2 * 15 = 30 ms at 9600 baud and 2 * 10 = 20 ms at 19200. The fake clock moves by
    // nothing else during the run.
    EXPECT_EQ(clock_.SteadyMs() - before, 2 * pause) << baud;
    scanner_.RemovePort(port);
  }
}

TEST_F(DeviceRequestTest, WritesSendOnlyAddressesThatWereGiven) {
  // Fills both memories with values that differ from most of those written, so that an address
  // sent without a given value would show up as changed.
  for (std::uint32_t a = 1; a <= 6; ++a) link_.SetRegister(10, kMemR, a, 0x7700);
  for (std::uint32_t a = 1; a <= 16; ++a) link_.Memory(10, kMemQ)[a] = 1;
  DeviceRequest w(RequestKind::kWrite, scanner_, nullptr);
  ASSERT_EQ(w.AddRange(kMemR, ref_, 1, 6), S_OK);  // one block (1,6)
  ASSERT_EQ(w.AddRange(kMemQ, ref_, 3, 8), S_OK);  // one block (3,8)
  ASSERT_EQ(w.Plan(), S_OK);
  w.ClearResults();
  const std::array<std::uint16_t, 2> two = {0x0102, 0x0304};
  const std::array<std::uint16_t, 1> one = {0x0506};
  ASSERT_EQ(w.WriteRegisters(plc_, kMemR, 1, two), S_OK);
  ASSERT_EQ(w.WriteRegisters(plc_, kMemR, 6, one), S_OK);
  // Bit values count as zero or not zero: the 7 arrives as 1.
  const std::array<std::uint32_t, 2> bits = {0, 7};
  ASSERT_EQ(w.WriteBits(plc_, kMemQ, 5, bits), S_OK);
  // Register 7 lies outside the planned block (1,6), so it is refused at once and adds nothing to
  // the run.
  EXPECT_EQ(w.WriteRegisters(plc_, kMemR, 7, one), E_FAIL);
  ASSERT_EQ(w.Run(), S_OK);

  const auto log = link_.log();
  ASSERT_EQ(log.size(), 3u);
  // Each block is sent as the runs of addresses that were given. %Q goes first with bits 5 and 6;
  // the register block (1,6) then splits into (1,2) and (6,1), which skips 3 to 5.
  EXPECT_EQ((std::array{log[0].first, log[0].count}), (std::array{5u, 2u}));
  EXPECT_EQ((std::array{log[1].first, log[1].count}), (std::array{1u, 2u}));
  EXPECT_EQ((std::array{log[2].first, log[2].count}), (std::array{6u, 1u}));
  EXPECT_EQ(link_.Register(10, kMemR, 1), 0x0102);
  EXPECT_EQ(link_.Register(10, kMemR, 2), 0x0304);
  for (std::uint32_t a : {3u, 4u, 5u}) EXPECT_EQ(link_.Register(10, kMemR, a), 0x7700) << a;
  EXPECT_EQ(link_.Register(10, kMemR, 6), 0x0506);
  const auto& q = link_.Memory(10, kMemQ);
  EXPECT_EQ(q[5], 0);
  EXPECT_EQ(q[6], 1);
  for (std::uint32_t a : {1u, 2u, 3u, 4u, 7u, 8u, 16u}) EXPECT_EQ(q[a], 1) << a;

  // The next batch starts with nothing given: nothing is sent.
  w.ClearResults();
  ASSERT_EQ(w.Run(), S_OK);
  EXPECT_EQ(link_.log().size(), 3u);
}

TEST_F(DeviceRequestTest, WriteStatusTellsWhichValuesReachedThePlc) {
  // Address 6 is sent apart from 1 and 2, because 3 to 5 get no value, so this fault hits one part
  // of the block and leaves the other to succeed.
  link_.FailAddress(10, 6, FakeBlockTransport::Fault::kTimeout);
  DeviceRequest w(RequestKind::kWrite, scanner_, nullptr);
  ASSERT_EQ(w.AddRange(kMemR, ref_, 1, 6), S_OK);
  ASSERT_EQ(w.Plan(), S_OK);
  w.ClearResults();
  const std::array<std::uint16_t, 2> two = {1, 2};
  const std::array<std::uint16_t, 1> one = {6};
  ASSERT_EQ(w.WriteRegisters(plc_, kMemR, 1, two), S_OK);
  ASSERT_EQ(w.WriteRegisters(plc_, kMemR, 6, one), S_OK);
  ASSERT_EQ(w.Run(), S_OK);
  struct Case {
    std::uint32_t first, count;
    HResult hr;
  };
  // Addresses no value was given for (3..5) say nothing either way.
  for (const Case& c : {Case{1, 2, S_OK}, Case{3, 3, S_OK}, Case{6, 1, E_FAIL}, Case{1, 6, E_FAIL},
                        Case{5, 2, E_FAIL}}) {
    EXPECT_EQ(w.WriteStatus(plc_, kMemR, c.first, c.count), c.hr) << c.first << "+" << c.count;
  }
  EXPECT_EQ(w.WriteStatus(), E_FAIL);

  // A port that never opened ran nothing.
  scanner_.Stop();
  fail_open_ = true;
  w.ClearResults();
  ASSERT_EQ(w.WriteRegisters(plc_, kMemR, 1, two), S_OK);
  EXPECT_TRUE(Failed(w.Run()));
  // The same two registers were fine in the first run. A value that was given but never sent
  // counts as failed, not as an address without a value.
  EXPECT_EQ(w.WriteStatus(plc_, kMemR, 1, 2), E_FAIL);
}

TEST_F(DeviceRequestTest, PortThatCannotOpenGivesNoResults) {
  fail_open_ = true;
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  EXPECT_TRUE(Failed(r.Run()));
  std::array<std::uint16_t, 1> regs{};
  FileTime ts = 0;
  std::uint16_t q = 0;
  EXPECT_EQ(r.ReadRegisters(plc_, kMemR, 1, 1, &ts, &q, regs), E_FAIL);
  // A port that failed to open is not kept, so a later run can try again.
  EXPECT_EQ(scanner_.open_port_count(), 0u);
}

// A caller that must say why a port did not open opens it first; the run then uses that port.
TEST_F(DeviceRequestTest, GetPortSaysWhyAPortDidNotOpenAndRunUsesAnOpenedPort) {
  fail_open_ = true;
  std::shared_ptr<SerialPort> serial;
  PortOpenError error;
  EXPECT_TRUE(Failed(scanner_.GetPort(port_, &serial, &error)));
  EXPECT_EQ(error.os_error, 2);
  fail_open_ = false;
  ASSERT_EQ(scanner_.GetPort(port_, &serial, &error), S_OK);
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  EXPECT_EQ(lines_made_, 2);  // the failed line and the opened one; Run opened none
  EXPECT_EQ(r.Results(plc_)->front().status, BlockStatus::kData);
}

TEST_F(DeviceRequestTest, StopClosesThePortsAndTheNextRunOpensThemAgain) {
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  // The second run finds the port still open, so both runs together make just one line.
  ASSERT_EQ(r.Run(), S_OK);
  EXPECT_EQ(lines_made_, 1);
  EXPECT_EQ(scanner_.Stop(), S_OK);
  EXPECT_EQ(scanner_.open_port_count(), 0u);
  ASSERT_EQ(r.Run(), S_OK);
  EXPECT_EQ(lines_made_, 2);
  EXPECT_EQ(scanner_.RemovePort(port_), S_OK);
  EXPECT_EQ(scanner_.open_port_count(), 0u);
}

// The scanner and the request know ports and devices by their row IDs: a reload's new records
// share the line and the supervision of the old ones, and a record's address says nothing.
TEST_F(DeviceRequestTest, PortsAndDevicesAreKnownByTheirIds) {
  plc_.failure_limit = 10;
  plc_.suspend_ms = 1000;
  SnpPortRecord port_again = MakeTestPort(1, 19200);
  SnpDeviceRecord plc_again = MakeTestDevice(10, 1);
  {
    DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
    ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
    // Register 2 is next to register 1, so the two ranges merge only if both records are taken for
    // the same device; otherwise there would be two blocks.
    ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port_again, &plc_again}, 2, 1), S_OK);
    ASSERT_EQ(r.Plan(), S_OK);
    ASSERT_EQ(r.PlannedBlocks().size(), 1u) << "one device, one block";
    ASSERT_EQ(r.Run(), S_OK);
    // Compares the pointers: either record leads to the very same list of results.
    EXPECT_EQ(r.Results(plc_again), r.Results(plc_));
  }
  DeviceRequest again(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(again.AddRange(kMemR, SnpDeviceRef{&port_again, &plc_again}, 1, 1), S_OK);
  ASSERT_EQ(again.Plan(), S_OK);
  ASSERT_EQ(again.Run(), S_OK);
  EXPECT_EQ(lines_made_, 1) << "two records of port 1 share its open line";
  EXPECT_EQ(scanner_.open_port_count(), 1u);
  EXPECT_EQ(scanner_.GetDeviceSupervisor(plc_again), scanner_.GetDeviceSupervisor(plc_));

  // A record destroyed without a Stop, and another port's record made in its place: the new
  // port opens its own line, never the one the old record's address was registered with.
  std::optional<SnpPortRecord> slot;
  std::optional<SnpDeviceRecord> device_slot;
  const auto run_slot = [&] {
    DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
    EXPECT_EQ(r.AddRange(kMemR, SnpDeviceRef{&*slot, &*device_slot}, 1, 1), S_OK);
    EXPECT_EQ(r.Plan(), S_OK);
    EXPECT_EQ(r.Run(), S_OK);
    EXPECT_EQ(r.Results(*device_slot)->size(), 1u);
    return r.Results(*device_slot)->front().status;
  };
  slot.emplace(MakeTestPort(2, 19200));
  device_slot.emplace(MakeTestDevice(20, 2));
  EXPECT_EQ(run_slot(), BlockStatus::kData);
  EXPECT_EQ(lines_made_, 2);
  slot.reset();
  device_slot.reset();
  slot.emplace(MakeTestPort(3, 19200));
  device_slot.emplace(MakeTestDevice(30, 3));
  EXPECT_EQ(run_slot(), BlockStatus::kData);
  EXPECT_EQ(lines_made_, 3) << "port 3 opened its own line";
  // Ports 1, 2 and 3: the line of port 2 stays open although its record is gone.
  EXPECT_EQ(scanner_.open_port_count(), 3u);

  // Re-made with the same ID after a Stop: it opens the line again, its link state reset.
  EXPECT_EQ(scanner_.Stop(), S_OK);
  slot.reset();
  device_slot.reset();
  slot.emplace(MakeTestPort(3, 19200));
  device_slot.emplace(MakeTestDevice(30, 3));
  // Taken from the new record before its first run, so that a change can only come from opening
  // the port.
  const std::uint32_t epoch = slot->snp_epoch;
  EXPECT_EQ(run_slot(), BlockStatus::kData);
  EXPECT_EQ(lines_made_, 4);
  EXPECT_NE(slot->snp_epoch, epoch) << "opening cleared the port's link state";
  EXPECT_EQ(scanner_.open_port_count(), 1u);
}

// A pulled adapter leaves a dead descriptor: the port is dropped, the port's later blocks of
// the run fail alike without traffic, and the next run opens the line again.
TEST_F(DeviceRequestTest, LineThatFailsWithAnOsErrorIsOpenedAgainAtTheNextRun) {
  plc_.word_gap = 0;
  plc_.model_row[3] = 2;
  link_.FailAddress(10, 1, FakeBlockTransport::Fault::kOsError);
  DeviceRequest r(RequestKind::kRead, scanner_, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 4), S_OK);  // blocks (1,2), on a failing line, and (3,2)
  ASSERT_EQ(r.Plan(), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  for (const BlockResult& result : *r.Results(plc_)) {
    EXPECT_EQ(result.status, BlockStatus::kLineError);
    EXPECT_EQ(result.outcome.os_error, 5);
  }
  // Both blocks have a result, but only the first was exchanged, as the single log entry shows.
  // The second takes over the line error with its error number 5.
  EXPECT_EQ(r.Results(plc_)->size(), 2u);
  EXPECT_EQ(link_.log().size(), 1u);
  EXPECT_EQ(scanner_.open_port_count(), 0u);

  // The line is still gone: nothing runs.
  fail_open_ = true;
  // Without this the two line errors of the first run would still be there, and the check for an
  // empty list could not show that nothing ran.
  r.ClearResults();
  EXPECT_TRUE(Failed(r.Run()));
  EXPECT_TRUE(r.Results(plc_)->empty());

  fail_open_ = false;
  link_.FailAddress(10, 1, FakeBlockTransport::Fault::kNone);
  r.ClearResults();
  ASSERT_EQ(r.Run(), S_OK);
  ASSERT_EQ(r.Results(plc_)->size(), 2u);
  for (const BlockResult& result : *r.Results(plc_)) EXPECT_EQ(result.status, BlockStatus::kData);
  // The first line, the attempt that failed to open, and the one that worked again.
  EXPECT_EQ(lines_made_, 3);
}

TEST_F(DeviceRequestTest, PortsRunInParallelSoASilentPlcDelaysNoOtherPort) {
  SnpPortRecord port2 = MakeTestPort(2, 9600);
  SnpDeviceRecord silent = MakeTestDevice(30, 2);
  link_.FailDevice(30, FakeBlockTransport::Fault::kTimeout);
  // The silent PLC's exchange ends only after the other port has finished all its blocks:
  // run one port after the other and it never sees that.
  link_.HoldUntilDone(30, 10);
  // Two workers, so the port that is held up does not keep the other from running beside it.
  TaskPool pool(2);
  DeviceRequest r(RequestKind::kRead, scanner_, &pool);
  ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port2, &silent}, 1, 1), S_OK);
  // Addresses 1, 11, up to 491 are 50 registers, too far apart to be merged, so the good port has
  // 50 blocks to finish. The watcher waits for that same number.
  for (std::uint32_t a = 1; a <= 500; a += 10) ASSERT_EQ(r.AddRange(kMemR, ref_, a, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  // Has to start before Run, which cannot return until device 10 is marked as done.
  std::thread watcher([&] {
    // Marks the good PLC done once its last block has been exchanged.
    for (;;) {
      const auto log = link_.log();
      if (std::count_if(log.begin(), log.end(), [](auto& x) { return x.device == 10; }) == 50) {
        link_.MarkDone(10);
        return;
      }
      std::this_thread::yield();
    }
  });
  ASSERT_EQ(r.Run(), S_OK);
  watcher.join();
  EXPECT_TRUE(link_.other_done_seen());
  EXPECT_EQ(r.Results(plc_)->size(), 50u);
  EXPECT_EQ(r.Results(silent)->front().status, BlockStatus::kNoReply);
}

TEST_F(DeviceRequestTest, WorkerThatCannotBeQueuedLeavesItsPortWithoutResults) {
  SnpPortRecord port2 = MakeTestPort(2, 9600);
  SnpDeviceRecord plc2 = MakeTestDevice(30, 2);
  TaskPool pool(1);
  pool.Shutdown();
  DeviceRequest r(RequestKind::kRead, scanner_, &pool);
  ASSERT_EQ(r.AddRange(kMemR, ref_, 1, 1), S_OK);
  ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port2, &plc2}, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  // S_FALSE is a success code, so a caller that tests only with Failed would not notice that the
  // ports did not run. The empty log shows that neither of them sent anything.
  EXPECT_EQ(r.Run(), S_FALSE);
  EXPECT_TRUE(r.Results(plc_)->empty());
  EXPECT_TRUE(link_.log().empty());
}

}  // namespace
}  // namespace t35

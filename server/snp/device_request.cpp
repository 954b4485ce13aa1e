/*
 * Turns the addresses of a read or write batch into block exchanges on serial ports and maps the
 * outcome back to single addresses. AddRange gathers addresses, Plan merges them into a tree of
 * ports, devices and blocks, and Run walks that tree, appending a result to a device for each
 * exchange. Reads then search those results, while writes must fill the blocks' values before Run
 * sends them. ClearResults makes the same plan ready for another run without building its frames
 * again. All steps share plan_, so nothing may rebuild or reset it while Run's workers hold
 * references into it.
 */
#include "server/snp/device_request.h"

#include <algorithm>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "server/snp/snp_scanner.h"
#include "toolkit/task_pool.h"

namespace t35 {

namespace {

// Idle time before each request, so that slow PLCs have turned their line around.
constexpr std::int64_t kPauseSlowLineMs = 15;
constexpr std::int64_t kPauseFastLineMs = 10;
// Inclusive: a line at exactly 9600 baud gets the 15 ms pause, one at 19200 the 10 ms pause.
constexpr std::uint32_t kSlowLineBaud = 9600;

// Model-row values that hold the largest block lengths.
constexpr std::size_t kRowReadBits = 1;
// These are indices into SnpDeviceRecord::model_row; LimitsFor picks one by request kind and by
// bit or word memory.
constexpr std::size_t kRowReadWords = 3;
constexpr std::size_t kRowWriteBits = 9;
constexpr std::size_t kRowWriteWords = 10;

// Mirrors the bit order of a whole register, so bit 0 trades places with bit 15: 0x0001 becomes
// 0x8000.
std::uint16_t ReverseBits16(std::uint16_t v) {
  std::uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<std::uint16_t>(r | (((v >> i) & 1u) << (15 - i)));
  return r;
}

// Position of `address` in the byte-aligned bit data of a block starting at `start`.
std::uint32_t BitPosition(std::uint32_t start, std::uint32_t address) {
  // Addresses count from 1 and bytes begin at addresses 1, 9, 17 and so on, so a block that starts
  // inside a byte has unused bits in front. With start 10 and address 13 this gives 3 + 1 = 4,
  // that is bit 4 of the first byte.
  return (address - start) + (start - 1) % 8;
}

// Counts a latch down when it goes out of scope, so a port's worker is counted however it ends.
class CountDownOnExit {
 public:
  explicit CountDownOnExit(std::latch& latch) : latch_(latch) {}
  ~CountDownOnExit() { latch_.count_down(); }
  // Not copyable, because a copy would count the latch down a second time and release Run while a
  // worker is still busy.
  CountDownOnExit(const CountDownOnExit&) = delete;
  CountDownOnExit& operator=(const CountDownOnExit&) = delete;

 private:
  std::latch& latch_;
};

// Reply data hold every address of the block.
bool CoversBlock(const BlockResult& r) {
  // ReadRegisters and ReadBits index the data without a bounds check, so a read result may become
  // kData only when this holds.
  return r.data.size() >= BlockDataBytes(SnpBlock{r.memory_type, r.first, r.count});
}

// Limits for merging one device's addresses of one memory type. The bit or word gap of the device
// applies to reads only; a write is planned with gap 0.
BlockLimits LimitsFor(RequestKind kind, const SnpDeviceRecord& device, int memory_type) {
  const bool bits = IsBitMemory(memory_type);
  const std::size_t row = kind == RequestKind::kRead ? (bits ? kRowReadBits : kRowReadWords)
                                                     : (bits ? kRowWriteBits : kRowWriteWords);
  const std::uint32_t gap =
      kind == RequestKind::kRead ? (bits ? device.bit_gap : device.word_gap) : 0;
  // A negative table value becomes 0 here; cast directly to unsigned it would turn into a huge
  // block length.
  const auto length = static_cast<std::uint32_t>(std::max(0, device.model_row[row]));
  return MakeBlockLimits(length, gap, static_cast<std::uint32_t>(device.model_code), memory_type);
}

}  // namespace

DeviceRequest::DeviceRequest(RequestKind kind, SnpScanner& scanner, TaskPool* pool)
    : kind_(kind), scanner_(scanner), pool_(pool) {}

// The results live inside the plan and go with it, so pointers obtained from Results are invalid
// afterwards.
void DeviceRequest::Reset() {
  for (auto& sets : sets_) sets.clear();
  plan_.clear();
}

HResult DeviceRequest::AddRange(int memory_type, const SnpDeviceRef& device, std::uint32_t first,
                                std::uint32_t count) {
  // The test of first against kLastAddress comes before the subtraction, which would otherwise
  // wrap. For first 65535 the largest count accepted is 65535 - 65535 + 1 = 1. A count of 0 passes
  // and adds no address.
  if (!IsValidMemoryType(memory_type) || device.port == nullptr || device.device == nullptr ||
      first == 0 || first > kLastAddress || count > kLastAddress - first + 1) {
    return E_INVALIDARG;
  }
  std::vector<AddressSet>& sets = sets_[memory_type];
  auto it = std::find_if(sets.begin(), sets.end(), [&](const AddressSet& s) {
    return s.ref.device->id == device.device->id;
  });
  if (it == sets.end()) it = sets.insert(sets.end(), AddressSet{device, {}});
  // The counter is 32 bits wide because a range ending at 65535 stops the loop at 65536, which a
  // 16-bit counter could never reach. The set drops addresses that several tags share, and the end
  // hint makes ascending inserts cheap.
  for (std::uint32_t a = first; a < first + count; ++a) {
    it->addresses.insert(it->addresses.end(), static_cast<std::uint16_t>(a));
  }
  return S_OK;
}

// Regroups the sets, which are kept by memory type, under their port and device. A device used
// with several memory types gets one entry whose blocks follow in memory type order. Any earlier
// plan and its results are dropped first.
HResult DeviceRequest::Plan() {
  plan_.clear();
  BlockTransport& transport = scanner_.transport();
  for (int type = 0; type < kMemoryTypeCount; ++type) {
    for (const AddressSet& set : sets_[type]) {
      // Looked up anew for each set, since inserting into the vectors can move their elements and
      // invalidate earlier iterators.
      auto port = std::find_if(plan_.begin(), plan_.end(),
                               [&](const PortPlan& p) { return p.port->id == set.ref.port->id; });
      if (port == plan_.end()) port = plan_.insert(plan_.end(), PortPlan{set.ref.port, {}});
      auto device =
          std::find_if(port->devices.begin(), port->devices.end(),
                       [&](const DevicePlan& d) { return d.device->id == set.ref.device->id; });
      if (device == port->devices.end()) {
        device = port->devices.insert(port->devices.end(), DevicePlan{set.ref.device, {}, {}});
      }
      const SnpDialect dialect = DialectOf(*set.ref.port);
      for (const BlockRange& range :
           PlanBlocks(set.addresses, LimitsFor(kind_, *set.ref.device, type))) {
        Block block;
        block.memory_type = type;
        block.range = range;
        const SnpBlock wire{type, range.first, range.count};
        HResult hr = S_OK;
        if (kind_ == RequestKind::kRead) {
          hr = transport.BuildReadRequest(wire, dialect, &block.frame);
        } else {
          // A write keeps its frame as a template together with the place of its data. Values and
          // flags get one slot per address, indexed by the offset from range.first, and Store
          // fills them later.
          SnpWriteRequest request;
          hr = transport.BuildWriteRequest(wire, dialect, &request);
          block.frame = std::move(request.frame);
          block.data_offset = request.data_offset;
          block.data_length = request.data_length;
          block.values.assign(range.count, 0);
          block.given.assign(range.count, false);
        }
        // One frame that cannot be built discards the blocks already planned too, so Run can never
        // carry out half a batch.
        if (Failed(hr)) {
          plan_.clear();
          return hr;
        }
        device->blocks.push_back(std::move(block));
      }
    }
  }
  return S_OK;
}

// Frames and ranges stay. The given flags must be cleared, or the next run would send addresses
// that only the previous batch wrote.
void DeviceRequest::ClearResults() {
  for (PortPlan& port : plan_) {
    for (DevicePlan& device : port.devices) {
      device.results.clear();
      for (Block& block : device.blocks) {
        std::fill(block.values.begin(), block.values.end(), 0);
        std::fill(block.given.begin(), block.given.end(), false);
      }
    }
  }
}

// Picks the way to run by the number of ports: none is a success, one runs on the calling thread
// and returns its own failure code, several go to the pool if there is one.
HResult DeviceRequest::Run() {
  if (plan_.empty()) return S_OK;
  if (plan_.size() == 1) return RunPort(plan_.front());
  if (pool_ == nullptr) {
    // As with pool workers, a port's failure is not returned here; it shows as missing results
    // when tags read or when WriteStatus checks.
    for (PortPlan& port : plan_) RunPort(port);
    return S_OK;
  }
  // A worker that runs counts down when it ends, however it ends; a worker that was never
  // queued (Submit refused it, or making the task ran out of memory) counts down in its place.
  // The workers' own results are not used: their tags find no block result. Shared so that a
  // worker's count_down never touches a latch this call has already dropped.
  std::shared_ptr<std::latch> done;
  try {
    done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(plan_.size()));
  } catch (const std::bad_alloc&) {
    return S_FALSE;  // no worker queued, no port ran
  }
  bool all_queued = true;
  for (PortPlan& port : plan_) {
    bool queued = false;
    try {
      // The task refers to this request and to its port inside plan_, which stays valid because
      // Run does not return before the latch opens. The shared latch is captured by value.
      queued = pool_->Submit([this, &port, done] {
        // Declared first so that it is destroyed last, after RunPort has stopped touching the
        // port's results.
        const CountDownOnExit count_down(*done);
        RunPort(port);
      });
    } catch (const std::bad_alloc&) {
      queued = false;
    }
    if (!queued) {
      done->count_down();
      all_queued = false;
    }
  }
  // Must be reached even when some workers were not queued, since those already queued still use
  // the plan.
  done->wait();
  return all_queued ? S_OK : S_FALSE;
}

// Runs the port's devices and blocks one after another on a single open line. Only failing to open
// the port yields a failure code; later trouble is recorded per block.
HResult DeviceRequest::RunPort(PortPlan& port) {
  std::shared_ptr<SerialPort> serial;
  try {
    if (HResult hr = scanner_.GetPort(*port.port, &serial); Failed(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the port did not open: its blocks get no result
  }
  // Set once the line failed with an OS error: it is dropped from the scanner (the next run
  // opens it again) and the port's remaining blocks fail with the same fault, without traffic.
  std::optional<SnpOutcome> line_lost;
  for (DevicePlan& device : port.devices) {
    for (const Block& block : device.blocks) {
      try {
        if (line_lost) {
          // The flag spans all devices of the port, since they share the line. Recording a result
          // lets reads report bad quality instead of failing with E_FAIL for an address without a
          // result.
          LineLost(device, block, *line_lost);
          continue;
        }
        const bool line_failed = kind_ == RequestKind::kRead
                                     ? RunBlock(*serial, port, device, block)
                                     : RunWriteBlock(*serial, port, device, block);
        if (line_failed) {
          // Exchange appends its result before it returns true, so the last result is the one that
          // holds the OS error.
          line_lost = device.results.back().outcome;
          scanner_.DropFailedPort(*port.port, *serial);
        }
      } catch (const std::bad_alloc&) {
        // Out of memory while running a block: the block has no result; go on with the next.
      }
    }
  }
  return S_OK;
}

// Covers the whole block with one result, even for a write with gaps. There is no pause and no
// report to the device's supervisor, because nothing was exchanged.
void DeviceRequest::LineLost(DevicePlan& device, const Block& block, const SnpOutcome& outcome) {
  BlockResult result;
  result.kind = kind_;
  result.memory_type = block.memory_type;
  result.first = block.range.first;
  result.count = block.range.count;
  result.timestamp = scanner_.clock().Now();
  result.status = BlockStatus::kLineError;
  result.outcome = outcome;
  device.results.push_back(std::move(result));
}

bool DeviceRequest::RunBlock(SerialPort& serial, PortPlan& port, DevicePlan& device,
                             const Block& block) {
  // The frame is passed by value, so the planned one stays intact for the next run.
  return Exchange(serial, port, device, block.memory_type, block.range, block.frame);
}

// A write block sends only addresses that were given a value: each run of consecutive given
// addresses goes out as its own request, so the PLC never receives the template's zeros for
// an address no client wrote. Runs after a line error are not sent: the line is gone.
bool DeviceRequest::RunWriteBlock(SerialPort& serial, PortPlan& port, DevicePlan& device,
                                  const Block& block) {
  const std::uint32_t n = block.range.count;
  // With a block of 100 to 104 and values for 100, 101 and 104, i = 0 gives end = 2 and a run of
  // two addresses from 100; then i = 4 gives a run of one at 104.
  for (std::uint32_t i = 0; i < n;) {
    if (!block.given[i]) {
      ++i;
      continue;
    }
    std::uint32_t end = i;
    while (end < n && block.given[end]) ++end;
    const BlockRange run{static_cast<std::uint16_t>(block.range.first + i), end - i};
    SnpWriteRequest request;
    // A run that fills the block can use the planned template; a shorter one needs a frame with
    // its own start and count.
    if (run == block.range) {
      request.frame = block.frame;
      request.data_offset = block.data_offset;
      request.data_length = block.data_length;
    } else if (Failed(scanner_.transport().BuildWriteRequest(
                   SnpBlock{block.memory_type, run.first, run.count}, DialectOf(*port.port),
                   &request))) {
      // The skipped run leaves no result, which CheckWritten later reports as E_FAIL for its
      // addresses.
      i = end;
      continue;
    }
    Bytes data(request.data_length, 0);
    for (std::uint32_t k = 0; k < run.count; ++k) {
      // Values are indexed from the block's start, but the data built here from the run's start,
      // hence i + k on one side and k on the other.
      const std::uint16_t v = block.values[i + k];
      if (IsBitMemory(block.memory_type)) {
        // Counted from run.first because the frame describes the run. For a run from 10, address
        // 10 lands in bit 1 of byte 0, and the unused bit 0 stays zero.
        const std::uint32_t p = BitPosition(run.first, run.first + k);
        if (p / 8 < data.size() && v != 0) data[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
      } else if (2u * k + 1 < data.size()) {
        // Registers go out low byte first: 0x1234 becomes 0x34, 0x12.
        data[2 * k] = static_cast<std::uint8_t>(v & 0xFF);
        data[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    // The values must be in the frame before it is moved into Exchange. Only a line error ends the
    // loop; after any other failure the remaining runs are still tried.
    if (Succeeded(SetWriteData(&request, data)) &&
        Exchange(serial, port, device, block.memory_type, run, std::move(request.frame))) {
      return true;
    }
    i = end;
  }
  return false;
}

// Performs one paced exchange and records its result. It returns true only for an OS error on the
// line, which tells RunPort to give the line up; other failures return false and polling goes on.
bool DeviceRequest::Exchange(SerialPort& serial, PortPlan& port, DevicePlan& device,
                             int memory_type, BlockRange range, Bytes send) {
  Clock& clock = scanner_.clock();
  BlockResult result;
  result.kind = kind_;
  result.memory_type = memory_type;
  result.first = range.first;
  result.count = range.count;
  result.timestamp = clock.Now();
  // The pause comes before the device gate and the port lock are taken, so neither is held while
  // sleeping.
  clock.SleepMs(serial.GetBaudRate() <= kSlowLineBaud ? kPauseSlowLineMs : kPauseFastLineMs);

  std::shared_ptr<DeviceSupervisor> supervisor = scanner_.GetDeviceSupervisor(*device.device);
  // The gate is held until return, so the availability check, the exchange and the report form one
  // step for this device. The supervisor pointer is declared before it and therefore outlives it.
  const std::unique_lock gate = supervisor->Enter();
  if (!supervisor->IsAvailable()) {
    // A suspended device costs no line traffic and is not reported as a failure again; the other
    // devices on the port carry on.
    result.status = BlockStatus::kSuspended;
    device.results.push_back(std::move(result));
    return false;
  }
  Bytes reply;
  SnpOutcome outcome;
  HResult hr;
  {
    // This scope ends right after the frames, so the port is free again while the reply is judged.
    ExchangeLock lock(serial);
    hr = scanner_.transport().Transact(serial, *port.port, *device.device, send, clock, &reply,
                                       &outcome);
  }
  // The exchange could not be run at all, so there is no result and the supervisor hears nothing;
  // a read of these addresses gets E_FAIL.
  if (Failed(hr) && hr != E_FAIL) return false;
  result.data = std::move(reply);
  result.outcome = outcome;
  bool failed = Failed(hr);
  if (failed && outcome.os_error != 0) {
    result.status = BlockStatus::kLineError;
  } else if (failed || (kind_ == RequestKind::kRead && !CoversBlock(result))) {
    // A reply too short for its block leaves registers undefined: never good quality.
    result.status = BlockStatus::kNoReply;
    // Transact succeeded here, so its outcome names no fault and the short reply has to be entered
    // as the reason.
    if (!failed) result.outcome = SnpOutcome::Failure(SnpFault::kShortReply);
    failed = true;
  } else {
    result.status = BlockStatus::kData;
  }
  if (result.status != BlockStatus::kData) result.data.clear();
  // Every exchange that ran is reported, good or bad, and a short reply counts as a failure.
  supervisor->ReportResult(failed);
  const bool line_failed = result.status == BlockStatus::kLineError;
  device.results.push_back(std::move(result));
  return line_failed;
}

// Compares IDs, not pointers, so a different record with the same ID finds the same plan entry.
const DeviceRequest::DevicePlan* DeviceRequest::FindDevice(const SnpDeviceRecord& device) const {
  for (const PortPlan& port : plan_) {
    for (const DevicePlan& d : port.devices) {
      if (d.device->id == device.id) return &d;
    }
  }
  return nullptr;
}

DeviceRequest::DevicePlan* DeviceRequest::FindDevice(const SnpDeviceRecord& device) {
  // The cast removes only the const added by as_const; the request itself is not const in this
  // overload.
  return const_cast<DevicePlan*>(std::as_const(*this).FindDevice(device));
}

// Walks the wanted range result by result, as it may start inside one block and end in another.
// The extractor decodes one address from a block's data. On E_FAIL part of the output may already
// be filled.
template <typename T, typename Extract>
HResult DeviceRequest::Collect(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                               std::uint32_t count, FileTime* timestamp, std::uint16_t* quality,
                               std::span<T> out, Extract extract) const {
  *timestamp = 0;
  *quality = kQualityGood;
  if (!IsValidMemoryType(memory_type) || kind_ != RequestKind::kRead) return E_INVALIDARG;
  if (out.size() < count) return E_INVALIDARG;
  const DevicePlan* plan = FindDevice(device);
  if (plan == nullptr) return count == 0 ? S_OK : E_FAIL;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t address = first + done;
    auto it = std::find_if(plan->results.begin(), plan->results.end(), [&](const BlockResult& r) {
      return r.memory_type == memory_type && address >= r.first && address < r.first + r.count;
    });
    if (it == plan->results.end()) return E_FAIL;
    // For 5 addresses from 8 over blocks 1 to 10 and 11 to 20, the first step takes min(5, 1 + 10
    // - 8) = 3 and the second the remaining 2.
    const std::uint32_t n = std::min(count - done, it->first + it->count - address);
    if (it->status == BlockStatus::kData) {
      for (std::uint32_t k = 0; k < n; ++k) out[done + k] = extract(*it, address + k);
    }
    *timestamp = std::max(*timestamp, it->timestamp);
    *quality = std::min(*quality, it->quality());
    // A bad block advances too, so its addresses are skipped and the good blocks after it are
    // still delivered.
    done += n;
  }
  return S_OK;
}

HResult DeviceRequest::ReadRegisters(const SnpDeviceRecord& device, int memory_type,
                                     std::uint32_t first, std::uint32_t count, FileTime* timestamp,
                                     std::uint16_t* quality,
                                     std::span<std::uint16_t> registers) const {
  const bool reverse = device.bit_reversal;
  return Collect(device, memory_type, first, count, timestamp, quality, registers,
                 [reverse](const BlockResult& r, std::uint32_t address) {
                   // Two bytes per register, low byte first: address 103 in a block from 100 is
                   // read from bytes 6 and 7. Any bit reversal works on the assembled value.
                   const std::size_t at = 2u * (address - r.first);
                   const auto v = static_cast<std::uint16_t>(r.data[at] | (r.data[at + 1] << 8));
                   return reverse ? ReverseBits16(v) : v;
                 });
}

HResult DeviceRequest::ReadBits(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                                std::uint32_t count, FileTime* timestamp, std::uint16_t* quality,
                                std::span<std::uint32_t> bits) const {
  return Collect(device, memory_type, first, count, timestamp, quality, bits,
                 [](const BlockResult& r, std::uint32_t address) {
                   // The inverse of the packing in RunWriteBlock: address 17 in a block from 10
                   // gives 7 + 1 = 8, which is bit 0 of the second byte.
                   const std::uint32_t p = BitPosition(r.first, address);
                   return static_cast<std::uint32_t>((r.data[p / 8] >> (p % 8)) & 1u);
                 });
}

// Places values in the planned blocks without sending anything. A range may span several blocks,
// and storing an address again before Run replaces its earlier value.
template <typename T>
HResult DeviceRequest::Store(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                             std::span<const T> values) {
  if (!IsValidMemoryType(memory_type) || kind_ != RequestKind::kWrite) return E_INVALIDARG;
  DevicePlan* plan = FindDevice(device);
  if (plan == nullptr) return values.empty() ? S_OK : E_FAIL;
  const bool bits = IsBitMemory(memory_type);
  // Check every address first so that a refused write stores nothing.
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t done = 0; done < values.size();) {
      const std::uint32_t address = first + static_cast<std::uint32_t>(done);
      auto it = std::find_if(plan->blocks.begin(), plan->blocks.end(), [&](const Block& b) {
        return b.memory_type == memory_type && address >= b.range.first &&
               address < b.range.first + b.range.count;
      });
      if (it == plan->blocks.end()) return E_FAIL;
      const std::size_t n =
          std::min<std::size_t>(values.size() - done, it->range.first + it->range.count - address);
      // The first pass never enters this loop and only proves that each address lies in a block;
      // the second repeats the walk and stores.
      for (std::size_t k = 0; pass == 1 && k < n; ++k) {
        const std::size_t at = address - it->range.first + k;
        const T v = values[done + k];
        it->values[at] = bits ? (v != 0 ? 1 : 0) : static_cast<std::uint16_t>(v);
        it->given[at] = true;
      }
      done += n;
    }
  }
  return S_OK;
}

HResult DeviceRequest::WriteRegisters(const SnpDeviceRecord& device, int memory_type,
                                      std::uint32_t first,
                                      std::span<const std::uint16_t> registers) {
  return Store(device, memory_type, first, registers);
}

HResult DeviceRequest::WriteBits(const SnpDeviceRecord& device, int memory_type,
                                 std::uint32_t first, std::span<const std::uint32_t> bits) {
  return Store(device, memory_type, first, bits);
}

// Checks address by address, because a write block may have gone out as several runs with
// different outcomes. Addresses without a stored value are ignored, and the first one not reached
// ends the check.
HResult DeviceRequest::CheckWritten(const DevicePlan& device, int memory_type, std::uint32_t first,
                                    std::uint32_t last) const {
  for (const Block& block : device.blocks) {
    if (memory_type >= 0 && block.memory_type != memory_type) continue;
    for (std::uint32_t i = 0; i < block.range.count; ++i) {
      const std::uint32_t address = block.range.first + i;
      if (!block.given[i] || address < first || address > last) continue;
      const bool reached =
          std::any_of(device.results.begin(), device.results.end(), [&](const BlockResult& r) {
            return r.memory_type == block.memory_type && address >= r.first &&
                   address < r.first + r.count && r.status == BlockStatus::kData;
          });
      if (!reached) return E_FAIL;
    }
  }
  return S_OK;
}

HResult DeviceRequest::WriteStatus(const SnpDeviceRecord& device, int memory_type,
                                   std::uint32_t first, std::uint32_t count) const {
  if (!IsValidMemoryType(memory_type) || kind_ != RequestKind::kWrite) return E_INVALIDARG;
  const DevicePlan* plan = FindDevice(device);
  // A device outside the plan can have no stored values, so nothing failed. The test for count 0
  // also keeps first + count - 1 from falling below first.
  if (plan == nullptr || count == 0) return S_OK;
  return CheckWritten(*plan, memory_type, first, first + count - 1);
}

HResult DeviceRequest::WriteStatus() const {
  if (kind_ != RequestKind::kWrite) return E_INVALIDARG;
  for (const PortPlan& port : plan_) {
    for (const DevicePlan& device : port.devices) {
      // Type -1 and the full address range make the check cover every stored value of the device.
      if (HResult hr = CheckWritten(device, -1, 0, kLastAddress); Failed(hr)) return hr;
    }
  }
  return S_OK;
}

std::vector<PlannedBlock> DeviceRequest::PlannedBlocks() const {
  std::vector<PlannedBlock> out;
  for (const PortPlan& port : plan_) {
    for (const DevicePlan& device : port.devices) {
      for (const Block& b : device.blocks) {
        out.push_back({port.port, device.device, b.memory_type, b.range});
      }
    }
  }
  return out;
}

// Null means the device is not planned, while an empty vector means no block has a result yet. The
// pointer leads into the plan and is valid until the next Plan or Reset.
const std::vector<BlockResult>* DeviceRequest::Results(const SnpDeviceRecord& device) const {
  const DevicePlan* plan = FindDevice(device);
  return plan ? &plan->results : nullptr;
}

}  // namespace t35

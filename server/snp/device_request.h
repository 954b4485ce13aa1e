// The polling engine's device request: the PLC addresses one read or write batch needs, merged
// per device and memory type into blocks with their request frames, run with one worker per
// serial port, and the block results from which items take their registers and bits.
// Threads: one caller (the operation, under its lock) uses a request; during Run each port's
// worker touches only its own port's blocks and results.
// Locks of an exchange, in the order they are taken, each held through a scoped guard:
//   1. the scanner's port registry lock, only while getting (or opening) the port, before any
//      exchange; Stop and RemovePort hold it while they wait for the port's exchange lock, so
//      it is never taken while holding the lock below;
//   2. the device's exchange gate (DeviceSupervisor::Enter), for the whole exchange;
//   3. the port's exchange lock (ExchangeLock), for the frames on the line.
// The device's counters lock, the supervisor registry lock and the trace's lock are held only
// briefly and never while waiting on one of the above. Run waits for the port workers holding
// none of these.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "server/snp/block_plan.h"
#include "server/snp/snp_link.h"
#include "server/snp/snp_records.h"
#include "toolkit/data_value.h"

namespace t35 {

class SnpScanner;
class TaskPool;

enum class RequestKind { kRead, kWrite };

enum class BlockStatus : std::uint8_t {
  kData = 0,       // reply data received
  kSuspended = 1,  // device suspended, no exchange
  kLineError = 2,  // the serial line failed with an OS error
  kNoReply = 3,    // no usable reply data
};

// A device as the tag knows it: its record and the record of the port it sits on. Both must
// outlive every request that names them. A request knows ports and devices by their IDs: the
// first record given for an ID is the one its exchanges use.
struct SnpDeviceRef {
  SnpPortRecord* port = nullptr;
  SnpDeviceRecord* device = nullptr;
};

struct BlockResult {
  RequestKind kind = RequestKind::kRead;
  int memory_type = 0;
  std::uint16_t first = 0;
  std::uint32_t count = 0;
  FileTime timestamp = 0;  // when the block's turn began
  BlockStatus status = BlockStatus::kNoReply;
  // Why an exchange failed: the link fault (its OS error on kLineError) or the PLC's status
  // bytes, as the link reported them; kShortReply when a reply held less data than the block.
  // kNone with status kData or kSuspended.
  SnpOutcome outcome;
  Bytes data;  // reply data of a read

  std::uint16_t quality() const {
    return status == BlockStatus::kData ? kQualityGood : kQualityCommFailure;
  }
};

// One planned block, as tests and diagnostics see it.
struct PlannedBlock {
  const SnpPortRecord* port = nullptr;
  const SnpDeviceRecord* device = nullptr;
  int memory_type = 0;
  BlockRange range;
};

class DeviceRequest {
 public:
  // `pool` runs the workers when a batch spans several ports; without one they run in turn on
  // the calling thread.
  DeviceRequest(RequestKind kind, SnpScanner& scanner, TaskPool* pool);

  RequestKind kind() const { return kind_; }

  // Start of a batch: empties the address sets, the plan and the results.
  void Reset();
  // Adds first .. first+count-1 to the device's set for `memory_type`. E_INVALIDARG for an
  // invalid memory type or device, address 0, or a range that ends past 65535.
  HResult AddRange(int memory_type, const SnpDeviceRef& device, std::uint32_t first,
                   std::uint32_t count);
  // End of preparation: merges the sets into blocks and builds their frames. A frame that cannot
  // be built fails the call and leaves no plan.
  HResult Plan();

  // Start of a run: empties the results and the values stored for writing.
  void ClearResults();
  // Runs every block, all ports at once. S_FALSE when a port's worker could not be queued (the
  // pool refused it, or memory ran out making it): that port's blocks get no result. With one
  // port, that port's failure to open (E_OUTOFMEMORY when memory ran out opening it). Never
  // throws; returns only once every queued worker has ended. A line that fails with an OS error is
  // dropped from the scanner, so that the next run opens it again; the port's blocks after it in
  // this run get status kLineError with the same fault and are not sent. A read operation executes
  // as ClearResults, Run, then the tags' reads; a write operation as ClearResults, the tags'
  // writes, then Run.
  HResult Run();

  // Reads: `count` registers or bits of the device from the block results, with the latest
  // block time and the lowest block quality; registers of a bad block are left untouched.
  // E_FAIL when some address lies in no block result; E_INVALIDARG on a write request.
  HResult ReadRegisters(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                        std::uint32_t count, FileTime* timestamp, std::uint16_t* quality,
                        std::span<std::uint16_t> registers) const;
  HResult ReadBits(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                   std::uint32_t count, FileTime* timestamp, std::uint16_t* quality,
                   std::span<std::uint32_t> bits) const;

  // Writes: stores values for the device's write blocks (bits: non-zero is 1). Only addresses
  // given a value are ever sent. E_FAIL when some address lies in no block.
  HResult WriteRegisters(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                         std::span<const std::uint16_t> registers);
  HResult WriteBits(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                    std::span<const std::uint32_t> bits);

  // After a write's Run: whether the values stored for the device's addresses first ..
  // first+count-1 (only those given a value) reached the PLC. S_OK when each went out in an
  // exchange that succeeded; E_FAIL when one's exchange failed, was skipped (device suspended,
  // line gone) or never ran; E_INVALIDARG on a read request.
  HResult WriteStatus(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                      std::uint32_t count) const;
  // The same over every value stored in the batch.
  HResult WriteStatus() const;

  std::vector<PlannedBlock> PlannedBlocks() const;
  // The device's block results in the order they ran.
  const std::vector<BlockResult>* Results(const SnpDeviceRecord& device) const;

 private:
  struct Block {
    int memory_type = 0;
    BlockRange range;
    Bytes frame;                  // read: the request; write: the template
    std::size_t data_offset = 0;  // write: where the data start in the template
    std::size_t data_length = 0;
    std::vector<std::uint16_t> values;  // write: one register or bit per address
    std::vector<bool> given;            // write: which addresses got a value this batch
  };
  struct DevicePlan {
    SnpDeviceRecord* device = nullptr;
    std::vector<Block> blocks;
    std::vector<BlockResult> results;
  };
  struct PortPlan {
    SnpPortRecord* port = nullptr;
    std::vector<DevicePlan> devices;
  };
  struct AddressSet {
    SnpDeviceRef ref;
    std::set<std::uint16_t> addresses;
  };

  HResult RunPort(PortPlan& port);
  // Each returns true when the line failed with an OS error: the port must be opened again.
  bool RunBlock(SerialPort& serial, PortPlan& port, DevicePlan& device, const Block& block);
  bool RunWriteBlock(SerialPort& serial, PortPlan& port, DevicePlan& device, const Block& block);
  bool Exchange(SerialPort& serial, PortPlan& port, DevicePlan& device, int memory_type,
                BlockRange range, Bytes send);
  // The result of a block not sent because its line failed earlier in the run.
  void LineLost(DevicePlan& device, const Block& block, const SnpOutcome& outcome);
  // E_FAIL when a given address of `device` of `memory_type` (-1: of every type) within
  // [first, last] lacks a good result.
  HResult CheckWritten(const DevicePlan& device, int memory_type, std::uint32_t first,
                       std::uint32_t last) const;
  const DevicePlan* FindDevice(const SnpDeviceRecord& device) const;
  DevicePlan* FindDevice(const SnpDeviceRecord& device);
  template <typename T, typename Extract>
  HResult Collect(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                  std::uint32_t count, FileTime* timestamp, std::uint16_t* quality,
                  std::span<T> out, Extract extract) const;
  template <typename T>
  HResult Store(const SnpDeviceRecord& device, int memory_type, std::uint32_t first,
                std::span<const T> values);

  const RequestKind kind_;
  SnpScanner& scanner_;
  TaskPool* pool_;
  std::vector<AddressSet> sets_[kMemoryTypeCount];
  std::vector<PortPlan> plan_;
};

}  // namespace t35

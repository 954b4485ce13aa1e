// DeviceRequest::Run when memory runs out on the calling thread while it queues the port
// workers. A binary of its own: it replaces the global allocation functions, so that the
// calling thread's allocations can be made to fail from a chosen one on. Other threads (the
// pool's workers) allocate normally.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/fake_serial_line.h"
#include "server/snp/device_request.h"
#include "server/snp/fake_block_transport.h"
#include "server/snp/snp_scanner.h"
#include "toolkit/task_pool.h"

namespace {

// Allocations the calling thread may still make; negative: no limit.
thread_local long allocations_left = -1;

void* Allocate(std::size_t size) {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace t35 {
namespace {

// Whatever allocation on the calling thread fails, Run neither throws nor leaves a queued
// worker running after it returns: a port whose worker could not be made or queued counts as
// not run (S_FALSE, no results), and every port that ran has its result.
TEST(DeviceRequestOutOfMemoryTest, WorkerThatCannotBeMadeCountsAsNotQueued) {
  FakeClock clock;
  FakeBlockTransport link;
  SnpScanner scanner(
      SnpScannerOptions{&clock, &link, [] { return std::make_unique<FakeSerialLine>(); }, 0});
  SnpPortRecord port1 = MakeTestPort(1);
  SnpPortRecord port2 = MakeTestPort(2);
  SnpDeviceRecord plc1 = MakeTestDevice(10, 1);
  SnpDeviceRecord plc2 = MakeTestDevice(20, 2);
  TaskPool pool(2);
  DeviceRequest r(RequestKind::kRead, scanner, &pool);
  ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port1, &plc1}, 1, 1), S_OK);
  ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port2, &plc2}, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);

  bool some_not_queued = false;
  HResult hr = E_FAIL;
  for (long allowed = 0; allowed < 64 && hr != S_OK; ++allowed) {
    r.ClearResults();
    allocations_left = allowed;
    try {
      hr = r.Run();
    } catch (const std::exception& e) {
      allocations_left = -1;
      FAIL() << "Run threw with " << allowed << " allocations allowed: " << e.what();
    }
    allocations_left = -1;
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << "allowed " << allowed;
    some_not_queued = some_not_queued || hr == S_FALSE;
    const std::size_t ran = r.Results(plc1)->size() + r.Results(plc2)->size();
    if (hr == S_OK) {
      EXPECT_EQ(ran, 2u) << "allowed " << allowed;
    }
  }
  EXPECT_TRUE(some_not_queued);
  EXPECT_EQ(hr, S_OK) << "enough memory runs both ports";
}

// One port runs on the calling thread: running out of memory opening it or exchanging fails
// the port or the block, never throws out of Run.
TEST(DeviceRequestOutOfMemoryTest, PortRunOnTheCallingThreadNeverThrows) {
  FakeClock clock;
  FakeBlockTransport link;
  SnpScanner scanner(
      SnpScannerOptions{&clock, &link, [] { return std::make_unique<FakeSerialLine>(); }, 0});
  SnpPortRecord port = MakeTestPort(1);
  SnpDeviceRecord plc = MakeTestDevice(10, 1);
  DeviceRequest r(RequestKind::kRead, scanner, nullptr);
  ASSERT_EQ(r.AddRange(kMemR, SnpDeviceRef{&port, &plc}, 1, 1), S_OK);
  ASSERT_EQ(r.Plan(), S_OK);
  bool out_of_memory = false;
  HResult hr = E_FAIL;
  for (long allowed = 0; allowed < 64 && hr != S_OK; ++allowed) {
    r.ClearResults();
    scanner.Stop();
    allocations_left = allowed;
    try {
      hr = r.Run();
    } catch (const std::exception& e) {
      allocations_left = -1;
      FAIL() << "Run threw with " << allowed << " allocations allowed: " << e.what();
    }
    allocations_left = -1;
    out_of_memory = out_of_memory || hr == E_OUTOFMEMORY;
  }
  EXPECT_TRUE(out_of_memory);
  EXPECT_EQ(hr, S_OK) << "enough memory opens the port";
}

}  // namespace
}  // namespace t35

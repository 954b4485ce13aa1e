// Test rig of the Data Access server's tests: a scripted device behind a fake driver tag, an
// address-space component that makes such tags, a small address space and a scanner that counts
// its starts and stops and the size of each read batch. Values on the fake device are kept per item
// ID; every member is thread-safe, so the rig serves the tests that run groups from several
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "toolkit/address_space.h"
#include "toolkit/components.h"
#include "toolkit/da_server.h"
#include "toolkit/operation.h"
#include "toolkit/scanner.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35::testing {

// The PLC behind the fake tags: device values by item ID, and the writes it received.
class FakeDevice {
 public:
  void Set(const std::u16string& item_id, const DataValue& value) {
    std::scoped_lock lock(mu_);
    values_[item_id] = value;
  }
  // Called (outside the device's lock) at the start of every read, on the reading thread.
  void set_on_read(std::function<void(const std::u16string&)> hook) {
    std::scoped_lock lock(mu_);
    on_read_ = std::move(hook);
  }
  DataValue Read(const std::u16string& item_id) {
    std::function<void(const std::u16string&)> hook;
    {
      std::scoped_lock lock(mu_);
      hook = on_read_;
    }
    if (hook) hook(item_id);
    std::scoped_lock lock(mu_);
    ++reads_;
    ++reads_of_[item_id];
    read_cv_.notify_all();
    const auto it = values_.find(item_id);
    return it == values_.end() ? DataValue{} : it->second;
  }
  HResult Write(const std::u16string& item_id, const Variant& value) {
    std::scoped_lock lock(mu_);
    if (Failed(write_result_)) return write_result_;
    writes_.emplace_back(item_id, value);
    values_[item_id] = DataValue{value, kQualityGood, 0};
    return S_OK;
  }
  void set_write_result(HResult hr) {
    std::scoped_lock lock(mu_);
    write_result_ = hr;
  }
  int reads() {
    std::scoped_lock lock(mu_);
    return reads_;
  }
  int reads(const std::u16string& item_id) {
    std::scoped_lock lock(mu_);
    return ReadsLocked(item_id);
  }
  // Waits until the item was read `count` times (a bound only against a hang, never a timing).
  bool WaitReads(const std::u16string& item_id, int count) {
    std::unique_lock lock(mu_);
    return read_cv_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return ReadsLocked(item_id) >= count; });
  }
  std::vector<std::pair<std::u16string, Variant>> writes() {
    std::scoped_lock lock(mu_);
    return writes_;
  }

 private:
  int ReadsLocked(const std::u16string& item_id) const {
    const auto it = reads_of_.find(item_id);
    return it == reads_of_.end() ? 0 : it->second;
  }

  std::mutex mu_;
  std::condition_variable read_cv_;
  std::map<std::u16string, DataValue> values_;
  std::vector<std::pair<std::u16string, Variant>> writes_;
  int reads_ = 0;
  std::map<std::u16string, int> reads_of_;
  HResult write_result_ = S_OK;
  std::function<void(const std::u16string&)> on_read_;
};

// A data item leaf with a fixed definition; `bind_result` fails the tag's Bind.
class ItemLeaf : public Node {
 public:
  explicit ItemLeaf(ItemDefinition definition, HResult bind_result = S_OK)
      : Node(NodeKind::kLeaf), definition_(std::move(definition)), bind_result_(bind_result) {}
  HResult Describe(const ItemPath& /*path*/, ItemDefinition* definition) const override {
    *definition = definition_;
    return S_OK;
  }
  HResult bind_result() const { return bind_result_; }

 private:
  const ItemDefinition definition_;
  const HResult bind_result_;
};

// The driver's tag: property 0 comes from the fake device, writes of property 0 go to it.
class FakeTag : public Tag {
 public:
  explicit FakeTag(FakeDevice& device) : device_(device) {}
  HResult Bind(const ItemPath& path, const ItemDefinition& definition) override {
    const HResult hr = Tag::Bind(path, definition);
    if (Failed(hr)) return hr;
    const auto* leaf = dynamic_cast<const ItemLeaf*>(path.back().get());
    return leaf != nullptr ? leaf->bind_result() : S_OK;
  }
  HResult ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) override {
    const HResult hr = Tag::ReadProperty(op, property, out);
    if (hr != OPC_E_INVALID_PID || property != kPropertyDeviceValue) return hr;
    *out = device_.Read(item_id());
    return S_OK;
  }
  HResult EncodeWrite(WriteOperation& op, std::uint32_t property, const DataValue& in) override {
    const HResult hr = Tag::EncodeWrite(op, property, in);
    if (hr != OPC_E_INVALID_PID || property != kPropertyDeviceValue) return hr;
    return device_.Write(item_id(), in.value);
  }

 private:
  FakeDevice& device_;
};

class FakeComponent : public AddressSpaceComponent {
 public:
  FakeComponent(AddressSpace& space, FakeDevice& device)
      : AddressSpaceComponent(space), device_(device) {}
  std::shared_ptr<Tag> CreateTag() override {
    ++created;
    if (before_create) before_create();
    if (fail_create) return nullptr;
    return std::make_shared<FakeTag>(device_);
  }
  std::atomic<bool> fail_create{false};
  std::atomic<int> created{0};
  // Runs inside CreateTag (set before the component is shared): another client's work that
  // lands between a tag's lookup and its registration.
  std::function<void()> before_create;

 private:
  FakeDevice& device_;
};

// Counts its starts and stops, and records how many tags each read operation carried.
class CountingScanner : public Scanner {
 public:
  using Scanner::Scanner;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

  std::vector<std::size_t> TakeReadBatches() {
    std::scoped_lock lock(batches_->mu);
    return std::exchange(batches_->sizes, {});
  }

 protected:
  std::unique_ptr<ReadOperation> CreateReadOperation() override {
    return std::make_unique<RecordingRead>(clock(), batches_);
  }
  HResult OnStart() override {
    ++starts;
    return S_OK;
  }
  HResult OnStop() override {
    ++stops;
    return S_OK;
  }

 private:
  struct Batches {
    std::mutex mu;
    std::vector<std::size_t> sizes;  // guarded by mu
  };
  class RecordingRead : public ReadOperation {
   public:
    RecordingRead(Clock& clock, std::shared_ptr<Batches> batches)
        : ReadOperation(clock), batches_(std::move(batches)) {}

   protected:
    HResult RunDevice() override {
      std::scoped_lock lock(batches_->mu);
      batches_->sizes.push_back(batch_.size());
      return S_OK;
    }

   private:
    std::shared_ptr<Batches> batches_;
  };
  std::shared_ptr<Batches> batches_ = std::make_shared<Batches>();
};

// An engineering range of 0..200 with raw values passed through unchanged.
class RangeConversion : public ValueConversion {
 public:
  HResult ToEngineering(const Variant& raw, Variant* out) const override {
    *out = raw;
    return S_OK;
  }
  HResult ToRaw(const Variant& engineering, Variant* out) const override {
    *out = engineering;
    return S_OK;
  }
  double eu_low() const override { return 0; }
  double eu_high() const override { return 200; }
};

inline ItemDefinition Definition(VarType type, std::uint32_t rights) {
  ItemDefinition d;
  d.access_rights = rights;
  d.canonical_type = type;
  d.device_type = type;
  return d;
}

inline constexpr std::uint32_t kReadWrite = kAccessReadable | kAccessWritable;
// Long enough that no timer fires while a test runs: tests call Group::Update themselves.
inline constexpr std::uint32_t kManualRate = 3600000;

// The address space "Dev" with items:
//   I2 (VT_I2, rw), R8 (VT_R8, rw, range 0..200), R8NoRange (VT_R8, rw), RO (VT_I2, read
//   only), Text (VT_BSTR, rw), Local (VT_I4, local, 12), Plain (a leaf that is no item),
//   BindFails (its tag's Bind fails with DISP_E_TYPEMISMATCH).
inline void BuildSpace(AddressSpace& space) {
  auto dev = std::make_shared<Node>(NodeKind::kBranch);
  dev->set_name(u"Dev");
  space.AddChildBranch(*space.root(), dev);
  const auto leaf = [&](const char16_t* name, std::shared_ptr<Node> node) {
    node->set_name(name);
    space.AddChildLeaf(*dev, std::move(node));
  };
  leaf(u"I2", std::make_shared<ItemLeaf>(Definition(VT_I2, kReadWrite)));
  ItemDefinition ranged = Definition(VT_R8, kReadWrite);
  ranged.conversion_on = true;
  ranged.conversion = std::make_shared<RangeConversion>();
  leaf(u"R8", std::make_shared<ItemLeaf>(ranged));
  leaf(u"R8NoRange", std::make_shared<ItemLeaf>(Definition(VT_R8, kReadWrite)));
  leaf(u"RO", std::make_shared<ItemLeaf>(Definition(VT_I2, kAccessReadable)));
  leaf(u"Text", std::make_shared<ItemLeaf>(Definition(VT_BSTR, kReadWrite)));
  ItemDefinition local = Definition(VT_I4, kReadWrite);
  local.local = true;
  local.local_value = Variant::I4(12);
  leaf(u"Local", std::make_shared<ItemLeaf>(local));
  leaf(u"Plain", std::make_shared<Node>(NodeKind::kLeaf));
  leaf(u"BindFails",
       std::make_shared<ItemLeaf>(Definition(VT_I2, kReadWrite), DISP_E_TYPEMISMATCH));
}

inline EngineSettings RigSettings() {
  EngineSettings s;
  s.scanner_stop_delay = 0;  // a stop request stops at once
  return s;
}

// Everything a DaServer needs, built from the settings; the server is shut down first when the
// rig ends, then the pool finishes its queued work.
struct DaRig {
  explicit DaRig(const EngineSettings& engine = RigSettings(), const DaServerSettings& da = {})
      : settings(engine), scanner(settings, clock, nullptr) {
    BuildSpace(space);
    scanner.Initialize();
    server =
        std::make_unique<DaServer>(space, component, scanner, pool, timers, settings, da, clock);
  }
  ~DaRig() {
    server->Shutdown();
    pool.Shutdown();
  }

  // A group with a rate that never fires, the changes it delivered collected.
  std::shared_ptr<Group> AddGroup(GroupSpec spec = {}) {
    if (spec.requested_update_rate_ms == 0) spec.requested_update_rate_ms = kManualRate;
    std::shared_ptr<Group> group;
    server->AddGroup(
        spec,
        [this](const DataChange& change) {
          {
            std::scoped_lock lock(changes_mu);
            changes.push_back(change);
          }
          changes_cv.notify_all();
        },
        &group, nullptr);
    return group;
  }
  std::vector<DataChange> TakeChanges() {
    std::scoped_lock lock(changes_mu);
    return std::exchange(changes, {});
  }
  // Waits for `count` changes from the pool (a bound only against a hang, never a timing) and
  // takes them.
  std::vector<DataChange> WaitChanges(std::size_t count) {
    std::unique_lock lock(changes_mu);
    changes_cv.wait_for(lock, std::chrono::seconds(30), [&] { return changes.size() >= count; });
    return std::exchange(changes, {});
  }

  FakeClock clock;
  EngineSettings settings;
  AddressSpace space;
  FakeDevice device;
  FakeComponent component{space, device};
  CountingScanner scanner;
  TimerQueue timers;
  TaskPool pool{2};
  std::unique_ptr<DaServer> server;
  std::mutex changes_mu;
  std::condition_variable changes_cv;
  std::vector<DataChange> changes;  // guarded by changes_mu
};

// Adds the items (active, canonical type) and returns their server handles (0 for a failure).
inline std::vector<std::uint32_t> AddItems(Group& group, std::vector<std::u16string> ids,
                                           VarType requested = VT_EMPTY) {
  std::vector<ItemDef> defs;
  std::uint32_t client = 100;
  for (auto& id : ids) defs.push_back(ItemDef{std::move(id), requested, true, client++});
  std::vector<ItemResult> results;
  group.AddItems(defs, &results);
  std::vector<std::uint32_t> handles;
  for (const ItemResult& r : results) handles.push_back(r.server_handle);
  return handles;
}

}  // namespace t35::testing

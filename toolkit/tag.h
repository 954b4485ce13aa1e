// The engine's tag: one per item ID that clients use. It holds the item's cache (value,
// quality, timestamp), its access rights and canonical type, its sources (simulated, local),
// its conversion, and the use count by which idle tags are swept. Drivers subclass it and
// implement the hooks that register addresses with an operation and turn device data into
// values and back.
//
// Threads: each tag has one lock (lock()/unlock(), so std::scoped_lock works on a Tag). The
// engine holds it while a hook runs and while it reads or updates the cache; hooks must not
// call back into the engine for the same tag. Bind runs before the tag is shared. The use count
// and idle time belong to the Scanner and change under the scanner's lock. The time of the last
// read is atomic: the background poll checks it for every tag without taking their locks.
// Lock order: the tree lock, then the scanner's tag lock, then a tag's lock, then the locks of
// conversions and signals. An operation's lock is taken before the tags' locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/hresult.h"
#include "toolkit/data_value.h"
#include "toolkit/node.h"

namespace t35 {

class ReadOperation;
class WriteOperation;
struct ItemRequest;

// OPC DA item properties the engine serves.
inline constexpr std::uint32_t kPropertyDeviceValue = 0;  // the device's value (driver)
inline constexpr std::uint32_t kPropertyCanonicalType = 1;
inline constexpr std::uint32_t kPropertyValue = 2;
inline constexpr std::uint32_t kPropertyQuality = 3;
inline constexpr std::uint32_t kPropertyTimestamp = 4;
inline constexpr std::uint32_t kPropertyAccessRights = 5;
inline constexpr std::uint32_t kPropertyScanRate = 6;
inline constexpr std::uint32_t kPropertyEuType = 7;    // VT_I4, one of the kEuType values
inline constexpr std::uint32_t kPropertyHighEu = 102;  // VT_R8, the top of the analog range
inline constexpr std::uint32_t kPropertyLowEu = 103;   // VT_R8, the bottom of the analog range

// Values of the EU type property.
inline constexpr std::int32_t kEuTypeNone = 0;
inline constexpr std::int32_t kEuTypeAnalog = 1;

class Tag {
 public:
  // `clock` stamps the local value taken at Bind; reads use the operation's clock.
  explicit Tag(Clock& clock = SystemClock::Instance()) : clock_(clock) {}
  virtual ~Tag() = default;
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;

  // The engine's binding: takes the item ID of `path`, then from `definition` in this order the
  // simulated flag, the signal, the conversion switch, the conversion, the local flag and the
  // local value, and the access rights, canonical and device types and array bounds. A local
  // item starts with its local value (quality good) when it has one.
  // Drivers override Bind, call this first, then take their own settings from the path; a
  // failure fails the client's item. Rebind runs after a configuration change touched the item.
  // Rebind, as Bind, must not overlap a batch on the tag (the bound fields are read unlocked).
  virtual HResult Bind(const ItemPath& path, const ItemDefinition& definition);
  virtual HResult Rebind(const ItemPath& path, const ItemDefinition& definition);

  // --- Hooks, called with the tag's lock held ---

  // Called from the operation's AddTag: registers what a read or write of the item needs with
  // the operation, for each request whose result is still a success. Nothing by default.
  virtual HResult RegisterForRead(ReadOperation& op, std::span<ItemRequest> requests);
  virtual HResult RegisterForWrite(WriteOperation& op, std::span<ItemRequest> requests);
  // The engine's answer for `property`:
  //   local tag, properties 0, 2, 3, 4:  its local value, quality good, the current time
  //     (a local item never written and without an initial value: VT_EMPTY, quality bad);
  //   simulated tag, properties 0, 2, 3, 4: its signal's answer (OPC_E_PROPERTY_NOT_SERVED
  //     falls through to the rows below), or quality 0x04 with the current time when it has
  //     no signal;
  //   property 0: OPC_E_INVALID_PID (the driver's turn);
  //   properties 2, 3, 4: the cache (value, quality, timestamp); the read operation turns the
  //     quality (3) and the timestamp (4) into the request's value;
  //   properties 1, 5, 6, 7, 102, 103: as ReadItemProperty;
  //   anything else: OPC_E_INVALID_PID.
  // Drivers override it, call this first, and decode the device value only when it answered
  // OPC_E_INVALID_PID for property 0.
  virtual HResult ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out);
  // The engine's answer for a write of `property` (the value already in the device type):
  // E_ABORT for a removed tag; a simulated tag hands the value to its signal and returns the
  // signal's result, or E_FAIL without a signal; anything else OPC_E_INVALID_PID. Drivers
  // override it, call this first, and encode property 0 only when it answered
  // OPC_E_INVALID_PID.
  virtual HResult EncodeWrite(WriteOperation& op, std::uint32_t property, const DataValue& in);
  // After the device exchange of a write: whether what EncodeWrite put into `op` reached the
  // device. S_OK by default (tags that write nothing to a device).
  virtual HResult WriteOutcome(WriteOperation& op);

  // Properties 1 to 7, 102 and 103 from the engine's state: 1 the canonical type (VT_I2), 2 the
  // cached value, 3 the cached quality (VT_I2), 4 the cached timestamp (VT_DATE), 5 the access
  // rights (VT_I4), 6 the scan rate in ms (VT_R4), 7 the EU type (VT_I4: kEuTypeAnalog when
  // the tag has a conversion, else kEuTypeNone), 102 and 103 the conversion's high and low EU
  // (VT_R8; OPC_E_INVALID_PID for a tag without conversion). Properties other than 2 carry
  // quality good and the current time. OPC_E_INVALID_PID for any other property. Never reaches
  // a device. Call with the lock held.
  HResult ReadItemProperty(std::uint32_t property, FileTime now, DataValue* out) const;

  // --- State; read and written with the lock held unless noted ---

  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

  // Fixed once bound; read without the lock.
  const std::u16string& item_id() const { return item_id_; }
  std::uint32_t access_rights() const { return access_rights_; }
  VarType canonical_type() const { return canonical_type_; }
  VarType device_type() const { return device_type_; }
  std::int32_t lower_bound() const { return lower_bound_; }
  std::uint32_t element_count() const { return element_count_; }
  bool simulated() const { return simulated_; }
  bool local() const { return local_; }
  // The conversion when the switch is on, else null.
  const ValueConversion* conversion() const { return conversion_on_ ? conversion_.get() : nullptr; }
  // The switch is on but the item has no conversion (its ID is 0 or not loaded): its value can
  // be neither read nor written.
  bool conversion_missing() const { return conversion_on_ && conversion_ == nullptr; }
  SimulationSignal* signal() const { return signal_.get(); }

  const DataValue& cache() const { return cache_; }
  HResult cache_result() const { return cache_result_; }
  void UpdateCache(const DataValue& value, HResult result);
  const Variant& local_value() const { return local_value_; }
  void set_local_value(const Variant& value) { local_value_ = value; }
  bool removed() const { return removed_; }
  void set_removed() { removed_ = true; }
  void set_scan_rate(float ms) { scan_rate_ms_ = ms; }

  // When a read operation last ran on the tag, in the operation clock's SteadyMs, or
  // kNeverRead. Any thread, no lock.
  static constexpr std::int64_t kNeverRead = std::numeric_limits<std::int64_t>::min();
  std::int64_t last_read_ms() const { return last_read_ms_.load(std::memory_order_relaxed); }
  void NoteRead(std::int64_t steady_ms) {
    last_read_ms_.store(steady_ms, std::memory_order_relaxed);
  }

 private:
  friend class Scanner;

  Clock& clock_;
  std::mutex mu_;
  std::u16string item_id_;
  std::uint32_t access_rights_ = 0;
  VarType canonical_type_ = VT_EMPTY;
  VarType device_type_ = VT_EMPTY;
  std::int32_t lower_bound_ = 0;
  std::uint32_t element_count_ = 0;
  bool simulated_ = false;
  std::shared_ptr<SimulationSignal> signal_;
  bool conversion_on_ = false;
  std::shared_ptr<ValueConversion> conversion_;
  bool local_ = false;

  // guarded by mu_
  DataValue cache_;
  HResult cache_result_ = S_OK;
  Variant local_value_;
  bool removed_ = false;
  float scan_rate_ms_ = 0;

  std::atomic<std::int64_t> last_read_ms_{kNeverRead};

  // guarded by the scanner's tag lock
  std::uint32_t use_count_ = 0;
  FileTime idle_since_ = 0;
  std::size_t channel_ = 0;
  bool registered_ = false;  // in the scanner's registry
};

}  // namespace t35

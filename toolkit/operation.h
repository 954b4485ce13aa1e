// Read and write operations: a batch of tags, each with the client requests on it, run against
// the devices in one go. The engine fills a batch (Prepare, AddTag for each tag), then calls
// Execute. A driver subclasses both: OnPrepare sets up its device request, RunDevice runs the
// exchanges; the tags' hooks (tag.h) register addresses and turn device data into values.
// Operations are pooled by the Scanner and reused.
//
// Threads: every call takes the operation's own lock for its duration, so one operation serves
// one batch at a time. Execute blocks until the device exchange is done. Lock order: the
// operation's lock, then each tag's lock in turn (never two tags' locks at once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "toolkit/data_value.h"
#include "toolkit/tag.h"

namespace t35 {

// One client request on a tag. Reads fill `data` and `result`; writes take `data` (the value,
// and the quality and timestamp when the client gave them) and fill `result` and `message`.
struct ItemRequest {
  std::uint32_t property = kPropertyDeviceValue;
  DataValue data;
  bool has_quality = false;    // write: the client gave data.quality
  bool has_timestamp = false;  // write: the client gave data.timestamp
  HResult result = S_OK;       // a failure set before AddTag (item validation) is kept
  std::string message;         // write: the engine's write message
};

// The write messages, as the engine produces them.
inline constexpr const char* kWriteFailedField = "FAILED Error field specified.";
inline constexpr const char* kWriteEmptyValue = "Incorrect empty value specified.";
inline constexpr const char* kWriteNoCanonical =
    "Unable to convert the value into the canonical data type.";
inline constexpr const char* kWriteNotWriteable =
    "An attempt was made to write into non-writeable item.";
inline constexpr const char* kWriteNoDeviceType =
    "Unable to convert the value into the device data type.";
inline constexpr const char* kWriteSucceeded = "Write operation succeeded.";
inline constexpr const char* kWriteFailed = "Write operation failed.";

class Operation {
 public:
  explicit Operation(Clock& clock) : clock_(clock) {}
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Empties the batch, then lets the driver set up (OnPrepare). Returns OnPrepare's result.
  HResult Prepare();
  // Records `tag` with its requests (which must stay valid, and not be touched by the caller,
  // until Execute has returned), then calls the tag's registration hook under the tag's lock.
  // Returns the hook's result; the tag stays in the batch either way.
  HResult AddTag(std::shared_ptr<Tag> tag, std::span<ItemRequest> requests);
  // AddTag for many tags at once, one request each (requests[i] is tags[i]'s), taking the
  // operation's lock once. Returns S_OK, or the first registration failure.
  HResult AddTags(std::span<const std::shared_ptr<Tag>> tags, std::span<ItemRequest> requests);
  // Empties the batch without setting up (the scanner does it when a lease ends, so a pooled
  // operation keeps no tags alive).
  void Clear();
  // Runs the batch (see the subclasses). S_OK; S_FALSE when some request failed; a failure of
  // the device exchange as the subclasses say.
  virtual HResult Execute() = 0;

  Clock& clock() const { return clock_; }

 protected:
  struct Entry {
    std::shared_ptr<Tag> tag;
    std::span<ItemRequest> requests;
  };
  // The driver's set-up of a fresh batch; called with the operation's lock held.
  virtual HResult OnPrepare() { return S_OK; }
  // The tag's registration hook for this kind of operation; called with both locks held.
  virtual HResult RegisterTag(Tag& tag, std::span<ItemRequest> requests) = 0;

  std::mutex mu_;
  std::vector<Entry> batch_;  // guarded by mu_

 private:
  Clock& clock_;
};

class ReadOperation : public Operation {
 public:
  using Operation::Operation;

  // Runs the device exchange (RunDevice) and waits for it, then the engine's read part: per
  // request, quality 0 without a value when the tag is not readable; else ReadProperty under
  // the tag's lock; a value whose quality is not bad is changed to the canonical type, the
  // device value (property 0) after the tag's conversion (a failure is the request's result; an
  // item whose conversion switch is on without a conversion fails with E_FAIL); a timestamp
  // left at 0 becomes the batch time; property 3 gives the quality as VT_I2 and property 4 the
  // timestamp as VT_DATE, both with quality good; then the tag's cache takes what was read. A
  // failed device exchange shows in the qualities, not in the result. Every tag of the batch
  // notes the time of the read (Tag::NoteRead), failed or not. S_FALSE when some request failed.
  HResult Execute() override;

 protected:
  HResult RegisterTag(Tag& tag, std::span<ItemRequest> requests) override;
  // The driver's exchange for the tags registered in this batch; called with the operation's
  // lock held and no tag's lock. Its result is ignored: failed blocks show as qualities.
  virtual HResult RunDevice() { return S_OK; }
};

struct WriteOptions {
  bool auto_update_cache = true;      // "WriteAutoUpdateCache"
  std::uint32_t tracking_writes = 0;  // "TrackingWrites": 0 none, 1 tracking, 2 simple, 3 both
};

// Receives every write message with its tag and request, once the request's result is final
// (the events of "TrackingWrites" are raised from it). Called with no lock held.
using WriteReporter = std::function<void(const Tag& tag, const ItemRequest& request)>;

class WriteOperation : public Operation {
 public:
  using Operation::Operation;

  // The scanner copies its write settings into every write operation it hands out.
  void set_options(const WriteOptions& options);
  WriteOptions options() const;
  void set_reporter(WriteReporter reporter);

  // The engine's write part, then the device exchange, per request:
  //   1. quality to write: the client's, else 0xC0; timestamp: the client's, else now;
  //   2. a request that already failed keeps its result ("FAILED Error field specified.");
  //   3. VT_EMPTY without quality and timestamp: OPC_E_BADTYPE ("Incorrect empty value
  //      specified.");
  //   4. change to the canonical type, else that result ("Unable to convert the value into the
  //      canonical data type.");
  //   5. not writeable: OPC_E_BADRIGHTS ("An attempt was made to write into non-writeable
  //      item."); the tag's conversion (ToRaw; not for a simulated tag, whose signal takes
  //      engineering units) and a change to the device type, else that result, or E_FAIL when
  //      the conversion switch is on without a conversion ("Unable to convert the value into
  //      the device data type."); a local tag stores
  //      the value (properties 0, 2, 3, 4); quality 0xC0: EncodeWrite; any other quality: the
  //      cache only, nothing to the device.
  // Then RunDevice, then for each request that was encoded the tag's WriteOutcome: a request
  // whose data did not reach the device fails with that result, so a client never sees success
  // for a write the PLC did not take. Then "Write operation succeeded." or "Write operation
  // failed.", and with auto_update_cache the cache of each succeeded request takes the written
  // value, the given quality and the current time.
  // Before the engine's write part, OnBatchComplete lets the driver lay out its write frames
  // for the registered addresses, so that EncodeWrite has somewhere to put the values.
  // Returns RunDevice's failure when the exchange failed; otherwise S_OK, or S_FALSE when some
  // request failed.
  HResult Execute() override;

 protected:
  HResult RegisterTag(Tag& tag, std::span<ItemRequest> requests) override;
  // Every tag of the batch has registered: called first by Execute, with the operation's lock
  // held and no tag's lock. A driver that cannot lay out the batch keeps that failure and
  // returns it from RunDevice (its tags' EncodeWrite then fail for want of a layout).
  virtual void OnBatchComplete() {}
  // The driver's exchange of what the tags encoded; called with the operation's lock held.
  virtual HResult RunDevice() { return S_OK; }

 private:
  mutable std::mutex options_mu_;
  WriteOptions options_;    // guarded by options_mu_
  WriteReporter reporter_;  // guarded by options_mu_
};

}  // namespace t35

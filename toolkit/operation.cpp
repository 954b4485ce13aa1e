#include "toolkit/operation.h"

#include <utility>

#include "platform/change_type.h"

namespace t35 {

namespace {

// The properties whose answer is the item's value, and so goes through the conversion, the
// change to the canonical type and into the cache.
bool CarriesValue(std::uint32_t property) {
  return property == kPropertyDeviceValue || property == kPropertyValue;
}

bool IsLocalStoreProperty(std::uint32_t property) {
  return CarriesValue(property) || property == kPropertyQuality || property == kPropertyTimestamp;
}

// A read value into the item's canonical type. The device value (property 0) first goes into
// engineering units when the item has a conversion; property 2 is the cache, which holds
// engineering units already. An item that should be converted but has no conversion has no
// device value to show: passing the raw value on would give clients a number in the wrong units.
HResult ToCanonical(const Tag& tag, std::uint32_t property, Variant* value) {
  if (property == kPropertyDeviceValue && tag.conversion_missing()) return E_FAIL;
  if (const ValueConversion* conversion =
          property == kPropertyDeviceValue ? tag.conversion() : nullptr) {
    Variant engineering;
    const HResult hr = conversion->ToEngineering(*value, &engineering);
    if (Failed(hr)) return hr;
    *value = std::move(engineering);
  }
  return ChangeType(value, tag.canonical_type(), value);
}

// A value in the canonical type into raw units (when the item has a conversion) and the device
// type. A simulated item's signal works in engineering units, so its value is not scaled; it
// still fails, as on reads, when its conversion is missing.
HResult ToDevice(const Tag& tag, const Variant& canonical, Variant* out) {
  if (tag.conversion_missing()) return E_FAIL;
  Variant raw = canonical;
  if (const ValueConversion* conversion = tag.simulated() ? nullptr : tag.conversion()) {
    const HResult hr = conversion->ToRaw(canonical, &raw);
    if (Failed(hr)) return hr;
  }
  const HResult hr = ChangeType(&raw, tag.device_type(), &raw);
  if (Failed(hr)) return hr;
  *out = std::move(raw);
  return S_OK;
}

}  // namespace

// --- Operation ---

HResult Operation::Prepare() {
  std::scoped_lock lock(mu_);
  batch_.clear();
  return OnPrepare();
}

void Operation::Clear() {
  std::scoped_lock lock(mu_);
  batch_.clear();
}

HResult Operation::AddTag(std::shared_ptr<Tag> tag, std::span<ItemRequest> requests) {
  std::scoped_lock lock(mu_);
  Tag& ref = *tag;
  batch_.push_back(Entry{std::move(tag), requests});
  std::scoped_lock tag_lock(ref);
  return RegisterTag(ref, requests);
}

HResult Operation::AddTags(std::span<const std::shared_ptr<Tag>> tags,
                           std::span<ItemRequest> requests) {
  std::scoped_lock lock(mu_);
  batch_.reserve(batch_.size() + tags.size());
  HResult first_failure = S_OK;
  for (std::size_t i = 0; i < tags.size() && i < requests.size(); ++i) {
    Tag& ref = *tags[i];
    const std::span<ItemRequest> own = requests.subspan(i, 1);
    batch_.push_back(Entry{tags[i], own});
    std::scoped_lock tag_lock(ref);
    const HResult hr = RegisterTag(ref, own);
    if (Failed(hr) && Succeeded(first_failure)) first_failure = hr;
  }
  return first_failure;
}

// --- ReadOperation ---

HResult ReadOperation::RegisterTag(Tag& tag, std::span<ItemRequest> requests) {
  return tag.RegisterForRead(*this, requests);
}

HResult ReadOperation::Execute() {
  std::scoped_lock lock(mu_);
  RunDevice();
  const FileTime batch_time = clock().Now();
  const std::int64_t read_ms = clock().SteadyMs();
  bool some_failed = false;
  for (const Entry& entry : batch_) {
    Tag& tag = *entry.tag;
    // Even a failed exchange counts: its quality is in the cache, and a retry is the reader's.
    tag.NoteRead(read_ms);
    for (ItemRequest& request : entry.requests) {
      if (Failed(request.result)) {
        some_failed = true;
        continue;
      }
      request.data = DataValue{};
      if ((tag.access_rights() & kAccessReadable) == 0) {
        request.data.timestamp = batch_time;
        continue;
      }
      std::scoped_lock tag_lock(tag);
      const HResult read =
          tag.removed() ? E_ABORT : tag.ReadProperty(*this, request.property, &request.data);
      request.result = read;
      if (Succeeded(read) && CarriesValue(request.property) &&
          !IsBadQuality(request.data.quality)) {
        const HResult hr = ToCanonical(tag, request.property, &request.data.value);
        if (Failed(hr)) {
          request.result = hr;
          request.data.value = Variant();
        }
      }
      if (request.data.timestamp == 0) request.data.timestamp = batch_time;
      if (Succeeded(request.result)) {
        if (request.property == kPropertyQuality) {
          request.data.value = Variant::I2(static_cast<std::int16_t>(request.data.quality));
          request.data.quality = kQualityGood;
        } else if (request.property == kPropertyTimestamp) {
          request.data.value = Variant::Date(FileTimeToOleDate(request.data.timestamp));
          request.data.quality = kQualityGood;
        }
      }
      // Only the value properties are the item's value. A failed change to the canonical type
      // is cached with its result, so that a read from the cache shows the same failure.
      if (Succeeded(read) && CarriesValue(request.property)) {
        tag.UpdateCache(request.data, request.result);
      }
      if (Failed(request.result)) some_failed = true;
    }
  }
  return some_failed ? S_FALSE : S_OK;
}

// --- WriteOperation ---

void WriteOperation::set_options(const WriteOptions& options) {
  std::scoped_lock lock(options_mu_);
  options_ = options;
}

WriteOptions WriteOperation::options() const {
  std::scoped_lock lock(options_mu_);
  return options_;
}

void WriteOperation::set_reporter(WriteReporter reporter) {
  std::scoped_lock lock(options_mu_);
  reporter_ = std::move(reporter);
}

HResult WriteOperation::RegisterTag(Tag& tag, std::span<ItemRequest> requests) {
  return tag.RegisterForWrite(*this, requests);
}

HResult WriteOperation::Execute() {
  WriteOptions options;
  WriteReporter reporter;
  {
    std::scoped_lock lock(options_mu_);
    options = options_;
    reporter = reporter_;
  }

  // What the engine's part decided for one request, for the steps after the exchange.
  enum class Fate { kFailed, kDone, kCacheOnly, kEncoded };
  struct Pending {
    Tag* tag = nullptr;
    ItemRequest* request = nullptr;
    Fate fate = Fate::kFailed;
    Variant canonical;
    std::uint16_t quality = kQualityGood;
  };
  std::vector<Pending> pending;
  std::vector<std::pair<std::shared_ptr<Tag>, ItemRequest*>> reports;
  HResult exchange = S_OK;
  bool some_failed = false;

  {
    std::scoped_lock lock(mu_);
    OnBatchComplete();
    const FileTime now = clock().Now();
    for (const Entry& entry : batch_) {
      for (ItemRequest& request : entry.requests) {
        Pending& p = pending.emplace_back();
        p.tag = entry.tag.get();
        p.request = &request;
        Tag& tag = *entry.tag;
        p.quality = request.has_quality ? request.data.quality : kQualityGood;
        const FileTime timestamp = request.has_timestamp ? request.data.timestamp : now;
        request.message.clear();
        if (Failed(request.result)) {
          request.message = kWriteFailedField;
          continue;
        }
        const Variant& value = request.data.value;
        if (value.is_empty() && !request.has_quality && !request.has_timestamp) {
          request.result = OPC_E_BADTYPE;
          request.message = kWriteEmptyValue;
          continue;
        }
        if (!value.is_empty()) {
          request.result = ChangeType(&value, tag.canonical_type(), &p.canonical);
          if (Failed(request.result)) {
            request.message = kWriteNoCanonical;
            continue;
          }
        }
        if ((tag.access_rights() & kAccessWritable) == 0) {
          request.result = OPC_E_BADRIGHTS;
          request.message = kWriteNotWriteable;
          continue;
        }
        Variant device;
        request.result = ToDevice(tag, p.canonical, &device);
        if (Failed(request.result)) {
          request.message = kWriteNoDeviceType;
          continue;
        }
        std::scoped_lock tag_lock(tag);
        if (tag.local() && IsLocalStoreProperty(request.property)) {
          tag.set_local_value(device);
          request.result = S_OK;
          p.fate = Fate::kDone;
        } else if (p.quality == kQualityGood) {
          request.result =
              tag.EncodeWrite(*this, request.property, DataValue{device, p.quality, timestamp});
          p.fate = Succeeded(request.result) ? Fate::kEncoded : Fate::kFailed;
        } else {
          // A value with its own quality is the client's statement about the item, not a
          // command for the PLC: it goes to the cache only.
          tag.UpdateCache(DataValue{p.canonical, p.quality, timestamp}, S_OK);
          request.result = S_OK;
          p.fate = Fate::kCacheOnly;
        }
      }
    }

    exchange = RunDevice();

    const FileTime done = clock().Now();
    for (Pending& p : pending) {
      ItemRequest& request = *p.request;
      if (p.fate == Fate::kEncoded) {
        std::scoped_lock tag_lock(*p.tag);
        // A request whose data did not reach the PLC fails, whatever the engine's part said.
        const HResult outcome = p.tag->WriteOutcome(*this);
        if (Failed(outcome)) {
          request.result = outcome;
          p.fate = Fate::kFailed;
        }
      }
      if (request.message.empty()) {
        request.message = Failed(request.result) ? kWriteFailed : kWriteSucceeded;
      }
      if (Failed(request.result)) {
        some_failed = true;
      } else if (options.auto_update_cache && p.fate != Fate::kCacheOnly) {
        std::scoped_lock tag_lock(*p.tag);
        p.tag->UpdateCache(DataValue{p.canonical, p.quality, done}, S_OK);
      }
    }
    for (const Entry& entry : batch_) {
      for (ItemRequest& request : entry.requests) reports.emplace_back(entry.tag, &request);
    }
  }

  if (reporter) {
    for (const auto& [tag, request] : reports) reporter(*tag, *request);
  }
  if (Failed(exchange)) return exchange;
  return some_failed ? S_FALSE : S_OK;
}

}  // namespace t35

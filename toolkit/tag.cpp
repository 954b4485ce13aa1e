/*
 * Binds a tag to its item definition and answers the property reads and writes that need no
 * device. A read tries the local value first, then the simulation signal, then the cache or the
 * bound fields; OPC_E_INVALID_PID leaves the property to an overriding driver. Bind must run
 * first, as the other methods rely on the fields it fills, and UpdateCache later supplies the
 * values that cached reads return.
 */
#include "toolkit/tag.h"

#include "toolkit/address_space.h"
#include "toolkit/operation.h"

namespace t35 {

namespace {

// The properties that carry the item's value, its quality and its timestamp; local and
// simulated tags answer these from their own source.
bool IsValueProperty(std::uint32_t property) {
  return property == kPropertyDeviceValue || property == kPropertyValue ||
         property == kPropertyQuality || property == kPropertyTimestamp;
}

}  // namespace

HResult Tag::Bind(const ItemPath& path, const ItemDefinition& definition) {
  item_id_ = AddressSpace::JoinItemId(path);
  simulated_ = definition.simulated;
  signal_ = definition.signal;
  conversion_on_ = definition.conversion_on;
  conversion_ = definition.conversion;
  local_ = definition.local;
  access_rights_ = definition.access_rights;
  canonical_type_ = definition.canonical_type;
  device_type_ = definition.device_type;
  lower_bound_ = definition.lower_bound;
  element_count_ = definition.element_count;

  // Bind takes the tag's lock itself, so the caller must not hold it: the mutex is not recursive.
  std::scoped_lock lock(mu_);
  // An empty initial value leaves the local value and the cache untouched, so on a Rebind a value
  // written earlier survives; a non-empty one replaces it.
  if (local_ && !definition.local_value.is_empty()) {
    local_value_ = definition.local_value;
    cache_ = DataValue{local_value_, kQualityGood, clock_.Now()};
    cache_result_ = S_OK;
  }
  return S_OK;
}

HResult Tag::Rebind(const ItemPath& path, const ItemDefinition& definition) {
  return Bind(path, definition);
}

HResult Tag::RegisterForRead(ReadOperation& /*op*/, std::span<ItemRequest> /*requests*/) {
  return S_OK;
}

HResult Tag::RegisterForWrite(WriteOperation& /*op*/, std::span<ItemRequest> /*requests*/) {
  return S_OK;
}

HResult Tag::ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) {
  const FileTime now = op.clock().Now();
  // Checked before the simulated flag, so a tag with both flags reads its local value.
  if (local_ && IsValueProperty(property)) {
    // A local item never written has no value yet.
    const bool has_value = !local_value_.is_empty();
    *out = DataValue{local_value_, has_value ? kQualityGood : kQualityBad, now};
    return S_OK;
  }
  if (simulated_ && IsValueProperty(property)) {
    if (signal_ == nullptr) {
      *out = DataValue{Variant(), kQualityConfigError, now};
      return S_OK;
    }
    const HResult hr = signal_->Read(property, now, out);
    // Other failures of the signal go to the caller unchanged; this one falls through, to the
    // cache for properties 2 to 4 and to OPC_E_INVALID_PID for 0.
    if (hr != OPC_E_PROPERTY_NOT_SERVED) return hr;
  }
  switch (property) {
    case kPropertyValue:
    case kPropertyQuality:
    case kPropertyTimestamp:
      *out = cache_;
      return S_OK;
    case kPropertyCanonicalType:
    case kPropertyAccessRights:
    case kPropertyScanRate:
    case kPropertyEuType:
    case kPropertyHighEu:
    case kPropertyLowEu:
      return ReadItemProperty(property, now, out);
    default:
      return OPC_E_INVALID_PID;
  }
}

HResult Tag::EncodeWrite(WriteOperation& /*op*/, std::uint32_t property, const DataValue& in) {
  // Tested first so that a removed simulated tag no longer passes values to its signal.
  if (removed_) return E_ABORT;
  if (simulated_) return signal_ != nullptr ? signal_->Write(property, in) : E_FAIL;
  return OPC_E_INVALID_PID;
}

HResult Tag::WriteOutcome(WriteOperation& /*op*/) { return S_OK; }

HResult Tag::ReadItemProperty(std::uint32_t property, FileTime now, DataValue* out) const {
  switch (property) {
    case kPropertyCanonicalType:
      *out = DataValue{Variant::I2(static_cast<std::int16_t>(canonical_type_)), kQualityGood, now};
      return S_OK;
    case kPropertyValue:
      *out = cache_;
      return S_OK;
    // Unlike ReadProperty, which hands out the whole cache for 3 and 4, this makes the quality
    // itself the value: a cached quality of 192 reads as the I2 value 192.
    case kPropertyQuality:
      *out = DataValue{Variant::I2(static_cast<std::int16_t>(cache_.quality)), kQualityGood, now};
      return S_OK;
    case kPropertyTimestamp:
      *out = DataValue{Variant::Date(FileTimeToOleDate(cache_.timestamp)), kQualityGood, now};
      return S_OK;
    case kPropertyAccessRights:
      *out = DataValue{Variant::I4(static_cast<std::int32_t>(access_rights_)), kQualityGood, now};
      return S_OK;
    case kPropertyScanRate:
      *out = DataValue{Variant::R4(scan_rate_ms_), kQualityGood, now};
      return S_OK;
    case kPropertyEuType:
      *out = DataValue{Variant::I4(conversion() != nullptr ? kEuTypeAnalog : kEuTypeNone),
                       kQualityGood, now};
      return S_OK;
    case kPropertyHighEu:
    case kPropertyLowEu: {
      const ValueConversion* range = conversion();
      // conversion() is also null when the switch is off, so both limits fail exactly when the EU
      // type reads kEuTypeNone.
      if (range == nullptr) return OPC_E_INVALID_PID;
      const double eu = property == kPropertyHighEu ? range->eu_high() : range->eu_low();
      *out = DataValue{Variant::R8(eu), kQualityGood, now};
      return S_OK;
    }
    default:
      return OPC_E_INVALID_PID;
  }
}

void Tag::UpdateCache(const DataValue& value, HResult result) {
  cache_ = value;
  cache_result_ = result;
}

}  // namespace t35

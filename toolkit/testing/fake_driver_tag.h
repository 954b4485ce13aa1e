// Test doubles of the engine's driver side: a driver tag whose device value, encode result and
// write outcome are scripted, a scaling conversion and a simulation signal that count their
// calls, and an item path built from names. Tests only; a double's script is set before it is
// shared, and its counters are read once the threads that use it have finished.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/change_type.h"
#include "toolkit/operation.h"
#include "toolkit/tag.h"

namespace t35::test_support {

// Branches down to a leaf named by `names` (the last one is the leaf).
inline ItemPath PathOf(std::initializer_list<std::u16string> names) {
  ItemPath path;
  std::size_t i = 0;
  for (const std::u16string& name : names) {
    auto node = std::make_shared<Node>(++i == names.size() ? NodeKind::kLeaf : NodeKind::kBranch);
    node->set_name(name);
    path.push_back(std::move(node));
  }
  return path;
}

// A readable and writeable VT_I2 item reached as Line1.PLC1.R1.
inline ItemDefinition PlainItem() {
  ItemDefinition d;
  d.access_rights = kAccessReadable | kAccessWritable;
  d.canonical_type = VT_I2;
  d.device_type = VT_I2;
  return d;
}

class FakeDriverTag : public Tag {
 public:
  using Tag::Tag;

  // The device's answer for property 0.
  DataValue device{Variant::I2(7), kQualityGood, 0};
  HResult encode_result = S_OK;
  HResult outcome = S_OK;

  // What reached the driver (guarded by the tag's lock, read after the operations ended).
  int device_reads = 0;
  std::vector<DataValue> encoded;

  HResult ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) override {
    const HResult hr = Tag::ReadProperty(op, property, out);
    if (hr != OPC_E_INVALID_PID || property != kPropertyDeviceValue) return hr;
    ++device_reads;
    *out = device;
    return S_OK;
  }
  HResult EncodeWrite(WriteOperation& op, std::uint32_t property, const DataValue& in) override {
    const HResult hr = Tag::EncodeWrite(op, property, in);
    if (hr != OPC_E_INVALID_PID) return hr;
    if (property != kPropertyDeviceValue) return OPC_E_INVALID_PID;
    encoded.push_back(in);
    return encode_result;
  }
  HResult WriteOutcome(WriteOperation& /*op*/) override { return outcome; }
};

// Engineering value = raw * 10, as VT_R8.
class TimesTen : public ValueConversion {
 public:
  HResult ToEngineering(const Variant& raw, Variant* out) const override {
    ++to_engineering;
    Variant r8;
    const HResult hr = ChangeType(&raw, VT_R8, &r8);
    if (Failed(hr)) return hr;
    *out = Variant::R8(r8.r8() * 10);
    return S_OK;
  }
  HResult ToRaw(const Variant& engineering, Variant* out) const override {
    Variant r8;
    const HResult hr = ChangeType(&engineering, VT_R8, &r8);
    if (Failed(hr)) return hr;
    *out = Variant::R8(r8.r8() / 10);
    return S_OK;
  }
  double eu_low() const override { return 0; }
  double eu_high() const override { return 1000; }

  mutable std::atomic<int> to_engineering{0};
};

// Serves properties 0 and 2 with a fixed value; anything else is not served.
class FixedSignal : public SimulationSignal {
 public:
  HResult Read(std::uint32_t property, FileTime now, DataValue* out) override {
    if (property != kPropertyDeviceValue && property != kPropertyValue) {
      return OPC_E_PROPERTY_NOT_SERVED;
    }
    *out = DataValue{value, kQualityGood, now};
    return S_OK;
  }
  HResult Write(std::uint32_t /*property*/, const DataValue& in) override {
    value = in.value;
    return S_OK;
  }
  Variant value = Variant::I2(42);
};

}  // namespace t35::test_support

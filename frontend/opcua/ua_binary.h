// The OPC UA binary encoding of the built-in types: a bounded reader over received bytes and a
// writer that appends to a byte buffer. Both are little-endian as the encoding is.
//
// BinaryReader is a pure decoder: every read checks the bytes left first; the first failure
// sticks (status() tells which) and every later read returns a default value, so a structure
// decoder reads all its fields and checks ok() once at the end. Arrays and strings are checked
// against the bytes left before anything is allocated, and against the limits; nesting
// (Variant in Variant, DataValue, DiagnosticInfo, ExtensionObject bodies decoded by callers)
// is bounded by `max_depth`.
//   BadDecodingError           truncated input, a bad encoding mask, an unknown type id
//   BadEncodingLimitsExceeded  a string, byte string or array longer than its limit, or
//                              nesting deeper than max_depth
// BinaryWriter never fails: it grows its buffer.
// Threads: one reader or writer per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/opcua/ua_types.h"

namespace t35::ua {

struct DecodeLimits {
  std::uint32_t max_string_length = 16 * 1024 * 1024;
  std::uint32_t max_array_length = 1024 * 1024;
  std::uint32_t max_depth = 32;
};

class BinaryReader {
 public:
  explicit BinaryReader(std::span<const std::uint8_t> data, DecodeLimits limits = {});

  bool ok() const { return status_ == 0; }
  StatusCode status() const { return status_; }
  // Marks the reader failed with `status` (the first failure sticks); for structure decoders
  // that find a value out of range.
  void Fail(StatusCode status);
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return data_.size() - position_; }
  const DecodeLimits& limits() const { return limits_; }

  void Read(bool& v);
  void Read(std::int8_t& v);
  void Read(std::uint8_t& v);
  void Read(std::int16_t& v);
  void Read(std::uint16_t& v);
  void Read(std::int32_t& v);
  void Read(std::uint32_t& v);
  void Read(std::int64_t& v);  // also DateTime
  void Read(std::uint64_t& v);
  void Read(float& v);
  void Read(double& v);
  void Read(std::string& v);  // String, ByteString, XmlElement (null reads as empty)
  void Read(Guid& v);
  void Read(NodeId& v);
  void Read(ExpandedNodeId& v);
  void Read(QualifiedName& v);
  void Read(LocalizedText& v);
  void Read(ExtensionObject& v);
  void Read(DiagnosticInfo& v);
  void Read(Variant& v);
  void Read(DataValue& v);
  // `n` raw bytes (message headers, signatures); empty on failure.
  std::span<const std::uint8_t> ReadBytes(std::size_t n);

  // An array: Int32 length (-1 null reads as empty), each element read with `read(*this, e)`.
  // The length is checked against max_array_length and against the bytes left (every element
  // takes at least one byte) before anything is allocated.
  template <typename T, typename ReadElement>
  void ReadArray(std::vector<T>& out, ReadElement read) {
    out.clear();
    std::size_t n = 0;
    if (!ReadArrayLength(&n)) return;
    out.resize(n);
    for (auto& e : out) {
      if (!ok()) break;
      read(*this, e);
    }
    if (!ok()) out.clear();
  }
  template <typename T>
  void ReadArray(std::vector<T>& out) {
    ReadArray(out, [](BinaryReader& r, T& e) { r.Read(e); });
  }

  // Depth guard for nested decoding: Enter() fails the reader past max_depth.
  bool Enter();
  void Leave() { --depth_; }

 private:
  bool ReadArrayLength(std::size_t* n);
  bool Need(std::size_t n);
  void ReadVariantElement(BuiltinType type, VariantElement& e);

  std::span<const std::uint8_t> data_;
  DecodeLimits limits_;
  std::size_t position_ = 0;
  StatusCode status_ = 0;
  std::uint32_t depth_ = 0;
};

class BinaryWriter {
 public:
  BinaryWriter() = default;
  // Appends to `out`, which must outlive the writer.
  explicit BinaryWriter(std::vector<std::uint8_t>* out) : out_(out) {}
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;

  std::vector<std::uint8_t>& buffer() { return *out_; }
  std::size_t size() const { return out_->size(); }

  void Write(bool v);
  void Write(std::int8_t v);
  void Write(std::uint8_t v);
  void Write(std::int16_t v);
  void Write(std::uint16_t v);
  void Write(std::int32_t v);
  void Write(std::uint32_t v);
  void Write(std::int64_t v);
  void Write(std::uint64_t v);
  void Write(float v);
  void Write(double v);
  void Write(std::string_view v);  // empty writes null (-1)
  void Write(const std::string& v) { Write(std::string_view(v)); }
  void Write(const char* v) = delete;  // would pick bool
  void Write(const Guid& v);
  void Write(const NodeId& v);  // the most compact form that holds it
  void Write(const ExpandedNodeId& v);
  void Write(const QualifiedName& v);
  void Write(const LocalizedText& v);
  void Write(const ExtensionObject& v);
  void Write(const DiagnosticInfo& v);
  void Write(const Variant& v);
  void Write(const DataValue& v);
  void WriteBytes(std::span<const std::uint8_t> bytes);
  // Overwrites 4 bytes at `offset` (message sizes known only at the end).
  void PatchUInt32(std::size_t offset, std::uint32_t v);

  template <typename T, typename WriteElement>
  void WriteArray(const std::vector<T>& v, WriteElement write) {
    Write(static_cast<std::int32_t>(v.size()));
    for (const auto& e : v) write(*this, e);
  }
  template <typename T>
  void WriteArray(const std::vector<T>& v) {
    WriteArray(v, [](BinaryWriter& w, const T& e) { w.Write(e); });
  }

 private:
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* out_ = &own_;
};

}  // namespace t35::ua

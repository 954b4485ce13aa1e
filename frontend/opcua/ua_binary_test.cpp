/*
 * Checks the OPC UA binary reader and writer against hand-laid byte sequences. One table of golden
 * cases, each pairing a value with its exact encoding, drives both the encode and decode test and
 * the truncation test, so a new case is covered by both at once. Further tables feed the reader
 * malformed masks, oversized lengths and deep nesting, and compare the status it ends with. The
 * global operator new is replaced to record the largest request, which the length test resets just
 * before a read and inspects just after. The remaining tests cover Variant round trips, equality
 * and hashing, size patching and the sticky failure state.
 */
#include "frontend/opcua/ua_binary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "frontend/opcua/ua_status.h"

// The largest single allocation since the last reset, to show that a decoder refuses a length
// before it allocates for it.
namespace {
// Atomic because the replaced operator new serves the whole program and may be called from more
// than one thread.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// gcc at -O3 takes the free() below for one that does not match the replaced new, once both
// are inlined into the standard allocator; they do match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaces the global operator new for the whole test binary, so allocations made by the standard
// containers through std::allocator are recorded too. It must not allocate with new itself, or it
// would recurse.
void* operator new(std::size_t n) {
  std::size_t seen = g_largest_allocation.load();
  // Raises the maximum without losing a larger value stored at the same time: a failed exchange
  // reloads `seen`. With n = 500 and seen = 100, if another thread stores 800 first, seen becomes
  // 800 and the loop ends without a write.
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size 0. Hence the request for 1 byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Has to be replaced together with operator new, since memory from malloc must go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form, which the compiler may call when it knows the size of the object; it must
// release the memory the same way.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace t35::ua {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One value with its expected encoding. The value's type is hidden behind the two functions, so
// cases of different types fit in one vector.
struct Golden {
  std::string name;
  Bytes bytes;
  std::function<Bytes()> encode;
  // Decodes `bytes`; true when the value read is the case's value and every byte was used.
  std::function<StatusCode(const Bytes&, bool*)> decode;
};

// Builds a case from a value. T is deduced from the argument and selects the Write and Read
// overloads, so callers spell the type out: std::int8_t{-2} is tested as SByte, while a plain -2
// would be tested as Int32.
template <typename T>
Golden Case(std::string name, T value, Bytes bytes) {
  Golden g;
  g.name = std::move(name);
  g.bytes = std::move(bytes);
  // Captures the value by copy, because the function runs long after Case() has returned.
  g.encode = [value] {
    Bytes out;
    BinaryWriter w(&out);
    w.Write(value);
    return out;
  };
  g.decode = [value](const Bytes& in, bool* same) {
    BinaryReader r(in);
    // Value-initialized, so fields that the reader leaves alone compare as defaults and not as
    // garbage.
    T got{};
    r.Read(got);
    *same = r.ok() && got == value && r.remaining() == 0;
    return r.status();
  };
  return g;
}

// Joins byte runs, so a case can put a prefix in front of a shared constant such as
// kSampleGuidBytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Guid SampleGuid() {
  // {72962B91-FA75-4AE6-8D28-B404DC7DAF63}
  return Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
}
// The first three Guid fields are little-endian integers, so 0x72962B91 becomes 91 2B 96 72 and
// 0xFA75 becomes 75 FA. The last eight bytes keep their order.
const Bytes kSampleGuidBytes{0x91, 0x2B, 0x96, 0x72, 0x75, 0xFA, 0xE6, 0x4A,
                             0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63};

NodeId GuidNodeId(std::uint16_t ns) {
  NodeId n;
  n.ns = ns;
  n.type = NodeId::Type::kGuid;
  n.guid = SampleGuid();
  return n;
}

// The raw bytes travel in `text`, so the type has to be set to tell them from characters.
NodeId ByteStringNodeId(std::uint16_t ns, std::string bytes) {
  NodeId n;
  n.ns = ns;
  n.type = NodeId::Type::kByteString;
  n.text = std::move(bytes);
  return n;
}

// Makes a one-element Variant and leaves the array flag and dimensions at their defaults. The
// element must already have the widened type that the Variant stores: signed integers as
// std::int64_t, unsigned ones and StatusCode as std::uint64_t, whatever their width on the wire.
template <typename T>
Variant Scalar(BuiltinType type, T element) {
  Variant v;
  v.type = type;
  v.elements.emplace_back(std::move(element));
  return v;
}

// Sets all six optional fields with their flags, which gives the mask 0x3F. The two timestamps
// differ, and so do the two picosecond fields (5 and 6), so fields written in the wrong order
// change the bytes.
DataValue FullDataValue() {
  DataValue d;
  d.value = Scalar(BuiltinType::kInt32, std::int64_t{-2});
  d.has_value = true;
  d.status = kUncertainLastUsableValue;
  d.has_status = true;
  d.source_timestamp = 0x0102030405060708;
  d.has_source_timestamp = true;
  d.source_picoseconds = 5;
  d.has_source_picoseconds = true;
  d.server_timestamp = 1;
  d.has_server_timestamp = true;
  d.server_picoseconds = 6;
  d.has_server_picoseconds = true;
  return d;
}

// Builds the table afresh on each call. An encoding added here must not have a shorter prefix that
// is itself a complete encoding, since the truncation test expects each proper prefix to fail.
std::vector<Golden> GoldenCases() {
  std::vector<Golden> c;
  // Scalars, little-endian.
  c.push_back(Case("Boolean", true, {0x01}));
  c.push_back(Case("SByte", std::int8_t{-2}, {0xFE}));
  c.push_back(Case("Int16", std::int16_t{-2}, {0xFE, 0xFF}));
  c.push_back(Case("UInt16", std::uint16_t{0x1234}, {0x34, 0x12}));
  // 1000000000 is 0x3B9ACA00, so its four bytes all differ and a wrong byte order shows.
  c.push_back(Case("Int32", std::int32_t{1000000000}, {0x00, 0xCA, 0x9A, 0x3B}));
  c.push_back(Case("UInt32", std::uint32_t{0xDEADBEEF}, {0xEF, 0xBE, 0xAD, 0xDE}));
  c.push_back(Case("Int64", std::int64_t{-1}, Bytes(8, 0xFF)));
  c.push_back(Case("UInt64", std::uint64_t{0x0102030405060708},
                   {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  c.push_back(Case("Float", 1.0f, {0x00, 0x00, 0x80, 0x3F}));
  c.push_back(Case("Double", -2.0, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}));
  // The length counts bytes, not characters: three ASCII letters plus one character of three UTF-8
  // bytes give 6.
  c.push_back(Case("String", std::string("Hot\xE6\xB0\xB4"),
                   {0x06, 0x00, 0x00, 0x00, 0x48, 0x6F, 0x74, 0xE6, 0xB0, 0xB4}));
  // An empty string is written as the null length -1, not as length 0, and null reads back as
  // empty, so the round trip holds.
  c.push_back(Case("null String", std::string(), {0xFF, 0xFF, 0xFF, 0xFF}));
  c.push_back(Case("Guid", SampleGuid(), kSampleGuidBytes));
  // NodeId: the most compact form that holds it.
  c.push_back(Case("NodeId two-byte", NodeId::Numeric(0, 72), {0x00, 0x48}));
  // Form 0x01 has one byte for the namespace and two for the id: 1025 is 0x0401, written 01 04.
  c.push_back(Case("NodeId four-byte", NodeId::Numeric(5, 1025), {0x01, 0x05, 0x01, 0x04}));
  // 256 is the first id that does not fit the single byte of the two-byte form, so the longer form
  // is used even in namespace 0.
  c.push_back(Case("NodeId four-byte ns 0", NodeId::Numeric(0, 256), {0x01, 0x00, 0x00, 0x01}));
  // 0x10000 is the first id past 16 bits, which forces form 0x02 with a 16-bit namespace and a
  // 32-bit id.
  c.push_back(Case("NodeId numeric", NodeId::Numeric(5, 0x10000),
                   {0x02, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00}));
  // Here the namespace forces the full form: 256 does not fit in one byte, although the id 1
  // would.
  c.push_back(Case("NodeId numeric ns 256", NodeId::Numeric(256, 1),
                   {0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
  c.push_back(Case("NodeId string", NodeId::String(1, "Hot\xE6\xB0\xB4"),
                   {0x03, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x48, 0x6F, 0x74, 0xE6, 0xB0, 0xB4}));
  c.push_back(Case("NodeId guid", GuidNodeId(2), Cat({{0x04, 0x02, 0x00}, kSampleGuidBytes})));
  c.push_back(Case("NodeId bytestring", ByteStringNodeId(3, "\x01\x02"),
                   {0x05, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}));
  // With no URI and server index 0 no flag is set, and the bytes equal those of the plain NodeId.
  c.push_back(
      Case("ExpandedNodeId plain", ExpandedNodeId{NodeId::Numeric(0, 72), "", 0}, {0x00, 0x48}));
  // 0x81 is the URI flag 0x80 on top of the four-byte form 0x01; the URI string follows the id.
  c.push_back(Case("ExpandedNodeId uri", ExpandedNodeId{NodeId::Numeric(0, 1025), "u", 0},
                   {0x81, 0x00, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00, 'u'}));
  // 0x43 is the server index flag 0x40 on top of the string form 0x03; the index follows the id as
  // a UInt32.
  c.push_back(Case("ExpandedNodeId server", ExpandedNodeId{NodeId::String(1, "a"), "", 7},
                   {0x43, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'a', 0x07, 0x00, 0x00, 0x00}));
  // With both flags set the order is id, URI, server index.
  c.push_back(Case("ExpandedNodeId both", ExpandedNodeId{NodeId::Numeric(0, 1), "u", 2},
                   {0xC0, 0x01, 0x01, 0x00, 0x00, 0x00, 'u', 0x02, 0x00, 0x00, 0x00}));
  c.push_back(Case("QualifiedName", QualifiedName{2, "ab"},
                   {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}));
  // The mask has bit 0x01 for the locale and 0x02 for the text, and an empty part is left out
  // altogether, as the next three cases show.
  c.push_back(Case("LocalizedText both", LocalizedText{"en", "x"},
                   {0x03, 0x02, 0x00, 0x00, 0x00, 'e', 'n', 0x01, 0x00, 0x00, 0x00, 'x'}));
  c.push_back(
      Case("LocalizedText text", LocalizedText{"", "x"}, {0x02, 0x01, 0x00, 0x00, 0x00, 'x'}));
  c.push_back(Case("LocalizedText locale", LocalizedText{"en", ""},
                   {0x01, 0x02, 0x00, 0x00, 0x00, 'e', 'n'}));
  c.push_back(Case("LocalizedText empty", LocalizedText{}, {0x00}));
  // Without a body the encoding byte 0x00 ends the object, with no length after it.
  c.push_back(Case("ExtensionObject none",
                   ExtensionObject{NodeId::Numeric(0, 0), ExtensionObject::Encoding::kNone, ""},
                   {0x00, 0x00, 0x00}));
  // The type id 724 is 0x02D4 and takes the four-byte form; the encoding byte 0x01 then announces
  // a byte string with its own length.
  c.push_back(Case(
      "ExtensionObject binary",
      ExtensionObject{NodeId::Numeric(0, 724), ExtensionObject::Encoding::kByteString, "\x01\x02"},
      {0x01, 0x00, 0xD4, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}));
  c.push_back(Case("ExtensionObject xml",
                   ExtensionObject{NodeId::Numeric(0, 1), ExtensionObject::Encoding::kXml, "<a/>"},
                   {0x00, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00, '<', 'a', '/', '>'}));
  // DataValue: mask, then value, status, source time, source ps, server time, server ps.
  c.push_back(Case("DataValue empty", DataValue{}, {0x00}));
  c.push_back(Case("DataValue full", FullDataValue(),
                   {0x3F, 0x06, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x90, 0x40,  //
                    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00,  //
                    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00}));
  // DiagnosticInfo: symbolic id, namespace, locale, localized text, additional info, inner
  // status, inner info.
  {
    // The locale goes out before the localized text, so the values 4 and 3 appear in that order in
    // the bytes. Giving each field a different number makes a swap visible.
    DiagnosticInfo d;
    d.symbolic_id = 1;
    d.namespace_uri = 2;
    d.localized_text = 3;
    d.locale = 4;
    d.has_additional_info = true;
    d.additional_info = "i";
    d.has_inner_status_code = true;
    d.inner_status_code = kBadInternalError;
    // The inner info comes last and is a complete encoding with its own mask: 0x01 for the
    // symbolic id alone, then 9.
    d.inner = std::make_shared<DiagnosticInfo>();
    d.inner->symbolic_id = 9;
    c.push_back(Case("DiagnosticInfo full", d,
                     {0x7F, 1, 0, 0, 0, 2,   0,    0,    0,    4,    0,    0, 0, 3, 0, 0,
                      0,    1, 0, 0, 0, 'i', 0x00, 0x00, 0x02, 0x80, 0x01, 9, 0, 0, 0}));
    c.push_back(Case("DiagnosticInfo empty", DiagnosticInfo{}, {0x00}));
  }
  // Variant: scalar, array, matrix.
  c.push_back(Case("Variant null", Variant{}, {0x00}));
  c.push_back(Case("Variant Int32", Scalar(BuiltinType::kInt32, std::int64_t{-2}),
                   {0x06, 0xFE, 0xFF, 0xFF, 0xFF}));
  c.push_back(Case("Variant String", Scalar(BuiltinType::kString, std::string("ab")),
                   {0x0C, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}));
  c.push_back(Case("Variant StatusCode",
                   Scalar(BuiltinType::kStatusCode, std::uint64_t{kBadNodeIdUnknown}),
                   {0x13, 0x00, 0x00, 0x34, 0x80}));
  {
    // The first byte joins the type id with the array flag 0x80: UInt16 is 5, hence 0x85. The
    // element count follows as an Int32.
    Variant a;
    a.type = BuiltinType::kUInt16;
    a.is_array = true;
    a.elements = {std::uint64_t{1}, std::uint64_t{2}};
    c.push_back(Case("Variant UInt16 array", a, {0x85, 0x02, 0, 0, 0, 0x01, 0x00, 0x02, 0x00}));
    // An empty array keeps its type and is written with length 0, not the null length -1.
    Variant empty;
    empty.type = BuiltinType::kDouble;
    empty.is_array = true;
    c.push_back(Case("Variant empty array", empty, {0x8B, 0x00, 0x00, 0x00, 0x00}));
    // 0xC3 is the array flag 0x80, the dimensions flag 0x40 and Byte, 3. The elements come first
    // as one flat run of 6, then the number of dimensions and each of them; their product, 2 * 3,
    // must equal the element count.
    Variant m;
    m.type = BuiltinType::kByte;
    m.is_array = true;
    m.elements = {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                  std::uint64_t{4}, std::uint64_t{5}, std::uint64_t{6}};
    m.dimensions = {2, 3};
    c.push_back(Case("Variant matrix", m, {0xC3, 0x06, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0x02,
                                           0,    0,    0, 2, 0, 0, 0, 3, 0, 0, 0}));
    // Each element is a whole Variant with its own type byte: 01 01 is the Boolean true, and 00 is
    // the null Variant.
    Variant nested;
    nested.type = BuiltinType::kVariant;
    nested.is_array = true;
    nested.elements = {std::make_shared<Variant>(Scalar(BuiltinType::kBoolean, true)),
                       std::make_shared<Variant>()};
    c.push_back(Case("Variant of Variants", nested, {0x98, 0x02, 0, 0, 0, 0x01, 0x01, 0x00}));
  }
  return c;
}

TEST(UaBinaryGolden, EncodesEachFormByteForByteAndDecodesItBack) {
  for (const auto& g : GoldenCases()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.encode(), g.bytes);
    bool same = false;
    EXPECT_EQ(g.decode(g.bytes, &same), kGood);
    EXPECT_TRUE(same);
  }
}

// Cuts each golden encoding at each length from 0 to one byte short. The status must be the
// decoding error and not a limit error, since the lengths inside are all small.
TEST(UaBinaryGolden, EveryPrefixOfAnEncodingFailsAsTruncated) {
  for (const auto& g : GoldenCases()) {
    SCOPED_TRACE(g.name);
    for (std::size_t n = 0; n < g.bytes.size(); ++n) {
      SCOPED_TRACE(n);
      // A buffer of exactly n bytes: a read past it shows under AddressSanitizer.
      const Bytes prefix(g.bytes.begin(), g.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      // Starts as true so that the check below proves that decode() cleared it.
      bool same = true;
      EXPECT_EQ(g.decode(prefix, &same), kBadDecodingError);
      EXPECT_FALSE(same);
    }
  }
}

// The reader accepts any form that holds the id, while the writer chooses the form from the value
// alone. So 01 00 48 00 reads as id 72 in namespace 0 and is written back as 00 48.
TEST(UaBinaryNodeId, LongerFormsDecodeToTheSameIdAndReencodeCompactly) {
  struct Row {
    const char* name;
    Bytes bytes;
    Bytes compact;
  };
  const Row rows[] = {
      {"numeric for two-byte", {0x02, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00}, {0x00, 0x48}},
      {"four-byte for two-byte", {0x01, 0x00, 0x48, 0x00}, {0x00, 0x48}},
      {"numeric for four-byte",
       {0x02, 0x05, 0x00, 0x01, 0x04, 0x00, 0x00},
       {0x01, 0x05, 0x01, 0x04}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BinaryReader r(row.bytes);
    NodeId id;
    r.Read(id);
    ASSERT_TRUE(r.ok());
    Bytes out;
    BinaryWriter w(&out);
    w.Write(id);
    EXPECT_EQ(out, row.compact);
  }
}

TEST(UaBinaryMalformed, BadMasksAndUnknownTypesFailAsDecodingErrors) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::function<void(BinaryReader&)> read;
  };
  auto read_variant = [](BinaryReader& r) {
    Variant v;
    r.Read(v);
  };
  // Among the Variant rows, 0x1A is type 26, one past the highest built-in type, and 0x46 sets the
  // dimensions flag without the array flag. The mismatch row has 2 elements but a single dimension
  // of 3. The negative row has one element and dimensions -1 and -1: their product is 1 and
  // matches the count, so comparing the product alone would accept it.
  const Row rows[] = {
      {"NodeId form 6",
       {0x06, 0x00},
       [](BinaryReader& r) {
         NodeId v;
         r.Read(v);
       }},
      {"NodeId with expanded flags",
       {0x80, 0x00},
       [](BinaryReader& r) {
         // 0x80 is a flag that only an ExpandedNodeId may carry, so a plain NodeId must reject it
         // and not mask it off.
         NodeId v;
         r.Read(v);
       }},
      {"ExpandedNodeId form 7",
       {0x47, 0, 0, 0, 0},
       [](BinaryReader& r) {
         // 0x47 carries the valid server index flag 0x40, so the failure has to come from the form
         // 7 left in the low bits.
         ExpandedNodeId v;
         r.Read(v);
       }},
      {"LocalizedText mask 0x04",
       {0x04},
       [](BinaryReader& r) {
         LocalizedText v;
         r.Read(v);
       }},
      {"ExtensionObject encoding 3",
       {0x00, 0x00, 0x03},
       [](BinaryReader& r) {
         ExtensionObject v;
         r.Read(v);
       }},
      {"DataValue mask 0x40",
       {0x40},
       [](BinaryReader& r) {
         // 0x40 is the first bit above the six defined ones, 0x3F.
         DataValue v;
         r.Read(v);
       }},
      {"DiagnosticInfo mask 0x80",
       {0x80},
       [](BinaryReader& r) {
         DiagnosticInfo v;
         r.Read(v);
       }},
      {"Variant type 26", {0x1A}, read_variant},
      {"Variant type 63 array", {0xBF, 0x00, 0x00, 0x00, 0x00}, read_variant},
      {"Variant null with flags", {0x80, 0x00, 0x00, 0x00, 0x00}, read_variant},
      {"Variant dimensions without array", {0x46, 0, 0, 0, 0}, read_variant},
      {"Variant dimensions not matching",
       {0xC3, 0x02, 0, 0, 0, 1, 2, 0x01, 0, 0, 0, 3, 0, 0, 0},
       read_variant},
      {"Variant negative dimension",
       {0xC3, 0x01, 0, 0, 0, 1, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       read_variant},
      {"String length -2",
       {0xFE, 0xFF, 0xFF, 0xFF},
       [](BinaryReader& r) {
         // Only -1 means null; other negative lengths are errors.
         std::string v;
         r.Read(v);
       }},
      {"Array length -2",
       {0xFE, 0xFF, 0xFF, 0xFF},
       [](BinaryReader& r) {
         std::vector<std::uint32_t> v;
         r.ReadArray(v);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BinaryReader r(row.bytes);
    row.read(r);
    EXPECT_EQ(r.status(), kBadDecodingError);
  }
}

// Separates the two refusals. A length above its limit gives the limits error even when the bytes
// are missing as well, so the limit is tested first; a length within the limit but beyond the
// bytes left gives the decoding error.
TEST(UaBinaryLimits, OversizedLengthsFailBeforeAnythingIsAllocated) {
  struct Row {
    const char* name;
    Bytes bytes;
    DecodeLimits limits;
    StatusCode expected;
    std::function<void(BinaryReader&)> read;
  };
  auto read_string = [](BinaryReader& r) {
    std::string v;
    r.Read(v);
  };
  // Resizing to a million DataValue elements would take at least a million bytes, so an allocation
  // made too early cannot stay under the bound checked below.
  auto read_array = [](BinaryReader& r) {
    std::vector<DataValue> v;
    r.ReadArray(v);
  };
  auto read_variant = [](BinaryReader& r) {
    Variant v;
    r.Read(v);
  };
  const Bytes huge{0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00};
  // Below both default limits, 16777216 for strings and 1048576 for arrays, so only the check
  // against the bytes left can refuse it.
  const Bytes million{0x40, 0x42, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00};  // 1000000
  const Row rows[] = {
      {"string past its limit",
       {0x0B, 0, 0, 0, 'a'},
       {10, 100, 32},
       kBadEncodingLimitsExceeded,
       read_string},
      {"string of 2^31-1 bytes", huge, {}, kBadEncodingLimitsExceeded, read_string},
      {"string longer than the bytes left", million, {}, kBadDecodingError, read_string},
      {"array past its limit",
       {0x0B, 0, 0, 0, 0},
       {100, 10, 32},
       kBadEncodingLimitsExceeded,
       read_array},
      {"array of 2^31-1 elements", huge, {}, kBadEncodingLimitsExceeded, read_array},
      {"array longer than the bytes left", million, {}, kBadDecodingError, read_array},
      {"Variant array longer than the bytes left",
       Cat({{0x8C}, million}),
       {},
       kBadDecodingError,
       read_variant},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BinaryReader r(row.bytes, row.limits);
    // Reset after the row and the reader are set up, so their allocations do not count.
    g_largest_allocation = 0;
    row.read(r);
    // The bound leaves room for small allocations, while a buffer for one of the large lengths
    // would exceed it.
    EXPECT_LT(g_largest_allocation.load(), 1024u);
    EXPECT_EQ(r.status(), row.expected);
  }
}

// The limit is inclusive: nesting exactly max_depth deep must decode, and deeper nesting must fail
// with the limits error.
TEST(UaBinaryLimits, NestingPastTheDepthLimitFails) {
  // Each builder nests `depth` levels of its type.
  struct Row {
    const char* name;
    std::function<Bytes(std::size_t)> build;
    std::function<void(BinaryReader&)> read;
  };
  const Row rows[] = {
      {"Variant in Variant",
       [](std::size_t depth) {
         // Each 0x18 byte opens one more level and the final null Variant is the innermost, so
         // depth 3 gives 18 18 00. The depth must be at least 1, or the unsigned subtraction
         // wraps.
         Bytes b(depth - 1, 0x18);  // a Variant holding a Variant
         b.push_back(0x00);
         return b;
       },
       [](BinaryReader& r) {
         Variant v;
         r.Read(v);
       }},
      {"DataValue in Variant in DataValue",
       [](std::size_t depth) {
         // DataValue{value: Variant{DataValue}} takes two levels per pair.
         Bytes b;
         std::size_t levels = 1;
         b.push_back(0x01);  // DataValue with a value
         // Each round adds a Variant and the DataValue inside it. For the default limit of 32, 15
         // rounds raise the count from 1 to 31, and the null Variant below is level 32.
         while (levels + 2 <= depth) {
           b.push_back(0x17);  // Variant of type DataValue
           b.push_back(0x01);
           levels += 2;
         }
         b.push_back(0x00);  // null Variant
         ++levels;
         if (levels < depth) {
           b.back() = 0x17;
           b.push_back(0x00);  // empty DataValue
         }
         return b;
       },
       [](BinaryReader& r) {
         DataValue v;
         r.Read(v);
       }},
      {"DiagnosticInfo in DiagnosticInfo",
       [](std::size_t depth) {
         // 0x40 is the mask bit for the inner info alone, so each byte is a level with no other
         // fields.
         Bytes b(depth - 1, 0x40);
         b.push_back(0x00);
         return b;
       },
       [](BinaryReader& r) {
         DiagnosticInfo v;
         r.Read(v);
       }},
  };
  const DecodeLimits limits{};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      const Bytes at_limit = row.build(limits.max_depth);
      BinaryReader r(at_limit, limits);
      row.read(r);
      EXPECT_EQ(r.status(), kGood);
      // All bytes must be consumed, which shows that the reader went down to the innermost level.
      EXPECT_EQ(r.remaining(), 0u);
    }
    {
      // The input is complete, so a decoding error here would mean that the depth guard did not
      // act first.
      const Bytes past = row.build(limits.max_depth + 1);
      BinaryReader r(past, limits);
      row.read(r);
      EXPECT_EQ(r.status(), kBadEncodingLimitsExceeded);
    }
  }
}

// Every built-in type as a scalar and as an array survives a write and a read.
TEST(UaBinaryVariant, EveryBuiltinTypeRoundTripsAsScalarAndArray) {
  auto inner = std::make_shared<DataValue>(FullDataValue());
  auto diag = std::make_shared<DiagnosticInfo>();
  diag->symbolic_id = 3;
  // One sample for each type, with integers at the edge of their range to expose a wrong width or
  // sign. The Double is NaN, which the built-in == finds unequal to itself, so the final
  // comparison relies on Variant equality treating two NaNs as equal. The ByteString passes its
  // length explicitly because its first byte is zero and would end a C string.
  const std::vector<std::pair<BuiltinType, VariantElement>> samples = {
      {BuiltinType::kBoolean, true},
      {BuiltinType::kSByte, std::int64_t{-128}},
      {BuiltinType::kByte, std::uint64_t{255}},
      {BuiltinType::kInt16, std::int64_t{-32768}},
      {BuiltinType::kUInt16, std::uint64_t{65535}},
      {BuiltinType::kInt32, std::int64_t{std::numeric_limits<std::int32_t>::min()}},
      {BuiltinType::kUInt32, std::uint64_t{0xFFFFFFFF}},
      {BuiltinType::kInt64, std::int64_t{std::numeric_limits<std::int64_t>::min()}},
      {BuiltinType::kUInt64, std::uint64_t{std::numeric_limits<std::uint64_t>::max()}},
      {BuiltinType::kFloat, 1.5},
      {BuiltinType::kDouble, std::numeric_limits<double>::quiet_NaN()},
      {BuiltinType::kString, std::string("text")},
      {BuiltinType::kDateTime, std::int64_t{133000000000000000}},
      {BuiltinType::kGuid, SampleGuid()},
      {BuiltinType::kByteString, std::string("\x00\xFF", 2)},
      {BuiltinType::kXmlElement, std::string("<a/>")},
      {BuiltinType::kNodeId, NodeId::String(1, "Port1.Device1.Item")},
      {BuiltinType::kExpandedNodeId, ExpandedNodeId{GuidNodeId(1), "urn:x", 1}},
      {BuiltinType::kStatusCode, std::uint64_t{kBadDeviceFailure}},
      {BuiltinType::kQualifiedName, QualifiedName{1, "Item"}},
      {BuiltinType::kLocalizedText, LocalizedText{"en-US", "Item"}},
      {BuiltinType::kExtensionObject,
       ExtensionObject{NodeId::Numeric(0, 886), ExtensionObject::Encoding::kByteString,
                       std::string(16, '\0')}},
      {BuiltinType::kDataValue, inner},
      {BuiltinType::kVariant,
       std::make_shared<Variant>(Scalar(BuiltinType::kInt16, std::int64_t{7}))},
      {BuiltinType::kDiagnosticInfo, diag},
  };
  // Fails when a built-in type is added without a sample here. ASSERT stops the test, as the loop
  // would then not cover every type.
  ASSERT_EQ(samples.size(), kMaxBuiltinType);
  for (const auto& [type, element] : samples) {
    SCOPED_TRACE(static_cast<int>(type));
    Variant scalar = Scalar(type, element);
    Variant array;
    array.type = type;
    array.is_array = true;
    array.elements = {element, element, element, element};
    // The product 2 * 2 must match the four elements, or the reader rejects the dimensions.
    array.dimensions = {2, 2};
    for (const Variant* v : {&scalar, &array}) {
      Bytes out;
      BinaryWriter w(&out);
      w.Write(*v);
      // The low six bits of the first byte hold the type id; the top two are the array and
      // dimensions flags.
      EXPECT_EQ(out[0] & 0x3F, static_cast<int>(type));
      BinaryReader r(out);
      Variant got;
      r.Read(got);
      EXPECT_EQ(r.status(), kGood);
      EXPECT_EQ(r.remaining(), 0u);
      EXPECT_EQ(got, *v);
    }
  }
}

// Nested values are held through shared pointers, so a and b point to separate objects with equal
// contents. A decoded value never shares pointers with its source, and the round-trip checks
// depend on this comparison by content.
TEST(UaBinaryVariant, EqualityComparesNestedValuesNotPointers) {
  const auto a = Scalar(BuiltinType::kVariant,
                        std::make_shared<Variant>(Scalar(BuiltinType::kInt32, std::int64_t{1})));
  const auto b = Scalar(BuiltinType::kVariant,
                        std::make_shared<Variant>(Scalar(BuiltinType::kInt32, std::int64_t{1})));
  const auto c = Scalar(BuiltinType::kVariant,
                        std::make_shared<Variant>(Scalar(BuiltinType::kInt32, std::int64_t{2})));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The same number under a different built-in type is a different value.
  EXPECT_NE(Scalar(BuiltinType::kInt32, std::int64_t{1}),
            Scalar(BuiltinType::kUInt32, std::uint64_t{1}));
  DiagnosticInfo d1, d2;
  d1.inner = std::make_shared<DiagnosticInfo>();
  d2.inner = std::make_shared<DiagnosticInfo>();
  EXPECT_EQ(d1, d2);
  // Changes only the inner object, so the inequality shows that the comparison descends into it.
  d2.inner->locale = 1;
  EXPECT_NE(d1, d2);
}

TEST(UaBinaryNodeId, HashAgreesWithEquality) {
  const NodeIdHash hash;
  // Four ids that share a namespace and the digit 5 but differ in type, so the set keeps all of
  // them only if equality looks at the type.
  std::unordered_set<NodeId, NodeIdHash> set{NodeId::Numeric(1, 5), NodeId::String(1, "5"),
                                             GuidNodeId(1), ByteStringNodeId(1, "5")};
  EXPECT_EQ(set.size(), 4u);
  NodeId stale = NodeId::Numeric(1, 5);
  // Leaves text behind in a field that a numeric id does not use. Hash and equality must both
  // ignore it; if only equality did, a lookup could search the wrong bucket and miss the id.
  stale.text = "ignored for a numeric id";
  EXPECT_EQ(hash(stale), hash(NodeId::Numeric(1, 5)));
  EXPECT_TRUE(set.contains(stale));
  EXPECT_FALSE(set.contains(NodeId::Numeric(2, 5)));
}

// Reserves four zero bytes at offset 1 and fills them in after more data has followed. The patch
// is little-endian and leaves the length and the bytes on both sides unchanged.
TEST(UaBinaryWriter, PatchesASizeWrittenLater) {
  Bytes out;
  BinaryWriter w(&out);
  w.Write(std::uint8_t{0xAA});
  w.Write(std::uint32_t{0});
  w.Write(std::uint8_t{0xBB});
  w.PatchUInt32(1, 0x11223344);
  EXPECT_EQ(out, (Bytes{0xAA, 0x44, 0x33, 0x22, 0x11, 0xBB}));
}

TEST(UaBinaryReader, FirstFailureSticksAndLaterReadsGiveDefaults) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05};
  BinaryReader r(bytes);
  std::uint32_t a = 0;
  // Starts nonzero so that the check for 0 shows that the failed read overwrote it.
  std::uint64_t b = 7;
  r.Read(a);
  // The first read took four of the five bytes, so eight are not available and this read fails.
  r.Read(b);
  EXPECT_EQ(r.status(), kBadDecodingError);
  EXPECT_EQ(b, 0u);
  // Must have no effect, since the reader already holds an earlier status.
  r.Fail(kBadEncodingLimitsExceeded);
  std::uint8_t c = 9;
  // The fifth byte was never handed out, yet this read gives 0: after a failure the reader stops
  // delivering data even where a small read would fit.
  r.Read(c);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(r.status(), kBadDecodingError);
  EXPECT_TRUE(r.ReadBytes(1).empty());
}

}  // namespace
}  // namespace t35::ua

// The engine's read and write paths through its own operations, with a scripted driver tag.
#include "toolkit/operation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/variant_values.h"
#include "toolkit/testing/fake_driver_tag.h"

namespace t35 {
namespace {

using test_support::Arr;
using test_support::FakeDriverTag;
using test_support::FixedSignal;
using test_support::PathOf;
using test_support::PlainItem;
using test_support::TimesTen;

// FileTime counts steps of 100 nanoseconds, so one millisecond is 10,000 of them.
constexpr FileTime kTicksPerMs = 10'000;

// Turns the row's name into the suffix of the test's name. GoogleTest wants these unique within a
// suite and made of letters, digits and underscores, so a new row needs a name that fits.
template <typename Case>
std::string NameOf(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Fixture for single-request batches. Read and Write each build a fresh operation, take it through
// Prepare, AddTag and Execute, hand back a copy of the finished request and leave Execute's own
// result in last_result_. The tag carries the state from one call to the next: its cache, its
// removed mark and the fake's counters. Exact timestamp comparisons work because the tags and the
// operations share clock_, which the tests move only through Advance.
class EngineTest : public testing::Test {
 protected:
  // Every tag is bound to the same path, so two tags in one test have the same item id and are
  // told apart by their pointers alone. The check is EXPECT_EQ because the ASSERT macros cannot be
  // used in a function that returns a value.
  std::shared_ptr<FakeDriverTag> MakeTag(const ItemDefinition& definition = PlainItem()) {
    auto tag = std::make_shared<FakeDriverTag>(clock_);
    EXPECT_EQ(tag->Bind(PathOf({u"Line1", u"PLC1", u"R1"}), definition), S_OK);
    return tag;
  }

  // The request is set up before AddTag, since the operation keeps a span over the vector and not
  // a copy. AddTag must give S_OK even for a removed tag or an unknown property; those failures
  // show later, in the returned request's result.
  ItemRequest Read(const std::shared_ptr<Tag>& tag, std::uint32_t property) {
    ReadOperation op(clock_);
    EXPECT_EQ(op.Prepare(), S_OK);
    std::vector<ItemRequest> requests(1);
    requests[0].property = property;
    EXPECT_EQ(op.AddTag(tag, requests), S_OK);
    // Kept rather than checked here, as the expected value depends on the test: S_OK, or S_FALSE
    // when the one request failed.
    last_result_ = op.Execute();
    return requests[0];
  }

  // The default options leave the automatic cache update on and tracking off. A request that
  // already carries a failure in its result may be passed in as well, because the engine keeps it.
  ItemRequest Write(const std::shared_ptr<Tag>& tag, ItemRequest request,
                    WriteOptions options = {}) {
    WriteOperation op(clock_);
    op.set_options(options);
    EXPECT_EQ(op.Prepare(), S_OK);
    std::vector<ItemRequest> requests{std::move(request)};
    EXPECT_EQ(op.AddTag(tag, requests), S_OK);
    last_result_ = op.Execute();
    return requests[0];
  }

  // has_quality and has_timestamp stay false, so the engine fills in quality 0xC0 and the current
  // time, and the write goes the normal way to the device.
  static ItemRequest WriteOf(Variant value) {
    ItemRequest r;
    r.data.value = std::move(value);
    return r;
  }

  // Starts one second after the Unix epoch. The time is therefore never 0, the value by which the
  // engine recognises a timestamp that the tag left open.
  FakeClock clock_{kFileTimeUnixEpoch + 1000 * kTicksPerMs};
  // Execute's result from the latest Read or Write. The next call overwrites it, so check it
  // before calling either again.
  HResult last_result_ = S_OK;
};

// --- Binding and the engine's own answers ---

TEST_F(EngineTest, BindTakesTheItemIdAndDefinition) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_ARRAY | VT_I2;
  // A lower bound other than 0 shows that Bind carries it over: four elements from 1 have the
  // indices 1 to 4.
  d.lower_bound = 1;
  d.element_count = 4;
  const auto tag = MakeTag(d);
  // The three parts of MakeTag's path, joined by dots.
  EXPECT_EQ(tag->item_id(), u"Line1.PLC1.R1");
  EXPECT_EQ(tag->canonical_type(), VT_ARRAY | VT_I2);
  EXPECT_EQ(tag->lower_bound(), 1);
  EXPECT_EQ(tag->element_count(), 4u);
  EXPECT_EQ(tag->conversion(), nullptr);
}

// A conversion that is present but switched off must look to the engine like none at all, hence
// the null pointer. Once switched on, the tag returns the very object from the definition, which
// the pointer comparison checks.
TEST_F(EngineTest, ConversionAppliesOnlyWhenSwitchedOn) {
  ItemDefinition d = PlainItem();
  d.conversion = std::make_shared<TimesTen>();
  EXPECT_EQ(MakeTag(d)->conversion(), nullptr);
  d.conversion_on = true;
  EXPECT_EQ(MakeTag(d)->conversion(), d.conversion.get());
}

// Calls ReadItemProperty on the tag directly, without an operation, so the test passes in the time
// that a batch would otherwise supply.
TEST_F(EngineTest, ItemPropertiesFromTheEngineState) {
  const auto tag = MakeTag();
  tag->set_scan_rate(250);
  const FileTime now = clock_.Now();
  struct Case {
    std::uint32_t property;
    Variant want;
  };
  for (const Case& c :
       {Case{kPropertyCanonicalType, Variant::I2(VT_I2)},
        Case{kPropertyAccessRights, Variant::I4(3)}, Case{kPropertyScanRate, Variant::R4(250)}}) {
    DataValue out;
    // No operation is there to lock the tag, so the test does it. The lock ends with each pass of
    // the loop, which leaves the tag free for the next pass and for the lock after the loop.
    std::scoped_lock lock(*tag);
    ASSERT_EQ(tag->ReadItemProperty(c.property, now, &out), S_OK) << c.property;
    EXPECT_EQ(out.value, c.want) << c.property;
    EXPECT_EQ(out.quality, kQualityGood);
    EXPECT_EQ(out.timestamp, now);
  }
  DataValue out;
  std::scoped_lock lock(*tag);
  // A property that the engine does not answer itself is reported as an invalid id, not as an
  // empty value with S_OK.
  EXPECT_EQ(tag->ReadItemProperty(8, now, &out), OPC_E_INVALID_PID);
}

// --- The read path ---

TEST_F(EngineTest, DeviceReadFillsTheRequestAndTheCache) {
  const auto tag = MakeTag();
  // An I4 with timestamp 0 leaves the engine two things to complete: the change to the canonical
  // I2 and the time.
  tag->device = DataValue{Variant::I4(300), kQualityGood, 0};
  const ItemRequest r = Read(tag, kPropertyDeviceValue);
  EXPECT_EQ(last_result_, S_OK);
  EXPECT_EQ(r.result, S_OK);
  EXPECT_EQ(r.data.value, Variant::I2(300));  // changed to the canonical type
  EXPECT_EQ(r.data.timestamp, clock_.Now());  // the tag left it at 0: the batch time
  // Locked only now that Read has returned, because Execute takes the tag's lock itself. The cache
  // must hold the completed value, not the I4 that the device delivered.
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().value, Variant::I2(300));
  EXPECT_EQ(tag->cache().timestamp, clock_.Now());
}

// AddTags pairs the requests with the tags by index. The second tag reports a communication
// failure to show that one tag's bad quality does not spill over into its neighbour's request.
TEST_F(EngineTest, TagsAddedTogetherEachFillTheirOwnRequest) {
  const auto first = MakeTag();
  const auto second = MakeTag();
  first->device = DataValue{Variant::I4(1), kQualityGood, 0};
  second->device = DataValue{Variant::I4(2), kQualityCommFailure, 0};
  ReadOperation op(clock_);
  ASSERT_EQ(op.Prepare(), S_OK);
  // The element type is the base class Tag, since AddTags takes a span of exactly that pointer
  // type; the two fake tags convert when the vector is filled.
  const std::vector<std::shared_ptr<Tag>> tags{first, second};
  std::vector<ItemRequest> requests(2);
  EXPECT_EQ(op.AddTags(tags, requests), S_OK);
  op.Execute();
  EXPECT_EQ(requests[0].data.value, Variant::I2(1));
  EXPECT_EQ(requests[0].data.quality, kQualityGood);
  EXPECT_EQ(requests[1].data.quality, kQualityCommFailure);
  // One device read for each tag: neither was skipped, and neither was read twice on behalf of the
  // other.
  EXPECT_EQ(first->device_reads, 1);
  EXPECT_EQ(second->device_reads, 1);
}

TEST_F(EngineTest, CachedPropertiesAfterADeviceRead) {
  const auto tag = MakeTag();
  // Five milliseconds behind the clock, so a timestamp that came from the device cannot be
  // mistaken for the batch time, which is used only when the tag leaves 0.
  const FileTime read_at = clock_.Now() - 5 * kTicksPerMs;
  tag->device = DataValue{Variant::I2(5), kQualityCommFailure, read_at};
  Read(tag, kPropertyDeviceValue);
  // Moves the clock on so that a cached read that wrongly stamped the current time would differ
  // from read_at.
  clock_.Advance(1000);

  const ItemRequest value = Read(tag, kPropertyValue);
  EXPECT_EQ(value.data.quality, kQualityCommFailure);
  EXPECT_EQ(value.data.timestamp, read_at);
  EXPECT_EQ(tag->device_reads, 1);  // property 2 is the cache

  // The cached quality arrives as the value of the request, while the request's own quality is
  // good: the answer is reliable even though the quality it reports is bad.
  const ItemRequest quality = Read(tag, kPropertyQuality);
  EXPECT_EQ(quality.result, S_OK);
  EXPECT_EQ(quality.data.value, Variant::I2(kQualityCommFailure));
  EXPECT_EQ(quality.data.quality, kQualityGood);

  // The time is the cached one of the device read, not the time of this batch, given as an OLE
  // date.
  const ItemRequest stamp = Read(tag, kPropertyTimestamp);
  EXPECT_EQ(stamp.data.value, Variant::Date(FileTimeToOleDate(read_at)));
  EXPECT_EQ(stamp.data.quality, kQualityGood);

  // Reading the properties left the cached value alone.
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().value, Variant::I2(5));
}

// One row of the read table. The first four fields after the name set up the item and the device,
// the rest is what must come out. Rows are filled by position, so a field added or moved here
// means changing every row.
struct ReadCase {
  const char* name;
  std::uint32_t access;
  VarType canonical;
  // Sets the conversion switch only; the conversion object itself is there in every row.
  bool convert;
  DataValue device;
  HResult result;
  std::uint16_t quality;
  Variant value;
  // The last two fields count calls, which shows steps that were skipped where the value alone
  // would not.
  int device_reads;
  int conversions;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadPathTest : public EngineTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPathTest, Reads) {
  const ReadCase& c = GetParam();
  ItemDefinition d = PlainItem();
  d.access_rights = c.access;
  d.canonical_type = c.canonical;
  auto conversion = std::make_shared<TimesTen>();
  d.conversion_on = c.convert;
  // Also attached when the switch is off, so a count of 0 shows that the engine respected the
  // switch and not merely that there was nothing to call.
  d.conversion = conversion;
  const auto tag = MakeTag(d);
  tag->device = c.device;
  const ItemRequest r = Read(tag, kPropertyDeviceValue);
  // Compared by name so that a failing row prints readable result codes.
  EXPECT_EQ(HResultName(r.result), HResultName(c.result));
  // The batch has a single request, so its failure alone decides between S_FALSE and S_OK.
  EXPECT_EQ(last_result_, Failed(c.result) ? S_FALSE : S_OK);
  EXPECT_EQ(r.data.quality, c.quality);
  EXPECT_EQ(r.data.value, c.value) << DescribeVariant(r.data.value);
  // Holds for every row, also for the unreadable tag and the failed type changes: a client gets a
  // time with each answer.
  EXPECT_NE(r.data.timestamp, 0u);
  EXPECT_EQ(tag->device_reads, c.device_reads);
  EXPECT_EQ(conversion->to_engineering.load(), c.conversions);
}

// For rows in which the access rights are not what is being tested.
constexpr std::uint32_t kRW = kAccessReadable | kAccessWritable;

// The I4 value -1 lies outside the UI2 range of 0 to 65535, so the result is an overflow with an
// empty value, yet the quality stays good because the device did deliver. Bad quality skips both
// conversion and type change: the text "x" passes through unaltered with no failure, although the
// conversion is on. With good quality, 5 becomes 50 by the conversion and then R4 50. An
// unreadable tag is answered without asking the device, hence its zero reads. A scalar 9 becomes
// an array of one element.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadPathTest,
    testing::Values(ReadCase{"unreadable_has_no_value", kAccessWritable, VT_I2, false,
                             DataValue{Variant::I2(1), kQualityGood, 0}, S_OK, kQualityBad,
                             Variant(), 0, 0},
                    ReadCase{"i4_minus_one_overflows_ui2", kRW, VT_UI2, false,
                             DataValue{Variant::I4(-1), kQualityGood, 0}, DISP_E_OVERFLOW,
                             kQualityGood, Variant(), 1, 0},
                    ReadCase{"text_is_no_number", kRW, VT_I2, false,
                             DataValue{Variant::StrUtf8("x"), kQualityGood, 0}, DISP_E_TYPEMISMATCH,
                             kQualityGood, Variant(), 1, 0},
                    ReadCase{"bad_quality_skips_change", kRW, VT_I2, true,
                             DataValue{Variant::StrUtf8("x"), kQualityCommFailure, 0}, S_OK,
                             kQualityCommFailure, Variant::StrUtf8("x"), 1, 0},
                    ReadCase{"conversion_then_canonical", kRW, VT_R4, true,
                             DataValue{Variant::I2(5), kQualityGood, 0}, S_OK, kQualityGood,
                             Variant::R4(50), 1, 1},
                    ReadCase{"scalar_to_array", kRW, VT_ARRAY | VT_I2, false,
                             DataValue{Variant::I4(9), kQualityGood, 0}, S_OK, kQualityGood,
                             Arr(VT_I2, {Variant::I2(9)}), 1, 0}),
    NameOf<ReadCase>);

// The cache remembers the failure along with the empty value, so -1 does not linger there as
// though it were a valid UI2.
TEST_F(EngineTest, FailedTypeChangeIsCachedWithItsResult) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_UI2;
  const auto tag = MakeTag(d);
  tag->device = DataValue{Variant::I4(-1), kQualityGood, 0};
  Read(tag, kPropertyDeviceValue);
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache_result(), DISP_E_OVERFLOW);
  EXPECT_TRUE(tag->cache().value.is_empty());
}

// Covers two ways for a request to be left out of the read: it had already failed before the
// batch, or its tag was removed.
TEST_F(EngineTest, ReadKeepsAValidationFailureAndSkipsRemovedTags) {
  const auto tag = MakeTag();
  ReadOperation op(clock_);
  op.Prepare();
  // Both requests belong to the same tag. The first carries a failure from validation, so only the
  // second is read, which is why device_reads ends at 1 and Execute returns S_FALSE.
  std::vector<ItemRequest> requests(2);
  requests[0].result = OPC_E_UNKNOWNITEMID;
  op.AddTag(tag, requests);
  EXPECT_EQ(op.Execute(), S_FALSE);
  EXPECT_EQ(requests[0].result, OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(requests[1].result, S_OK);
  EXPECT_EQ(tag->device_reads, 1);

  {
    // The block releases the tag's lock before the next Read, whose Execute needs it.
    std::scoped_lock lock(*tag);
    tag->set_removed();
  }
  // The removed tag still enters the batch, but its request is aborted and the read count does not
  // move.
  EXPECT_EQ(Read(tag, kPropertyDeviceValue).result, E_ABORT);
  EXPECT_EQ(tag->device_reads, 1);
}

TEST_F(EngineTest, UnknownPropertyIsInvalidPid) {
  // The device value is property 0, so this asks for property 9, which the tag does not serve. The
  // failure belongs to the request; Execute only signals it with S_FALSE.
  EXPECT_EQ(Read(MakeTag(), kPropertyDeviceValue + 9).result, OPC_E_INVALID_PID);
  EXPECT_EQ(last_result_, S_FALSE);
}

// --- The write path ---

struct WriteCase {
  const char* name;
  std::uint32_t access;
  VarType canonical;
  // The type wanted by the driver. It may differ from the canonical type, so a value can pass the
  // first change and fail the second.
  VarType device;
  ItemRequest request;
  // What the fake returns when asked to encode, that is, before the exchange.
  HResult encode_result;
  // What the fake reports after the exchange about whether the data arrived. It matters only for a
  // request that was encoded.
  HResult outcome;
  HResult result;
  const char* message;
  std::vector<Variant> encoded;  // what reached the driver
  DataValue cache;               // the cache afterwards (its timestamp not compared)
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// A failure in pre plays the part of item validation, which sets the result before the tag is
// added.
ItemRequest Req(Variant value, HResult pre = S_OK) {
  ItemRequest r;
  r.data.value = std::move(value);
  r.result = pre;
  return r;
}

// Sets the flag along with the quality, because the engine goes by has_quality; without it the
// given quality would give way to 0xC0.
ItemRequest WithQuality(Variant value, std::uint16_t quality) {
  ItemRequest r = Req(std::move(value));
  r.has_quality = true;
  r.data.quality = quality;
  return r;
}

// No row writes 99, so finding it afterwards proves that the cache was left alone.
const DataValue kOldCache{Variant::I2(99), kQualityGood, 0};

// Runs each row through its own operation instead of the fixture's Write, since it also needs a
// reporter.
class WritePathTest : public EngineTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WritePathTest, Writes) {
  const WriteCase& c = GetParam();
  ItemDefinition d = PlainItem();
  d.access_rights = c.access;
  d.canonical_type = c.canonical;
  d.device_type = c.device;
  const auto tag = MakeTag(d);
  tag->encode_result = c.encode_result;
  tag->outcome = c.outcome;
  {
    // Gives the cache a known content before the write. The lock must be gone again before Execute
    // runs.
    std::scoped_lock lock(*tag);
    tag->UpdateCache(kOldCache, S_OK);
  }
  // Lives outside the lambda because the reporter holds a reference to it and must not outlast it.
  std::vector<std::string> reported;
  // The operation ends with the lambda, so the checks below work on a copy of the request and on
  // the tag alone.
  const ItemRequest r = [&] {
    WriteOperation op(clock_);
    op.set_reporter([&](const Tag&, const ItemRequest& req) { reported.push_back(req.message); });
    op.Prepare();
    std::vector<ItemRequest> requests{c.request};
    op.AddTag(tag, requests);
    last_result_ = op.Execute();
    return requests[0];
  }();

  EXPECT_EQ(HResultName(r.result), HResultName(c.result));
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(last_result_, Failed(c.result) ? S_FALSE : S_OK);
  EXPECT_EQ(reported, std::vector<std::string>{c.message});  // once, with the final message
  // An ASSERT, since the loop below indexes both lists and must not run when their lengths differ.
  ASSERT_EQ(tag->encoded.size(), c.encoded.size());
  for (std::size_t i = 0; i < c.encoded.size(); ++i) {
    EXPECT_EQ(tag->encoded[i].value, c.encoded[i]) << DescribeVariant(tag->encoded[i].value);
    // A write with any other quality goes to the cache only, so whatever reaches the driver has
    // quality good.
    EXPECT_EQ(tag->encoded[i].quality, kQualityGood);
  }
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().value, c.cache.value) << DescribeVariant(tag->cache().value);
  EXPECT_EQ(tag->cache().quality, c.cache.quality);
}

// The cache after a successful write of 5, whatever type the client sent it in.
const DataValue kWritten5{Variant::I2(5), kQualityGood, 0};

// The message tells which step stopped a write. UI4 40000 exceeds the I2 maximum of 32767 and
// fails at the canonical type, whereas -1 fits the canonical I4 and fails only at the device's
// UI2. In encode_fails and exchange_did_not_deliver the value did get to the tag, so encoded holds
// 5, but the cache keeps 99. An empty value is refused on its own yet accepted with a quality. The
// text "5" with quality 0x40 is still changed to I2 before it goes into the cache, and the driver
// sees nothing.
INSTANTIATE_TEST_SUITE_P(Rows, WritePathTest,
                         testing::Values(WriteCase{"validation_failure_kept",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::I2(5), OPC_E_UNKNOWNITEMID),
                                                   S_OK,
                                                   S_OK,
                                                   OPC_E_UNKNOWNITEMID,
                                                   kWriteFailedField,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"empty_value",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant()),
                                                   S_OK,
                                                   S_OK,
                                                   OPC_E_BADTYPE,
                                                   kWriteEmptyValue,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"text_no_canonical",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::StrUtf8("abc")),
                                                   S_OK,
                                                   S_OK,
                                                   DISP_E_TYPEMISMATCH,
                                                   kWriteNoCanonical,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"ui4_40000_overflows_i2",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::UI4(40000)),
                                                   S_OK,
                                                   S_OK,
                                                   DISP_E_OVERFLOW,
                                                   kWriteNoCanonical,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"not_writeable",
                                                   kAccessReadable,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::I2(5)),
                                                   S_OK,
                                                   S_OK,
                                                   OPC_E_BADRIGHTS,
                                                   kWriteNotWriteable,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"i4_minus_one_overflows_device_ui2",
                                                   kRW,
                                                   VT_I4,
                                                   VT_UI2,
                                                   Req(Variant::I4(-1)),
                                                   S_OK,
                                                   S_OK,
                                                   DISP_E_OVERFLOW,
                                                   kWriteNoDeviceType,
                                                   {},
                                                   kOldCache},
                                         WriteCase{"text_to_number",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::StrUtf8("5")),
                                                   S_OK,
                                                   S_OK,
                                                   S_OK,
                                                   kWriteSucceeded,
                                                   {Variant::I2(5)},
                                                   kWritten5},
                                         WriteCase{"scalar_to_array",
                                                   kRW,
                                                   VT_ARRAY | VT_I2,
                                                   VT_ARRAY | VT_I2,
                                                   Req(Variant::I4(3)),
                                                   S_OK,
                                                   S_OK,
                                                   S_OK,
                                                   kWriteSucceeded,
                                                   {Arr(VT_I2, {Variant::I2(3)})},
                                                   DataValue{Arr(VT_I2, {Variant::I2(3)}),
                                                             kQualityGood, 0}},
                                         WriteCase{"encode_fails",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::I2(5)),
                                                   E_FAIL,
                                                   S_OK,
                                                   E_FAIL,
                                                   kWriteFailed,
                                                   {Variant::I2(5)},
                                                   kOldCache},
                                         WriteCase{"exchange_did_not_deliver",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   Req(Variant::I2(5)),
                                                   S_OK,
                                                   E_FAIL,
                                                   E_FAIL,
                                                   kWriteFailed,
                                                   {Variant::I2(5)},
                                                   kOldCache},
                                         WriteCase{"uncertain_quality_cache_only",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   WithQuality(Variant::StrUtf8("5"), 0x40),
                                                   S_OK,
                                                   S_OK,
                                                   S_OK,
                                                   kWriteSucceeded,
                                                   {},
                                                   DataValue{Variant::I2(5), 0x40, 0}},
                                         WriteCase{"empty_with_quality_cache_only",
                                                   kRW,
                                                   VT_I2,
                                                   VT_I2,
                                                   WithQuality(Variant(), kQualityBad),
                                                   S_OK,
                                                   S_OK,
                                                   S_OK,
                                                   kWriteSucceeded,
                                                   {},
                                                   DataValue{Variant(), kQualityBad, 0}}),
                         NameOf<WriteCase>);

// Quality 0x40 is not 0xC0, so the write ends in the cache. The automatic update, which is on by
// default here, must not replace the client's time with the current one.
TEST_F(EngineTest, CacheOnlyWriteKeepsTheClientsTimestamp) {
  const auto tag = MakeTag();
  ItemRequest r = WithQuality(Variant::I2(5), 0x40);
  // Without this flag the engine would ignore 1234 and use the current time.
  r.has_timestamp = true;
  r.data.timestamp = 1234;
  EXPECT_EQ(Write(tag, r).result, S_OK);
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().timestamp, 1234u);
}

// Each pass reads 1 from the device, writes 2 and then reads the cache: 2 with the update on,
// still 1 with it off. A new tag per pass keeps the passes independent.
TEST_F(EngineTest, AutoUpdateCacheDecidesWhatTheNextCacheReadSees) {
  for (const bool auto_update : {true, false}) {
    SCOPED_TRACE(auto_update);
    const auto tag = MakeTag();
    tag->device = DataValue{Variant::I2(1), kQualityGood, 0};
    Read(tag, kPropertyDeviceValue);
    // Separates the time of the write from that of the first read, so the timestamp check below
    // can tell which of them filled the cache.
    clock_.Advance(10);
    EXPECT_EQ(Write(tag, WriteOf(Variant::I2(2)), WriteOptions{auto_update, 0}).result, S_OK);
    const ItemRequest cached = Read(tag, kPropertyValue);
    EXPECT_EQ(cached.data.value, Variant::I2(auto_update ? 2 : 1));
    if (auto_update) {
      EXPECT_EQ(cached.data.timestamp, clock_.Now());
    }
  }
}

// The text "120" becomes R8 120, the canonical type; the conversion's way back divides by ten to
// 12, which is then changed to I2 for the device. The order matters, as the conversion works on a
// number and not on the client's text.
TEST_F(EngineTest, WriteConvertsToRawUnitsAndTheDeviceType) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_R8;
  d.conversion_on = true;
  d.conversion = std::make_shared<TimesTen>();
  const auto tag = MakeTag(d);
  EXPECT_EQ(Write(tag, WriteOf(Variant::StrUtf8("120"))).result, S_OK);
  ASSERT_EQ(tag->encoded.size(), 1u);
  EXPECT_EQ(tag->encoded[0].value, Variant::I2(12));
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().value, Variant::R8(120));  // clients see engineering units
}

TEST_F(EngineTest, OnlyTheDeviceValueIsConverted) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_R8;
  d.conversion_on = true;
  d.conversion = std::make_shared<TimesTen>();
  const auto tag = MakeTag(d);
  // Raw 5 gives 50 in engineering units. If the cached read were converted again, it would give
  // 500.
  tag->device = DataValue{Variant::I2(5), kQualityGood, 0};
  EXPECT_EQ(Read(tag, kPropertyDeviceValue).data.value, Variant::R8(50));
  // Property 2 is the cache, in engineering units already: not scaled a second time.
  EXPECT_EQ(Read(tag, kPropertyValue).data.value, Variant::R8(50));
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().value, Variant::R8(50));
}

// A missing conversion must fail in both directions, because raw and engineering units would
// otherwise be mixed up without anyone noticing.
TEST_F(EngineTest, SwitchedOnConversionThatIsMissingFailsReadsAndWrites) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_R8;
  d.conversion_on = true;  // and no conversion
  const auto tag = MakeTag(d);
  tag->device = DataValue{Variant::I2(5), kQualityGood, 0};
  const ItemRequest r = Read(tag, kPropertyDeviceValue);
  EXPECT_EQ(r.result, E_FAIL);  // not the raw 5 shown as if it were engineering units
  EXPECT_TRUE(r.data.value.is_empty());
  // The value is already R8, so it passes the canonical step and stops at the way to the device
  // type; nothing is encoded.
  const ItemRequest w = Write(tag, WriteOf(Variant::R8(5)));
  EXPECT_EQ(w.result, E_FAIL);
  EXPECT_EQ(w.message, kWriteNoDeviceType);
  EXPECT_TRUE(tag->encoded.empty());
}

// The two directions differ for a simulated item. A write hands the signal 50, changed to the
// device type but not converted, while a read treats the signal's 50 as raw and multiplies it to
// 500.
TEST_F(EngineTest, SimulatedItemsSignalTakesEngineeringUnits) {
  ItemDefinition d = PlainItem();
  d.canonical_type = VT_R8;
  d.simulated = true;
  d.conversion_on = true;
  d.conversion = std::make_shared<TimesTen>();
  auto signal = std::make_shared<FixedSignal>();
  d.signal = signal;
  const auto tag = MakeTag(d);
  ASSERT_EQ(Write(tag, WriteOf(Variant::R8(50))).result, S_OK);
  EXPECT_EQ(signal->value, Variant::I2(50));                                // not ToRaw's 5
  EXPECT_EQ(Read(tag, kPropertyDeviceValue).data.value, Variant::R8(500));  // reads convert
}

// A driver whose exchange fails: encoded requests learn it from their tag's WriteOutcome.
class FailingExchange : public WriteOperation {
 public:
  using WriteOperation::WriteOperation;
  // Records the hooks as they are called, so the test can check their order as well as that each
  // ran once.
  std::vector<std::string> order;

 protected:
  // Must come first: a driver lays out its frames here, before any tag encodes into them.
  void OnBatchComplete() override { order.emplace_back("batch complete"); }
  // This failure becomes Execute's return value, but it does not by itself fail any request.
  HResult RunDevice() override {
    order.emplace_back("exchange");
    return E_FAIL;
  }
};

TEST_F(EngineTest, FailedExchangeIsTheResultAndFailsOnlyWhatWasEncoded) {
  const auto device_tag = MakeTag();
  // The fake has to be told separately, since the engine takes each request's fate from its tag's
  // WriteOutcome and not from the result of RunDevice.
  device_tag->outcome = E_FAIL;
  ItemDefinition local = PlainItem();
  // A local tag stores the value itself and encodes nothing, so the failed exchange does not
  // concern it.
  local.local = true;
  const auto local_tag = MakeTag(local);

  FailingExchange op(clock_);
  op.Prepare();
  // Both vectors must stay alive until Execute has returned, as the batch refers to them through
  // spans.
  std::vector<ItemRequest> a{WriteOf(Variant::I2(1))};
  std::vector<ItemRequest> b{WriteOf(Variant::I2(2))};
  op.AddTag(device_tag, a);
  op.AddTag(local_tag, b);
  // The exchange's failure takes precedence over the S_FALSE that the failed request would
  // otherwise give.
  EXPECT_EQ(op.Execute(), E_FAIL);
  EXPECT_EQ(op.order, (std::vector<std::string>{"batch complete", "exchange"}));
  EXPECT_EQ(a[0].result, E_FAIL);
  EXPECT_EQ(a[0].message, kWriteFailed);
  EXPECT_EQ(b[0].result, S_OK);
  EXPECT_EQ(b[0].message, kWriteSucceeded);
  std::scoped_lock lock(*device_tag);
  EXPECT_TRUE(device_tag->cache().value.is_empty());  // the PLC did not take it
}

// Removal is not one of the failures with a message of its own, so the client gets E_ABORT with
// the general failure text, and the driver is not asked to encode.
TEST_F(EngineTest, WriteToARemovedTagAborts) {
  const auto tag = MakeTag();
  {
    std::scoped_lock lock(*tag);
    tag->set_removed();
  }
  const ItemRequest r = Write(tag, WriteOf(Variant::I2(1)));
  EXPECT_EQ(r.result, E_ABORT);
  EXPECT_EQ(r.message, kWriteFailed);
  EXPECT_TRUE(tag->encoded.empty());
}

// --- Local and simulated tags ---

TEST_F(EngineTest, LocalItemKeepsItsValueAndNeverReachesTheDriver) {
  ItemDefinition d = PlainItem();
  d.local = true;
  d.local_value = Variant::I2(12);
  // Binding puts the configured value into the cache with the time of binding, so the value is
  // there before any read.
  const FileTime bound_at = clock_.Now();
  const auto tag = MakeTag(d);
  {
    std::scoped_lock lock(*tag);
    EXPECT_EQ(tag->cache().value, Variant::I2(12));
    EXPECT_EQ(tag->cache().quality, kQualityGood);
    EXPECT_EQ(tag->cache().timestamp, bound_at);
  }
  // After this the binding time is past. A device read of a local item gives the current time, as
  // if the value had just been fetched.
  clock_.Advance(500);
  ItemRequest r = Read(tag, kPropertyDeviceValue);
  EXPECT_EQ(r.data.value, Variant::I2(12));
  EXPECT_EQ(r.data.quality, kQualityGood);
  EXPECT_EQ(r.data.timestamp, clock_.Now());

  // Local items go through the canonical change too: the text "13" is stored as I2 13.
  EXPECT_EQ(Write(tag, WriteOf(Variant::StrUtf8("13"))).result, S_OK);
  // The device value and the cached value must agree, since a local write stores both.
  for (const std::uint32_t property : {kPropertyDeviceValue, kPropertyValue}) {
    EXPECT_EQ(Read(tag, property).data.value, Variant::I2(13)) << property;
  }
  const ItemRequest quality = Read(tag, kPropertyQuality);
  EXPECT_EQ(quality.data.value, Variant::I2(kQualityGood));
  EXPECT_EQ(Read(tag, kPropertyTimestamp).data.value,
            Variant::Date(FileTimeToOleDate(clock_.Now())));
  EXPECT_EQ(tag->device_reads, 0);
  EXPECT_TRUE(tag->encoded.empty());
}

// Having no value is not an error of the request: the result is S_OK, and the client learns of it
// from the bad quality and the empty value. The time is still filled in.
TEST_F(EngineTest, LocalItemWithoutValueReadsBad) {
  ItemDefinition d = PlainItem();
  d.local = true;
  const ItemRequest r = Read(MakeTag(d), kPropertyDeviceValue);
  EXPECT_EQ(r.result, S_OK);
  EXPECT_TRUE(r.data.value.is_empty());
  EXPECT_EQ(r.data.quality, kQualityBad);
  EXPECT_EQ(r.data.timestamp, clock_.Now());
}

// A simulated item without a signal must not fall back on the driver. The read shows the gap as a
// quality with a successful batch, while the write has no such channel and fails with E_FAIL.
TEST_F(EngineTest, SimulatedItemWithoutSignal) {
  ItemDefinition d = PlainItem();
  d.simulated = true;
  const auto tag = MakeTag(d);
  const ItemRequest r = Read(tag, kPropertyDeviceValue);
  EXPECT_EQ(r.data.quality, kQualityConfigError);
  EXPECT_EQ(r.data.timestamp, clock_.Now());
  const ItemRequest w = Write(tag, WriteOf(Variant::I2(1)));
  EXPECT_EQ(w.result, E_FAIL);
  EXPECT_EQ(w.message, kWriteFailed);
  EXPECT_EQ(tag->device_reads, 0);
  EXPECT_TRUE(tag->encoded.empty());
}

TEST_F(EngineTest, SimulatedItemAsksItsSignal) {
  ItemDefinition d = PlainItem();
  d.simulated = true;
  auto signal = std::make_shared<FixedSignal>();
  d.signal = signal;
  const auto tag = MakeTag(d);
  // 42 is what the fake signal holds before anything is written to it.
  EXPECT_EQ(Read(tag, kPropertyDeviceValue).data.value, Variant::I2(42));
  EXPECT_EQ(Write(tag, WriteOf(Variant::I4(8))).result, S_OK);
  EXPECT_EQ(signal->value, Variant::I2(8));  // handed over in the device type
  // Now 8 instead of 42, so the read asked the signal again after the write.
  EXPECT_EQ(Read(tag, kPropertyDeviceValue).data.value, Variant::I2(8));
  // The signal does not serve the quality: the engine answers it from the cache.
  EXPECT_EQ(Read(tag, kPropertyQuality).data.value, Variant::I2(kQualityGood));
  EXPECT_EQ(tag->device_reads, 0);
  EXPECT_TRUE(tag->encoded.empty());
}

}  // namespace
}  // namespace t35

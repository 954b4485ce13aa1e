/*
 * Checks the mapping between engine values and UA values in both directions. The type table and
 * single conversions are compared with literal results, and client writes are tried both with
 * matching types and with ones that must be refused. The direct encoder is held to the codec: the
 * same value is encoded straight from the engine form and through the built UA object, and the
 * bytes must be equal. A new type in the mapping therefore belongs in the tables here as well.
 */
#include "frontend/opcua/value_mapping.h"

#include <gtest/gtest.h>

#include <vector>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using PVariant = t35::Variant;

// The lower bound of 1 shows that the mapping does not depend on it. The elements are not checked
// against `element`, which lets tests build arrays whose contents contradict their type.
PVariant ArrayOf(VarType element, std::vector<PVariant> elements) {
  SafeArray a;
  a.element_type = element;
  a.lower_bound = 1;
  a.elements = std::move(elements);
  return PVariant::Array(std::move(a));
}

// The bytes of the direct encoder and of the codec's encoder for the UA Variant.
std::vector<std::uint8_t> Direct(const PVariant& v) {
  BinaryWriter w;
  EncodeVariant(w, v);
  return w.buffer();
}
std::vector<std::uint8_t> ThroughCodec(const Variant& v) {
  BinaryWriter w;
  w.Write(v);
  return w.buffer();
}

// The ids are written as numbers rather than BuiltinType names, so a change in the enum's
// numbering fails here.
TEST(ValueMapping, DataTypePerCanonicalType) {
  const struct {
    VarType vt;
    std::uint32_t data_type;
    std::int32_t value_rank;
  } rows[] = {
      {VT_BOOL, 1, -1},    {VT_I1, 2, -1},   {VT_UI1, 3, -1},  {VT_I2, 4, -1},
      {VT_UI2, 5, -1},     {VT_I4, 6, -1},   {VT_UI4, 7, -1},  {VT_I8, 8, -1},
      {VT_UI8, 9, -1},     {VT_R4, 10, -1},  {VT_R8, 11, -1},  {VT_BSTR, 12, -1},
      {VT_DATE, 13, -1},   {VT_INT, 6, -1},  {VT_UINT, 7, -1}, {VT_CY, 11, -1},
      {VT_EMPTY, 24, -1},  {VT_VARIANT, 24, -1},
      {VT_ARRAY | VT_I2, 4, 1}, {VT_ARRAY | VT_R4, 10, 1}, {VT_ARRAY | VT_BSTR, 12, 1},
      {VT_ARRAY | VT_VARIANT, 24, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DataTypeOf(row.vt), row.data_type) << VarTypeName(row.vt);
    EXPECT_EQ(ValueRankOf(row.vt), row.value_rank) << VarTypeName(row.vt);
  }
}

TEST(ValueMapping, EngineValuesAsUaVariants) {
  // One Variant is reused for all the conversions, so the checks on element 0 also rely on
  // ToUaVariant clearing what the previous call left.
  Variant v;
  ASSERT_TRUE(ToUaVariant(PVariant::Bool(true), &v));
  EXPECT_EQ(v.type, BuiltinType::kBoolean);
  EXPECT_EQ(std::get<bool>(v.elements.at(0)), true);

  ASSERT_TRUE(ToUaVariant(PVariant::Str(u"Gr\u00fc\u00dfe \u6c34"), &v));
  EXPECT_EQ(v.type, BuiltinType::kString);
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the letter e is one.
  EXPECT_EQ(std::get<std::string>(v.elements.at(0)), "Gr\xC3\xBC\xC3\x9F" "e \xE6\xB0\xB4");

  // 2026-12-16 00:00 UTC as an OLE date (46372) and as ticks since 1601.
  ASSERT_TRUE(ToUaVariant(PVariant::Date(46372.0), &v));
  EXPECT_EQ(v.type, BuiltinType::kDateTime);
  // OLE day 25569 is 1970-01-01, so 46372 is 20803 days later: 20803 * 86400 = 1797379200 seconds,
  // times 10000000 for 100 ns ticks, on top of the Unix epoch expressed as a file time.
  EXPECT_EQ(std::get<std::int64_t>(v.elements.at(0)),
            static_cast<std::int64_t>(kFileTimeUnixEpoch) + 1797379200LL * 10000000LL);

  ASSERT_TRUE(ToUaVariant(ArrayOf(VT_I2, {PVariant::I2(-5), PVariant::I2(7)}), &v));
  EXPECT_EQ(v.type, BuiltinType::kInt16);
  EXPECT_TRUE(v.is_array);
  ASSERT_EQ(v.elements.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(v.elements[0]), -5);

  // An empty engine value converts successfully to a null Variant, unlike the refusals below.
  ASSERT_TRUE(ToUaVariant(PVariant(), &v));
  EXPECT_TRUE(v.IsNull());

  // An array element of another type than the array's, and a two-dimensional array, have no
  // UA form.
  EXPECT_FALSE(ToUaVariant(ArrayOf(VT_I2, {PVariant::I4(1)}), &v));
  // The array has no elements, so nothing but its dimension count can cause the refusal.
  SafeArray two_d;
  two_d.element_type = VT_I2;
  two_d.dimensions = 2;
  EXPECT_FALSE(ToUaVariant(PVariant::Array(two_d), &v));
  EXPECT_TRUE(v.IsNull());
}

// The direct encoder writes exactly what the codec writes for the mapped Variant.
TEST(ValueMapping, DirectEncodingMatchesTheCodec) {
  // The integers include limits such as -32768 and 65535, and 4000000000, which does not fit a
  // signed 32-bit integer, so a cast to the wrong width or sign would show in the bytes. Empty
  // strings and an empty array cover the zero-length forms.
  const std::vector<PVariant> values = {
      PVariant(),
      PVariant::Bool(false),
      PVariant::I1(-3),
      PVariant::UI1(250),
      PVariant::I2(-32768),
      PVariant::UI2(65535),
      PVariant::I4(-100000),
      PVariant::Int(7),
      PVariant::UI4(4000000000u),
      PVariant::I8(-1),
      PVariant::UI8(1),
      PVariant::R4(1.5f),
      PVariant::R8(-2.25),
      PVariant::Cy(123456),
      PVariant::Str(u"Level"),
      PVariant::Str(u""),
      PVariant::Date(46372.5),
      ArrayOf(VT_BOOL, {PVariant::Bool(true), PVariant::Bool(false)}),
      ArrayOf(VT_R8, {PVariant::R8(1), PVariant::R8(2), PVariant::R8(3)}),
      ArrayOf(VT_BSTR, {PVariant::Str(u"a"), PVariant::Str(u"")}),
      ArrayOf(VT_VARIANT, {PVariant::I2(1), PVariant::Str(u"x")}),
      ArrayOf(VT_I4, {}),
      ArrayOf(VT_I2, {PVariant::R8(1)}),  // refused: a null Variant
  };
  for (const PVariant& p : values) {
    Variant v;
    // The result is not checked because a refused value leaves `v` null, and the direct encoder
    // must then write the same null Variant.
    ToUaVariant(p, &v);
    EXPECT_EQ(Direct(p), ThroughCodec(v)) << DescribeVariant(p);
  }
}

TEST(ValueMapping, ClientValuesByTheItemsDataType) {
  // Pairs any type with any element unchecked, in the way a decoded client value would arrive.
  // Floats are passed as double and integers as 64-bit, matching the alternatives of
  // VariantElement.
  const auto scalar = [](BuiltinType type, VariantElement e) {
    Variant v;
    v.type = type;
    v.elements.push_back(std::move(e));
    return v;
  };
  PVariant out;
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kInt16, std::int64_t{-7}), VT_I2, &out), kGood);
  EXPECT_EQ(out, PVariant::I2(-7));
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kBoolean, true), VT_BOOL, &out), kGood);
  EXPECT_EQ(out, PVariant::Bool(true));
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kString, std::string("\xC3\xBC")), VT_BSTR, &out),
            kGood);
  EXPECT_EQ(out, PVariant::Str(u"\u00fc"));
  // 2.5 is exact in both float and double, so the comparison can be for equality.
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kFloat, 2.5), VT_R4, &out), kGood);
  EXPECT_EQ(out, PVariant::R4(2.5f));
  const std::int64_t ticks = OleDateToUaDateTime(46372.25);
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kDateTime, ticks), VT_DATE, &out), kGood);
  // The date passes through whole ticks and back to a double, so it is compared with a tolerance;
  // 1e-9 of a day is about 86 microseconds.
  EXPECT_NEAR(out.date(), 46372.25, 1e-9);
  // A VT_VARIANT item takes the client's own type.
  EXPECT_EQ(FromUaVariant(scalar(BuiltinType::kUInt32, std::uint64_t{9}), VT_VARIANT, &out),
            kGood);
  EXPECT_EQ(out, PVariant::UI4(9));

  // This array is accepted here, then reused as a refused value for a scalar item and as the base
  // of the matrix below.
  Variant array;
  array.type = BuiltinType::kInt16;
  array.is_array = true;
  array.elements = {std::int64_t{1}, std::int64_t{2}};
  EXPECT_EQ(FromUaVariant(array, VT_ARRAY | VT_I2, &out), kGood);
  ASSERT_TRUE(out.is_array());
  EXPECT_EQ(out.array().element_type, VT_I2);
  ASSERT_EQ(out.array().elements.size(), 2u);
  EXPECT_EQ(out.array().elements[1], PVariant::I2(2));

  // Mismatches: another type, an array for a scalar and back, several dimensions, no type.
  const struct {
    Variant in;
    VarType canonical;
  } refused[] = {
      {scalar(BuiltinType::kInt32, std::int64_t{1}), VT_I2},
      {scalar(BuiltinType::kDouble, 1.0), VT_R4},
      {scalar(BuiltinType::kString, std::string("1")), VT_I4},
      {array, VT_I2},
      {scalar(BuiltinType::kInt16, std::int64_t{1}), VT_ARRAY | VT_I2},
      {Variant{}, VT_I2},
      {scalar(BuiltinType::kInt16, std::int64_t{1}), VT_EMPTY},
      {scalar(BuiltinType::kGuid, Guid{}), VT_VARIANT},
  };
  // The first row shows that a fitting value does not help: Int32 1 would fit an Int16, but id 6
  // is not 4. The empty Variant fails for having no element, and the Guid because no platform type
  // exists for it, even for a VT_VARIANT item.
  for (const auto& row : refused) {
    EXPECT_EQ(FromUaVariant(row.in, row.canonical, &out), kBadTypeMismatch)
        << VarTypeName(row.canonical);
  }
  // Only the dimensions differ from the array accepted above, so they alone cause the refusal.
  Variant matrix = array;
  matrix.dimensions = {1, 2};
  EXPECT_EQ(FromUaVariant(matrix, VT_ARRAY | VT_I2, &out), kBadTypeMismatch);
}

TEST(ValueMapping, ItemDataValues) {
  // Both the item's timestamp and the server time are non-zero, so in the rows below only the
  // requested choice decides which of them appear.
  const t35::DataValue item{PVariant::I2(42), kQualityGood, kFileTimeUnixEpoch + 5};
  const DateTime server_time = 1234;
  const struct {
    std::uint32_t timestamps;
    StatusCode status;
    bool source;
    bool server;
  } rows[] = {{0, kGood, true, false},
              {1, kGood, false, true},
              {2, kUncertainSubNormal, true, true},
              {3, kGood, false, false}};
  // In row order the encoding masks are 0x05, 0x09, 0x0F and 0x01; the third row is the only one
  // whose status is not Good and so has to be written.
  for (const auto& row : rows) {
    const TimestampChoice choice = TimestampChoice::FromRequest(row.timestamps);
    const DataValue dv = ToUaDataValue(item, row.status, choice, server_time);
    EXPECT_TRUE(dv.has_value);
    EXPECT_EQ(dv.has_status, row.status != kGood);
    EXPECT_EQ(dv.has_source_timestamp, row.source);
    EXPECT_EQ(dv.has_server_timestamp, row.server);
    BinaryWriter direct;
    EncodeItemDataValue(direct, item, row.status, choice, server_time);
    BinaryWriter codec;
    codec.Write(dv);
    EXPECT_EQ(direct.buffer(), codec.buffer()) << row.timestamps;
  }
  // A bad value without data carries no value and no timestamp of its own.
  const t35::DataValue empty{};
  // The default choice asks for the source timestamp, so its absence comes from the item's
  // timestamp being 0, not from the choice.
  const DataValue dv = ToUaDataValue(empty, kBadNoCommunication, {}, 0);
  EXPECT_FALSE(dv.has_value);
  EXPECT_FALSE(dv.has_source_timestamp);
  EXPECT_EQ(dv.status, kBadNoCommunication);
}

}  // namespace
}  // namespace t35::ua

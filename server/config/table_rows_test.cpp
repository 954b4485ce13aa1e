/*
 * Checks how the text fields of a row become typed values, how whole rows fill the table records,
 * and which model rows a PLC code or a parameter set yields. A row starts as a list of optional
 * texts; MakeRow turns it into an array variant, and RowReader or ReadRow converts that for
 * comparison with literal values. The parameter test goes one step further and passes the filled
 * record through ModelRowsOfParameters. The final test guards the order and the names of the table
 * list. The tests share no mutable state, so they can run in any order.
 */
#include "server/config/table_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/config/plc_models.h"
#include "server/config/row_reader.h"

namespace t35 {
namespace {

// A GetRow-shaped array; nullopt stands for an unquoted empty field.
Variant MakeRow(const std::vector<std::optional<std::string>>& fields) {
  // An absent field becomes a default Variant and "" becomes an empty string variant. GetRow makes
  // the same distinction between nothing and a quoted empty text between two commas.
  SafeArray row;
  for (const auto& f : fields) row.elements.push_back(f ? Variant::StrUtf8(*f) : Variant());
  return Variant::Array(std::move(row));
}

// One field with its expected integer and boolean readings. The expected BoolInt and Text results
// are derived from these members, so they need no columns of their own.
struct FieldCase {
  std::optional<std::string> field;
  std::int32_t as_int;
  bool as_bool;
};

class RowReaderTest : public testing::TestWithParam<FieldCase> {};

// Reads the same field through four accessors, which shows that each conversion stands alone: a
// text that fails as an integer can still be true as a boolean and is still returned whole as
// text.
TEST_P(RowReaderTest, ConvertsByAutomationRules) {
  const FieldCase& c = GetParam();
  const Variant row = MakeRow({c.field});
  const RowReader r(row);
  EXPECT_EQ(r.Int(0), c.as_int);
  EXPECT_EQ(r.Bool(0), c.as_bool);
  EXPECT_EQ(r.BoolInt(0), c.as_bool ? -1 : 0);
  EXPECT_EQ(r.Text(0, 255), Utf8ToUtf16(c.field.value_or("")));
}

INSTANTIATE_TEST_SUITE_P(Fields, RowReaderTest,
                         testing::Values(FieldCase{std::nullopt, 0, false},  // empty
                                         FieldCase{"", 0, false},            // empty text
                                         FieldCase{"42", 42, true}, FieldCase{"-7", -7, true},
                                         FieldCase{"0", 0, false},
                                         FieldCase{"2.5", 2, true},  // half to even
                                         FieldCase{"3.5", 4, true}, FieldCase{"True", 0, true},
                                         FieldCase{"False", 0, false}, FieldCase{"abc", 0, false},
                                         FieldCase{"99999999999", 0, true}));  // I4 overflow

// Narrow columns wrap instead of failing: 264 is 256 + 8, so the low 8 bits are 8; 65537 is 65536
// + 1, so the low 16 bits are 1; -1 has all bits set and gives 0xFFFF.
TEST(RowReaderTest, NarrowColumnsKeepTheLowBitsAndTextsAreCut) {
  const Variant row = MakeRow({"264", "65537", "-1", std::string(300, 'n'), "1.25"});
  const RowReader r(row);
  EXPECT_EQ(r.Low8(0), 8);
  EXPECT_EQ(r.Low16(1), 1);
  EXPECT_EQ(r.Low16(2), 0xFFFF);
  EXPECT_EQ(r.Text(3, kName51).size(), kName51);
  EXPECT_EQ(r.Real(4), 1.25);
  EXPECT_EQ(r.Int(99), 0) << "a missing column reads as empty";
  // The row has five fields. Asking for five columns is satisfied, asking for six gives S_FALSE,
  // and a variant that is no array gives E_INVALIDARG.
  EXPECT_EQ(r.Result(5), S_OK);
  EXPECT_EQ(r.Result(6), S_FALSE);
  EXPECT_EQ(RowReader(Variant::I4(1)).Result(1), E_INVALIDARG);
}

// Gives nearly every column a recognisable value, so that a shifted column shows up. The row has
// 16 fields for 15 columns: the surplus "extra" is ignored and the result is still S_OK. The
// 60-character name is cut to 50, 264 becomes byte size 8 and 65537 becomes protocol mode 1.
TEST(TableRowsTest, PortRowColumnByColumn) {
  const std::string long_name(60, 'P');
  PortRow port;
  ASSERT_EQ(ReadRow(MakeRow({"3", "0", long_name, "77", "True", "1", "/dev/serial/by-id/usb-x",
                             "19200", "264", "1", "0", "2", "1", "0", "65537", "extra"}),
                    &port),
            S_OK);
  EXPECT_EQ(port.id, 3);
  EXPECT_EQ(port.name, Utf8ToUtf16(long_name.substr(0, kName50)));
  EXPECT_EQ(port.node_value, 77);
  EXPECT_TRUE(port.simulated);
  EXPECT_EQ(port.interval_timing, 1);
  EXPECT_EQ(port.device_name, u"/dev/serial/by-id/usb-x");
  EXPECT_EQ(port.baud_rate, 19200);
  EXPECT_EQ(port.byte_size, 8);
  EXPECT_TRUE(port.outx_cts_flow);
  EXPECT_FALSE(port.parity_checking);
  EXPECT_EQ(port.parity_scheme, 2);
  EXPECT_EQ(port.rts_control, 1);
  EXPECT_EQ(port.stop_bits, 0);
  EXPECT_EQ(port.protocol_mode, 1);
}

// Three fields are far fewer than the 20 columns of a device. The row still loads, and S_FALSE
// tells the caller that the rest was filled with zero values.
TEST(TableRowsTest, ShortRowReadsMissingColumnsAsEmpty) {
  DeviceRow device;
  device.snp_id = u"left over";
  EXPECT_EQ(ReadRow(MakeRow({"5", "1", "PLC"}), &device), S_FALSE);
  EXPECT_EQ(device.id, 5);
  EXPECT_EQ(device.name, u"PLC");
  EXPECT_EQ(device.model_code, 0);
  EXPECT_EQ(device.snp_id, u"") << "the record is zero-filled before the row";

  // A variant that is no array must be refused before the record is cleared, so the id set here
  // has to survive the call.
  device.id = 9;
  EXPECT_EQ(ReadRow(Variant::StrUtf8("5,1"), &device), E_INVALIDARG);
  EXPECT_EQ(device.id, 9);
}

// Covers both sides of the limit: an empty ID and one of exactly 8 characters give no warning,
// while 11 characters give the full sentence with the ID as cut.
TEST(TableRowsTest, SnpIdLongerThanTheWireCarriesIsAWarning) {
  struct Case {
    std::string snp_id;
    std::string warning;
  };
  for (const Case& c :
       std::vector<Case>{{"", ""},
                         {"PUMPHOUS", ""},
                         {"PUMPHOUSE_B",
                          "device 3 \"Pumps\": SNP ID \"PUMPHOUSE_B\" is longer than 8 characters; "
                          "\"PUMPHOUS\" is sent"}}) {
    SCOPED_TRACE(c.snp_id);
    // Sized to the full column count so that ReadRow returns S_OK; the columns left unset are
    // absent fields. Column 19, the last one, holds the SNP ID.
    std::vector<std::optional<std::string>> f(DeviceRow::kColumns);
    f[0] = "3";
    f[2] = "Pumps";
    f[19] = c.snp_id;
    DeviceRow device;
    ASSERT_EQ(ReadRow(MakeRow(f), &device), S_OK);
    EXPECT_EQ(DeviceRowWarning(device), c.warning);
  }
}

// The index into f is the column number, so each assignment can be checked against the order of
// the members in DataItemRow.
TEST(TableRowsTest, DataItemRowColumns) {
  std::vector<std::optional<std::string>> f(DataItemRow::kColumns);
  f[0] = "10";
  f[1] = "4";
  f[2] = "Level";
  f[7] = "1";
  f[8] = "1";
  f[9] = "3";
  f[10] = "True";
  f[11] = "[5;6;7]";
  // Column 17 is element 3 of unused14_18, the one text there with room for 256 characters instead
  // of 255. The 300 characters must therefore be cut to 256.
  f[17] = std::string(300, 'x');
  f[26] = "11";
  f[27] = "65536";  // wraps to 0 in the 16-bit column
  // 263 is 256 + 7, so the 8-bit bit_start column keeps 7.
  f[29] = "263";
  f[31] = "16";
  f[32] = "5";
  f[34] = "Tank level";
  f[36] = "2";
  f[37] = "1";
  DataItemRow item;
  ASSERT_EQ(ReadRow(MakeRow(f), &item), S_OK);
  EXPECT_EQ(item.id, 10);
  EXPECT_EQ(item.parent_id, 4);
  EXPECT_TRUE(item.is_array);
  EXPECT_EQ(item.array_lower_bound, 1);
  EXPECT_EQ(item.array_count, 3);
  EXPECT_TRUE(item.local);
  EXPECT_EQ(item.initial_value, u"[5;6;7]");
  EXPECT_EQ(item.unused14_18[3].size(), kText256);
  EXPECT_EQ(item.memory_type, 11);
  EXPECT_EQ(item.address, 0);
  EXPECT_EQ(item.bit_start, 7);
  EXPECT_EQ(item.data_type, 16);
  EXPECT_EQ(item.string_length, 5);
  EXPECT_EQ(item.alarm_text, u"Tank level");
  // Column 35 was left unset, which proves that the two neighbouring alarm ids are not swapped.
  EXPECT_EQ(item.digital_alarm_id, 0);
  EXPECT_EQ(item.limit_alarm_id, 2);
  EXPECT_EQ(item.read_only, 1);
}

// In the first row, value n comes from column n + 3; in the second row, from column n + 15. So
// column 8 is value 5 and column 36 is value 21. Boolean values are held as -1 whether the field
// says "True" or "1", while numeric values such as 1000 pass unchanged.
TEST(TableRowsTest, DeviceParametersRowsHoldMinusOneForTrue) {
  std::vector<std::optional<std::string>> f(DeviceParametersRow::kColumns, "0");
  f[0] = "2";
  f[4] = "1000";   // value 1
  f[6] = "100";    // value 3
  f[8] = "True";   // value 5
  f[11] = "1";     // value 8
  f[12] = "900";   // value 9
  f[15] = "12";    // value 12
  f[16] = "True";  // second row value 1
  f[36] = "1";     // second row value 21
  f[37] = "True";
  DeviceParametersRow p;
  ASSERT_EQ(ReadRow(MakeRow(f), &p), S_OK);
  const PlcModelRows rows = ModelRowsOfParameters(p);
  EXPECT_EQ(rows.first,
            (std::array<std::int32_t, 14>{0, 1000, 0, 100, 0, -1, 0, 0, -1, 900, 0, 0, 12, 0}));
  // Value 0 stays 0 although the id column holds 2: the parameter set's id is not copied into the
  // rows.
  EXPECT_EQ(rows.second[0], 0);
  EXPECT_EQ(rows.second[1], -1);
  EXPECT_EQ(rows.second[2], 0);
  EXPECT_EQ(rows.second[21], -1);
  EXPECT_TRUE(rows.word_swap);
  EXPECT_FALSE(rows.bit_reversal);
}

// A model code with the two complete rows expected for it. Whole arrays are compared, so a change
// to any single value fails the case.
struct ModelCase {
  std::int32_t code;
  std::array<std::int32_t, 14> first;
  std::array<std::int32_t, 22> second;
};

class PlcModelTest : public testing::TestWithParam<ModelCase> {};

// Both device flags must be off for each tested code; the parameter test above shows word_swap
// being switched on by a column.
TEST_P(PlcModelTest, RowsOfACode) {
  const PlcModelRows rows = ModelRowsForCode(GetParam().code);
  EXPECT_EQ(rows.first, GetParam().first);
  EXPECT_EQ(rows.second, GetParam().second);
  EXPECT_FALSE(rows.word_swap);
  EXPECT_FALSE(rows.bit_reversal);
}

// The initialiser sets value 0 only; the other 21 values are zero.
constexpr std::array<std::int32_t, 22> kFlags8 = {8};
constexpr std::array<std::int32_t, 14> kFirst8 = {8, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0, 0};

// Codes 0, -3 and 12 get the same rows as code 8, with 8 in value 0 rather than the code asked
// for. An unknown code thus yields a usable pair of rows instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Codes, PlcModelTest,
    testing::Values(
        ModelCase{1,
                  {1, 800, 800, 100, 100, 0, 0, 1, 1, 800, 100, 0, 0, 0},
                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        ModelCase{3,
                  {3, 512, 512, 254, 254, 1, 1, 0, 0, 800, 60, 0, 0, 0},
                  {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        ModelCase{5,
                  {5, 2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1, 32, 0},
                  {5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        ModelCase{6,
                  {6, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0, 0},
                  {6, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        ModelCase{7,
                  {7, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0, 0},
                  {7, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Codes 9 to 11 have first rows only; their second row is the last one (code 8).
        ModelCase{10, {10, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0, 0}, kFlags8},
        ModelCase{11, {11, 99, 99, 32, 32, 0, 0, 0, 0, 99, 32, 0, 0, 100}, kFlags8},
        ModelCase{8, kFirst8, kFlags8}, ModelCase{0, kFirst8, kFlags8},
        ModelCase{-3, kFirst8, kFlags8}, ModelCase{12, kFirst8, kFlags8}));

// The names are compared in upper case because section headers are written that way: two names
// differing only in case would lead to the same section. Index 4 is the last of the five engine
// tables, so it pins the boundary before the address-space tables.
TEST(ConfigTablesTest, ListedInReadingOrderWithUniqueNames) {
  EXPECT_EQ(kConfigTables.front().name, u"Conversions");
  EXPECT_EQ(kConfigTables[4].name, u"DeviceParameters");
  EXPECT_EQ(kConfigTables.back().name, u"DataItems");
  for (std::size_t i = 0; i < kConfigTables.size(); ++i) {
    for (std::size_t j = i + 1; j < kConfigTables.size(); ++j) {
      EXPECT_NE(AsciiUpper(kConfigTables[i].name), AsciiUpper(kConfigTables[j].name));
    }
  }
}

}  // namespace
}  // namespace t35

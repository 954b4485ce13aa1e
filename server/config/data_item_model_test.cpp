/*
 * Pins down the meaning of row columns with tables of cases: register counts, value types, access
 * rights, initial-value lists and serial device names. Apart from the plain loop over data type
 * codes, each group pairs a case struct with a parameterised test that calls one function and
 * compares the whole result. Cases that must be refused carry an empty optional as their expected
 * value.
 */
#include "server/config/data_item_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace t35 {
namespace {

// Leaves the other columns at the row's defaults, so that a case spells out only what it tests.
DataItemRow Item(std::int32_t memory_type, std::int32_t data_type) {
  DataItemRow item;
  item.memory_type = memory_type;
  item.data_type = data_type;
  return item;
}

// An empty per_element marks a row that must be refused; total is then not compared, which is why
// those cases carry 0.
struct RegisterCase {
  const char* name;
  DataItemRow item;
  std::optional<std::uint32_t> per_element;
  std::uint32_t total;
};

// Builds a text item: data type 16 is the VT_BSTR code, and memory type 11 is a word memory, where
// the length decides the register count.
DataItemRow String(std::uint16_t length, bool is_array = false, std::int32_t count = 0) {
  DataItemRow item = Item(11, 16);
  item.string_length = length;
  item.is_array = is_array;
  item.array_count = count;
  return item;
}

// Takes the row by value and hands it back, so that it can wrap Item() or String() inside a case.
DataItemRow Array(DataItemRow item, std::int32_t count) {
  item.is_array = true;
  item.array_count = count;
  return item;
}

class RegisterCountTest : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterCountTest, PerElementAndTotal) {
  const RegisterCase& c = GetParam();
  const std::optional<ItemRegisters> got = ItemRegisterCount(c.item);
  ASSERT_EQ(got.has_value(), c.per_element.has_value());
  if (got) {
    EXPECT_EQ(got->per_element, *c.per_element);
    EXPECT_EQ(got->total, c.total);
  }
}

// Text takes one register for two characters, rounded up, and at least one: length 5 gives 3
// registers, length 0 gives 1, and an array of four texts of length 5 gives 12. Bit memory takes
// only BOOL, so code 4 on memory type 3 is refused although the code is known. In the last case
// 32768 registers times 0x7FFFFFFF elements passes 32 bits, which must give no value and not a
// wrapped count.
INSTANTIATE_TEST_SUITE_P(
    Items, RegisterCountTest,
    testing::Values(
        RegisterCase{"StringOf5", String(5), 3, 3},
        RegisterCase{"StringArray", String(5, true, 4), 3, 12},
        RegisterCase{"StringOf0", String(0), 1, 1}, RegisterCase{"StringOf1", String(1), 1, 1},
        RegisterCase{"StringOf2", String(2), 1, 1}, RegisterCase{"StringOf3", String(3), 2, 2},
        RegisterCase{"RealOnR", Item(11, 10), 2, 2},
        RegisterCase{"IntArrayOnAI", Array(Item(9, 3), 10), 1, 10},
        RegisterCase{"BoolOnAQ", Item(10, 1), 1, 1}, RegisterCase{"BoolOnI", Item(0, 1), 1, 1},
        RegisterCase{"BoolArrayOnG", Array(Item(8, 1), 16), 1, 16},
        RegisterCase{"DintOnM", Item(3, 4), std::nullopt, 0},
        RegisterCase{"UnknownTypeOnR", Item(11, 2), std::nullopt, 0},
        RegisterCase{"MemoryType12", Item(12, 1), std::nullopt, 0},
        RegisterCase{"NegativeMemoryType", Item(-1, 1), std::nullopt, 0},
        RegisterCase{"ArrayOfNoElements", Array(Item(11, 3), 0), std::nullopt, 0},
        RegisterCase{"HugeArray", Array(String(65535), 0x7FFFFFFF), std::nullopt, 0}),
    [](const testing::TestParamInfo<RegisterCase>& p) { return p.param.name; });

TEST(DataTypeTest, CodesAndValueTypes) {
  const std::vector<std::pair<std::int32_t, VarType>> expected = {
      {1, VT_BOOL}, {3, VT_I2}, {4, VT_I4}, {7, VT_UI2}, {8, VT_UI4}, {10, VT_R4}, {16, VT_BSTR}};
  for (const auto& [code, vt] : expected) {
    DataItemRow item = Item(11, code);
    EXPECT_EQ(ItemDeviceType(item), vt) << code;
    item.is_array = true;
    EXPECT_EQ(ItemDeviceType(item), vt | VT_ARRAY) << code;
  }
  // Codes between and around the known ones. The result must be plain VT_EMPTY, which is what
  // callers test for.
  for (std::int32_t code : {0, 2, 5, 6, 9, 11, 15, 17, -1}) {
    EXPECT_EQ(DataTypeValueType(code), VT_EMPTY) << code;
    EXPECT_EQ(ItemDeviceType(Item(11, code)), VT_EMPTY) << code;
  }
}

struct AccessCase {
  std::int32_t memory_type;
  bool bit_field;
  std::uint16_t read_only;
  bool local;
  std::uint32_t rights;
};

class AccessRightsTest : public testing::TestWithParam<AccessCase> {};

TEST_P(AccessRightsTest, FromMemoryTypeBitFieldReadOnlyAndLocal) {
  const AccessCase& c = GetParam();
  // The data type plays no part in the rights; 3 is simply a known code.
  DataItemRow item = Item(c.memory_type, 3);
  item.bit_field = c.bit_field;
  item.read_only = c.read_only;
  item.local = c.local;
  EXPECT_EQ(ItemAccessRights(item), c.rights);
}

constexpr std::uint32_t kR = kAccessReadable;
constexpr std::uint32_t kRW = kAccessReadable | kAccessWritable;

// The bit field counts only in word memory: type 6 keeps its write right with the flag on, type 10
// loses it. The read-only column acts only when it is 1, so 2 changes nothing. Being local wins
// over the rest, even over memory type -1.
INSTANTIATE_TEST_SUITE_P(
    Items, AccessRightsTest,
    testing::Values(AccessCase{0, false, 0, false, kRW}, AccessCase{6, true, 0, false, kRW},
                    AccessCase{7, false, 0, false, kR}, AccessCase{8, false, 0, false, kRW},
                    AccessCase{9, false, 0, false, kRW}, AccessCase{10, true, 0, false, kR},
                    AccessCase{11, false, 1, false, kR}, AccessCase{11, false, 1, true, kRW},
                    AccessCase{11, false, 2, false, kRW}, AccessCase{12, false, 0, false, 0},
                    AccessCase{-1, false, 0, false, 0}, AccessCase{-1, false, 0, true, kRW},
                    AccessCase{3, false, 1, false, kR}));

// An empty `elements` means that the text is not a list, which differs from a list without
// elements.
struct ListCase {
  const char* text;
  std::int32_t lower_bound;
  std::int32_t count;
  std::optional<std::vector<std::u16string>> elements;
};

class InitialValueListTest : public testing::TestWithParam<ListCase> {};

TEST_P(InitialValueListTest, PiecesFromTheLowerBound) {
  const ListCase& c = GetParam();
  std::u16string text;
  // Widening character by character is right only for ASCII, so the texts of the cases must stay
  // within it.
  for (const char* p = c.text; *p; ++p) text.push_back(static_cast<char16_t>(*p));
  const std::optional<SafeArray> got = ParseInitialValueList(text, c.lower_bound, c.count);
  ASSERT_EQ(got.has_value(), c.elements.has_value());
  if (!got) return;
  EXPECT_EQ(got->lower_bound, c.lower_bound);
  EXPECT_EQ(got->element_type, VT_BSTR);
  std::vector<std::u16string> texts;
  for (const Variant& e : got->elements) texts.push_back(e.bstr());
  EXPECT_EQ(texts, *c.elements);
}

using Texts = std::vector<std::u16string>;

// Pieces past `count` are dropped, and missing ones are not filled up: "[5;6]" with count 3 keeps
// two elements. Spaces and empty pieces stay as written. A count of 0 or -4 gives an empty list,
// while text without both brackets gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Lists, InitialValueListTest,
    testing::Values(ListCase{"[5;6;7]", 1, 3, Texts{u"5", u"6", u"7"}},
                    ListCase{"[5;6;7;8]", 1, 3, Texts{u"5", u"6", u"7"}},
                    ListCase{"[5;6]", 0, 3, Texts{u"5", u"6"}},
                    ListCase{"[ 5 ;;x]", -2, 9, Texts{u" 5 ", u"", u"x"}},
                    ListCase{"[]", 0, 2, Texts{u""}}, ListCase{"[5;6]", 0, 0, Texts{}},
                    ListCase{"[5;6]", 0, -4, Texts{}}, ListCase{"5;6", 0, 2, std::nullopt},
                    ListCase{"[5;6", 0, 2, std::nullopt}, ListCase{"[", 0, 2, std::nullopt},
                    ListCase{"", 0, 2, std::nullopt}));

struct NameCase {
  std::u16string configured;
  std::u16string opened;
};

class SerialDeviceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SerialDeviceNameTest, Normalised) {
  EXPECT_EQ(NormalizeSerialDeviceName(GetParam().configured), GetParam().opened);
}

// Has 61 characters and an upper-case 'C' within the first 51, so without the rule for a leading
// '/' it would come out as "C01XYZ-".
const std::u16string kById = u"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AC01XYZ-if00-port0";

// Sixty x are cut to 51 and get no ':', because the name did not end within the window. In the
// last case the 'C' of COM5 is character 56, past the window, so it is not found and the x remain.
INSTANTIATE_TEST_SUITE_P(
    Names, SerialDeviceNameTest,
    testing::Values(NameCase{u"COM1", u"COM1:"}, NameCase{u"COM1:", u"COM1:"},
                    NameCase{u"COM2:", u"COM2:"}, NameCase{u"\\Windows\\COM3", u"COM3:"},
                    NameCase{u"PortCOM4", u"COM4:"}, NameCase{u"ttyS0", u"ttyS0:"},
                    NameCase{u"/dev/ttyACM0", u"/dev/ttyACM0"},
                    NameCase{u"/dev/pts/7", u"/dev/pts/7"}, NameCase{kById, kById},
                    NameCase{u"", u""},
                    NameCase{std::u16string(60, u'x'), std::u16string(51, u'x')},
                    NameCase{std::u16string(55, u'x') + u"COM5", std::u16string(51, u'x')}));

}  // namespace
}  // namespace t35

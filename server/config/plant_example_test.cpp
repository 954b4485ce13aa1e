// The shipped example configuration loads, table by table, into row records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "server/config/data_item_model.h"
#include "server/config/table_rows.h"
#include "server/config/text_recordset.h"

namespace t35 {
namespace {

// The path ends in .mdb, but the rows come from the text file that ConfigTextPath derives from it.
// Without T35_SOURCE_DIR the test must run from the source root.
std::string ExamplePath() {
  const char* root = std::getenv("T35_SOURCE_DIR");
  return std::string(root ? root : ".") + "/examples/plant.mdb";
}

// Every row of every table, as read from `path` through `files`.
std::vector<std::vector<Variant>> ReadAllTables(FileOpener& files, const std::string& path) {
  std::vector<std::vector<Variant>> tables;
  for (const ConfigTable& table : kConfigTables) {
    SCOPED_TRACE(Utf16ToUtf8(table.name));
    TextRecordset rs(files);
    EXPECT_EQ(rs.Open(table.name, Utf8ToUtf16(path), 0, 1, 2), S_OK)
        << rs.DescribeFault(Utf16ToUtf8(table.name));
    // This reference is good only until the next table's emplace_back, which may move the vectors.
    std::vector<Variant>& rows = tables.emplace_back();
    HResult hr;
    // A failed read ends the loop just as the end of the table does. Only the S_FALSE check after
    // the loop tells them apart, so a table cut short by an error cannot pass.
    while ((hr = rs.MoveNext()) == S_OK) {
      Variant row;
      EXPECT_EQ(rs.GetRow(1, 0, 0, &row), S_OK) << "line " << rs.line_number();
      EXPECT_EQ(row.array().elements.size(), table.columns) << "line " << rs.line_number();
      rows.push_back(row);
    }
    EXPECT_EQ(hr, S_FALSE) << rs.DescribeFault(Utf16ToUtf8(table.name));
    EXPECT_FALSE(rows.empty());
  }
  return tables;
}

// Expects S_OK exactly: ReadRow gives S_FALSE, still a success code, for a row with too few
// columns, and such a row must fail the test here.
template <typename Record>
std::vector<Record> Records(const std::vector<Variant>& rows) {
  std::vector<Record> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(ReadRow(rows[i], &out[i]), S_OK) << i;
  return out;
}

TEST(PlantExampleTest, EveryTableLoadsIntoRecords) {
  const auto tables = ReadAllTables(PosixFileOpener::Instance(), ExamplePath());
  // Fatal, because the loop below uses one index for both kConfigTables and tables.
  ASSERT_EQ(tables.size(), kConfigTables.size());

  std::set<std::int32_t> memory_types;
  std::set<std::int32_t> data_types;
  // These flags and the two sets gather over all data items. The checks at the end then prove that
  // the example still uses each feature, so removing its last item of a kind fails the test.
  bool array = false, bit_field = false, local_list = false, conversion = false, simulated = false,
       digital = false, limit = false;
  for (std::size_t t = 0; t < kConfigTables.size(); ++t) {
    const ConfigTable& table = kConfigTables[t];
    SCOPED_TRACE(Utf16ToUtf8(table.name));
    switch (table.layout) {
      case RowLayout::kTemplateRoot:
        Records<TemplateRootRow>(tables[t]);
        break;
      case RowLayout::kTemplateFolder:
        Records<TemplateFolderRow>(tables[t]);
        break;
      case RowLayout::kFolder:
        Records<FolderRow>(tables[t]);
        break;
      case RowLayout::kDevice:
        for (const DeviceRow& d : Records<DeviceRow>(tables[t])) {
          EXPECT_FALSE(d.snp_id.empty());
          EXPECT_EQ(DeviceRowWarning(d), "");
        }
        break;
      case RowLayout::kDeviceParameters: {
        const auto sets = Records<DeviceParametersRow>(tables[t]);
        EXPECT_EQ(sets.front().id, 2) << "the set of devices that name none";
        break;
      }
      case RowLayout::kPort:
        for (const PortRow& p : Records<PortRow>(tables[t])) {
          EXPECT_FALSE(NormalizeSerialDeviceName(p.device_name).empty());
        }
        break;
      case RowLayout::kDataItem:
        for (const DataItemRow& item : Records<DataItemRow>(tables[t])) {
          SCOPED_TRACE(Utf16ToUtf8(item.name));
          EXPECT_NE(DataTypeValueType(item.data_type), VT_EMPTY);
          EXPECT_TRUE(ItemRegisterCount(item).has_value());
          EXPECT_NE(ItemAccessRights(item), 0u);
          memory_types.insert(item.memory_type);
          data_types.insert(item.data_type);
          array |= item.is_array;
          bit_field |= item.bit_field;
          // Counts only when the initial text parses as a list for the item's own lower bound and
          // count, not merely when the item is a local array.
          local_list |=
              item.local && item.is_array &&
              ParseInitialValueList(item.initial_value, item.array_lower_bound, item.array_count)
                  .has_value();
          conversion |= item.conversion_on && item.conversion_id != 0;
          simulated |= item.simulated;
          digital |= item.alarming && item.digital_alarm_id != 0;
          limit |= item.alarming && item.limit_alarm_id != 0;
        }
        break;
      default:
        break;  // engine tables: their records belong to the engine; counts checked above
    }
  }
  EXPECT_EQ(memory_types.size(), 12u);
  EXPECT_EQ(data_types.size(), 7u);  // BOOL INT DINT UINT UDINT REAL STRING
  EXPECT_TRUE(array && bit_field && local_list && conversion && simulated && digital && limit);
}

// The example as another editor or tool may save it: other line ends, UTF-16.
std::string Reformatted(std::string_view text, std::string_view line_end, bool utf16) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only whole CR LF pairs are replaced, and the extra step skips the LF. With "\n" as the line
    // end, "a\r\nb" becomes "a\nb"; a lone CR or LF is copied unchanged.
    if (text.substr(i, 2) == "\r\n") {
      out += line_end;
      ++i;
    } else {
      out += text[i];
    }
  }
  if (!utf16) return out;
  // FF FE is the little-endian byte order mark. Following each byte with a zero byte gives correct
  // UTF-16 only for ASCII, so the example text must stay ASCII for this test.
  std::string wide = "\xFF\xFE";
  for (char c : out) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

TEST(PlantExampleTest, CopiesInOtherFormsReadTheSame) {
  // Binary mode keeps the CR LF pairs that Reformatted looks for; a text-mode read may turn them
  // into LF on some platforms.
  std::ifstream in(ConfigTextPath(ExamplePath()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto original = ReadAllTables(PosixFileOpener::Instance(), ExamplePath());
  struct Form {
    const char* name;
    std::string_view line_end;
    bool utf16;
  };
  for (const Form& form : {Form{"UTF-16", "\r\n", true}, Form{"LF", "\n", false},
                           Form{"CR", "\r", false}, Form{"UTF-16 LF", "\n", true}}) {
    SCOPED_TRACE(form.name);
    FakeFileOpener files;
    // Stored under .txt and opened below as .mdb, since opening a configuration goes to the text
    // file of the same base name. The fresh opener in each round keeps the forms apart.
    files.Add("/copy.txt", Reformatted(text.str(), form.line_end, form.utf16));
    // Compares whole rows, so a difference in field type, value, row order or row count fails, not
    // only a failed load.
    EXPECT_EQ(ReadAllTables(files, "/copy.mdb"), original);
  }
}

}  // namespace
}  // namespace t35

/*
 * Drives DBExchange with Google Test from configuration text built in memory and checks the
 * resulting address space, result codes and messages. A test edits the rows of a sample plant, and
 * the fixture stores the text, starts the load and collects what the reporter receives. Results
 * are then read back by item ID, either as nodes or as the definition seen along a whole path. One
 * component and one address space serve all loads of a test, so a second load starts from the tree
 * the first one left. The engine tables are fakes whose contents a test may change between loads.
 */
#include "server/config/db_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/config/testing/config_text.h"
#include "toolkit/address_space.h"

namespace t35 {
namespace {

using namespace config_text;

// The load is given the .mdb name below, but the text is stored under this one, and messages must
// name this file too.
constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

// Does no work: Read reports success and leaves the value untouched. The tests only compare which
// signal object an item holds.
class FakeSignal : public SimulationSignal {
 public:
  HResult Read(std::uint32_t, FileTime, DataValue*) override { return S_OK; }
  HResult Write(std::uint32_t, const DataValue&) override { return S_OK; }
};

// Passes values through unchanged in both directions. Its presence alone matters here, because it
// changes the type an item reports.
class FakeConversion : public ValueConversion {
 public:
  HResult ToEngineering(const Variant& raw, Variant* out) const override {
    *out = raw;
    return S_OK;
  }
  HResult ToRaw(const Variant& eng, Variant* out) const override {
    *out = eng;
    return S_OK;
  }
  double eu_low() const override { return 0; }
  double eu_high() const override { return 100; }
};

// Stands in for the engine tables. Exactly one signal ID and one conversion ID are known and any
// other gives null, which lets a test name an unknown signal such as 77. The component holds a
// reference to this object, so changes to the public members are visible to the next load.
class FakeTables : public EngineTables {
 public:
  std::shared_ptr<const PlcModelRows> DeviceParameters(std::int32_t id) const override {
    const auto it = parameters.find(id);
    return it != parameters.end() ? it->second : nullptr;
  }
  std::shared_ptr<SimulationSignal> Signal(std::int32_t id) const override {
    return id == kSignalId ? signal : nullptr;
  }
  std::shared_ptr<ValueConversion> Conversion(std::int32_t id) const override {
    return id == kConversionId ? conversion : nullptr;
  }
  // Makes a new object on every call, so that two items with memory signals can be told apart by
  // pointer.
  std::shared_ptr<SimulationSignal> NewMemorySignal() const override {
    return std::make_shared<FakeSignal>();
  }

  static constexpr std::int32_t kSignalId = 4;
  static constexpr std::int32_t kConversionId = 9;
  std::map<std::int32_t, std::shared_ptr<const PlcModelRows>> parameters;
  std::shared_ptr<SimulationSignal> signal = std::make_shared<FakeSignal>();
  std::shared_ptr<ValueConversion> conversion = std::make_shared<FakeConversion>();
};

// A small plant: both templates, one port with three devices (PLC1 and PLC2 bound to template 2
// with base addresses 100 and 200, PLC3 bound to both, so to template 1), a folder and items.
File Plant() {
  // ID 1 is used in nearly every table on purpose: IDs are unique per table only, and a parent
  // number means something different in each. Tests that replace a table must keep the IDs that
  // later tables refer to, or empty those tables as well.
  File f;
  f.rows["Template1FoldersRoot"] = {TemplateRoot(1, "Packer")};
  f.rows["Template1Folders"] = {TemplateFolder(1, 1, 0, "Drives")};
  // In the "Root" item tables the parent is a template root, so this item appears directly under
  // the device. In the table after the folders, parent 1 is the folder "Drives".
  f.rows["Template1DataItemsRoot"] = {Item({.id = 1, .parent = 1, .name = "Running"})};
  f.rows["Template1DataItems"] = {Item({.id = 1, .parent = 1, .name = "Speed", .address = 5})};
  f.rows["Template2FoldersRoot"] = {TemplateRoot(1, "Pump")};
  f.rows["Template2Folders"] = {TemplateFolder(1, 1, 0, "Motor")};
  f.rows["Template2DataItemsRoot"] = {Item({.id = 1, .parent = 1, .name = "Flow", .address = 10})};
  f.rows["Template2DataItems"] = {Item({.id = 1, .parent = 1, .name = "Current", .address = 20})};
  // The default port is named Line1, and devices that name no port of their own are attached to
  // it.
  f.rows["Ports"] = {Port({})};
  f.rows["Devices"] = {
      Device({.id = 1, .name = "PLC1", .t2 = true, .t2_root = 1, .base = 100}),
      Device({.id = 2, .name = "PLC2", .t2 = true, .t2_root = 1, .base = 200}),
      Device({.id = 3,
              .name = "PLC3",
              .t1 = true,
              .t1_root = 1,
              .t2 = true,
              .t2_root = 1,
              .base = 300}),
  };
  f.rows["Folders"] = {Folder({.id = 1, .device = 1, .name = "Tank"})};
  // Parent 1 is the device PLC1 here, but the folder Tank in the DataItems row that follows.
  f.rows["DataItemsRoot"] = {Item({.id = 1, .parent = 1, .name = "Status"})};
  f.rows["DataItems"] = {Item({.id = 1, .parent = 1, .name = "Level", .address = 7})};
  return f;
}

class DBExchangeTest : public ::testing::Test {
 protected:
  // Stores the text, then loads by the configured name. Messages are cleared first, so a test sees
  // those of its latest load only. The tree is not cleared here, because emptying it is part of
  // the behaviour under test.
  HResult Load(const File& file, std::uint32_t mode = 0, bool incremental = false) {
    files_.Add(kTextPath, file.Text());
    messages_.clear();
    return db_.LoadConfiguration(kConfigured, mode, incremental);
  }

  // Every item ID of the tree, in walk order.
  std::vector<std::string> Ids() const {
    // The walk follows what a client can browse. A template item is listed once under each device
    // bound to its template, and not at all when no device reaches it.
    std::vector<std::string> ids;
    space_.Walk(
        [&](const ItemPath& path) { ids.push_back(Utf16ToUtf8(AddressSpace::JoinItemId(path))); });
    return ids;
  }
  // Searches the walked IDs instead of resolving the ID, so asking for an absent item does not
  // itself fail the test, as PathOf would.
  bool Has(std::string_view id) const {
    const std::vector<std::string> ids = Ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  ItemPath PathOf(std::string_view id) const {
    ItemPath path;
    EXPECT_EQ(space_.Resolve(Utf8ToUtf16(id), &path), S_OK) << id;
    return path;
  }
  // Gives null when the ID does not resolve or when the node at its end is of another type.
  template <typename NodeT>
  std::shared_ptr<NodeT> NodeAt(std::string_view id) const {
    const ItemPath path = PathOf(id);
    return path.empty() ? nullptr : std::dynamic_pointer_cast<NodeT>(path.back());
  }
  // Describe receives the whole path, not just the node, because one template item can sit under
  // several devices and the simulation flag depends on the nodes above it.
  ItemDefinition Definition(std::string_view id) const {
    const ItemPath path = PathOf(id);
    ItemDefinition definition;
    EXPECT_EQ(path.back()->Describe(path, &definition), S_OK) << id;
    return definition;
  }

  AddressSpace space_;
  FakeTables tables_;
  FakeFileOpener files_;
  std::vector<LoadMessage> messages_;
  // Must stay the last member. It is built from references to the space, tables and files, and its
  // reporter writes to messages_, so these have to be constructed before it and destroyed after
  // it. The null argument is the tag factory, which CreateTagUsesTheFactory relies on.
  DBExchange db_{space_, tables_, nullptr, [this](const LoadMessage& m) { messages_.push_back(m); },
                 files_};
};

// Own folders and items appear beside those of the bound template: Tank and Status come from
// PLC1's own rows, Motor and Flow from template 2.
TEST_F(DBExchangeTest, BuildsTheTreeWithTemplatesUnderTheirDevices) {
  ASSERT_EQ(Load(Plant()), S_OK);
  EXPECT_TRUE(messages_.empty());
  for (const char* id :
       {"Line1", "Line1.PLC1", "Line1.PLC1.Tank", "Line1.PLC1.Tank.Level", "Line1.PLC1.Status",
        "Line1.PLC1.Motor.Current", "Line1.PLC1.Flow", "Line1.PLC2.Motor.Current",
        "Line1.PLC3.Drives.Speed", "Line1.PLC3.Running"}) {
    EXPECT_TRUE(Has(id)) << id;
  }
  // Template 1 wins over template 2 on PLC3.
  EXPECT_FALSE(Has("Line1.PLC3.Motor"));
  EXPECT_EQ(NodeAt<DeviceNode>("Line1.PLC3")->binding.template_number, 1);
  // The table name tells an item of the plant's own DataItems table from one of a template.
  EXPECT_EQ(NodeAt<DataItemNode>("Line1.PLC1.Tank.Level")->table_name(), u"DataItems");
}

// The base address is added only to template 2 items: Current has address 20, which gives 100 + 20
// = 120 under PLC1 and 200 + 20 = 220 under PLC2. Speed stays 5 although PLC3 has base 300, since
// that device uses template 1. Level stays 7 because it belongs to no template.
TEST_F(DBExchangeTest, TemplateTwoItemsTakeTheBaseAddressOfTheDeviceTheyAreReachedThrough) {
  ASSERT_EQ(Load(Plant()), S_OK);
  struct Case {
    const char* id;
    std::uint32_t address;
  };
  for (const Case& c :
       {Case{"Line1.PLC1.Motor.Current", 120}, Case{"Line1.PLC2.Motor.Current", 220},
        Case{"Line1.PLC1.Flow", 110}, Case{"Line1.PLC2.Flow", 210},
        Case{"Line1.PLC3.Drives.Speed", 5}, Case{"Line1.PLC1.Tank.Level", 7}}) {
    ItemPlace place;
    ASSERT_EQ(PlaceOfItem(PathOf(c.id), &place), S_OK) << c.id;
    EXPECT_EQ(place.address, c.address) << c.id;
    EXPECT_EQ(place.port->name(), u"Line1") << c.id;
  }
  // The address cannot be stored in the item node, as both paths end in the same one. Port, device
  // and address have to be worked out from the path.
  ItemPlace one, two;
  ASSERT_EQ(PlaceOfItem(PathOf("Line1.PLC1.Flow"), &one), S_OK);
  ASSERT_EQ(PlaceOfItem(PathOf("Line1.PLC2.Flow"), &two), S_OK);
  EXPECT_EQ(one.device->name(), u"PLC1");
  EXPECT_EQ(two.device->name(), u"PLC2");
  EXPECT_EQ(one.item, two.item);  // one node, two places
}

// Template tables are read before Ports, so their roots already exist when the load stops. They
// can be found by class name and ID, while the browsable tree has no port to show them under.
TEST_F(DBExchangeTest, MissingPortsSectionKeepsTheTemplatesAndLoadsNoPort) {
  File f = Plant();
  f.missing = {"Ports"};
  EXPECT_EQ(Load(f), E_FAIL);
  EXPECT_NE(space_.FindClassRoot(u"Template1FoldersRoot", 1), nullptr);
  EXPECT_NE(space_.FindClassRoot(u"Template2FoldersRoot", 1), nullptr);
  EXPECT_TRUE(Ids().empty());
  // A section that cannot be opened gives one message. The second message, about loading rows,
  // belongs to failures after opening.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Failed opening loader for \"Ports\" in DBExchange.");
  EXPECT_EQ(messages_[0].table, "Ports");
  EXPECT_EQ(messages_[0].code, E_FAIL);
}

// A non-zero column 2 decides alone. Folder 14 names device 7 but parent folder 12, and folder 12
// is on device 1, so it ends up in PLC1's Tank and not under PLC7.
TEST_F(DBExchangeTest, FolderParentRules) {
  File f = Plant();
  f.rows["Devices"].push_back(Device({.id = 7, .name = "PLC7"}));
  f.rows["Folders"] = {
      Folder({.id = 12, .device = 1, .name = "Tank"}),
      Folder({.id = 13, .device = 7, .parent = 0, .name = "OnDevice"}),
      Folder({.id = 14, .device = 7, .parent = 12, .name = "InFolder"}),  // column 1 ignored
  };
  // The sample item Level refers to folder 1, which the rows above no longer contain. Left in
  // place, it would fail the load with E_INVALIDARG.
  f.rows["DataItems"] = {};
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_TRUE(Has("Line1.PLC7.OnDevice"));
  EXPECT_TRUE(Has("Line1.PLC1.Tank.InFolder"));
  EXPECT_FALSE(Has("Line1.PLC7.InFolder"));

  // Column 2 naming a folder that comes later fails the load; earlier rows stay.
  f.rows["Folders"] = {
      Folder({.id = 12, .device = 1, .name = "Tank"}),
      Folder({.id = 14, .device = 1, .parent = 15, .name = "Early"}),
      Folder({.id = 15, .device = 1, .name = "Late"}),
  };
  // Parents are looked up among the rows read so far. Row 14 asks for folder 15 before that row is
  // reached, so the load stops there and Late is never read.
  EXPECT_EQ(Load(f), E_INVALIDARG);
  EXPECT_TRUE(Has("Line1.PLC1.Tank"));
  EXPECT_FALSE(Has("Line1.PLC1.Early"));
  EXPECT_FALSE(Has("Line1.PLC1.Late"));
  EXPECT_FALSE(Has("Line1.PLC1.Status"));  // DataItemsRoot comes after Folders
}

// The second row finds the node by its ID and is applied to it in place. Attaching a second node
// would fail, since the sibling Tank already has that name.
TEST_F(DBExchangeTest, RepeatedIdWithTheSameNameTakesTheLaterRow) {
  File f = Plant();
  f.rows["Folders"] = {Folder({.id = 1, .name = "Tank", .simulated = false, .node_value = 1}),
                       Folder({.id = 1, .name = "Tank", .simulated = true, .node_value = 2})};
  ASSERT_EQ(Load(f), S_OK);
  const auto folder = NodeAt<FolderNode>("Line1.PLC1.Tank");
  EXPECT_EQ(folder->node_value(), 2);
  EXPECT_TRUE(folder->simulation_flag);
  EXPECT_TRUE(Has("Line1.PLC1.Tank.Level"));
  const std::vector<std::string> ids = Ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "Line1.PLC1.Tank"), 1);
}

// Sub is attached to Tank before the third row renames folder 1, so the children have to be
// carried over to the node that replaces it.
TEST_F(DBExchangeTest, RenameMovesTheChildrenToTheNewNode) {
  File f = Plant();
  f.rows["Folders"] = {Folder({.id = 1, .name = "Tank"}),
                       Folder({.id = 2, .parent = 1, .name = "Sub"}),
                       Folder({.id = 1, .name = "Vessel"})};
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_FALSE(Has("Line1.PLC1.Tank"));
  EXPECT_TRUE(Has("Line1.PLC1.Vessel.Sub"));
  // Items of the later table find the renamed folder by its ID.
  EXPECT_TRUE(Has("Line1.PLC1.Vessel.Level"));
}

TEST_F(DBExchangeTest, FullLoadsReplaceTheTreeIncrementalLoadsKeepIt) {
  ASSERT_EQ(Load(Plant()), S_OK);
  const std::vector<std::string> first = Ids();
  ASSERT_EQ(Load(Plant()), S_OK);
  EXPECT_EQ(Ids(), first);

  // The different port name shows that an incremental load takes nothing from the file: had the
  // row been applied, Line9 would appear among the IDs.
  File other = Plant();
  other.rows["Ports"] = {Port({.name = "Line9"})};
  EXPECT_EQ(Load(other, 0, true), S_OK);
  EXPECT_EQ(Ids(), first);
  // The mode is checked for incremental loads too, but the tree is kept.
  EXPECT_EQ(Load(other, 1, true), E_NOTIMPL);
  EXPECT_EQ(Ids(), first);

  // A full load empties the tree before it refuses the mode, so the caller is left with no items.
  // The refusal is seen in the result code only and is not reported as a message.
  EXPECT_EQ(Load(Plant(), 1, false), E_NOTIMPL);
  EXPECT_TRUE(Ids().empty());
  EXPECT_TRUE(messages_.empty());
}

// A template that the new file no longer has is gone from the devices bound to it.
TEST_F(DBExchangeTest, AFullLoadDropsTheTemplatesOfTheLoadBefore) {
  // PLC3 still names template 1 in the second file, where that template has no rows. The device
  // must load without the template's items. If the old root stayed registered, the binding would
  // find it again and Drives.Speed would reappear.
  ASSERT_EQ(Load(Plant()), S_OK);
  ASSERT_TRUE(Has("Line1.PLC3.Drives.Speed"));
  File other = Plant();
  other.rows["Template1FoldersRoot"] = {};
  other.rows["Template1Folders"] = {};
  other.rows["Template1DataItemsRoot"] = {};
  other.rows["Template1DataItems"] = {};
  ASSERT_EQ(Load(other), S_OK);
  EXPECT_TRUE(Has("Line1.PLC3"));
  EXPECT_FALSE(Has("Line1.PLC3.Drives.Speed"));
  EXPECT_FALSE(Has("Line1.PLC3.Running"));
  EXPECT_TRUE(Has("Line1.PLC1.Motor.Current"));
}

// A failing row gives two messages with the same line and code: first the cause, then the note
// that loading the table's rows failed. Each case replaces one table and leaves the rest of the
// plant valid, so that row is the first thing to go wrong.
TEST_F(DBExchangeTest, EachFailureIsReportedWithTableLineAndRow) {
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::string> rows;
    HResult code;
    const char* text;
    std::size_t row_line;  // the failing row's position among the table's rows, 1-based
    std::int32_t row_id;
  };
  const std::vector<Case> cases = {
      {"recursive parent",
       "Folders",
       {Folder({.id = 5, .parent = 6})},
       E_INVALIDARG,
       "Failed to find recursive parent in DBExchange.",
       1,
       5},
      {"folder's device",
       "Folders",
       {Folder({.id = 1}), Folder({.id = 6, .device = 9})},
       E_INVALIDARG,
       "Failed to find parent or recursive parent in DBExchange.",
       2,
       6},
      {"device's port",
       "Devices",
       {Device({.id = 8, .port = 3})},
       E_INVALIDARG,
       "Failed to find parent in DBExchange.",
       1,
       8},
      {"item's folder",
       "DataItems",
       {Item({.id = 3, .parent = 44})},
       E_INVALIDARG,
       "Failed to find parent in DBExchange.",
       1,
       3},
      {"sibling of equal name",
       "DataItemsRoot",
       {Item({.id = 1, .name = "Same"}), Item({.id = 2, .name = "Same"})},
       OPC_E_DUPLICATENAME,
       "Failed adding node in DBExchange.",
       2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = Plant();
    f.rows[c.table] = c.rows;
    EXPECT_EQ(Load(f), c.code);
    ASSERT_EQ(messages_.size(), 2u);
    const LoadMessage& row = messages_[0];
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.code, c.code);
    EXPECT_EQ(row.table, c.table);
    EXPECT_EQ(row.file, kTextPath);
    EXPECT_EQ(row.row_id, c.row_id);
    EXPECT_FALSE(row.warning);
    // The line: the section header and caption come before the table's rows.
    const std::string text = f.Text();
    // The leading '#' and the newline at the end make the match exact: "#FOLDERS" is not found
    // inside "#TEMPLATE1FOLDERS", nor "#DATAITEMS" in "#DATAITEMSROOT".
    const std::size_t header =
        text.find(std::string(1, '#').append(AsciiUpper(std::string(c.table))).append(1, '\n'));
    const auto header_line = static_cast<std::size_t>(std::count(
                                 text.begin(), text.begin() + static_cast<long>(header), '\n')) +
                             1;
    EXPECT_EQ(row.line, header_line + 1 + c.row_line);
    EXPECT_EQ(messages_[1].text, "Failed loading rows in DBExchange.");
    EXPECT_EQ(messages_[1].line, row.line);
    EXPECT_EQ(messages_[1].code, c.code);
  }
}

TEST_F(DBExchangeTest, DescribeNamesFileLineTableRowAndCode) {
  LoadMessage m{E_INVALIDARG, "Failed to find recursive parent in DBExchange.",
                "plant.txt",  "Folders",
                57,           12,
                false};
  EXPECT_EQ(m.Describe(),
            "plant.txt:57: table \"Folders\", row 12: Failed to find recursive parent in "
            "DBExchange. (E_INVALIDARG 0x80070057)");
  LoadMessage open{E_FAIL,      "Failed opening loader for \"Ports\" in DBExchange.",
                   "plant.txt", "Ports",
                   0,           std::nullopt,
                   false};
  EXPECT_EQ(open.Describe(),
            "plant.txt: table \"Ports\": Failed opening loader for \"Ports\" in DBExchange. "
            "(E_FAIL 0x80004005)");
}

// Parameter number 0 selects set 2, so "Zero" must show 222, while "Three" gets 333 and the swap
// flags from set 3. A set that is not found is no error: the device keeps the rows of its model
// code.
TEST_F(DBExchangeTest, DeviceParametersAndModelRows) {
  PlcModelRows set2;
  set2.first[1] = 222;
  PlcModelRows set3;
  set3.first[1] = 333;
  set3.word_swap = true;
  set3.bit_reversal = true;
  File f = Plant();
  f.rows["Devices"] = {Device({.id = 1, .name = "Zero", .model = 3, .parameters = 0}),
                       Device({.id = 2, .name = "Three", .model = 3, .parameters = 3})};
  f.rows["Folders"] = {};
  f.rows["DataItemsRoot"] = {};
  f.rows["DataItems"] = {};

  // Without set 2 the device keeps its model's rows; without set 3 as well.
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_EQ(NodeAt<DeviceNode>("Line1.Zero")->record->model_row, ModelRowsForCode(3).first);
  EXPECT_FALSE(NodeAt<DeviceNode>("Line1.Three")->record->word_swap);

  tables_.parameters = {{2, std::make_shared<PlcModelRows>(set2)},
                        {3, std::make_shared<PlcModelRows>(set3)}};
  // Loading again lets the device rows look up the sets that have just been added.
  ASSERT_EQ(Load(f), S_OK);
  const auto zero = NodeAt<DeviceNode>("Line1.Zero");
  EXPECT_EQ(zero->record->model_row[1], 222);
  EXPECT_FALSE(zero->record->word_swap);
  const auto three = NodeAt<DeviceNode>("Line1.Three");
  EXPECT_EQ(three->record->model_row[1], 333);
  EXPECT_TRUE(three->record->word_swap);
  EXPECT_TRUE(three->record->bit_reversal);
}

// The ID has 11 characters. The load still succeeds, and the warning must contain the first eight,
// "PUMPHOUS".
TEST_F(DBExchangeTest, LongSnpIdLoadsWithAWarning) {
  File f = Plant();
  f.rows["Devices"] = {Device({.id = 3, .name = "Packer", .snp_id = "PUMPHOUSE_B"})};
  // The plant's folder and root item belong to device 1, which this file no longer has, so they
  // and the item below the folder must go.
  f.rows["Folders"] = {};
  f.rows["DataItemsRoot"] = {};
  f.rows["DataItems"] = {};
  ASSERT_EQ(Load(f), S_OK);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].warning);
  EXPECT_EQ(messages_[0].table, "Devices");
  EXPECT_EQ(messages_[0].row_id, 3);
  EXPECT_NE(messages_[0].text.find("PUMPHOUS"), std::string::npos);
}

// The four columns present are enough to place the folder. The simulation flag is among the
// missing ones and reads as off.
TEST_F(DBExchangeTest, ShortRowLoadsWithItsMissingColumnsEmptyAndAWarning) {
  File f = Plant();
  f.rows["Folders"] = {"1,1,0,\"Tank\""};  // 4 of 11 columns
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_TRUE(Has("Line1.PLC1.Tank.Level"));
  EXPECT_FALSE(NodeAt<FolderNode>("Line1.PLC1.Tank")->simulation_flag);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].warning);
  EXPECT_EQ(messages_[0].table, "Folders");
  EXPECT_EQ(messages_[0].row_id, 1);
  EXPECT_NE(messages_[0].text.find("11 columns"), std::string::npos);
}

// One flag anywhere from the port down to the item is enough. Each case sets a single flag, so a
// level that is not consulted shows up under its own name.
TEST_F(DBExchangeTest, SimulationIsInheritedAlongTheChain) {
  struct Case {
    const char* name;
    bool port, device, folder, item;
    bool simulated;
  };
  for (const Case& c : {Case{"none", false, false, false, false, false},
                        Case{"item", false, false, false, true, true},
                        Case{"folder", false, false, true, false, true},
                        Case{"device", false, true, false, false, true},
                        Case{"port", true, false, false, false, true}}) {
    SCOPED_TRACE(c.name);
    File f = Plant();
    f.rows["Ports"] = {Port({.simulated = c.port})};
    f.rows["Devices"] = {Device({.id = 1, .simulated = c.device})};
    f.rows["Folders"] = {Folder({.id = 1, .simulated = c.folder})};
    f.rows["DataItems"] = {Item({.id = 1, .parent = 1, .simulated = c.item})};
    ASSERT_EQ(Load(f), S_OK);
    EXPECT_EQ(Definition("Line1.PLC1.Tank.Level").simulated, c.simulated);
  }
}

// Current lies inside the flagged folder and is simulated. Flow hangs directly on the template
// root, outside that folder, so the flag must not reach it.
TEST_F(DBExchangeTest, TemplateFolderFlagSimulatesItsItemsAndTheRootEndsTheChain) {
  File f = Plant();
  f.rows["Template2Folders"] = {TemplateFolder(1, 1, 0, "Motor", true)};
  f.rows["Devices"] = {Device({.id = 1, .t2 = true, .t2_root = 1})};
  f.rows["Folders"] = {};
  f.rows["DataItemsRoot"] = {};
  f.rows["DataItems"] = {};
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_TRUE(Definition("Line1.PLC1.Motor.Current").simulated);
  EXPECT_FALSE(Definition("Line1.PLC1.Flow").simulated);
}

// Signal ID 0 gives the item a memory signal of its own, a known ID gives the shared object, and
// an unknown ID leaves the signal null without failing the load.
TEST_F(DBExchangeTest, SignalsAndConversions) {
  File f = Plant();
  f.rows["DataItems"] = {
      Item({.id = 1, .name = "Own", .signal = 0}),
      Item({.id = 2, .name = "Named", .signal = FakeTables::kSignalId}),
      Item({.id = 3, .name = "Unknown", .signal = 77}),
      Item({.id = 4,
            .name = "Converted",
            .conversion_on = true,
            .conversion = FakeTables::kConversionId}),
      Item({.id = 5,
            .name = "SwitchOff",
            .conversion_on = false,
            .conversion = FakeTables::kConversionId}),
      Item({.id = 6,
            .name = "ConvertedArray",
            .array = true,
            .count = 2,
            .conversion_on = true,
            .conversion = FakeTables::kConversionId}),
  };
  ASSERT_EQ(Load(f), S_OK);
  const ItemDefinition own = Definition("Line1.PLC1.Tank.Own");
  ASSERT_NE(own.signal, nullptr);
  EXPECT_NE(own.signal, tables_.signal);
  // Each item with signal ID 0 has a memory signal of its own.
  EXPECT_NE(NodeAt<DataItemNode>("Line1.PLC1.Status")->signal, own.signal);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.Named").signal, tables_.signal);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.Unknown").signal, nullptr);

  const ItemDefinition converted = Definition("Line1.PLC1.Tank.Converted");
  // An active conversion makes the item a double for clients while the device type stays a 16-bit
  // integer. With the switch off, the conversion ID has no effect, and for arrays the element type
  // changes in the same way.
  EXPECT_EQ(converted.canonical_type, VT_R8);
  EXPECT_EQ(converted.device_type, VT_I2);
  EXPECT_TRUE(converted.conversion_on);
  const ItemDefinition off = Definition("Line1.PLC1.Tank.SwitchOff");
  EXPECT_EQ(off.canonical_type, VT_I2);
  EXPECT_FALSE(off.conversion_on);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.ConvertedArray").canonical_type, VT_ARRAY | VT_R8);
}

// A string of 5 characters takes 3 registers, two characters to each and rounded up. An array of 4
// such strings takes 4 * 3 = 12.
TEST_F(DBExchangeTest, ItemLayoutRightsAndRegisters) {
  File f = Plant();
  f.rows["DataItems"] = {
      Item({.id = 1,
            .name = "Str",
            .memory = 11,
            .address = 9,
            .data_type = 16,
            .string_length = 5}),
      Item({.id = 2,
            .name = "StrArray",
            .array = true,
            .lower_bound = 1,
            .count = 4,
            .memory = 11,
            .data_type = 16,
            .string_length = 5}),
      Item({.id = 3, .name = "DintOnM", .memory = 3, .data_type = 4}),
      Item({.id = 4, .name = "S", .memory = 7, .data_type = 1}),
      Item({.id = 5, .name = "ReadOnly", .memory = 11, .read_only = 1}),
      Item({.id = 6, .name = "LocalReadOnly", .local = true, .memory = 11, .read_only = 1}),
      Item({.id = 7, .name = "NoType", .data_type = 2}),
  };
  ASSERT_EQ(Load(f), S_OK);
  const auto str = NodeAt<DataItemNode>("Line1.PLC1.Tank.Str");
  EXPECT_EQ(str->register_count, 3u);
  EXPECT_EQ(str->address, 9);
  EXPECT_EQ(str->layout.string_length, 5);
  EXPECT_EQ(str->layout.data_type, 16);
  const auto array = NodeAt<DataItemNode>("Line1.PLC1.Tank.StrArray");
  EXPECT_EQ(array->register_count, 12u);
  EXPECT_EQ(array->layout.element_count, 4u);
  EXPECT_EQ(array->layout.lower_bound, 1);
  // This pairing of memory and data type yields no registers, yet the item still loads.
  EXPECT_EQ(NodeAt<DataItemNode>("Line1.PLC1.Tank.DintOnM")->register_count, 0u);
  // Readable only, though the row does not set read_only: here the limit comes from the memory
  // code. For a local item the opposite holds, and the read-only flag is ignored.
  EXPECT_EQ(Definition("Line1.PLC1.Tank.S").access_rights, kAccessReadable);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.ReadOnly").access_rights, kAccessReadable);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.LocalReadOnly").access_rights,
            kAccessReadable | kAccessWritable);
  EXPECT_EQ(Definition("Line1.PLC1.Tank.NoType").canonical_type, VT_EMPTY);
}

// The declared count sets the array size. "Four" lists 5;6;7;8 for a count of 3, so the 8 is
// dropped and both arrays hold 5, 6, 7 from lower bound 1.
TEST_F(DBExchangeTest, LocalItemsStartWithTheirInitialValue) {
  File f = Plant();
  f.rows["DataItems"] = {
      Item({.id = 1,
            .name = "Three",
            .array = true,
            .lower_bound = 1,
            .count = 3,
            .local = true,
            .initial = "[5;6;7]"}),
      Item({.id = 2,
            .name = "Four",
            .array = true,
            .lower_bound = 1,
            .count = 3,
            .local = true,
            .initial = "[5;6;7;8]"}),
      Item({.id = 3, .name = "Scalar", .local = true, .initial = "42"}),
      Item({.id = 4, .name = "Bad", .local = true, .initial = "lots"}),
  };
  ASSERT_EQ(Load(f), S_OK);
  for (const char* id : {"Line1.PLC1.Tank.Three", "Line1.PLC1.Tank.Four"}) {
    SCOPED_TRACE(id);
    const ItemDefinition d = Definition(id);
    EXPECT_TRUE(d.local);
    ASSERT_TRUE(d.local_value.is_array());
    const SafeArray& a = d.local_value.array();
    EXPECT_EQ(a.lower_bound, 1);
    ASSERT_EQ(a.elements.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(a.elements[i].vt(), VT_I2);
      EXPECT_EQ(a.elements[i].int_value(), static_cast<std::int64_t>(5 + i));
    }
  }
  EXPECT_EQ(Definition("Line1.PLC1.Tank.Scalar").local_value.int_value(), 42);
  // An unconvertible value loads the item without a value, with a warning naming it.
  EXPECT_TRUE(Definition("Line1.PLC1.Tank.Bad").local_value.is_empty());
  // The surplus value in "Four" gives no warning, so the only message is the one for row 4.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].warning);
  EXPECT_EQ(messages_[0].row_id, 4);
  EXPECT_NE(messages_[0].text.find("\"lots\""), std::string::npos);
}

TEST_F(DBExchangeTest, PortSettingsShowThroughThePropertyClass) {
  // Must come before the settings are resolved: it registers the class whose leaves appear below a
  // port.
  ASSERT_EQ(db_.Initialize(), S_OK);
  File f = Plant();
  f.rows["Ports"] = {Port({.name = "Line1",
                           .device = "\\Windows\\COM3",
                           .baud = 38400,
                           .byte_size = 7,
                           .cts = true,
                           .parity_checking = true,
                           .parity = 2,
                           .rts = 0,
                           .stop_bits = 2})};
  ASSERT_EQ(Load(f), S_OK);
  struct Case {
    const char* id;
    Variant value;
  };
  const std::vector<Case> cases = {
      {"Line1.FileName", Variant::StrUtf8("COM3:")},
      {"Line1.BaudRate", Variant::I4(38400)},
      {"Line1.ByteSize", Variant::I2(7)},
      {"Line1.OutxCtsFlow", Variant::Bool(true)},
      {"Line1.ParityChecking", Variant::Bool(true)},
      {"Line1.ParityScheme", Variant::I2(2)},
      {"Line1.RtsControl", Variant::I2(0)},
      {"Line1.StopBits", Variant::I2(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ItemPath path = PathOf(c.id);
    // Port and leaf, nothing between them. The leaf describes type and rights, while the value is
    // read from the port under the leaf's name.
    ASSERT_EQ(path.size(), 2u);
    ItemDefinition definition;
    ASSERT_EQ(path.back()->Describe(path, &definition), S_OK);
    EXPECT_EQ(definition.canonical_type, c.value.vt());
    EXPECT_EQ(definition.access_rights, kAccessReadable);
    Variant value;
    ASSERT_EQ(path[0]->ReadSetting(path.back()->name(), &value), S_OK);
    EXPECT_EQ(value, c.value);
  }
}

// The fixture's component has no factory and returns null. The second one shows that the factory
// is called once per tag, even when it makes none.
TEST_F(DBExchangeTest, CreateTagUsesTheFactory) {
  EXPECT_EQ(db_.CreateTag(), nullptr);
  int made = 0;
  DBExchange with_factory(space_, tables_, [&] {
    ++made;
    return std::shared_ptr<Tag>();
  });
  with_factory.CreateTag();
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace t35

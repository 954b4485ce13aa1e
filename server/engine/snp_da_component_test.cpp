/*
 * Loads the engine's tables from configuration text built in memory and checks the resulting
 * lookups, conversions, device records and messages. Plant() gives a good set of tables, a test
 * changes a row or drops a section, and Load() renders the text and starts the engine load. Tests
 * that look at devices or items keep a fixed order: Initialize with the address space, the engine
 * load, then LoadConfiguration of the address space component, so that conversions and device
 * parameters are there when devices and items need them. The messages of a load are collected in
 * messages_.
 */
#include "server/engine/snp_da_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/config/address_nodes.h"
#include "server/config/testing/config_text.h"
#include "server/engine/conversion.h"
#include "toolkit/address_space.h"

namespace t35 {
namespace {

using namespace config_text;

// The component is given the .mdb name but reads the .txt next to it, so the fake file is
// registered under the text path, and messages name that path too.
constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

File Plant() {
  File f;
  f.rows["Conversions"] = {"1,0,\"A\",0,1,0,100,0,32000,1,0,100",
                           "2,0,\"B\",0,1,0,100,0,32000,1,0,100"};
  f.rows["SimulationSignals"] = {"1,0,\"S\",0,0,0,1,1,0,0.5,3"};
  // The second argument is the base of the row's numbers: 100 shows up as 101 in element 1 and 300
  // as 301, which tells the sets apart. ID 3 appears twice so that a test can see which row wins.
  f.rows["DeviceParameters"] = {Parameters(2, 100, false, false), Parameters(3, 200, true, false),
                                Parameters(3, 300, true, true)};
  f.rows["Template1FoldersRoot"] = {TemplateRoot(1, "Packer")};
  f.rows["Template2FoldersRoot"] = {TemplateRoot(1, "Pump")};
  f.rows["Ports"] = {Port({})};
  // The three devices cover the ways to choose a set: 0 leads to set 2, 3 names an existing set,
  // and 9 names one that has no row.
  f.rows["Devices"] = {Device({.id = 1, .name = "Default", .model = 3, .parameters = 0}),
                       Device({.id = 2, .name = "Swapped", .model = 3, .parameters = 3}),
                       Device({.id = 3, .name = "Unknown", .model = 3, .parameters = 9})};
  f.rows["DataItemsRoot"] = {Item({.id = 1, .parent = 1, .name = "Level", .simulated = true}),
                             Item({.id = 2,
                                   .parent = 1,
                                   .name = "Flow",
                                   .simulated = true,
                                   .conversion_on = true,
                                   .conversion = 1})};
  return f;
}

// The 1-based line of the first line of `text` that holds `row`.
std::size_t LineOf(const std::string& text, const std::string& row) {
  const std::size_t at = text.find(row);
  return static_cast<std::size_t>(
             std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) +
         1;
}

class SnpDAComponentTest : public ::testing::Test {
 protected:
  // Puts the new text under the same path and drops old messages, so a test can load repeatedly
  // and still count the messages of the last load alone.
  HResult Load(const File& f) {
    files_.Add(kTextPath, f.Text());
    messages_.clear();
    return component_.LoadEngineConfiguration(kConfigured, false);
  }
  // An ID that does not resolve records a test failure. The result is null for an empty path or
  // when the last node is not a device.
  std::shared_ptr<DeviceNode> Device(std::u16string_view id) {
    ItemPath path;
    EXPECT_EQ(space_.Resolve(id, &path), S_OK);
    return path.empty() ? nullptr : std::dynamic_pointer_cast<DeviceNode>(path.back());
  }

  FakeFileOpener files_;
  FakeClock clock_{kFileTimeUnixEpoch + 1234};
  std::vector<LoadMessage> messages_;
  AddressSpace space_;
  // Declared after the files, clock, messages and address space it works with, so it is destroyed
  // before them.
  SnpDAComponent component_{nullptr, [this](const LoadMessage& m) { messages_.push_back(m); },
                            files_, clock_};
};

TEST_F(SnpDAComponentTest, ReadsTheEngineTablesAndFeedsDevicesTheirParameters) {
  ASSERT_EQ(component_.Initialize(space_), S_OK);
  ASSERT_EQ(Load(Plant()), S_OK);
  EXPECT_EQ(component_.RowCount(0), 2u);  // Conversions
  EXPECT_EQ(component_.RowCount(1), 1u);  // SimulationSignals
  // All three rows count, although two of them share ID 3 and end up as one set.
  EXPECT_EQ(component_.RowCount(4), 3u);  // DeviceParameters

  std::shared_ptr<const PlcModelRows> set;
  ASSERT_EQ(component_.GetDeviceParameters(3, &set), S_OK);
  EXPECT_EQ(set->first[1], 301);  // the later row of ID 3
  EXPECT_TRUE(set->bit_reversal);
  // A failed lookup also resets the pointer, which still held set 3 from the call above.
  EXPECT_EQ(component_.GetDeviceParameters(9, &set), E_FAIL);
  EXPECT_EQ(set, nullptr);

  ASSERT_EQ(component_.address_space_component()->LoadConfiguration(kConfigured, 0, false), S_OK);
  EXPECT_EQ(Device(u"Line1.Default")->record->model_row[1], 101);  // column 7 = 0: set 2
  EXPECT_FALSE(Device(u"Line1.Default")->record->word_swap);
  EXPECT_TRUE(Device(u"Line1.Swapped")->record->word_swap);
  // Set 9 does not exist, so the device falls back to the built-in row of model code 3. The empty
  // message list below shows that this is not reported.
  EXPECT_EQ(Device(u"Line1.Unknown")->record->model_row, ModelRowsForCode(3).first);
  EXPECT_TRUE(messages_.empty());
}

// Tables are read in a fixed order and the load ends at the first section it cannot open. Tables
// before that point keep their rows, and those after it stay empty.
TEST_F(SnpDAComponentTest, AMissingSectionStopsTheLoadThere) {
  File f = Plant();
  f.missing = {"DigitalAlarmDefinitions"};
  EXPECT_EQ(Load(f), E_FAIL);
  EXPECT_EQ(component_.RowCount(1), 1u);
  EXPECT_EQ(component_.RowCount(4), 0u);  // never reached
  EXPECT_EQ(component_.DeviceParameters(2), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text,
            "Failed opening loader for \"DigitalAlarmDefinitions\" in SnpDAComponent.");
  EXPECT_EQ(messages_[0].table, "DigitalAlarmDefinitions");
  EXPECT_EQ(messages_[0].file, kTextPath);

  files_.Add(kTextPath, Plant().Text());
  // The text is good again, so E_HANDLE comes from the other configured name, for which no text
  // file was added.
  EXPECT_EQ(component_.LoadEngineConfiguration("/cfg/other.mdb", false), E_HANDLE);
}

TEST_F(SnpDAComponentTest, AnOverlongLineFailsWithItsLine) {
  File f = Plant();
  f.rows["DeviceParameters"].push_back(std::string(5000, '7'));
  EXPECT_EQ(Load(f), E_FAIL);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Failed loading rows in SnpDAComponent.");
  EXPECT_EQ(messages_[0].table, "DeviceParameters");
  // The line number counts from the top of the whole text, not from the start of the table's
  // section.
  EXPECT_EQ(messages_[0].line, LineOf(f.Text(), std::string(5000, '7')));
}

TEST_F(SnpDAComponentTest, ConvertedItemsShowEngineeringUnitsInDoubles) {
  ASSERT_EQ(component_.Initialize(space_), S_OK);
  ASSERT_EQ(Load(Plant()), S_OK);
  ASSERT_EQ(component_.address_space_component()->LoadConfiguration(kConfigured, 0, false), S_OK);
  ItemPath path;
  ASSERT_EQ(space_.Resolve(u"Line1.Default.Flow", &path), S_OK);
  ItemDefinition definition;
  ASSERT_EQ(path.back()->Describe(path, &definition), S_OK);
  EXPECT_EQ(definition.canonical_type, VT_R8);
  ASSERT_TRUE(definition.conversion_on);
  // The item holds the component's own conversion object, not a copy, so a change made to that
  // object reaches the item.
  ASSERT_EQ(definition.conversion, component_.Conversion(1));
  Variant engineering;
  // 16000 / 32000 * 100 gives 50, and the I2 input comes out as a double.
  ASSERT_EQ(definition.conversion->ToEngineering(Variant::I2(16000), &engineering), S_OK);
  EXPECT_EQ(engineering, Variant::R8(50.0));  // raw 0..32000 to 0..100
  EXPECT_EQ(definition.conversion->eu_high(), 100.0);
  EXPECT_EQ(component_.Conversion(3), nullptr);
}

TEST_F(SnpDAComponentTest, ConversionRowsSetEachFieldFromItsColumn) {
  File f = Plant();
  // The limits all differ, so a swapped column would show: after kind 2 come engineering -5 to
  // 95.5, raw 4 to 20, clamp mode 2 and clamp 0.5 to 90.
  f.rows["Conversions"] = {"7,1,\"Flow\",3,2,-5,95.5,4,20,2,0.5,90"};
  ASSERT_EQ(Load(f), S_OK);
  const auto c = std::dynamic_pointer_cast<Conversion>(component_.Conversion(7));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind(), 2);
  EXPECT_EQ(c->eu_low(), -5.0);
  EXPECT_EQ(c->eu_high(), 95.5);
  EXPECT_EQ(c->raw_low(), 4.0);
  EXPECT_EQ(c->raw_high(), 20.0);
  EXPECT_EQ(c->clamp_mode(), 2);
  EXPECT_EQ(c->clamp_low(), 0.5);
  EXPECT_EQ(c->clamp_high(), 90.0);
}

TEST_F(SnpDAComponentTest, AReloadUpdatesAConversionInPlace) {
  ASSERT_EQ(Load(Plant()), S_OK);
  const auto held = std::dynamic_pointer_cast<Conversion>(component_.Conversion(2));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->raw_high(), 32000.0);

  File f = Plant();
  // Kind 0 and clamp mode 2 set neither range pair: the engineering and raw ranges stay.
  f.rows["Conversions"][1] = "2,0,\"B\",0,0,7,7,9,9,2,-1,50";
  // The pairs 7,7 and 9,9 are equal limits, like those the next test sees refused under kinds 1
  // and 2. Kind 0 does not use them, so the row is accepted.
  ASSERT_EQ(Load(f), S_OK);
  // The same object must survive the reload, since whoever holds the pointer would otherwise keep
  // working with the old clamp values.
  EXPECT_EQ(component_.Conversion(2), held);
  EXPECT_EQ(held->kind(), 0);
  EXPECT_EQ(held->clamp_mode(), 2);
  EXPECT_EQ(held->clamp_low(), -1.0);
  EXPECT_EQ(held->clamp_high(), 50.0);
  EXPECT_EQ(held->eu_high(), 100.0);
  EXPECT_EQ(held->raw_high(), 32000.0);
}

TEST_F(SnpDAComponentTest, ARefusedConversionRowEndsTheEngineLoad) {
  // Each row breaks one rule: kind 1 with raw limits 10,10, kind 2 with engineering limits 3,3,
  // and clamp mode 2 with 5,5, where high must be greater than low.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"equal raw limits", "5,0,\"C\",0,1,0,100,10,10,1,0,1"},
      {"equal engineering limits", "5,0,\"C\",0,2,3,3,0,100,1,0,1"},
      {"clamp high not above low", "5,0,\"C\",0,0,0,0,0,0,2,5,5"},
  };
  // One component serves all three rounds. The bad row goes in third, after two good ones, and
  // Load() clears the messages, so each round expects exactly one.
  for (const auto& [name, row] : rows) {
    SCOPED_TRACE(name);
    File f = Plant();
    f.rows["Conversions"].push_back(row);
    EXPECT_EQ(Load(f), E_INVALIDARG);
    EXPECT_NE(component_.Conversion(1), nullptr);  // earlier rows stay loaded
    EXPECT_EQ(component_.Conversion(5), nullptr);  // a refused new row is not kept
    EXPECT_EQ(component_.RowCount(1), 0u);         // later tables are not read
    EXPECT_EQ(component_.DeviceParameters(2), nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].code, E_INVALIDARG);
    EXPECT_EQ(messages_[0].text, "Failed loading rows in SnpDAComponent.");
    EXPECT_EQ(messages_[0].table, "Conversions");
    EXPECT_EQ(messages_[0].file, kTextPath);
    EXPECT_EQ(messages_[0].line, LineOf(f.Text(), row));
    EXPECT_EQ(messages_[0].row_id, 5);
  }
}

TEST_F(SnpDAComponentTest, ItemsWithoutSignalGetAMemorySignalOfTheirOwn) {
  ASSERT_EQ(component_.Initialize(space_), S_OK);
  ASSERT_EQ(Load(Plant()), S_OK);
  ASSERT_EQ(component_.address_space_component()->LoadConfiguration(kConfigured, 0, false), S_OK);
  ItemPath path;
  ASSERT_EQ(space_.Resolve(u"Line1.Default.Level", &path), S_OK);
  ItemDefinition definition;
  ASSERT_EQ(path.back()->Describe(path, &definition), S_OK);
  EXPECT_TRUE(definition.simulated);
  ASSERT_NE(definition.signal, nullptr);
  DataValue value;
  // Level is simulated but names no signal. Nothing has written to its own signal yet, so the
  // value is empty while the timestamp is already set.
  ASSERT_EQ(definition.signal->Read(kPropertyDeviceValue, 0, &value), S_OK);
  EXPECT_EQ(value.timestamp, kFileTimeUnixEpoch + 1234);  // created at load
  EXPECT_TRUE(value.value.is_empty());
}

}  // namespace
}  // namespace t35

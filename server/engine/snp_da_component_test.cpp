#include "server/engine/snp_da_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config/address_nodes.h"
#include "server/config/testing/config_text.h"
#include "toolkit/address_space.h"

namespace t35 {
namespace {

using namespace config_text;

constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

File Plant() {
  File f;
  f.rows["Conversions"] = {"1,0,\"A\",0,1,0,100,0,32000,1,0,100",
                           "2,0,\"B\",0,1,0,100,0,32000,1,0,100"};
  f.rows["SimulationSignals"] = {"1,0,\"S\",0,0,0,1,1,0,0.5,3"};
  f.rows["DeviceParameters"] = {Parameters(2, 100, false, false), Parameters(3, 200, true, false),
                                Parameters(3, 300, true, true)};
  f.rows["Template1FoldersRoot"] = {TemplateRoot(1, "Packer")};
  f.rows["Template2FoldersRoot"] = {TemplateRoot(1, "Pump")};
  f.rows["Ports"] = {Port({})};
  f.rows["Devices"] = {Device({.id = 1, .name = "Default", .model = 3, .parameters = 0}),
                       Device({.id = 2, .name = "Swapped", .model = 3, .parameters = 3}),
                       Device({.id = 3, .name = "Unknown", .model = 3, .parameters = 9})};
  f.rows["DataItemsRoot"] = {Item({.id = 1, .parent = 1, .name = "Level", .simulated = true})};
  return f;
}

class SnpDAComponentTest : public ::testing::Test {
 protected:
  HResult Load(const File& f) {
    files_.Add(kTextPath, f.Text());
    messages_.clear();
    return component_.LoadEngineConfiguration(kConfigured, false);
  }
  std::shared_ptr<DeviceNode> Device(std::u16string_view id) {
    ItemPath path;
    EXPECT_EQ(space_.Resolve(id, &path), S_OK);
    return path.empty() ? nullptr : std::dynamic_pointer_cast<DeviceNode>(path.back());
  }

  FakeFileOpener files_;
  FakeClock clock_{kFileTimeUnixEpoch + 1234};
  std::vector<LoadMessage> messages_;
  AddressSpace space_;
  SnpDAComponent component_{nullptr, [this](const LoadMessage& m) { messages_.push_back(m); },
                            files_, clock_};
};

TEST_F(SnpDAComponentTest, ReadsTheEngineTablesAndFeedsDevicesTheirParameters) {
  ASSERT_EQ(component_.Initialize(space_), S_OK);
  ASSERT_EQ(Load(Plant()), S_OK);
  EXPECT_EQ(component_.RowCount(0), 2u);  // Conversions
  EXPECT_EQ(component_.RowCount(1), 1u);  // SimulationSignals
  EXPECT_EQ(component_.RowCount(4), 3u);  // DeviceParameters

  std::shared_ptr<const PlcModelRows> set;
  ASSERT_EQ(component_.GetDeviceParameters(3, &set), S_OK);
  EXPECT_EQ(set->first[1], 301);  // the later row of ID 3
  EXPECT_TRUE(set->bit_reversal);
  EXPECT_EQ(component_.GetDeviceParameters(9, &set), E_FAIL);
  EXPECT_EQ(set, nullptr);

  ASSERT_EQ(component_.address_space_component()->LoadConfiguration(kConfigured, 0, false), S_OK);
  EXPECT_EQ(Device(u"Line1.Default")->record->model_row[1], 101);  // column 7 = 0: set 2
  EXPECT_FALSE(Device(u"Line1.Default")->record->word_swap);
  EXPECT_TRUE(Device(u"Line1.Swapped")->record->word_swap);
  EXPECT_EQ(Device(u"Line1.Unknown")->record->model_row, ModelRowsForCode(3).first);
  EXPECT_TRUE(messages_.empty());
}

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
  EXPECT_EQ(component_.LoadEngineConfiguration("/cfg/other.mdb", false), E_HANDLE);
}

TEST_F(SnpDAComponentTest, AnOverlongLineFailsWithItsLine) {
  File f = Plant();
  f.rows["DeviceParameters"].push_back(std::string(5000, '7'));
  EXPECT_EQ(Load(f), E_FAIL);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Failed loading rows in SnpDAComponent.");
  EXPECT_EQ(messages_[0].table, "DeviceParameters");
  const std::string text = f.Text();
  const std::size_t at = text.find(std::string(5000, '7'));
  EXPECT_EQ(messages_[0].line, static_cast<std::size_t>(std::count(
                                   text.begin(), text.begin() + static_cast<long>(at), '\n')) +
                                   1);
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
  ASSERT_EQ(definition.signal->Read(kPropertyDeviceValue, 0, &value), S_OK);
  EXPECT_EQ(value.timestamp, kFileTimeUnixEpoch + 1234);  // created at load
  EXPECT_TRUE(value.value.is_empty());
}

}  // namespace
}  // namespace t35

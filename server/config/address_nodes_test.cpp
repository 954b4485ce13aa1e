/*
 * Checks how an item's place is worked out from its path, how the simulation flag is inherited,
 * and how a port answers for its settings. The place tests build paths by hand, without an address
 * space, because PlaceOfItem looks only at the path; the simulation test needs a real space, which
 * links children to their parents.
 */
#include "server/config/address_nodes.h"

#include <gtest/gtest.h>

#include "toolkit/address_space.h"

namespace t35 {
namespace {

// A port, a device bound to template 2 with base address `base`, and a template-2 item at
// `address`, reached through the device.
struct Reach {
  std::shared_ptr<PortNode> port = std::make_shared<PortNode>();
  std::shared_ptr<DeviceNode> device = std::make_shared<DeviceNode>();
  std::shared_ptr<DataItemNode> item = std::make_shared<DataItemNode>();
  ItemPath Path() const { return {port, device, item}; }
};

// The device is bound to template 2 in every case; `template2` only says whether the item adds the
// base address.
Reach Make(std::uint16_t base, std::uint16_t address, bool template2) {
  Reach r;
  r.device->binding = TemplateBinding{2, 1, base};
  r.item->address = address;
  r.item->template2 = template2;
  return r;
}

TEST(PlaceOfItemTest, AddsTheBaseAddressOnlyForTemplateTwoItemsAndStaysWithin16Bits) {
  struct Case {
    std::uint16_t base, address;
    bool template2;
    HResult result;
    std::uint32_t place;
  };
  // 65534 + 1 is the last address that fits. For 65535 + 1 the call fails, yet the place still
  // holds the sum, device and port, as they are filled in before the range check.
  for (const Case& c : {Case{100, 20, true, S_OK, 120}, Case{100, 20, false, S_OK, 20},
                        Case{65535, 1, true, E_FAIL, 65536}, Case{65534, 1, true, S_OK, 65535}}) {
    const Reach r = Make(c.base, c.address, c.template2);
    ItemPlace place;
    EXPECT_EQ(PlaceOfItem(r.Path(), &place), c.result);
    EXPECT_EQ(place.address, c.place);
    EXPECT_EQ(place.device, r.device);
    EXPECT_EQ(place.port, r.port);
  }
}

TEST(PlaceOfItemTest, TheLastBindingAndTheLastDeviceOnThePathCount) {
  Reach r = Make(100, 5, true);
  auto folder = std::make_shared<FolderNode>();
  folder->binding = TemplateBinding{2, 1, 300};
  ItemPlace place;
  // The folder comes after the device, so its base replaces the device's: 300 + 5, not 100 + 300 +
  // 5.
  ASSERT_EQ(PlaceOfItem({r.port, r.device, folder, r.item}, &place), S_OK);
  EXPECT_EQ(place.address, 305u);
  // A folder bound to template 1 below the device does not reset the base address.
  folder->binding = TemplateBinding{1, 1, 0};
  ASSERT_EQ(PlaceOfItem({r.port, r.device, folder, r.item}, &place), S_OK);
  EXPECT_EQ(place.address, 105u);
}

TEST(PlaceOfItemTest, RefusesPathsWithoutItemOrDevice) {
  const Reach r = Make(0, 1, false);
  ItemPlace place;
  // In turn: a path that ends in a device, an item without a device above it, and an empty path.
  EXPECT_EQ(PlaceOfItem({r.port, r.device}, &place), E_INVALIDARG);
  EXPECT_EQ(PlaceOfItem({r.item}, &place), E_INVALIDARG);
  EXPECT_EQ(PlaceOfItem({}, &place), E_INVALIDARG);
}

TEST(SimulationChainTest, AskParentsUntilANodeWithoutAFlag) {
  AddressSpace space;
  auto root = std::make_shared<TemplateRootNode>();
  auto folder = std::make_shared<TemplateFolderNode>();
  auto item = std::make_shared<DataItemNode>();
  folder->set_name(u"F");
  item->set_name(u"I");
  ASSERT_EQ(space.AddChildBranch(*root, folder), S_OK);
  ASSERT_EQ(space.AddChildLeaf(*folder, item), S_OK);
  EXPECT_FALSE(item->Simulated());
  folder->simulation_flag = true;
  EXPECT_TRUE(item->Simulated());
  folder->simulation_flag = false;
  item->simulation_flag = true;
  EXPECT_TRUE(item->Simulated());
  EXPECT_FALSE(std::make_shared<DataItemNode>()->Simulated());  // no parent
}

TEST(PortNodeTest, ReadsOnlyItsEightSettings) {
  PortNode port;
  Variant value;
  EXPECT_EQ(port.ReadSetting(u"Parity", &value), E_INVALIDARG);
  EXPECT_EQ(port.ReadSetting(u"baudrate", &value), S_OK);  // names compare without case
  // Nothing here sets the baud rate, so 9600 is what a fresh port record starts with.
  EXPECT_EQ(value, Variant::I4(9600));
}

}  // namespace
}  // namespace t35

// Property classes: leaves bound beneath a branch read that branch's settings and refuse writes.
#include "toolkit/property_class.h"

#include <gtest/gtest.h>

#include <array>

#include "toolkit/address_space.h"
#include "toolkit/operation.h"

namespace t35 {
namespace {

// Stands in for a port that knows one setting. Any name other than BaudRate fails with
// E_INVALIDARG, and AMissingSettingIsTheReadsResult counts on that code coming through unchanged.
class SettingsBranch : public Node {
 public:
  explicit SettingsBranch(std::int32_t baud) : Node(NodeKind::kBranch), baud_(baud) {}
  HResult ReadSetting(std::u16string_view name, Variant* value) const override {
    if (name != u"BaudRate") return E_INVALIDARG;
    *value = Variant::I4(baud_);
    return S_OK;
  }

 private:
  std::int32_t baud_;
};

class PropertyClassTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::array<PropertyLeafSpec, 2> specs{PropertyLeafSpec{u"BaudRate", VT_I4},
                                                PropertyLeafSpec{u"FileName", VT_BSTR}};
    // One class serves both lines, so its leaves cannot hold a port's value. A correct reading has
    // to come from the branch on the path.
    ASSERT_EQ(space_.RegisterClassRoot(u"SerialPort", 1, MakePropertyClass(specs)), S_OK);
    for (const auto& [name, baud] : {std::pair{u"Line1", 9600}, std::pair{u"Line2", 19200}}) {
      auto port = std::make_shared<SettingsBranch>(baud);
      port->set_name(name);
      ASSERT_EQ(space_.AddChildBranch(*space_.root(), port), S_OK);
      ASSERT_EQ(space_.BindToClassRoot(*port, u"SerialPort", 1), S_OK);
    }
  }

  // The leaf's own tag, bound as the engine binds it.
  std::shared_ptr<Tag> BoundTag(std::u16string_view item_id) {
    // The path that Resolve fills must also go to Bind, because PropertyTag takes its branch from
    // the entry just before the leaf. For Line1.BaudRate that entry is the Line1 port.
    ItemPath path;
    EXPECT_EQ(space_.Resolve(item_id, &path), S_OK);
    ItemDefinition definition;
    EXPECT_EQ(path.back()->Describe(path, &definition), S_OK);
    auto tag = path.back()->CreateOwnTag();
    EXPECT_NE(tag, nullptr);
    EXPECT_EQ(tag->Bind(path, definition), S_OK);
    return tag;
  }

  AddressSpace space_;
  FakeClock clock_;
};

TEST_F(PropertyClassTest, LeavesAreReadOnlyOfTheirType) {
  ItemPath path;
  ASSERT_EQ(space_.Resolve(u"Line1.FileName", &path), S_OK);
  ItemDefinition d;
  ASSERT_EQ(path.back()->Describe(path, &d), S_OK);
  EXPECT_EQ(d.access_rights, kAccessReadable);
  EXPECT_EQ(d.canonical_type, VT_BSTR);
  EXPECT_EQ(d.device_type, VT_BSTR);
  EXPECT_FALSE(d.simulated);
  EXPECT_FALSE(d.local);
}

TEST_F(PropertyClassTest, ReadsTheSettingOfTheBranchReachedThrough) {
  // The same leaf name must give 9600 through Line1 and 19200 through Line2. A tag that read from
  // the class root instead of the port would fail both.
  for (const auto& [item_id, baud] :
       {std::pair{u"Line1.BaudRate", 9600}, std::pair{u"Line2.BaudRate", 19200}}) {
    ReadOperation op(clock_);
    op.Prepare();
    std::vector<ItemRequest> requests(1);
    op.AddTag(BoundTag(item_id), requests);
    EXPECT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(requests[0].data.value, Variant::I4(baud));
    EXPECT_EQ(requests[0].data.quality, kQualityGood);
    EXPECT_EQ(requests[0].data.timestamp, clock_.Now());
  }
}

// The class declares FileName, so the item resolves and binds, but SettingsBranch does not know
// the name. The failure therefore appears only at the read: the request carries E_INVALIDARG and
// the batch as a whole reports S_FALSE.
TEST_F(PropertyClassTest, AMissingSettingIsTheReadsResult) {
  ReadOperation op(clock_);
  op.Prepare();
  std::vector<ItemRequest> requests(1);
  op.AddTag(BoundTag(u"Line1.FileName"), requests);
  EXPECT_EQ(op.Execute(), S_FALSE);
  EXPECT_EQ(requests[0].result, E_INVALIDARG);
}

TEST_F(PropertyClassTest, WritesAreRefused) {
  WriteOperation op(clock_);
  op.Prepare();
  std::vector<ItemRequest> requests(1);
  // The value has the leaf's own type, VT_I4, so a type mismatch cannot be the reason for the
  // refusal.
  requests[0].data.value = Variant::I4(19200);
  op.AddTag(BoundTag(u"Line1.BaudRate"), requests);
  EXPECT_EQ(op.Execute(), S_FALSE);
  EXPECT_EQ(requests[0].result, OPC_E_BADRIGHTS);
  EXPECT_EQ(requests[0].message, kWriteNotWriteable);
}

}  // namespace
}  // namespace t35

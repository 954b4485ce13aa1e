/*
 * Runs SNP tags against an in-memory PLC, from binding an item ID through batched reads and writes
 * to the values, qualities and timestamps that reach the requests. The fixture builds
 * address-space nodes, binds them into tags, and passes the tags to operations acquired from one
 * scanner, which exchanges blocks with the fake transport. Tests steer the outcome through shared
 * fixture state: register contents, injected faults, and whether a new line may open. Node edits
 * come before binding, and each operation is prepared, given its tags, then executed. The
 * transport log and the count of lines made show what reached the wire.
 */
#include "server/snp/snp_tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_serial_line.h"
#include "platform/text.h"
#include "server/config/address_nodes.h"
#include "server/snp/fake_block_transport.h"
#include "server/snp/snp_operations.h"
#include "server/snp/snp_scanner.h"
#include "toolkit/address_space.h"
#include "toolkit/task_pool.h"

namespace t35 {
namespace {

using Fault = FakeBlockTransport::Fault;

// These device record IDs also select the PLC in the fake transport's memory and fault calls.
constexpr std::int32_t kPlc1 = 10;
constexpr std::int32_t kPlc2 = 20;

// One port, Line1, with two PLCs, PLC1 and PLC2 (word swap on), in a small address space; the
// PLCs sit behind the fake block transport and every line the scanner opens is a fake.
class SnpTagTest : public testing::Test {
 protected:
  // The line factory captures this and touches members declared after scanner_, so it must not run
  // until the whole fixture has been constructed.
  SnpTagTest()
      : scanner_(EngineSettings{}, clock_, nullptr,
                 SnpScannerOptions{nullptr, &link_, [this] { return MakeLine(); }, 0, &pool_}) {
    // Setup uses EXPECT rather than ASSERT because a fatal assertion returns without a value,
    // which neither a constructor nor the helpers that return an object can do.
    EXPECT_EQ(scanner_.Initialize(), S_OK);
    port_->set_name(u"Line1");
    port_->record->id = 1;
    port_->record->name = "Line1";
    port_->record->serial.file_name = "/dev/fake-line1";
    port_->record->serial.baud_rate = 19200;
    EXPECT_EQ(space_.AddChildBranch(*space_.root(), port_), S_OK);
    plc1_ = AddDevice(u"PLC1", kPlc1);
    plc2_ = AddDevice(u"PLC2", kPlc2);
    plc2_->record->word_swap = true;
  }

  // A refused open is arranged before the line is handed over. The counter therefore includes
  // lines whose open fails, and last_line_ is only usable while the scanner still holds that line.
  std::unique_ptr<SerialLine> MakeLine() {
    auto line = std::make_unique<FakeSerialLine>();
    if (fail_open_) line->FailOpen(ENOENT);
    ++lines_made_;
    last_line_ = line.get();
    return line;
  }

  std::shared_ptr<DeviceNode> AddDevice(std::u16string name, std::int32_t id) {
    return AddDevice(*port_, std::move(name), id);
  }
  std::shared_ptr<DeviceNode> AddDevice(PortNode& port, std::u16string name, std::int32_t id) {
    auto device = std::make_shared<DeviceNode>();
    device->set_name(std::move(name));
    SnpDeviceRecord& r = *device->record;
    r.id = id;
    // The port's ID is copied here, so a port needs its record ID set before devices are added to
    // it.
    r.port_id = port.record->id;
    r.model_code = 5;
    r.model_row[1] = 1024;
    r.model_row[3] = 100;
    r.model_row[9] = 1024;
    r.model_row[10] = 100;
    r.bit_gap = 16;
    r.word_gap = 16;
    EXPECT_EQ(space_.AddChildBranch(port, device), S_OK);
    return device;
  }

  // A data item as a row of the data-item tables makes it: read-write, its value type the data
  // type's, its count the driver's.
  std::shared_ptr<DataItemNode> AddItem(Node& parent, std::u16string name, int memory_type,
                                        std::uint16_t address, int data_type,
                                        std::uint16_t string_length = 0, BitField field = {}) {
    auto item = std::make_shared<DataItemNode>();
    item->set_name(std::move(name));
    item->access_rights = kAccessReadable | kAccessWritable;
    item->device_type = DataTypeValueType(data_type);
    item->canonical_type = item->device_type;
    item->address = address;
    item->layout.memory_type = memory_type;
    item->layout.data_type = data_type;
    item->layout.string_length = string_length;
    item->layout.bit_field = field;
    // The count is derived once from the layout. A test that later changes the layout must also
    // change register_count if the two are to agree.
    EXPECT_EQ(ItemCount(item->layout, &item->register_count), S_OK);
    EXPECT_EQ(space_.AddChildLeaf(parent, item), S_OK);
    return item;
  }

  // Follows three steps: resolve the ID to a path, let the last node describe itself in the
  // context of that path, then bind a new tag to the result. If either of the first two fails,
  // *tag keeps its old value; if the last one fails, *tag holds a tag that did not bind.
  HResult Bind(std::u16string_view item_id, std::shared_ptr<SnpTag>* tag) {
    ItemPath path;
    if (HResult hr = space_.Resolve(item_id, &path); Failed(hr)) return hr;
    ItemDefinition definition;
    if (HResult hr = path.back()->Describe(path, &definition); Failed(hr)) return hr;
    *tag = std::make_shared<SnpTag>(clock_);
    return (*tag)->Bind(path, definition);
  }
  // The expectation does not stop the test, so a failed lookup still returns a null tag to the
  // caller.
  std::shared_ptr<SnpTag> Bound(std::u16string_view item_id) {
    std::shared_ptr<SnpTag> tag;
    EXPECT_EQ(Bind(item_id, &tag), S_OK) << Utf16ToUtf8(item_id);
    return tag;
  }

  // One read batch of property 0 for each tag; `inspect` sees the operation before it returns
  // to its pool.
  std::vector<ItemRequest> Read(const std::vector<std::shared_ptr<SnpTag>>& tags,
                                const std::function<void(SnpReadOperation&)>& inspect = {}) {
    // Sized in full before any tag is added, because the operation gets spans into this vector and
    // a reallocation would leave them dangling. Request i belongs to tag i.
    std::vector<ItemRequest> requests(tags.size());
    auto op = scanner_.AcquireRead();
    EXPECT_EQ(op->Prepare(), S_OK);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      op->AddTag(tags[i], std::span(requests).subspan(i, 1));
    }
    // The batch result is dropped here; callers judge a read by the result and quality of each
    // request.
    op->Execute();
    // The reference cast throws if the scanner hands out another kind of operation, so a mismatch
    // cannot pass unnoticed.
    if (inspect) inspect(dynamic_cast<SnpReadOperation&>(*op));
    return requests;
  }

  struct Write {
    std::shared_ptr<SnpTag> tag;
    Variant value;
  };
  HResult WriteAll(const std::vector<Write>& writes, std::vector<ItemRequest>* requests) {
    // Replaces earlier contents, so a vector reused for a second batch cannot show results left
    // from the first.
    requests->assign(writes.size(), ItemRequest{});
    auto op = scanner_.AcquireWrite();
    EXPECT_EQ(op->Prepare(), S_OK);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      (*requests)[i].data.value = writes[i].value;
      op->AddTag(writes[i].tag, std::span(*requests).subspan(i, 1));
    }
    return op->Execute();
  }

  // Declaration order matters from here to scanner_: the scanner is given the clock, the transport
  // and the pool, so they are built before it and destroyed after it.
  FakeClock clock_;
  FakeBlockTransport link_;
  TaskPool pool_{2};
  SnpScanner scanner_;
  bool fail_open_ = false;
  int lines_made_ = 0;
  FakeSerialLine* last_line_ = nullptr;  // owned by the scanner's port
  AddressSpace space_;
  std::shared_ptr<PortNode> port_ = std::make_shared<PortNode>();
  std::shared_ptr<DeviceNode> plc1_;
  std::shared_ptr<DeviceNode> plc2_;
};

TEST_F(SnpTagTest, ReadBatchOnTwoDevicesDecodesEachItemWithItsBlockTime) {
  AddItem(*plc1_, u"Dint", kMemR, 1, kTypeDint);
  AddItem(*plc2_, u"Dint", kMemR, 1, kTypeDint);
  AddItem(*plc1_, u"Text", kMemR, 3, kTypeString, 3);
  AddItem(*plc1_, u"Big", kMemR, 5, kTypeUdint);
  AddItem(*plc1_, u"Field", kMemR, 7, kTypeUint, 0, BitField{true, 4, 4});
  AddItem(*plc1_, u"Input", kMemI, 3, kTypeBool);
  AddItem(*plc1_, u"Flag", kMemR, 8, kTypeBool);
  for (std::int32_t plc : {kPlc1, kPlc2}) {
    // Register 1 holds 2 and register 2 holds 1. PLC1 takes the low word first, 1 * 65536 + 2 =
    // 65538; PLC2 swaps the words, 2 * 65536 + 1 = 131073.
    link_.SetRegister(plc, kMemR, 1, 2);
    link_.SetRegister(plc, kMemR, 2, 1);
  }
  // Characters sit high byte first: 0x41 0x42 is AB and 0x43 0x44 is CD. The item's length is 3,
  // so the D must be cut off.
  link_.SetRegister(kPlc1, kMemR, 3, 0x4142);
  link_.SetRegister(kPlc1, kMemR, 4, 0x4344);
  // All 32 bits set gives 4294967295, which a signed 32-bit value cannot hold; the tag decodes it
  // as a double and the client gets an unsigned integer.
  link_.SetRegister(kPlc1, kMemR, 5, 0xFFFF);
  link_.SetRegister(kPlc1, kMemR, 6, 0xFFFF);
  // The field is four bits wide from bit 4, so 0x00F0 yields 0xF, or 15.
  link_.SetRegister(kPlc1, kMemR, 7, 0x00F0);
  link_.SetRegister(kPlc1, kMemR, 8, 0x0000);
  link_.Memory(kPlc1, kMemI)[3] = 1;

  struct Case {
    std::u16string id;
    Variant device_value;  // what the tag decodes (property 0, before the engine's change)
    Variant client_value;  // in the item's canonical type
    int memory_type;
  };
  // Order counts: the index ties each case to its tag, request and block time, and the timestamp
  // checks at the end rely on the first three entries.
  const std::vector<Case> cases = {
      {u"Line1.PLC1.Dint", Variant::I4(65538), Variant::I4(65538), kMemR},
      {u"Line1.PLC2.Dint", Variant::I4(131073), Variant::I4(131073), kMemR},
      {u"Line1.PLC1.Text", Variant::Str(u"ABC"), Variant::Str(u"ABC"), kMemR},
      {u"Line1.PLC1.Big", Variant::R8(4294967295.0), Variant::UI4(4294967295u), kMemR},
      {u"Line1.PLC1.Field", Variant::I4(15), Variant::UI2(15), kMemR},
      {u"Line1.PLC1.Input", Variant::I4(1), Variant::Bool(true), kMemI},
      {u"Line1.PLC1.Flag", Variant::Bool(false), Variant::Bool(false), kMemR},
  };
  std::vector<std::shared_ptr<SnpTag>> tags;
  for (const Case& c : cases) tags.push_back(Bound(c.id));

  std::vector<Variant> device_values(tags.size());
  std::vector<FileTime> block_times(tags.size());
  // Decoded device values and block results are copied out in the callback, while the operation
  // still holds this batch.
  const std::vector<ItemRequest> requests = Read(tags, [&](SnpReadOperation& op) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      std::scoped_lock lock(*tags[i]);
      DataValue raw;
      EXPECT_EQ(tags[i]->ReadProperty(op, kPropertyDeviceValue, &raw), S_OK);
      device_values[i] = raw.value;
      const SnpDeviceRecord& device = *tags[i]->item().device.device;
      for (const BlockResult& r : *op.request().Results(device)) {
        // Memory type is enough to find the block, since each device here gets only one block per
        // type.
        if (r.memory_type == cases[i].memory_type) block_times[i] = r.timestamp;
      }
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = Utf16ToUtf8(cases[i].id);
    EXPECT_EQ(device_values[i], cases[i].device_value) << id;
    EXPECT_EQ(requests[i].result, S_OK) << id;
    EXPECT_EQ(requests[i].data.value, cases[i].client_value) << id;
    EXPECT_EQ(requests[i].data.quality, kQualityGood) << id;
    // Zero means no matching block was found; without this check, two unset times would compare
    // equal below.
    EXPECT_NE(block_times[i], 0u) << id;
    EXPECT_EQ(requests[i].data.timestamp, block_times[i]) << id;
    EXPECT_EQ(tags[i]->cache().value, cases[i].client_value) << id;
  }
  // One block per device and memory type, devices in the order they registered.
  const auto log = link_.log();
  // The three are PLC1's registers 1 to 8, PLC1's input, and PLC2's registers.
  ASSERT_EQ(log.size(), 3u);
  // PLC1's Dint and Text come from the same block and share its time, while PLC2's Dint comes from
  // a separate exchange.
  EXPECT_EQ(requests[0].data.timestamp, requests[2].data.timestamp);
  EXPECT_NE(requests[0].data.timestamp, requests[1].data.timestamp);
}

// Each port runs on a worker of the pool; a PLC that does not answer on one line leaves the
// other line's values good.
TEST_F(SnpTagTest, ItemsOnTwoPortsReadInOneBatch) {
  auto line2 = std::make_shared<PortNode>();
  line2->set_name(u"Line2");
  line2->record->id = 2;
  line2->record->serial.file_name = "/dev/fake-line2";
  ASSERT_EQ(space_.AddChildBranch(*space_.root(), line2), S_OK);
  auto plc4 = AddDevice(*line2, u"PLC4", 40);
  AddItem(*plc1_, u"Dint", kMemR, 1, kTypeDint);
  AddItem(*plc4, u"Dint", kMemR, 1, kTypeDint);
  AddItem(*plc4, u"Coil", kMemQ, 1, kTypeBool);
  link_.SetRegister(kPlc1, kMemR, 1, 5);
  link_.FailDevice(40, Fault::kTimeout);
  const auto requests =
      Read({Bound(u"Line1.PLC1.Dint"), Bound(u"Line2.PLC4.Dint"), Bound(u"Line2.PLC4.Coil")});
  EXPECT_EQ(requests[0].data.value, Variant::I4(5));
  EXPECT_EQ(requests[0].data.quality, kQualityGood);
  // A device that does not answer shows in the quality only; the request itself still succeeds.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].result, S_OK);
    EXPECT_EQ(requests[i].data.quality, kQualityCommFailure);
  }
  // A timeout does not cost the port its line, so both stay open.
  EXPECT_EQ(scanner_.open_port_count(), 2u);
}

TEST_F(SnpTagTest, FailedExchangeReadsCommFailureWithTheLatestBlockTime) {
  plc1_->record->word_gap = 0;
  // Eight characters need four registers, and a limit of 2 splits them into two blocks.
  plc1_->record->model_row[3] = 2;
  AddItem(*plc1_, u"Text", kMemR, 1, kTypeString, 8);  // 4 registers: blocks (1,2) and (3,2)
  // Only the second block starts at address 3, so the first succeeds and the item is left with
  // half its data. It must then report no value at all.
  link_.FailAddress(kPlc1, 3, Fault::kTimeout);
  const auto tag = Bound(u"Line1.PLC1.Text");
  std::vector<BlockResult> results;
  const auto requests =
      Read({tag}, [&](SnpReadOperation& op) { results = *op.request().Results(*plc1_->record); });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(requests[0].result, S_OK);
  EXPECT_EQ(requests[0].data.quality, kQualityCommFailure);
  EXPECT_TRUE(requests[0].data.value.is_empty());
  EXPECT_EQ(requests[0].data.timestamp, results[1].timestamp);
  EXPECT_GT(results[1].timestamp, results[0].timestamp);
  std::scoped_lock lock(*tag);
  EXPECT_EQ(tag->cache().quality, kQualityCommFailure);
}

// Covers both directions of a write: the register layout each type produces, and how a fault on
// one device stays confined to that device's request.
TEST_F(SnpTagTest, WriteEncodesIntoTheFramesAndAFailedExchangeFailsItsRequest) {
  AddItem(*plc1_, u"Dint", kMemR, 1, kTypeDint);
  AddItem(*plc1_, u"Text", kMemR, 3, kTypeString, 3);
  AddItem(*plc1_, u"Coil", kMemQ, 5, kTypeBool);
  AddItem(*plc2_, u"Dint", kMemR, 1, kTypeDint);
  const auto dint1 = Bound(u"Line1.PLC1.Dint");
  const auto text = Bound(u"Line1.PLC1.Text");
  const auto coil = Bound(u"Line1.PLC1.Coil");
  const auto dint2 = Bound(u"Line1.PLC2.Dint");

  std::vector<ItemRequest> requests;
  ASSERT_EQ(WriteAll({{dint1, Variant::I4(65538)},
                      {text, Variant::Str(u"ABC")},
                      {coil, Variant::Bool(true)},
                      {dint2, Variant::I4(65538)}},
                     &requests),
            S_OK);
  for (const ItemRequest& r : requests) {
    EXPECT_EQ(r.result, S_OK);
    EXPECT_EQ(r.message, kWriteSucceeded);
  }
  // 65538 is 0x00010002, so the low word 2 goes to register 1 and the high word 1 to register 2.
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 1), 2);
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 2), 1);
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 3), 0x4142);
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 4), 0x4300);  // C where a read takes it from
  EXPECT_EQ(link_.Memory(kPlc1, kMemQ)[5], 1);
  EXPECT_EQ(link_.Register(kPlc2, kMemR, 1), 1);  // word swap: the high word first
  EXPECT_EQ(link_.Register(kPlc2, kMemR, 2), 2);

  // PLC2 stops answering: its request fails, PLC1's in the same batch does not.
  link_.FailDevice(kPlc2, Fault::kTimeout);
  // One failed request is enough to fail the batch result, so the individual requests must be
  // checked to see which write got through.
  EXPECT_EQ(WriteAll({{dint1, Variant::I4(7)}, {dint2, Variant::I4(7)}}, &requests), E_FAIL);
  EXPECT_EQ(requests[0].result, S_OK);
  EXPECT_EQ(requests[1].result, E_FAIL);
  EXPECT_EQ(requests[1].message, kWriteFailed);
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 1), 7);
  // The first batch left 1 here; the 0 shows that a small value still writes both words of the
  // DINT.
  EXPECT_EQ(link_.Register(kPlc1, kMemR, 2), 0);
}

TEST_F(SnpTagTest, SimulatedAndLocalItemsNeverReachTheLine) {
  const auto simulated = AddItem(*plc1_, u"Sim", kMemR, 1, kTypeInt);
  // Flags are set on the node before Bound is called, so the binding already sees them.
  simulated->simulation_flag = true;
  const auto local = AddItem(*plc1_, u"Local", kMemR, 2, kTypeInt);
  local->local = true;
  local->local_value = Variant::I2(12);
  // Without a data type or count: only the device would need them.
  local->register_count = 0;
  auto device_sim = AddDevice(u"PLC3", 30);
  // The flag is on the device alone; its item must pick it up through the path.
  device_sim->simulation_flag = true;
  const auto inherited = AddItem(*device_sim, u"Inherited", kMemR, 1, kTypeInt);
  // An item that reaches the device is refused without a type, as the binding test below shows; a
  // simulated one must still bind.
  inherited->device_type = VT_EMPTY;

  std::vector<std::shared_ptr<SnpTag>> tags;
  for (const char16_t* id : {u"Line1.PLC1.Sim", u"Line1.PLC1.Local", u"Line1.PLC3.Inherited"}) {
    tags.push_back(Bound(id));
    EXPECT_FALSE(tags.back()->reaches_device());
  }
  const auto requests = Read(tags);
  EXPECT_EQ(requests[0].data.quality, kQualityConfigError);  // simulated, no signal
  EXPECT_EQ(requests[1].data.value, Variant::I2(12));
  EXPECT_EQ(requests[1].data.quality, kQualityGood);
  std::vector<ItemRequest> writes;
  WriteAll({{tags[1], Variant::I2(13)}}, &writes);
  EXPECT_EQ(writes[0].result, S_OK);
  // Reading the value back shows that the write landed in the local item itself.
  EXPECT_EQ(Read({tags[1]})[0].data.value, Variant::I2(13));
  EXPECT_TRUE(link_.log().empty());
  // No line was even created, so these items do not cause the port to be opened.
  EXPECT_EQ(lines_made_, 0);
}

TEST_F(SnpTagTest, BindTakesThePlaceAndRefusesWhatTheDriverCannotAddress) {
  // A template-2 item reached through PLC1 adds PLC1's base address.
  auto templates = std::make_shared<TemplateRootNode>();
  ASSERT_EQ(space_.RegisterClassRoot(u"Template2FoldersRoot", 1, templates), S_OK);
  auto shared = AddItem(*templates, u"Shared", kMemR, 5, kTypeInt);
  shared->template2 = true;
  // The base of 100 is added to the item's own address 5, giving 105.
  plc1_->binding = TemplateBinding{2, 1, 100};
  ASSERT_EQ(space_.BindToClassRoot(*plc1_, u"Template2FoldersRoot", 1), S_OK);
  const auto tag = Bound(u"Line1.PLC1.Shared");
  EXPECT_EQ(tag->item().address, 105);
  // The item's parent is the template root, so the device and port can only come from the path
  // used to reach it.
  EXPECT_EQ(tag->item().device.device, plc1_->record.get());
  EXPECT_EQ(tag->item().device.port, port_->record.get());

  AddItem(*plc1_, u"NoType", kMemR, 1, kTypeInt)->device_type = VT_EMPTY;
  AddItem(*plc1_, u"NoCount", kMemR, 1, kTypeInt)->register_count = 0;
  AddItem(*plc1_, u"Long", kMemR, 1, kTypeString, 256);  // 128 registers: fits
  auto too_long = AddItem(*plc1_, u"TooLong", kMemR, 1, kTypeString, 2);
  // The item is created short and enlarged afterwards, so the count is set by hand: 600 characters
  // at two per register make 300.
  too_long->layout.string_length = 600;  // 300 registers
  too_long->register_count = 300;
  auto int_on_bits = AddItem(*plc1_, u"IntOnBits", kMemR, 1, kTypeInt);
  // An INT is valid on registers, so the item is created there and then moved to bit memory to
  // form the refused combination.
  int_on_bits->layout.memory_type = kMemM;
  struct Case {
    const char16_t* id;
    HResult hr;
  };
  for (const Case& c : {Case{u"Line1.PLC1.NoType", E_FAIL}, Case{u"Line1.PLC1.NoCount", E_FAIL},
                        Case{u"Line1.PLC1.Long", S_OK}, Case{u"Line1.PLC1.TooLong", E_FAIL},
                        Case{u"Line1.PLC1.IntOnBits", E_FAIL}}) {
    std::shared_ptr<SnpTag> t;
    EXPECT_EQ(Bind(c.id, &t), c.hr) << Utf16ToUtf8(c.id);
  }
}

// A DINT at 65535 also needs register 65536, beyond a 16-bit address. Binding accepts it; the
// request fails when the tag joins the batch, and no exchange takes place.
TEST_F(SnpTagTest, ItemPastTheLastAddressFailsItsRequestAtRegistration) {
  AddItem(*plc1_, u"Edge", kMemR, 65535, kTypeDint);
  const auto requests = Read({Bound(u"Line1.PLC1.Edge")});
  EXPECT_EQ(requests[0].result, E_INVALIDARG);
  EXPECT_TRUE(link_.log().empty());
}

TEST_F(SnpTagTest, ScannerStopClosesThePortsAndTheNextReadOpensThemAgain) {
  AddItem(*plc1_, u"Dint", kMemR, 1, kTypeDint);
  const auto tag = Bound(u"Line1.PLC1.Dint");
  ASSERT_EQ(scanner_.Start(), S_OK);
  EXPECT_EQ(Read({tag})[0].data.quality, kQualityGood);
  EXPECT_EQ(scanner_.open_port_count(), 1u);
  ASSERT_EQ(scanner_.StopNow(), S_OK);
  EXPECT_FALSE(scanner_.running());
  EXPECT_EQ(scanner_.open_port_count(), 0u);
  // The scanner has not been started again: a read opens the port on demand, which makes the
  // second line.
  EXPECT_EQ(Read({tag})[0].data.quality, kQualityGood);
  EXPECT_EQ(lines_made_, 2);

  // A port whose close fails keeps the scanner running; the port is dropped all the same.
  ASSERT_EQ(scanner_.Start(), S_OK);
  ASSERT_EQ(last_line_->Close(), 0);  // closed underneath: the scanner's close fails
  EXPECT_EQ(scanner_.StopNow(), E_FAIL);
  EXPECT_TRUE(scanner_.running());
  EXPECT_EQ(scanner_.open_port_count(), 0u);
}

TEST_F(SnpTagTest, PulledLineReadsCommFailureAndRecoversWithoutRestart) {
  AddItem(*plc1_, u"Dint", kMemR, 1, kTypeDint);
  link_.SetRegister(kPlc1, kMemR, 1, 9);
  const auto tag = Bound(u"Line1.PLC1.Dint");
  EXPECT_EQ(Read({tag})[0].data.quality, kQualityGood);

  // Unlike a timeout, an operating system error makes the scanner drop the port, so the next read
  // has to open a new line.
  link_.FailDevice(kPlc1, Fault::kOsError);  // the adapter is pulled mid-run
  auto requests = Read({tag});
  EXPECT_EQ(requests[0].data.quality, kQualityCommFailure);
  EXPECT_EQ(scanner_.open_port_count(), 0u);

  fail_open_ = true;  // and stays away: the line cannot be opened
  requests = Read({tag});
  // With no line to talk over, the request itself fails, whereas an unanswered exchange reports
  // only bad quality.
  EXPECT_EQ(requests[0].result, E_FAIL);
  EXPECT_EQ(requests[0].data.quality, kQualityCommFailure);
  {
    std::scoped_lock lock(*tag);
    EXPECT_EQ(tag->cache().quality, kQualityCommFailure);
  }

  fail_open_ = false;  // plugged back in
  link_.FailDevice(kPlc1, Fault::kNone);
  requests = Read({tag});
  EXPECT_EQ(requests[0].result, S_OK);
  EXPECT_EQ(requests[0].data.quality, kQualityGood);
  EXPECT_EQ(requests[0].data.value, Variant::I4(9));
  // The lines are the original one, the one that refused to open, and the one that recovered. The
  // read that hit the fault used the original and made none.
  EXPECT_EQ(lines_made_, 3);
}

}  // namespace
}  // namespace t35

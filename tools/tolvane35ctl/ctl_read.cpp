// tolvane35ctl read [--config FILE] [--json] ITEMID...: loads the configuration as the server
// would, adds the items to a group and reads them from the device (or from the simulation
// signal, or the local value), as an OPC client would. One line per item with its value,
// canonical type, quality, timestamp and result; an item that cannot be added shows its OPC
// result and no value. The exit status is 1 when the load or any item failed.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/ctl_engine.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

struct ReadLine {
  std::string id;
  bool has_value = false;
  Variant value;
  VarType type = VT_EMPTY;
  std::uint16_t quality = kQualityBad;
  FileTime timestamp = 0;
  HResult result = S_OK;
};

std::string QualityText(std::uint16_t quality) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(quality));
  return buf;
}

void Print(const std::vector<ReadLine>& lines, bool json) {
  if (json) {
    std::string out = "{\"items\": [";
    bool first = true;
    for (const ReadLine& l : lines) {
      if (!first) out += ", ";
      first = false;
      out += "{\"id\": ";
      out += JsonString(l.id);
      out += ", \"value\": ";
      out += l.has_value ? JsonValue(l.value) : "null";
      out += ", \"type\": ";
      out += JsonString(VarTypeName(l.type));
      out += ", \"quality\": ";
      out += JsonString(QualityText(l.quality));
      out += ", \"timestamp\": ";
      out += l.timestamp != 0 ? JsonString(FormatUtcTime(l.timestamp)) : "null";
      out += ", \"result\": ";
      out += JsonString(FormatHResult(l.result));
      out += "}";
    }
    std::printf("%s]}\n", out.c_str());
    return;
  }
  for (const ReadLine& l : lines) {
    std::printf("%s = %s %s quality %s %s %s %s\n", l.id.c_str(),
                l.has_value ? JsonValue(l.value).c_str() : "null", VarTypeName(l.type).c_str(),
                QualityText(l.quality).c_str(),
                l.timestamp != 0 ? FormatUtcTime(l.timestamp).c_str() : "-",
                HResultName(l.result).c_str(), FormatHResult(l.result).c_str());
  }
}

}  // namespace

int RunRead(const Args& args) {
  EngineCommand command;
  if (!ParseEngineCommand("read", args, &command)) return kExitUsage;
  if (command.operands.empty()) {
    std::fprintf(stderr, "usage: tolvane35ctl read [--config FILE] [--json] ITEMID...\n");
    return kExitUsage;
  }
  LoadedEngine engine;
  const HResult load = LoadEngine(command, &engine);
  if (engine.manager == nullptr) return kExitFailed;

  std::vector<ItemDef> defs;
  for (std::size_t i = 0; i < command.operands.size(); ++i) {
    ItemDef def;
    def.item_id = Utf8ToUtf16(command.operands[i]);
    def.client_handle = static_cast<std::uint32_t>(i + 1);
    defs.push_back(std::move(def));
  }
  std::shared_ptr<Group> group;
  GroupSpec spec;
  spec.name = u"tolvane35ctl read";
  spec.active = false;  // no periodic updates: one read from the device
  HResult hr = engine.manager->da_server().AddGroup(spec, nullptr, &group, nullptr);
  if (Failed(hr)) {
    std::fprintf(stderr, "tolvane35ctl read: no group (%s)\n", FormatHResult(hr).c_str());
    return kExitFailed;
  }
  std::vector<ItemResult> added;
  group->AddItems(defs, &added);

  std::vector<ReadLine> lines(defs.size());
  std::vector<std::uint32_t> handles;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    lines[i].id = command.operands[i];
    lines[i].result = i < added.size() ? added[i].result : E_FAIL;
    if (i < added.size() && Succeeded(added[i].result)) {
      lines[i].type = added[i].canonical_type;
      handles.push_back(added[i].server_handle);
      slots.push_back(i);
    }
  }
  if (!handles.empty()) {
    std::vector<ItemState> states;
    group->Read(DataSource::kDevice, handles, &states);
    for (std::size_t k = 0; k < slots.size() && k < states.size(); ++k) {
      ReadLine& l = lines[slots[k]];
      l.result = states[k].result;
      l.quality = states[k].data.quality;
      l.timestamp = states[k].data.timestamp;
      l.has_value = Succeeded(l.result) && !states[k].data.value.is_empty();
      l.value = states[k].data.value;
    }
  }
  engine.manager->da_server().RemoveGroup(group);
  Print(lines, command.json);

  bool failed = Failed(load);
  for (const ReadLine& l : lines) failed = failed || Failed(l.result);
  return failed ? kExitFailed : kExitOk;
}

}  // namespace t35::ctl

// tolvane35ctl write [--config FILE] [--json] ITEMID=VALUE...: loads the configuration as the
// server would and writes through the engine's full write path, as an OPC client would. Each
// VALUE is handed over as text ("[1;2;3]" as an array of texts), so that the engine's own type
// change rules apply. One line per item with its result and the engine's write message; the
// exit status is 1 when the load or any item failed.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"
#include "toolkit/operation.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/ctl_engine.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

// "[a;b;c]" becomes an array of three texts (lower bound 0); anything else one text.
Variant ValueOf(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    SafeArray array;
    array.element_type = VT_BSTR;
    std::string_view rest = text.substr(1, text.size() - 2);
    while (true) {
      const std::size_t semi = rest.find(';');
      array.elements.push_back(Variant::StrUtf8(rest.substr(0, semi)));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return Variant::Array(std::move(array));
  }
  return Variant::StrUtf8(text);
}

}  // namespace

int RunWrite(const Args& args) {
  EngineCommand command;
  if (!ParseEngineCommand("write", args, &command)) return kExitUsage;
  std::vector<std::string> ids;
  std::vector<Variant> values;
  for (const std::string& operand : command.operands) {
    const std::size_t eq = operand.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "tolvane35ctl write: %s is not ITEMID=VALUE\n", operand.c_str());
      return kExitUsage;
    }
    ids.push_back(operand.substr(0, eq));
    values.push_back(ValueOf(std::string_view(operand).substr(eq + 1)));
  }
  if (ids.empty()) {
    std::fprintf(stderr, "usage: tolvane35ctl write [--config FILE] [--json] ITEMID=VALUE...\n");
    return kExitUsage;
  }
  LoadedEngine engine;
  const HResult load = LoadEngine(command, &engine);
  if (engine.manager == nullptr) return kExitFailed;

  std::vector<ItemDef> defs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ItemDef def;
    def.item_id = Utf8ToUtf16(ids[i]);
    def.client_handle = static_cast<std::uint32_t>(i + 1);
    defs.push_back(std::move(def));
  }
  std::shared_ptr<Group> group;
  GroupSpec spec;
  spec.name = u"tolvane35ctl write";
  spec.active = false;
  HResult hr = engine.manager->da_server().AddGroup(spec, nullptr, &group, nullptr);
  if (Failed(hr)) {
    std::fprintf(stderr, "tolvane35ctl write: no group (%s)\n", FormatHResult(hr).c_str());
    return kExitFailed;
  }
  std::vector<ItemResult> added;
  group->AddItems(defs, &added);

  // An item that could not be added carries its failure into the write, as the engine says of
  // a request that failed its validation.
  std::vector<WriteResult> results(ids.size());
  std::vector<std::uint32_t> handles;
  std::vector<Variant> to_write;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i < added.size() && Succeeded(added[i].result)) {
      handles.push_back(added[i].server_handle);
      to_write.push_back(values[i]);
      slots.push_back(i);
    } else {
      results[i].result = i < added.size() ? added[i].result : E_FAIL;
      results[i].message = kWriteFailedField;
    }
  }
  if (!handles.empty()) {
    std::vector<WriteResult> written;
    group->Write(handles, to_write, &written);
    for (std::size_t k = 0; k < slots.size() && k < written.size(); ++k) {
      results[slots[k]] = written[k];
    }
  }
  engine.manager->da_server().RemoveGroup(group);

  bool failed = Failed(load);
  if (command.json) {
    std::string out = "{\"items\": [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) out += ", ";
      out += "{\"id\": ";
      out += JsonString(ids[i]);
      out += ", \"result\": ";
      out += JsonString(FormatHResult(results[i].result));
      out += ", \"message\": ";
      out += JsonString(results[i].message);
      out += "}";
    }
    std::printf("%s]}\n", out.c_str());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    failed = failed || Failed(results[i].result);
    if (!command.json) {
      std::printf("%s: %s (%s %s)\n", ids[i].c_str(), results[i].message.c_str(),
                  HResultName(results[i].result).c_str(),
                  FormatHResult(results[i].result).c_str());
    }
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace t35::ctl

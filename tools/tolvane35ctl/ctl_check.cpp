// tolvane35ctl check [--config FILE] [--json]: loads the configuration as the server would and
// prints the address space as a tree: ports with their eight settings leaves, devices, folders
// and items with memory type, address, data type, canonical type, access rights and the
// simulated and local flags. A failed load prints the tree as far as it was built; its failure
// (code, table, line, row) is on stderr, and the exit status is 1.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/config/address_nodes.h"
#include "server/snp/memory_model.h"
#include "toolkit/address_space.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/ctl_engine.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

struct TreeNode {
  std::string name;
  std::string id;
  std::string kind;
  bool has_type = false;  // items and leaves
  std::string type;
  std::string access;
  std::string details;  // plain output only
  std::vector<TreeNode> children;
};

std::string KindOf(const Node& node) {
  if (dynamic_cast<const PortNode*>(&node) != nullptr) return "port";
  if (dynamic_cast<const DeviceNode*>(&node) != nullptr) return "device";
  if (dynamic_cast<const DataItemNode*>(&node) != nullptr) return "item";
  return node.is_branch() ? "folder" : "leaf";
}

std::string AccessOf(std::uint32_t rights) {
  std::string out;
  if ((rights & kAccessReadable) != 0) out += "r";
  if ((rights & kAccessWritable) != 0) out += "w";
  return out;
}

// Memory type and address (the base address of a template-2 binding added), data type.
std::string ItemDetails(const ItemPath& path, const DataItemNode& item) {
  // Built by appending: gcc -O3 warns falsely on concatenations onto a literal.
  std::string out(MemoryTypeName(item.layout.memory_type));
  ItemPlace place;
  if (Succeeded(PlaceOfItem(path, &place))) {
    out += std::to_string(place.address);
  } else {
    out += std::to_string(item.address);
    out += " (no device)";
  }
  const std::string_view data_type = DataTypeName(item.layout.data_type);
  out += ' ';
  out += data_type.empty() ? std::string_view("no-data-type") : data_type;
  if (item.layout.data_type == kTypeString) {
    out += '(';
    out += std::to_string(item.layout.string_length);
    out += ')';
  }
  if (item.layout.is_array) {
    out += '[';
    out += std::to_string(item.lower_bound);
    out += "..";
    out += std::to_string(static_cast<std::int64_t>(item.lower_bound) + item.element_count - 1);
    out += ']';
  }
  return out;
}

TreeNode MakeNode(const ItemPath& path) {
  const Node& node = *path.back();
  TreeNode out;
  out.name = Utf16ToUtf8(node.name());
  out.id = Utf16ToUtf8(AddressSpace::JoinItemId(path));
  out.kind = KindOf(node);
  if (!node.is_branch()) {
    ItemDefinition definition;
    out.has_type = true;
    if (Succeeded(node.Describe(path, &definition))) {
      out.type = VarTypeName(definition.canonical_type);
      out.access = AccessOf(definition.access_rights);
      if (definition.simulated) out.details += " simulated";
      if (definition.local) out.details += " local";
    } else {
      out.type = VarTypeName(VT_EMPTY);
    }
    if (const auto* item = dynamic_cast<const DataItemNode*>(&node)) {
      std::string details = " ";
      details += ItemDetails(path, *item);
      details += out.details;
      out.details = std::move(details);
    }
  }
  return out;
}

// The tree below the root, built from the pre-order walk by path depth.
std::vector<TreeNode> BuildTree(const AddressSpace& space) {
  std::vector<TreeNode> roots;
  std::vector<TreeNode*> open;  // open[d] holds the last node seen at depth d+1
  space.Walk([&](const ItemPath& path) {
    const std::size_t depth = path.size();
    open.resize(depth - 1);
    std::vector<TreeNode>& siblings = depth == 1 ? roots : open.back()->children;
    siblings.push_back(MakeNode(path));
    open.push_back(&siblings.back());
  });
  return roots;
}

void PrintPlain(const std::vector<TreeNode>& nodes, int depth) {
  for (const TreeNode& n : nodes) {
    std::printf("%*s%s (%s)", depth * 2, "", n.name.c_str(), n.kind.c_str());
    if (n.has_type) {
      std::printf("%s %s %s", n.details.c_str(), n.type.c_str(),
                  n.access.empty() ? "-" : n.access.c_str());
    }
    std::printf("\n");
    PrintPlain(n.children, depth + 1);
  }
}

void PrintJson(const std::vector<TreeNode>& nodes, std::string* out) {
  *out += "[";
  bool first = true;
  for (const TreeNode& n : nodes) {
    if (!first) *out += ", ";
    first = false;
    *out += "{\"name\": ";
    *out += JsonString(n.name);
    *out += ", \"id\": ";
    *out += JsonString(n.id);
    *out += ", \"kind\": ";
    *out += JsonString(n.kind);
    if (n.has_type) {
      *out += ", \"type\": ";
      *out += JsonString(n.type);
      *out += ", \"access\": ";
      *out += JsonString(n.access);
    }
    *out += ", \"children\": ";
    PrintJson(n.children, out);
    *out += "}";
  }
  *out += "]";
}

}  // namespace

int RunCheck(const Args& args) {
  EngineCommand command;
  if (!ParseEngineCommand("check", args, &command)) return kExitUsage;
  if (!command.operands.empty()) {
    std::fprintf(stderr, "usage: tolvane35ctl check [--config FILE] [--json]\n");
    return kExitUsage;
  }
  LoadedEngine engine;
  const HResult hr = LoadEngine(command, &engine);
  if (engine.manager == nullptr) return kExitFailed;
  const std::vector<TreeNode> tree = BuildTree(engine.manager->space());
  if (command.json) {
    std::string out = "{\"result\": \"";
    out += FormatHResult(hr);
    out += "\", \"tree\": ";
    PrintJson(tree, &out);
    std::printf("%s}\n", out.c_str());
  } else {
    std::printf("configuration %s: %s (%s)\n", engine.path.c_str(),
                Failed(hr) ? "load failed" : "loaded", FormatHResult(hr).c_str());
    PrintPlain(tree, 0);
  }
  return Failed(hr) ? kExitFailed : kExitOk;
}

}  // namespace t35::ctl

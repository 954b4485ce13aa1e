// Item IDs against a small fixed tree (templates bound under two devices, a template folder bound
// to its own template, an own item hiding a template item, Latin-1 names). The first byte sets
// the name case flag; every further byte is one Latin-1 character of the ID.
// Properties: Resolve succeeds exactly when a step-by-step browse finds every part of the ID,
// and then the joined path equals the ID by NamesEqual; a failure is OPC_E_INVALIDITEMID exactly
// when the ID or one of its parts is empty. Browsing a resolved branch lists children whose item
// IDs resolve back to the same nodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/address_space.h"
#include "toolkit/settings_record.h"

namespace t35 {
namespace {

constexpr std::size_t kMaxIdLength = 512;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::shared_ptr<Node> Add(AddressSpace& space, Node& parent, NodeKind kind,
                          std::u16string_view name) {
  auto node = std::make_shared<Node>(kind);
  node->set_name(std::u16string(name));
  const HResult hr = kind == NodeKind::kBranch ? space.AddChildBranch(parent, node)
                                               : space.AddChildLeaf(parent, node);
  Check(hr == S_OK);
  return node;
}

void BuildTree(AddressSpace& space) {
  auto tmpl = std::make_shared<Node>(NodeKind::kBranch);
  tmpl->set_name(u"T1");
  auto folder = Add(space, *tmpl, NodeKind::kBranch, u"F");
  Add(space, *folder, NodeKind::kLeaf, u"X");
  Add(space, *tmpl, NodeKind::kLeaf, u"Y");
  Check(space.RegisterClassRoot(u"Template1FoldersRoot", 1, tmpl) == S_OK);
  Check(space.BindToClassRoot(*folder, u"Template1FoldersRoot", 1) == S_OK);

  Node& root = *space.root();
  auto line1 = Add(space, root, NodeKind::kBranch, u"Line1");
  auto plc1 = Add(space, *line1, NodeKind::kBranch, u"PLC1");
  auto tank = Add(space, *plc1, NodeKind::kBranch, u"Tank");
  Add(space, *tank, NodeKind::kLeaf, u"Level");
  Add(space, *plc1, NodeKind::kBranch, u"K\u00FChler");
  Add(space, *plc1, NodeKind::kLeaf, u"y");
  Check(space.BindToClassRoot(*plc1, u"Template1FoldersRoot", 1) == S_OK);
  auto line2 = Add(space, root, NodeKind::kBranch, u"Line2");
  auto plc2 = Add(space, *line2, NodeKind::kBranch, u"PLC2");
  Add(space, *plc2, NodeKind::kLeaf, u"Status");
  Check(space.BindToClassRoot(*plc2, u"Template1FoldersRoot", 1) == S_OK);
  // Bound to a template that is never registered: shows nothing.
  Check(space.BindToClassRoot(*line2, u"Template2FoldersRoot", 9) == S_OK);
}

// The node named by `id`, found by browsing one level at a time; null when a part names nothing.
std::shared_ptr<Node> BrowseTo(const AddressSpace& space, std::u16string_view id) {
  std::shared_ptr<Node> found;
  std::u16string prefix;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = id.find(u'.', begin);
    const std::u16string_view part = id.substr(begin, dot == id.npos ? id.npos : dot - begin);
    std::vector<AddressSpace::Entry> children;
    if (space.Browse(prefix, &children) != S_OK) return nullptr;
    found = nullptr;
    for (const auto& child : children) {
      if (NamesEqual(child.name, part)) {
        Check(found == nullptr);  // two children answering to one item ID
        found = child.node;
        prefix = child.item_id;
      }
    }
    if (!found || dot == id.npos) return found;
    begin = dot + 1;
  }
}

bool HasEmptyPart(std::u16string_view id) {
  if (id.empty() || id.front() == u'.' || id.back() == u'.') return true;
  return id.find(u"..") != id.npos;
}

int Run(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxIdLength + 1) return 0;
  SetNamesCaseSensitive((data[0] & 1) != 0);
  std::u16string id;
  for (std::size_t i = 1; i < size; ++i) id.push_back(static_cast<char16_t>(data[i]));

  AddressSpace space;
  BuildTree(space);

  ItemPath path;
  const HResult hr = space.Resolve(id, &path);
  if (HasEmptyPart(id)) {
    Check(hr == OPC_E_INVALIDITEMID && path.empty());
    return 0;
  }
  const std::shared_ptr<Node> browsed = BrowseTo(space, id);
  if (hr != S_OK) {
    Check(hr == OPC_E_UNKNOWNITEMID && path.empty() && browsed == nullptr);
    return 0;
  }
  Check(!path.empty() && path.back() == browsed);
  Check(NamesEqual(AddressSpace::JoinItemId(path), id));

  std::vector<AddressSpace::Entry> children;
  const HResult browse_hr = space.Browse(id, &children);
  if (!path.back()->is_branch()) {
    Check(browse_hr == E_INVALIDARG);
    return 0;
  }
  Check(browse_hr == S_OK);
  for (const auto& child : children) {
    ItemPath child_path;
    Check(space.Resolve(child.item_id, &child_path) == S_OK);
    Check(child_path.back() == child.node);
    Check(child.item_id == AddressSpace::JoinItemId(child_path));
  }
  return 0;
}

}  // namespace
}  // namespace t35

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return t35::Run(data, size);
}

// Fuzzes the whole configuration load over an arbitrary configuration text: the engine tables,
// then the address space. Property: the load never crashes, and after a successful load every
// node a walk reaches resolves by its item ID; a node reached through its own parents (not
// through a template binding, whose nodes an own child of equal name may hide) resolves to
// itself, when its names can form an item ID (not empty, no ".").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/address_space.h"

namespace {

constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool NameableAndOwnChain(const t35::ItemPath& path, const t35::Node& root) {
  const t35::Node* parent = &root;
  for (const auto& node : path) {
    const std::u16string& name = node->name();
    if (name.empty() || name.find(u'.') != std::u16string::npos) return false;
    if (node->Parent().get() != parent) return false;
    parent = node.get();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  t35::FakeFileOpener files;
  files.Add(kTextPath, std::string_view(reinterpret_cast<const char*>(data), size));
  t35::FakeClock clock;
  t35::AddressSpace space;
  t35::SnpDAComponent component(nullptr, nullptr, files, clock);
  Check(t35::Succeeded(component.Initialize(space)));
  if (t35::Failed(component.LoadEngineConfiguration(kConfigured, false))) return 0;
  t35::AddressSpaceComponent* loader = component.address_space_component();
  if (t35::Failed(loader->LoadConfiguration(kConfigured, 0, false))) return 0;
  // Resolved after the walk: the walk holds the tree lock.
  struct Reached {
    std::u16string id;
    std::shared_ptr<t35::Node> node;
    bool own_chain;
  };
  std::vector<Reached> reached;
  space.Walk([&](const t35::ItemPath& path) {
    reached.push_back(Reached{t35::AddressSpace::JoinItemId(path), path.back(),
                              NameableAndOwnChain(path, *space.root())});
  });
  for (const Reached& r : reached) {
    if (!r.own_chain) continue;
    t35::ItemPath found;
    Check(space.Resolve(r.id, &found) == t35::S_OK);
    Check(found.back() == r.node);
  }
  return 0;
}

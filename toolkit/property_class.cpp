#include "toolkit/property_class.h"

#include "toolkit/address_space.h"
#include "toolkit/operation.h"
#include "toolkit/tag.h"

namespace t35 {

namespace {

// The tag of a property leaf: its value is the setting of the branch above the leaf on the path
// the client used.
class PropertyTag : public Tag {
 public:
  HResult Bind(const ItemPath& path, const ItemDefinition& definition) override {
    const HResult hr = Tag::Bind(path, definition);
    if (Failed(hr)) return hr;
    // A leaf reached directly below the root has no branch to read the setting from.
    if (path.size() < 2) return E_INVALIDARG;
    branch_ = path[path.size() - 2];
    name_ = path.back()->name();
    return S_OK;
  }

  HResult ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) override {
    const HResult hr = Tag::ReadProperty(op, property, out);
    if (hr != OPC_E_INVALID_PID || property != kPropertyDeviceValue) return hr;
    Variant value;
    const HResult read = branch_->ReadSetting(name_, &value);
    if (Failed(read)) return read;
    *out = DataValue{std::move(value), kQualityGood, op.clock().Now()};
    return S_OK;
  }

 private:
  std::shared_ptr<Node> branch_;
  std::u16string name_;
};

class PropertyLeaf : public Node {
 public:
  PropertyLeaf(std::u16string name, VarType type) : Node(NodeKind::kLeaf), type_(type) {
    set_name(std::move(name));
  }

  HResult Describe(const ItemPath& /*path*/, ItemDefinition* definition) const override {
    *definition = ItemDefinition{};
    definition->access_rights = kAccessReadable;
    definition->canonical_type = type_;
    definition->device_type = type_;
    return S_OK;
  }

  std::shared_ptr<Tag> CreateOwnTag() const override { return std::make_shared<PropertyTag>(); }

 private:
  const VarType type_;
};

}  // namespace

std::shared_ptr<Node> MakePropertyClass(std::span<const PropertyLeafSpec> leaves) {
  auto root = std::make_shared<Node>(NodeKind::kBranch);
  // The class is not shared yet: a space of its own links the leaves below the root, which the
  // product then registers in its address space.
  AddressSpace builder;
  for (const PropertyLeafSpec& spec : leaves) {
    builder.AddChildLeaf(*root, std::make_shared<PropertyLeaf>(spec.name, spec.type));
  }
  return root;
}

}  // namespace t35

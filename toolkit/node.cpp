#include "toolkit/node.h"

namespace t35 {

HResult Node::Describe(const ItemPath& /*path*/, ItemDefinition* /*definition*/) const {
  return E_FAIL;
}

HResult Node::ReadSetting(std::u16string_view /*name*/, Variant* /*value*/) const {
  return E_INVALIDARG;
}

}  // namespace t35

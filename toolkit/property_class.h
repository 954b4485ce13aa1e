// The engine's property classes: a class root whose leaves show named settings of the branch a
// client reaches them through (a port's "BaudRate" as Line1.BaudRate). The leaves are readable
// only; their tags read the setting from the branch and never reach a device.
// Threads: a class is built on the loading thread before it is registered; afterwards it is
// only read. Its tags follow the rules of tag.h.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/variant.h"
#include "toolkit/node.h"

namespace t35 {

struct PropertyLeafSpec {
  std::u16string name;
  VarType type;  // the leaf's canonical and device type
};

// A class root (a branch, not attached) with one leaf per spec, in order. A leaf's Describe
// gives access kAccessReadable, the type as canonical and device type, neither simulated nor
// local. Its tag (Node::CreateOwnTag) answers property 0 with the setting of the leaf's name
// read from the branch the client reached it through (path[path.size() - 2]->ReadSetting),
// quality good and the current time, or the ReadSetting failure; writes are refused by the
// access rights (OPC_E_BADRIGHTS from the write path). Two specs of one name: the second leaf
// is not added (item IDs must be unique).
std::shared_ptr<Node> MakePropertyClass(std::span<const PropertyLeafSpec> leaves);

}  // namespace t35

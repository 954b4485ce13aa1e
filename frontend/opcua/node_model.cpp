/*
 * Maps NodeIds to nodes of an OPC UA address space and answers attribute reads and reference lists
 * for them. Resolve fills a NodeHandle from the standard namespace-0 table, the engine's item
 * tree, an item's EURange, or the event server's conditions and event types; the other methods
 * then branch on which handle fields are set. Item nodes come from a cache guarded by mu_,
 * refilled by browsing the parent branch, while an item's conditions come from a timed index
 * guarded by index_mu_. Conditions and event types resolve only once AttachEvents has been called.
 */
#include "frontend/opcua/node_model.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/value_mapping.h"
#include "platform/text.h"
#include "toolkit/settings_record.h"
#include "toolkit/tag.h"

namespace t35::ua {
namespace {

// The Server object's variables with live values.
struct ServerNode {
  // These are numeric NodeIds in namespace 0, matched by the switch in ServerValue; a variable
  // without a case there reads as a null value.
  static constexpr std::uint32_t kServerArray = 2254;
  static constexpr std::uint32_t kNamespaceArray = 2255;
  static constexpr std::uint32_t kServerStatus = 2256;
  static constexpr std::uint32_t kStartTime = 2257;
  static constexpr std::uint32_t kCurrentTime = 2258;
  static constexpr std::uint32_t kState = 2259;
  static constexpr std::uint32_t kBuildInfo = 2260;
  static constexpr std::uint32_t kProductName = 2261;
  static constexpr std::uint32_t kProductUri = 2262;
  static constexpr std::uint32_t kManufacturerName = 2263;
  static constexpr std::uint32_t kSoftwareVersion = 2264;
  static constexpr std::uint32_t kBuildNumber = 2265;
  static constexpr std::uint32_t kBuildDate = 2266;
  static constexpr std::uint32_t kServiceLevel = 2267;
  static constexpr std::uint32_t kServerProfileArray = 2269;
  static constexpr std::uint32_t kLocaleIdArray = 2271;
  static constexpr std::uint32_t kMinSupportedSampleRate = 2272;
  static constexpr std::uint32_t kMaxBrowseContinuationPoints = 2735;
  static constexpr std::uint32_t kMaxQueryContinuationPoints = 2736;
  static constexpr std::uint32_t kMaxHistoryContinuationPoints = 2737;
  static constexpr std::uint32_t kSecondsTillShutdown = 2992;
  static constexpr std::uint32_t kShutdownReason = 2993;
  static constexpr std::uint32_t kAuditing = 2994;
  static constexpr std::uint32_t kMaxArrayLength = 11702;
  static constexpr std::uint32_t kMaxStringLength = 11703;
  static constexpr std::uint32_t kMaxNodesPerRead = 11705;
  static constexpr std::uint32_t kMaxNodesPerWrite = 11707;
  static constexpr std::uint32_t kMaxNodesPerBrowse = 11710;
  static constexpr std::uint32_t kMaxNodesPerRegisterNodes = 11711;
  static constexpr std::uint32_t kMaxNodesPerTranslateBrowsePathsToNodeIds = 11712;
  static constexpr std::uint32_t kMaxMonitoredItemsPerCall = 11714;
};

// The first entry of NamespaceArray, because the position in that array is the namespace index and
// the standard's namespace is 0.
constexpr std::string_view kUaNamespaceUri = "http://opcfoundation.org/UA/";
constexpr std::string_view kServerProfile =
    "http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice";
constexpr std::string_view kLocaleId = "en";
// 255 is the top of the ServiceLevel range, meaning full service.
constexpr std::uint8_t kServiceLevelFull = 255;
// AccessLevel bits.
constexpr std::uint8_t kAccessLevelCurrentRead = 0x01;
// The bits combine: an item that can be read and written has 0x01 | 0x02 = 0x03.
constexpr std::uint8_t kAccessLevelCurrentWrite = 0x02;
// The EURange property of an analog item: its BrowseName, and the end of its NodeId's ByteString
// after the item ID.
constexpr std::string_view kEuRangeName = "EURange";
// An item could itself be named with this ending. Its NodeId is a String and the property's is a
// ByteString, so the two stay apart.
constexpr std::string_view kEuRangeSuffix = "#EURange";
// EventNotifier bits.
constexpr std::uint8_t kEventNotifierNone = 0;
constexpr std::uint8_t kEventNotifierSubscribeToEvents = 0x01;
// The NormalState variable of an off-normal condition: its BrowseName, and the attribute of the
// condition's category that holds its value (looked up by name: attribute IDs are the
// categories' own).
constexpr std::string_view kNormalStateName = "NormalState";
constexpr std::u16string_view kNormalStateAttributeName = u"NORMAL STATE";
// DataType Boolean.
constexpr std::uint32_t kBooleanDataType = 1;

// Integers go into the element as 64-bit values whatever their type, so callers pass std::uint64_t
// for a Byte and std::int64_t for an Int32; v.type alone carries the real width.
Variant Scalar(BuiltinType type, VariantElement e) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(e));
  return v;
}
// The texts are taken by value so that they can be moved into the elements. An empty list still
// gives an array, of length zero, not a null value.
Variant Strings(std::vector<std::string> texts) {
  Variant v;
  v.type = BuiltinType::kString;
  v.is_array = true;
  for (std::string& t : texts) v.elements.emplace_back(std::move(t));
  return v;
}
// Builds the ArrayDimensions attribute, where a 0 stands for a length that is not fixed. A count
// of 1 gives the array {0}; a count of 0 gives a null value, as a scalar has no dimensions.
Variant Dimensions(std::size_t count) {
  if (count == 0) return Variant{};
  Variant v;
  v.type = BuiltinType::kUInt32;
  v.is_array = true;
  v.elements.assign(count, VariantElement(std::uint64_t{0}));
  return v;
}

// Leaves has_status unset, the counterpart of Status, which sets a status and no value.
DataValue Value(Variant v) {
  DataValue d;
  d.value = std::move(v);
  d.has_value = true;
  return d;
}
DataValue Status(StatusCode status) {
  DataValue d;
  d.status = status;
  d.has_status = true;
  return d;
}
DataValue Bool(bool b) { return Value(Scalar(BuiltinType::kBoolean, b)); }
DataValue UInt32(std::uint32_t n) { return Value(Scalar(BuiltinType::kUInt32, std::uint64_t{n})); }
DataValue Text(std::string s) { return Value(Scalar(BuiltinType::kString, std::move(s))); }

// The classes that have the IsAbstract attribute.
bool IsType(NodeClass c) {
  return c == NodeClass::kObjectType || c == NodeClass::kVariableType ||
         c == NodeClass::kReferenceType || c == NodeClass::kDataType;
}

// The type definition of a namespace-0 Object or Variable, or null.
NodeId Ns0TypeDefinition(const Ns0Node& node) {
  // Other node classes have no type definition, and neither has a node without such a forward
  // reference; both give a null NodeId.
  if (node.node_class != NodeClass::kObject && node.node_class != NodeClass::kVariable) {
    return NodeId{};
  }
  for (const Ns0Reference& r : Ns0References(node)) {
    if (r.forward && r.reference_type == Ns0Id::kHasTypeDefinition) {
      return NodeId::Numeric(0, r.target);
    }
  }
  return NodeId{};
}

// Like the other builders of a NodeReference below, this describes the far end as seen from the
// node being browsed: with forward false, the reference runs from the target to the browsed node.
NodeReference Ns0Target(std::uint32_t reference_type, bool forward, const Ns0Node& target) {
  NodeReference r;
  r.reference_type = reference_type;
  r.forward = forward;
  r.target = NodeId::Numeric(0, target.id);
  r.target_class = target.node_class;
  r.browse_name = QualifiedName{0, std::string(target.browse_name)};
  r.display_name = LocalizedText{{}, std::string(target.display_name)};
  r.type_definition = Ns0TypeDefinition(target);
  return r;
}

// "Plant.Line1.Temp" gives "Temp"; an ID without a dot is returned whole.
std::string LastPart(const std::string& id) {
  const std::size_t dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}
// "Plant.Line1.Temp" gives "Plant.Line1", and "Plant" gives the empty string, which stands for the
// root. LookUp depends on this rule to know which branch to browse for an item.
std::string ParentOf(const std::string& id) {
  const std::size_t dot = id.rfind('.');
  return dot == std::string::npos ? std::string() : id.substr(0, dot);
}

// The type of an item leaf.
std::uint32_t LeafType(const ItemNode& leaf) {
  // The first call of properties() on a node asks the engine; later calls use what that one found.
  return leaf.properties().analog ? Ns0Id::kAnalogItemType : Ns0Id::kBaseDataVariableType;
}

// Needs the leaf's properties to tell an analog item from a plain one, so listing a folder reads
// the properties of its leaves the first time.
NodeReference LeafTarget(std::uint32_t reference_type, bool forward, const ItemNode& leaf) {
  NodeReference r;
  r.reference_type = reference_type;
  r.forward = forward;
  r.target = NodeId::String(kItemNamespace, leaf.id);
  r.target_class = NodeClass::kVariable;
  r.browse_name = QualifiedName{kItemNamespace, leaf.name};
  r.display_name = LocalizedText{{}, leaf.name};
  r.type_definition = NodeId::Numeric(0, LeafType(leaf));
  return r;
}

// The browse name lies in namespace 0, since EURange is a standard property, while the NodeId lies
// in the items' namespace, since the node belongs to one item.
NodeReference EuRangeTarget(const ItemNode& leaf) {
  NodeReference r;
  r.reference_type = Ns0Id::kHasProperty;
  r.forward = true;
  r.target = EuRangeNodeId(leaf.id);
  r.target_class = NodeClass::kVariable;
  r.browse_name = QualifiedName{0, std::string(kEuRangeName)};
  r.display_name = LocalizedText{{}, std::string(kEuRangeName)};
  r.type_definition = NodeId::Numeric(0, Ns0Id::kPropertyType);
  return r;
}

// Works from the ID alone, so a parent can be named without resolving it; the name is the ID's
// last part.
NodeReference BranchTarget(std::uint32_t reference_type, bool forward, const std::string& id) {
  NodeReference r;
  r.reference_type = reference_type;
  r.forward = forward;
  r.target = NodeId::String(kItemNamespace, id);
  r.target_class = NodeClass::kObject;
  r.browse_name = QualifiedName{kItemNamespace, LastPart(id)};
  r.display_name = LocalizedText{{}, r.browse_name.name};
  r.type_definition = NodeId::Numeric(0, Ns0Id::kFolderType);
  return r;
}

// The type of a condition: its category's own type, else the standard type that gives it the
// Acknowledge method it references.
NodeId ConditionTypeOf(const OwnEventType* type) {
  return type != nullptr ? type->node_id
                         : NodeId::Numeric(0, EventNs0::kAcknowledgeableConditionType);
}

// The attributes but Value of a read-only scalar Variable the model makes (an EURange, a
// NormalState, a field of an own event type).
DataValue ReadOnlyScalarAttribute(std::uint32_t attribute_id, std::uint32_t data_type) {
  // Value is not handled here and would get kBadAttributeIdInvalid, so callers must answer it
  // before they come here.
  switch (attribute_id) {
    case kAttributeDataType:
      return Value(Scalar(BuiltinType::kNodeId, NodeId::Numeric(0, data_type)));
    case kAttributeValueRank:
      // A ValueRank of -1 means scalar, which is also why the dimensions below are null.
      return Value(Scalar(BuiltinType::kInt32, std::int64_t{-1}));
    case kAttributeArrayDimensions:
      return Value(Dimensions(0));
    case kAttributeAccessLevel:
    case kAttributeUserAccessLevel:
      return Value(Scalar(BuiltinType::kByte, std::uint64_t{kAccessLevelCurrentRead}));
    case kAttributeMinimumSamplingInterval:
      return Value(Scalar(BuiltinType::kDouble, 0.0));
    case kAttributeHistorizing:
      return Bool(false);
    default:
      return Status(kBadAttributeIdInvalid);
  }
}

// Takes the names and type separately so that both an index entry (SourceReferences) and a
// resolved condition (ConditionReferences) can use it. A null type falls back as in
// ConditionTypeOf.
NodeReference ConditionTarget(std::uint32_t reference_type, bool forward,
                              std::u16string_view source, std::u16string_view condition,
                              const OwnEventType* type) {
  NodeReference r;
  r.reference_type = reference_type;
  r.forward = forward;
  r.target = ConditionNodeId(source, condition);
  r.target_class = NodeClass::kObject;
  r.browse_name = QualifiedName{kItemNamespace, Utf16ToUtf8(condition)};
  r.display_name = LocalizedText{{}, r.browse_name.name};
  r.type_definition = ConditionTypeOf(type);
  return r;
}

// ConditionReferences gives the inverse of this HasComponent from the NormalState side; the two
// must keep the same reference type.
NodeReference NormalStateTarget(const ConditionNode& condition) {
  NodeReference r;
  r.reference_type = Ns0Id::kHasComponent;
  r.forward = true;
  r.target = NormalStateNodeId(condition.source, condition.condition);
  r.target_class = NodeClass::kVariable;
  r.browse_name = QualifiedName{kItemNamespace, std::string(kNormalStateName)};
  r.display_name = LocalizedText{{}, std::string(kNormalStateName)};
  r.type_definition = NodeId::Numeric(0, Ns0Id::kBaseDataVariableType);
  return r;
}

// The type definition stays null, because an ObjectType has none.
NodeReference EventTypeTarget(std::uint32_t reference_type, bool forward,
                              const OwnEventType& type) {
  NodeReference r;
  r.reference_type = reference_type;
  r.forward = forward;
  r.target = type.node_id;
  r.target_class = NodeClass::kObjectType;
  r.browse_name = QualifiedName{type.node_id.ns, type.name};
  r.display_name = LocalizedText{{}, type.name};
  return r;
}

NodeReference FieldTarget(const OwnEventField& field) {
  NodeReference r;
  r.reference_type = Ns0Id::kHasProperty;
  r.forward = true;
  r.target = field.node_id;
  r.target_class = NodeClass::kVariable;
  r.browse_name = field.browse_name;
  r.display_name = LocalizedText{{}, field.browse_name.name};
  r.type_definition = NodeId::Numeric(0, Ns0Id::kPropertyType);
  return r;
}

// The names as the engine compares them (NameKey), for lookups in a folder of any size.
std::unordered_set<std::u16string> NameKeys(const std::vector<std::u16string>& names) {
  std::unordered_set<std::u16string> keys;
  keys.reserve(names.size());
  // Names that differ only in ways NameKey levels out fall together into one key.
  for (const std::u16string& name : names) keys.insert(NameKey(name));
  return keys;
}

}  // namespace

// "Line1.Temp" becomes the ByteString "Line1.Temp#EURange". Resolve undoes this by cutting the
// suffix off, so the two must change together.
NodeId EuRangeNodeId(const std::string& item_id) {
  NodeId id;
  id.ns = kItemNamespace;
  id.type = NodeId::Type::kByteString;
  id.text = item_id;
  id.text.append(kEuRangeSuffix);
  return id;
}

// The server and the clock are kept by reference and must outlive the model. The start time is
// taken once here and then reported unchanged as StartTime and as BuildDate.
NodeModel::NodeModel(DaServer& da_server, ServerIdentity identity, ServerLimits limits,
                     Clock& clock, NodeModelOptions options)
    : da_server_(da_server),
      identity_(std::move(identity)),
      limits_(limits),
      clock_(clock),
      options_(options),
      start_time_(ToUaDateTime(clock.Now())) {}

// Wall-clock time for values shown to clients; ages in the cache and the index use SteadyMs
// instead, which does not jump when the clock is set.
DateTime NodeModel::Now() const { return ToUaDateTime(clock_.Now()); }

// Picks the kind of node from the namespace and the identifier type. The handle is cleared first,
// so that one used before cannot keep fields of its former node and mislead the methods that test
// them in order.
StatusCode NodeModel::Resolve(const NodeId& id, NodeHandle* out) {
  *out = NodeHandle{};
  if (id.ns == 0 && id.type == NodeId::Type::kNumeric) {
    out->ns0 = FindNs0Node(id.numeric);
    return out->ns0 != nullptr ? kGood : kBadNodeIdUnknown;
  }
  // An empty String ID is refused because the empty ID means the engine's root, which clients see
  // as the Objects folder.
  if (id.ns == kItemNamespace && id.type == NodeId::Type::kString && !id.text.empty()) {
    return ResolveItem(id.text, out);
  }
  // The size test demands at least one character of item ID before the suffix.
  if (id.ns == kItemNamespace && id.type == NodeId::Type::kByteString &&
      id.text.size() > kEuRangeSuffix.size() && id.text.ends_with(kEuRangeSuffix)) {
    const StatusCode resolved =
        ResolveItem(id.text.substr(0, id.text.size() - kEuRangeSuffix.size()), out);
    // Only an analog leaf has an EURange. Otherwise the handle is cleared of the item just found
    // and the same bytes are tried as a condition's ID, since conditions use ByteString IDs as
    // well.
    if (resolved == kGood && out->is_item_leaf() && out->item->properties().analog) {
      out->eu_range = true;
      return kGood;
    }
    *out = NodeHandle{};
  }
  // What follows needs the event server and the catalog; without them such IDs are unknown.
  if (events_ == nullptr || id.ns != kItemNamespace) return kBadNodeIdUnknown;
  switch (id.type) {
    case NodeId::Type::kByteString:
      return ResolveCondition(id, out);
    case NodeId::Type::kNumeric:
      out->event_type = catalog_->FindType(id);
      return out->event_type != nullptr ? kGood : kBadNodeIdUnknown;
    case NodeId::Type::kGuid:
      // A field's handle holds the field and its owning type, so other methods must test
      // event_field before event_type, or a field would be taken for its type.
      out->event_field = catalog_->FindField(id, &out->event_type);
      if (out->event_field == nullptr || out->event_type == nullptr) {
        *out = NodeHandle{};
        return kBadNodeIdUnknown;
      }
      return kGood;
    default:
      return kBadNodeIdUnknown;
  }
}

// Builds a new ConditionNode on each call from the event server's current state, with no cache.
// The handle is filled only at the end, so a failure leaves it as Resolve cleared it.
StatusCode NodeModel::ResolveCondition(const NodeId& id, NodeHandle* out) {
  auto node = std::make_shared<ConditionNode>();
  bool normal_state = false;
  if (!ParseConditionNodeId(id, &node->source, &node->condition, &normal_state)) {
    return kBadNodeIdUnknown;
  }
  ConditionState state;
  if (Failed(events_->QueryCondition(node->source, node->condition, &state))) {
    return kBadNodeIdUnknown;
  }
  // The event server's spelling names the node, whatever case the client wrote.
  node->source = std::move(state.source);
  node->condition = std::move(state.condition);
  // UTF-8 copies for what clients see; ConditionReferences also resolves the source item by
  // source_id.
  node->source_id = Utf16ToUtf8(node->source);
  node->name = Utf16ToUtf8(node->condition);
  node->category = state.category;
  // The type may be null for a category without an own type; the condition is then shown with the
  // standard type and is not off-normal.
  node->type = catalog_->TypeOfCategory(state.category);
  node->off_normal =
      node->type != nullptr && IsNs0Subtype(node->type->base_type, EventNs0::kOffNormalAlarmType);
  // A well-formed NormalState ID is still unknown unless the condition's type derives from the
  // off-normal alarm type.
  if (normal_state && !node->off_normal) return kBadNodeIdUnknown;
  out->condition = std::move(node);
  out->normal_state = normal_state;
  return kGood;
}

// Serves a node checked less than kRecheckMs ago from the cache, and otherwise asks the engine
// through LookUp. The lock's scope ends before LookUp, which takes mu_ itself in Refresh and
// Invalidate.
StatusCode NodeModel::ResolveItem(const std::string& id, NodeHandle* out) {
  {
    const std::int64_t now = clock_.SteadyMs();
    std::scoped_lock lock(mu_);
    const auto it = cache_.find(id);
    // The age must be strictly below the limit; an entry exactly kRecheckMs old is checked again.
    if (it != cache_.end() && now - it->second.checked_ms < kRecheckMs) {
      out->item = it->second.node;
      return kGood;
    }
  }
  std::shared_ptr<const ItemNode> node = LookUp(id);
  if (node == nullptr) return kBadNodeIdUnknown;
  out->item = std::move(node);
  return kGood;
}

// Resolves many IDs, with out and status in the order of ids. Fresh cached items are served under
// a single lock; the rest go one by one through Resolve once the lock is released. The pointers in
// ids must not be null.
void NodeModel::ResolveAll(std::span<const NodeId* const> ids, std::vector<NodeHandle>* out,
                           std::vector<StatusCode>* status) {
  out->assign(ids.size(), NodeHandle{});
  status->assign(ids.size(), kBadNodeIdUnknown);
  std::vector<std::size_t> misses;
  {
    const std::int64_t now = clock_.SteadyMs();
    std::scoped_lock lock(mu_);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const NodeId& id = *ids[i];
      // Only items are cached, by their String IDs, so other kinds go straight to Resolve.
      if (id.ns != kItemNamespace || id.type != NodeId::Type::kString) {
        misses.push_back(i);
        continue;
      }
      const auto it = cache_.find(id.text);
      // The reverse of the age test in ResolveItem; keep the two in step.
      if (it == cache_.end() || now - it->second.checked_ms >= kRecheckMs) {
        misses.push_back(i);
        continue;
      }
      (*out)[i].item = it->second.node;
      (*status)[i] = kGood;
    }
  }
  // The first miss under a branch refreshes the siblings too, so later ones can hit the cache: 50
  // stale items of one folder may cost a single Browse.
  for (const std::size_t i : misses) (*status)[i] = Resolve(*ids[i], &(*out)[i]);
}

// Handles already given out stay usable, as they share ownership of the node; an ID that is not
// cached is ignored.
void NodeModel::Invalidate(const std::string& id) {
  std::scoped_lock lock(mu_);
  cache_.erase(id);
}

// The caller must hold mu_. Stores the node, or replaces the one under the same ID, and restarts
// its age.
void NodeModel::RememberLocked(const std::shared_ptr<const ItemNode>& node, std::int64_t now_ms) {
  auto it = cache_.find(node->id);
  // Only a new ID can push another out. With a limit of 0 the test for an empty cache keeps erase
  // from running on begin() of an empty map, and one node is still held.
  if (it == cache_.end()) {
    // Bounded: a full cache lets go of an arbitrary node, which is resolved again when asked.
    if (cache_.size() >= options_.max_cached_nodes && !cache_.empty()) cache_.erase(cache_.begin());
    it = cache_.emplace(node->id, CacheEntry{}).first;
  }
  it->second.node = node;
  it->second.checked_ms = now_ms;
}

// Finds an item by browsing its parent and picking the child with the same ID: for
// "Plant.Line1.Temp" it browses "Plant.Line1". Through Refresh the siblings enter the cache as
// well.
std::shared_ptr<const ItemNode> NodeModel::LookUp(const std::string& id) {
  const std::string parent = ParentOf(id);
  std::vector<AddressSpace::Entry> children;
  // If the parent cannot be browsed the item counts as gone, and its old cache entry must not
  // survive.
  if (Failed(da_server_.Browse(Utf8ToUtf16(parent), &children))) {
    Invalidate(id);
    return nullptr;
  }
  for (std::shared_ptr<const ItemNode>& node : Refresh(parent, children)) {
    // The comparison is exact, so an ID in other letter case does not match here. Moving out is
    // fine because the vector is a temporary of this loop.
    if (node->id == id) return std::move(node);
  }
  // The parent is there but no longer lists the item, so a stale entry is dropped.
  Invalidate(id);
  return nullptr;
}

// Turns a branch's entries into ItemNodes in the same order and renews them in the cache. A known
// node is kept if it still stands for the same engine node, which saves the properties it has
// already read. The IDs are converted before the lock is taken, to hold it for less time.
std::vector<std::shared_ptr<const ItemNode>> NodeModel::Refresh(
    const std::string& parent, const std::vector<AddressSpace::Entry>& children) {
  std::vector<std::string> ids;
  ids.reserve(children.size());
  for (const AddressSpace::Entry& entry : children) ids.push_back(Utf16ToUtf8(entry.item_id));
  std::vector<std::shared_ptr<const ItemNode>> nodes;
  nodes.reserve(children.size());
  const std::int64_t now = clock_.SteadyMs();
  std::scoped_lock lock(mu_);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const AddressSpace::Entry& entry = children[i];
    std::shared_ptr<const ItemNode> node;
    const auto it = cache_.find(ids[i]);
    // If the engine replaced an item under the same ID, the weak pointer no longer yields the
    // entry's node, so a new ItemNode is made and its properties are read afresh. Should both
    // sides be null, the kind still separates a branch from a leaf.
    if (it != cache_.end() && it->second.node->engine_node.lock() == entry.node &&
        it->second.node->branch == (entry.kind == NodeKind::kBranch)) {
      node = it->second.node;
    } else {
      // The ID can be moved because the lookup above was its last use.
      node = MakeItemNode(entry, std::move(ids[i]), parent);
    }
    // In a small cache this may evict a sibling handled earlier in the loop; the result still
    // holds it through its own pointer.
    RememberLocked(node, now);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Reads no properties, so browsing a large folder does not query items here; ItemNode::properties
// does so on first use.
std::shared_ptr<const ItemNode> NodeModel::MakeItemNode(const AddressSpace::Entry& entry,
                                                        std::string id, const std::string& parent) {
  auto node = std::make_shared<ItemNode>();
  node->id = std::move(id);
  node->item_id = entry.item_id;
  node->name = Utf16ToUtf8(entry.name);
  node->parent = parent;
  node->branch = entry.kind == NodeKind::kBranch;
  node->engine_node = entry.node;
  // A plain pointer: properties() must not be called for the first time after the server is gone.
  node->server = &da_server_;
  return node;
}

// Reads the engine's properties on the first call and keeps them for the node's life. Threads that
// arrive during the first read wait for it. A later change in the engine shows only once Refresh
// makes a new ItemNode.
const ItemProperties& ItemNode::properties() const {
  std::call_once(described_, [this] {
    if (branch || server == nullptr) return;
    // The order fixes the indexes used below: values[0] is the canonical type and values[5] the
    // high end of the range.
    static constexpr std::array<std::uint32_t, 6> kProperties = {
        kPropertyCanonicalType, kPropertyAccessRights, kPropertyScanRate,
        kPropertyEuType,        kPropertyLowEu,        kPropertyHighEu};
    std::vector<t35::DataValue> values;
    std::vector<HResult> results;
    // A leaf that is not an item answers an error: it stays a Variable without a type.
    if (Failed(server->GetItemProperties(item_id, kProperties, &values, &results)) ||
        values.size() != kProperties.size() || results.size() != kProperties.size()) {
      // Returning still completes the call_once, so a failed read is not repeated for this node
      // and the defaults stay.
      return;
    }
    const t35::Variant& type = values[0].value;
    // A property with a failed result or an unexpected type is skipped by itself and keeps its
    // default, without spoiling the others.
    if (Succeeded(results[0]) && (type.vt() == VT_I2 || type.vt() == VT_I4)) {
      properties_.canonical_type = static_cast<VarType>(type.int_value());
    }
    const t35::Variant& rights = values[1].value;
    if (Succeeded(results[1]) && (rights.vt() == VT_I4 || rights.vt() == VT_I2)) {
      properties_.access_rights = static_cast<std::uint32_t>(rights.int_value());
    }
    const t35::Variant& rate = values[2].value;
    // The scan rate is accepted as a 4-byte or an 8-byte float.
    if (Succeeded(results[2]) && rate.vt() == VT_R4) properties_.scan_rate_ms = rate.r4();
    if (Succeeded(results[2]) && rate.vt() == VT_R8) properties_.scan_rate_ms = rate.r8();
    // A plain item answers EU type none and no range (its range properties fail).
    const t35::Variant& eu_type = values[3].value;
    const t35::Variant& low = values[4].value;
    const t35::Variant& high = values[5].value;
    // Analog needs the EU type and both ends of the range. With ends 0.0 and 100.0 the item gets
    // type AnalogItemType and an EURange; if the high end fails, it stays a plain variable and its
    // EURange ID does not resolve.
    if (Succeeded(results[3]) && eu_type.vt() == VT_I4 && eu_type.int_value() == kEuTypeAnalog &&
        Succeeded(results[4]) && low.vt() == VT_R8 && Succeeded(results[5]) && high.vt() == VT_R8) {
      properties_.analog = true;
      properties_.eu_low = low.r8();
      properties_.eu_high = high.r8();
    }
  });
  return properties_;
}

// The reverse of Resolve. The order of the tests matters: a field's handle also holds its type,
// and an EURange's handle also holds its item. An empty handle must not be passed, as the last
// line needs an item.
NodeId NodeModel::IdOf(const NodeHandle& node) {
  if (node.ns0 != nullptr) return NodeId::Numeric(0, node.ns0->id);
  if (node.condition != nullptr) {
    return node.normal_state ? NormalStateNodeId(node.condition->source, node.condition->condition)
                             : ConditionNodeId(node.condition->source, node.condition->condition);
  }
  if (node.event_field != nullptr) return node.event_field->node_id;
  if (node.event_type != nullptr) return node.event_type->node_id;
  if (node.eu_range) return EuRangeNodeId(node.item->id);
  return NodeId::String(kItemNamespace, node.item->id);
}

// An EURange needs no test of its own: its item is a leaf, so the last line gives Variable.
NodeClass NodeModel::ClassOf(const NodeHandle& node) {
  if (node.ns0 != nullptr) return node.ns0->node_class;
  if (node.condition != nullptr) {
    return node.normal_state ? NodeClass::kVariable : NodeClass::kObject;
  }
  if (node.event_field != nullptr) return NodeClass::kVariable;
  if (node.event_type != nullptr) return NodeClass::kObjectType;
  return node.item->branch ? NodeClass::kObject : NodeClass::kVariable;
}

QualifiedName NodeModel::BrowseNameOf(const NodeHandle& node) {
  if (node.ns0 != nullptr) return QualifiedName{0, std::string(node.ns0->browse_name)};
  if (node.condition != nullptr) {
    return QualifiedName{kItemNamespace,
                         node.normal_state ? std::string(kNormalStateName) : node.condition->name};
  }
  if (node.event_field != nullptr) return node.event_field->browse_name;
  if (node.event_type != nullptr) {
    return QualifiedName{node.event_type->node_id.ns, node.event_type->name};
  }
  if (node.eu_range) return QualifiedName{0, std::string(kEuRangeName)};
  return QualifiedName{kItemNamespace, node.item->name};
}

// Answers first the attributes common to all nodes, then those of the handle's kind. An attribute
// the node's class does not have gives kBadAttributeIdInvalid.
DataValue NodeModel::ReadAttribute(const NodeHandle& node, std::uint32_t attribute_id) {
  const NodeClass cls = ClassOf(node);
  switch (attribute_id) {
    case kAttributeNodeId:
      return Value(Scalar(BuiltinType::kNodeId, IdOf(node)));
    case kAttributeNodeClass:
      // NodeClass is an enumeration, and OPC UA carries enumerations as Int32.
      return Value(Scalar(BuiltinType::kInt32, static_cast<std::int64_t>(cls)));
    case kAttributeBrowseName:
      return Value(Scalar(BuiltinType::kQualifiedName, BrowseNameOf(node)));
    case kAttributeDisplayName: {
      // Every node but a namespace-0 one shows its browse name's text.
      std::string name =
          node.ns0 != nullptr ? std::string(node.ns0->display_name) : BrowseNameOf(node).name;
      return Value(Scalar(BuiltinType::kLocalizedText, LocalizedText{{}, std::move(name)}));
    }
    case kAttributeDescription:
      return Value(Scalar(BuiltinType::kLocalizedText, LocalizedText{}));
    case kAttributeWriteMask:
    case kAttributeUserWriteMask:
      // A mask of 0 says that clients can write none of the node's attributes; writing a Value is
      // governed by AccessLevel instead.
      return UInt32(0);
    default:
      break;
  }
  if (node.ns0 != nullptr) {
    const Ns0Node& n = *node.ns0;
    const bool variable = cls == NodeClass::kVariable;
    // A VariableType describes its data like a Variable but has no access level, sampling interval
    // or history flag.
    const bool has_data = variable || cls == NodeClass::kVariableType;
    // A case whose class test fails breaks out to the kBadAttributeIdInvalid below the switch.
    switch (attribute_id) {
      case kAttributeIsAbstract:
        if (IsType(cls)) return Bool(n.is_abstract);
        break;
      case kAttributeSymmetric:
        if (cls == NodeClass::kReferenceType) return Bool(n.symmetric);
        break;
      case kAttributeInverseName:
        if (cls == NodeClass::kReferenceType) {
          return Value(
              Scalar(BuiltinType::kLocalizedText, LocalizedText{{}, std::string(n.inverse_name)}));
        }
        break;
      case kAttributeContainsNoLoops:
        if (cls == NodeClass::kView) return Bool(false);
        break;
      case kAttributeEventNotifier:
        if (cls == NodeClass::kObject || cls == NodeClass::kView) {
          return Value(Scalar(BuiltinType::kByte, std::uint64_t{n.event_notifier}));
        }
        break;
      case kAttributeValue:
        if (variable) return ServerValue(n.id);
        // The type offers no default value, so a null value is given rather than an error.
        if (cls == NodeClass::kVariableType) return Value(Variant{});
        break;
      case kAttributeDataType:
        if (has_data) return Value(Scalar(BuiltinType::kNodeId, NodeId::Numeric(0, n.data_type)));
        break;
      case kAttributeValueRank:
        if (has_data) return Value(Scalar(BuiltinType::kInt32, std::int64_t{n.value_rank}));
        break;
      case kAttributeArrayDimensions:
        if (has_data) return Value(Dimensions(n.array_dimensions));
        break;
      case kAttributeAccessLevel:
      case kAttributeUserAccessLevel:
        if (variable) return Value(Scalar(BuiltinType::kByte, std::uint64_t{n.access_level}));
        break;
      case kAttributeMinimumSamplingInterval:
        if (variable) return Value(Scalar(BuiltinType::kDouble, 0.0));
        break;
      case kAttributeHistorizing:
        if (variable) return Bool(false);
        break;
      case kAttributeExecutable:
      case kAttributeUserExecutable:
        if (cls == NodeClass::kMethod) return Bool(n.executable);
        break;
      default:
        break;
    }
    return Status(kBadAttributeIdInvalid);
  }
  // An EURange must be caught before the item code below, because its handle also holds the item
  // and would otherwise answer with the item's attributes.
  if (node.condition != nullptr) return ConditionAttribute(node, attribute_id);
  if (node.event_type != nullptr) return EventTypeAttribute(node, attribute_id);
  if (node.eu_range) return EuRangeAttribute(*node.item, attribute_id);
  const ItemNode& item = *node.item;
  if (item.branch) {
    // A branch is a folder Object, and EventNotifier is the one attribute it adds to the common
    // ones. The bit is set if the event server knows the branch as an area, which is asked anew on
    // each read.
    if (attribute_id == kAttributeEventNotifier) {
      const std::uint8_t notifier =
          IsNotifier(item.id) ? kEventNotifierSubscribeToEvents : kEventNotifierNone;
      return Value(Scalar(BuiltinType::kByte, std::uint64_t{notifier}));
    }
    return Status(kBadAttributeIdInvalid);
  }
  const ItemProperties& props = item.properties();
  // Translates the engine's access rights into AccessLevel bits; with neither right the result is
  // 0.
  const auto access = static_cast<std::uint8_t>(
      ((props.access_rights & kAccessReadable) != 0 ? kAccessLevelCurrentRead : 0) |
      ((props.access_rights & kAccessWritable) != 0 ? kAccessLevelCurrentWrite : 0));
  switch (attribute_id) {
    case kAttributeValue:
      // An item's live value does not come from the model, so callers must read it elsewhere and
      // not pass that request here.
      return Status(kBadInternalError);
    case kAttributeDataType:
      return Value(
          Scalar(BuiltinType::kNodeId, NodeId::Numeric(0, DataTypeOf(props.canonical_type))));
    case kAttributeValueRank:
      return Value(Scalar(BuiltinType::kInt32, std::int64_t{ValueRankOf(props.canonical_type)}));
    case kAttributeArrayDimensions:
      // An array type gives {0}, one dimension of open length; a scalar type gives null.
      return Value(Dimensions(IsArrayType(props.canonical_type) ? 1 : 0));
    case kAttributeAccessLevel:
    case kAttributeUserAccessLevel:
      return Value(Scalar(BuiltinType::kByte, std::uint64_t{access}));
    case kAttributeMinimumSamplingInterval:
      return Value(Scalar(BuiltinType::kDouble, props.scan_rate_ms));
    case kAttributeHistorizing:
      return Bool(false);
    default:
      return Status(kBadAttributeIdInvalid);
  }
}

// Expects the item of a handle with eu_range set, which Resolve gives only to analog leaves, so
// both ends of the range have been read.
DataValue NodeModel::EuRangeAttribute(const ItemNode& item, std::uint32_t attribute_id) {
  switch (attribute_id) {
    case kAttributeValue: {
      const ItemProperties& props = item.properties();
      DataValue out = Value(Scalar(BuiltinType::kExtensionObject,
                                   ToExtensionObject(Range{props.eu_low, props.eu_high})));
      // The time is that of this read, not of the moment when the item's properties were fetched.
      out.source_timestamp = Now();
      out.has_source_timestamp = true;
      return out;
    }
    default:
      return ReadOnlyScalarAttribute(attribute_id, Ns0Id::kRange);
  }
}

// The condition itself is an Object that sends no events of its own through EventNotifier; its
// NormalState is a read-only Boolean Variable.
DataValue NodeModel::ConditionAttribute(const NodeHandle& node, std::uint32_t attribute_id) {
  if (!node.normal_state) {
    if (attribute_id == kAttributeEventNotifier) {
      return Value(Scalar(BuiltinType::kByte, std::uint64_t{kEventNotifierNone}));
    }
    return Status(kBadAttributeIdInvalid);
  }
  if (attribute_id == kAttributeValue) return NormalStateValue(*node.condition);
  return ReadOnlyScalarAttribute(attribute_id, kBooleanDataType);
}

// Queries the event server again instead of using the handle's copy, so the value is current. If
// the condition has gone since it was resolved, the read gives kBadNodeIdUnknown.
DataValue NodeModel::NormalStateValue(const ConditionNode& condition) const {
  ConditionState state;
  if (Failed(events_->QueryCondition(condition.source, condition.condition, &state))) {
    return Status(kBadNodeIdUnknown);
  }
  // The null value stands unless the category has the attribute and the condition holds a Boolean
  // for it.
  DataValue out = Value(Variant{});
  const EventCategory* category = events_->FindCategory(state.category);
  if (category != nullptr) {
    for (const EventAttribute& attribute : category->attributes) {
      // The name leads to the category's attribute ID, and the ID to the value: if the attribute
      // has ID 7 and the state holds 7 = true, the result is true. The break below means the first
      // attribute of that name decides.
      if (attribute.name != kNormalStateAttributeName) continue;
      for (const auto& [id, value] : state.attributes) {
        if (id == attribute.id && value.vt() == VT_BOOL) out = Bool(value.boolean());
      }
      break;
    }
  }
  // Without a recorded change there is no source timestamp, rather than one made from zero.
  if (state.last_change != 0) {
    out.source_timestamp = ToUaDateTime(state.last_change);
    out.has_source_timestamp = true;
  }
  return out;
}

// Serves both an own event type and its fields: a handle without event_field is the type itself,
// which is reported as not abstract.
DataValue NodeModel::EventTypeAttribute(const NodeHandle& node, std::uint32_t attribute_id) const {
  if (node.event_field == nullptr) {
    if (attribute_id == kAttributeIsAbstract) return Bool(false);
    return Status(kBadAttributeIdInvalid);
  }
  // The field describes the type's shape and belongs to no single event, so its value is null.
  if (attribute_id == kAttributeValue) return Value(Variant{});
  return ReadOnlyScalarAttribute(attribute_id, node.event_field->data_type);
}

// The time is taken once, so that CurrentTime, the status structure and the source timestamp agree
// within one read.
DataValue NodeModel::ServerValue(std::uint32_t id) {
  const DateTime now = Now();
  BuildInfo build;
  build.product_uri = identity_.product_uri;
  build.manufacturer_name = identity_.manufacturer_name;
  build.product_name = identity_.product_name;
  build.software_version = identity_.software_version;
  build.build_number = identity_.build_number;
  build.build_date = start_time_;
  DataValue out;
  switch (id) {
    case ServerNode::kNamespaceArray:
      // Index 0 is the standard's namespace and index 1 the application's; changing the order
      // would change what the namespace index in a NodeId means to clients.
      out = Value(Strings({std::string(kUaNamespaceUri), identity_.application_uri}));
      break;
    case ServerNode::kServerArray:
      out = Value(Strings({identity_.application_uri}));
      break;
    case ServerNode::kServerStatus: {
      ServerStatusDataType status;
      status.start_time = start_time_;
      status.current_time = now;
      status.state = kServerStateRunning;
      status.build_info = build;
      out = Value(Scalar(BuiltinType::kExtensionObject, ToExtensionObject(status)));
      break;
    }
    case ServerNode::kStartTime:
      out = Value(Scalar(BuiltinType::kDateTime, std::int64_t{start_time_}));
      break;
    case ServerNode::kCurrentTime:
      out = Value(Scalar(BuiltinType::kDateTime, std::int64_t{now}));
      break;
    case ServerNode::kState:
      out = Value(Scalar(BuiltinType::kInt32, std::int64_t{kServerStateRunning}));
      break;
    case ServerNode::kBuildInfo:
      out = Value(Scalar(BuiltinType::kExtensionObject, ToExtensionObject(build)));
      break;
    case ServerNode::kProductName:
      out = Text(build.product_name);
      break;
    case ServerNode::kProductUri:
      out = Text(build.product_uri);
      break;
    case ServerNode::kManufacturerName:
      out = Text(build.manufacturer_name);
      break;
    case ServerNode::kSoftwareVersion:
      out = Text(build.software_version);
      break;
    case ServerNode::kBuildNumber:
      out = Text(build.build_number);
      break;
    case ServerNode::kBuildDate:
      out = Value(Scalar(BuiltinType::kDateTime, std::int64_t{build.build_date}));
      break;
    case ServerNode::kSecondsTillShutdown:
      // The state is reported as running throughout, so no shutdown is pending and the reason is
      // empty.
      out = UInt32(0);
      break;
    case ServerNode::kShutdownReason:
      out = Value(Scalar(BuiltinType::kLocalizedText, LocalizedText{}));
      break;
    case ServerNode::kServiceLevel:
      out = Value(Scalar(BuiltinType::kByte, std::uint64_t{kServiceLevelFull}));
      break;
    case ServerNode::kServerProfileArray:
      out = Value(Strings({std::string(kServerProfile)}));
      break;
    case ServerNode::kLocaleIdArray:
      out = Value(Strings({std::string(kLocaleId)}));
      break;
    case ServerNode::kMinSupportedSampleRate:
      out = Value(Scalar(BuiltinType::kDouble,
                         static_cast<double>(da_server_.da_settings().min_update_rate)));
      break;
    case ServerNode::kMaxBrowseContinuationPoints:
      out = Value(
          Scalar(BuiltinType::kUInt16, std::uint64_t{options_.max_browse_continuation_points}));
      break;
    case ServerNode::kMaxQueryContinuationPoints:
    // Zero tells clients that no continuation points exist for queries or history reads.
    case ServerNode::kMaxHistoryContinuationPoints:
      out = Value(Scalar(BuiltinType::kUInt16, std::uint64_t{0}));
      break;
    case ServerNode::kMaxArrayLength:
      // Taken from a default DecodeLimits, so a change to those defaults also changes the limits
      // shown to clients.
      out = UInt32(DecodeLimits{}.max_array_length);
      break;
    case ServerNode::kMaxStringLength:
      out = UInt32(DecodeLimits{}.max_string_length);
      break;
    case ServerNode::kMaxNodesPerRead:
      out = UInt32(limits_.max_nodes_per_read);
      break;
    case ServerNode::kMaxNodesPerWrite:
      out = UInt32(limits_.max_nodes_per_write);
      break;
    // The View services share one limit (view_service.h).
    case ServerNode::kMaxNodesPerBrowse:
    case ServerNode::kMaxNodesPerRegisterNodes:
    case ServerNode::kMaxNodesPerTranslateBrowsePathsToNodeIds:
      out = UInt32(limits_.max_nodes_per_browse);
      break;
    case ServerNode::kMaxMonitoredItemsPerCall:
      out = UInt32(limits_.max_monitored_items_per_call);
      break;
    case ServerNode::kAuditing:
      out = Bool(false);
      break;
    default:
      // The standard's other variables carry no value in this server.
      return Value(Variant{});
  }
  // Only variables with a case above get here; the default case has returned without a timestamp.
  out.source_timestamp = now;
  out.has_source_timestamp = true;
  return out;
}

// Lists a node's references in both directions, without filtering by type or direction. Methods
// that add the forward and the inverse side must agree on the reference type, or a client could
// follow a link one way only.
StatusCode NodeModel::References(const NodeHandle& node, std::vector<NodeReference>* out) {
  out->clear();
  if (node.ns0 != nullptr) {
    for (const Ns0Reference& r : Ns0References(*node.ns0)) {
      // A reference to a node that is not in the namespace-0 table is left out, so clients are not
      // sent to an unknown node.
      const Ns0Node* target = FindNs0Node(r.target);
      if (target != nullptr) out->push_back(Ns0Target(r.reference_type, r.forward, *target));
    }
    // The engine's top level hangs below the Objects folder, beside the standard nodes already
    // listed.
    if (node.ns0->id == Ns0Id::kObjectsFolder) return EngineChildren(std::string(), out);
    if (events_ == nullptr) return kGood;
    if (node.ns0->id == EventNs0::kServer) {
      // The Server object is the root notifier. Only the first-level nodes are wanted here, to
      // match them with the top areas; the Organizes references in this list are dropped, as they
      // belong to the Objects folder. If the root cannot be listed, no notifiers are added.
      std::vector<NodeReference> organized;
      std::vector<std::shared_ptr<const ItemNode>> first_level;
      EngineChildren(std::string(), &organized, &first_level);
      AreaReferences(std::string(), first_level, false, out);
    }
    // Own event types appear below the standard type they derive from; EventTypeReferences gives
    // the inverse.
    for (const OwnEventType* subtype : catalog_->SubtypesOf(node.ns0->id)) {
      out->push_back(EventTypeTarget(EventNs0::kHasSubtype, true, *subtype));
    }
    return kGood;
  }
  if (node.condition != nullptr) return ConditionReferences(node, out);
  if (node.event_type != nullptr) {
    EventTypeReferences(node, out);
    return kGood;
  }
  const ItemNode& item = *node.item;
  if (node.eu_range) {
    out->push_back(LeafTarget(Ns0Id::kHasProperty, false, item));
    // The dereferenced lookups of fixed type IDs here and below need those types to be in the
    // namespace-0 table.
    out->push_back(Ns0Target(Ns0Id::kHasTypeDefinition, true, *FindNs0Node(Ns0Id::kPropertyType)));
    return kGood;
  }
  // Mirrors the forward references of EngineChildren: folders are organized, leaves are
  // components.
  const std::uint32_t from_parent = item.branch ? Ns0Id::kOrganizes : Ns0Id::kHasComponent;
  // An empty parent means the engine's root, which is the Objects folder.
  if (item.parent.empty()) {
    out->push_back(Ns0Target(from_parent, false, *FindNs0Node(Ns0Id::kObjectsFolder)));
  } else {
    out->push_back(BranchTarget(from_parent, false, item.parent));
  }
  const std::uint32_t type = item.branch ? Ns0Id::kFolderType : LeafType(item);
  out->push_back(Ns0Target(Ns0Id::kHasTypeDefinition, true, *FindNs0Node(type)));
  if (!item.branch) {
    if (item.properties().analog) out->push_back(EuRangeTarget(item));
    if (events_ != nullptr) SourceReferences(item, out);
    return kGood;
  }
  if (events_ == nullptr) return EngineChildren(item.id, out);
  std::vector<std::shared_ptr<const ItemNode>> children;
  const StatusCode listed = EngineChildren(item.id, out, &children);
  // Passing the children along spares a second Browse of the same branch.
  if (listed == kGood) AreaReferences(item.id, children, true, out);
  return listed;
}

// Appends a branch's children to out and, if nodes is given, hands back their ItemNodes. A failing
// Browse of the root counts as an empty list, so that the Objects folder still answers; for
// another branch it means the branch is gone, and its cache entry is dropped.
StatusCode NodeModel::EngineChildren(const std::string& branch_id, std::vector<NodeReference>* out,
                                     std::vector<std::shared_ptr<const ItemNode>>* nodes) {
  std::vector<AddressSpace::Entry> children;
  if (Failed(da_server_.Browse(Utf8ToUtf16(branch_id), &children))) {
    if (!branch_id.empty()) Invalidate(branch_id);
    return branch_id.empty() ? kGood : kBadNodeIdUnknown;
  }
  out->reserve(out->size() + children.size());
  std::vector<std::shared_ptr<const ItemNode>> refreshed = Refresh(branch_id, children);
  // The leaves' types need their properties: their ItemNodes keep them once read.
  for (const std::shared_ptr<const ItemNode>& node : refreshed) {
    // Refresh has released mu_ by now, so the property reads that LeafTarget may cause do not hold
    // up the cache.
    out->push_back(node->branch ? BranchTarget(Ns0Id::kOrganizes, true, node->id)
                                : LeafTarget(Ns0Id::kHasComponent, true, *node));
  }
  if (nodes != nullptr) *nodes = std::move(refreshed);
  return kGood;
}

// Success of the call is the whole test; the lists are not used, so an area with no content is
// still a notifier.
bool NodeModel::IsNotifier(const std::string& branch_id) const {
  if (events_ == nullptr) return false;
  std::vector<std::u16string> areas;
  std::vector<std::u16string> sources;
  return Succeeded(events_->BrowseAreas(Utf8ToUtf16(branch_id), &areas, &sources));
}

// Adds event references only to children known to both the engine and the event server. With
// branch false the caller is the Server object, which has no notifier above it and lists no
// sources.
void NodeModel::AreaReferences(const std::string& area,
                               const std::vector<std::shared_ptr<const ItemNode>>& children,
                               bool branch, std::vector<NodeReference>* out) const {
  std::vector<std::u16string> areas;
  std::vector<std::u16string> sources;
  // An ordinary folder that is not an area ends here with nothing added.
  if (Failed(events_->BrowseAreas(Utf8ToUtf16(area), &areas, &sources))) return;
  if (branch) {
    // The area above is a notifier too: it holds this one.
    const std::string parent = ParentOf(area);
    // "Plant.Line1" points back to "Plant", and the top area "Plant" to the Server object.
    out->push_back(parent.empty()
                       ? Ns0Target(EventNs0::kHasNotifier, false, *FindNs0Node(EventNs0::kServer))
                       : BranchTarget(EventNs0::kHasNotifier, false, parent));
  }
  const std::unordered_set<std::u16string> area_keys = NameKeys(areas);
  for (const std::shared_ptr<const ItemNode>& child : children) {
    // Areas are matched by the child's own name, since they are listed for this area; sources
    // further down are matched by full item ID.
    if (child->branch && area_keys.contains(NameKey(Utf8ToUtf16(child->name)))) {
      out->push_back(BranchTarget(EventNs0::kHasNotifier, true, child->id));
    }
  }
  if (!branch) return;
  const std::unordered_set<std::u16string> source_keys = NameKeys(sources);
  for (const std::shared_ptr<const ItemNode>& child : children) {
    if (!child->branch && source_keys.contains(NameKey(child->item_id))) {
      out->push_back(LeafTarget(EventNs0::kHasEventSource, true, *child));
    }
  }
}

// Adds the inverse link to the area the leaf reports into and forward links to its conditions.
void NodeModel::SourceReferences(const ItemNode& leaf, std::vector<NodeReference>* out) {
  std::u16string area;
  // The area must be the leaf's own folder, because AreaReferences lists only direct children:
  // "Plant.Line1.Temp" gets the link for area "Plant.Line1" but not for "Plant". A top-level leaf
  // gets none.
  if (!leaf.parent.empty() && Succeeded(events_->AreaOfSource(leaf.item_id, &area)) &&
      NamesEqual(area, Utf8ToUtf16(leaf.parent))) {
    out->push_back(BranchTarget(EventNs0::kHasEventSource, false, leaf.parent));
  }
  // Holding the shared pointer keeps this index alive even if another thread replaces it during
  // the loop.
  const std::shared_ptr<const ConditionIndex> index = Conditions();
  const auto it = index->find(NameKey(leaf.item_id));
  if (it == index->end()) return;
  for (const IndexedCondition& c : it->second) {
    out->push_back(ConditionTarget(EventNs0::kHasCondition, true, c.source, c.condition,
                                   catalog_->TypeOfCategory(c.category)));
  }
}

// Groups conditions by source key and reuses the result for less than kRecheckMs, so a new
// condition may show late in its item's references although Resolve finds it at once. The index is
// built outside the lock, so two threads may both build one; the last stored stays.
std::shared_ptr<const NodeModel::ConditionIndex> NodeModel::Conditions() {
  const std::int64_t now = clock_.SteadyMs();
  {
    std::scoped_lock lock(index_mu_);
    if (index_ != nullptr && now - index_built_ms_ < kRecheckMs) return index_;
  }
  auto index = std::make_shared<ConditionIndex>();
  std::size_t count = 0;
  for (ConditionState& state : events_->Conditions(false)) {
    // With a limit of 2 the counter lets 0 and 1 pass and stops at the third condition. Those
    // beyond the limit are missing from their items' references but still resolve by NodeId.
    if (count++ == options_.max_indexed_conditions) break;
    // The key must be made before the source is moved into the entry.
    std::u16string key = NameKey(state.source);
    (*index)[std::move(key)].push_back(
        IndexedCondition{std::move(state.source), std::move(state.condition), state.category});
  }
  std::scoped_lock lock(index_mu_);
  index_ = std::move(index);
  // This is the time from before the build, so a slow build counts toward the index's age.
  index_built_ms_ = now;
  return index_;
}

// A NormalState links only to its condition and its type; a condition links to its source, type,
// methods and, if off-normal, its NormalState.
StatusCode NodeModel::ConditionReferences(const NodeHandle& node, std::vector<NodeReference>* out) {
  const ConditionNode& condition = *node.condition;
  if (node.normal_state) {
    out->push_back(ConditionTarget(Ns0Id::kHasComponent, false, condition.source,
                                   condition.condition, condition.type));
    out->push_back(
        Ns0Target(Ns0Id::kHasTypeDefinition, true, *FindNs0Node(Ns0Id::kBaseDataVariableType)));
    return kGood;
  }
  // The source is an item; a source the engine no longer has is left out.
  NodeHandle source;
  if (ResolveItem(condition.source_id, &source) == kGood && source.is_item_leaf()) {
    out->push_back(LeafTarget(EventNs0::kHasCondition, false, *source.item));
  }
  // Falls back to the same standard type as ConditionTypeOf, so this reference and the type
  // definition shown elsewhere agree.
  out->push_back(condition.type != nullptr
                     ? EventTypeTarget(Ns0Id::kHasTypeDefinition, true, *condition.type)
                     : Ns0Target(Ns0Id::kHasTypeDefinition, true,
                                 *FindNs0Node(EventNs0::kAcknowledgeableConditionType)));
  // The methods are the standard's namespace-0 nodes, shared by all conditions rather than made
  // for each one.
  for (const std::uint32_t method : {EventNs0::kAcknowledgeMethod, EventNs0::kAddCommentMethod}) {
    out->push_back(Ns0Target(Ns0Id::kHasComponent, true, *FindNs0Node(method)));
  }
  // ResolveCondition tests the same flag, so a NormalState listed here can also be resolved.
  if (condition.off_normal) out->push_back(NormalStateTarget(condition));
  return kGood;
}

void NodeModel::EventTypeReferences(const NodeHandle& node, std::vector<NodeReference>* out) const {
  const OwnEventType& type = *node.event_type;
  // Tested first, because a field's handle holds its type as well.
  if (node.event_field != nullptr) {
    out->push_back(EventTypeTarget(Ns0Id::kHasProperty, false, type));
    out->push_back(Ns0Target(Ns0Id::kHasTypeDefinition, true, *FindNs0Node(Ns0Id::kPropertyType)));
    return;
  }
  const Ns0Node* base = FindNs0Node(type.base_type);
  // A base type that is not in the table leaves the type without this inverse link.
  if (base != nullptr) out->push_back(Ns0Target(EventNs0::kHasSubtype, false, *base));
  for (const OwnEventField& field : type.fields) out->push_back(FieldTarget(field));
}

// Both objects are kept by pointer and must outlive the model. They are set together because the
// code tests only events_ before it uses catalog_. No lock is taken, so this must be called before
// other threads use the model.
void NodeModel::AttachEvents(const EventServer& events, const EventCatalog& catalog) {
  events_ = &events;
  catalog_ = &catalog;
}

}  // namespace t35::ua

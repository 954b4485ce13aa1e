// The nodes the server shows: namespace 0 (the standard table of ns0.h, with the live values of
// the Server object) and the engine's address space as namespace 1 (kItemNamespace), resolved
// on demand through the DA server.
//
// Engine nodes: every branch is an Object of FolderType, organised (Organizes) from Objects for
// a first-level branch and from its parent branch otherwise; every leaf (data items and the
// settings leaves of ports) is a Variable of BaseDataVariableType, a component (HasComponent) of
// its branch. NodeId ns=1;s=<item ID>, BrowseName 1:<name>, DisplayName <name>. A leaf's
// DataType and ValueRank come from its canonical type (value_mapping.h), its AccessLevel and
// UserAccessLevel from its access rights (readable: CurrentRead, writable: CurrentWrite), its
// MinimumSamplingInterval from its scan rate.
//
// Converted items: a leaf whose EU type is analog (the item has a conversion) is an
// AnalogItemType instead, with the property EURange (HasProperty): a Variable of PropertyType,
// BrowseName 0:EURange, DataType Range, ValueRank -1, AccessLevel CurrentRead, whose Value is the
// Range {low EU, high EU}. Its NodeId is ns=1;b=<item ID>#EURange, a ByteString identifier: any
// text may be a node name ('#' included), so a String form could name another item, while an
// item's NodeId is always a String one and the two never compare equal.
//
// Resolution and staleness: a resolved engine node is kept in a bounded cache by its NodeId
// text. A cached node older than kRecheckMs is looked up again in its parent's children before
// it is used, so a node removed or replaced by a configuration reload answers BadNodeIdUnknown
// (or its new definition) within that time; Invalidate drops one at once (callers do when the
// engine refuses an item they resolved).
//
// Events (only after AttachEvents; without it none of this is shown):
//   - Notifiers: the Server object keeps its EventNotifier (SubscribeToEvents). An engine branch
//     is a notifier when the event server has an area of the same qualified name (it, or a
//     branch below it, holds an event source); its EventNotifier is SubscribeToEvents, other
//     branches' 0. The alarm manager places each source (an item ID, AddressSpace::JoinItemId of
//     its path) in the area made of the names of the branches above it, and an area's qualified
//     name joins its names with '.' as an item ID joins the names of its path: so an area's
//     qualified name is its branch's item ID, and BrowseAreas on a branch's item ID asks for
//     exactly that branch's area. That is what lets the model map areas to branches by name
//     alone, without a table of its own.
//   - References: the Server object HasNotifier each first-level notifier branch; a notifier
//     branch HasNotifier its notifier child branches and HasEventSource the item leaves that are
//     sources directly in its area; a source item HasCondition each of its conditions. Each has
//     its inverse on the target.
//   - Conditions: the Object ns=1;b=<source>#<condition name> (event_mapping.h), BrowseName
//     1:<condition name>, EventNotifier 0, typed by the own event type of its category
//     (AcknowledgeableConditionType when its category has none), a component HasComponent of
//     the standard methods Acknowledge (i=9111) and AddComment (i=9029). A condition whose own
//     type derives from OffNormalAlarmType also has the component NormalState, a Variable
//     ns=1;b=<source>#<condition>#NormalState of BaseDataVariableType, DataType Boolean,
//     AccessLevel CurrentRead, whose Value is the condition's attribute "NORMAL STATE" (null
//     while it holds none). Conditions are asked of the event server when resolved; the
//     HasCondition references of an item come from an index source -> conditions, rebuilt from
//     the event server when older than kRecheckMs and bounded by max_indexed_conditions.
//   - Own event types (event_catalog.h): ObjectTypes ns=1;i=<category id>, IsAbstract false, a
//     subtype (HasSubtype) of their namespace-0 base type, whose table references gain the
//     forward HasSubtype; each with a HasProperty per field. A field is a Variable of
//     PropertyType, ValueRank -1, AccessLevel CurrentRead, Value null.
//   - The ByteString ids of EURange properties and conditions share a form: <item>#EURange is
//     the EURange property when the item is analog, else it is looked up as a condition.
//
// Threads: every call is thread-safe. The model has two locks, the node cache's and the
// condition index's; neither is held while the other is taken, nor while the DA server or the
// event server is called. Calls take only the DA server's short locks (browsing, item
// properties) and the event server's registry and condition locks: none waits on a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/ns0.h"
#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"
#include "platform/variant.h"
#include "toolkit/da_server.h"
#include "toolkit/event_server.h"

namespace t35::ua {

inline constexpr std::uint16_t kItemNamespace = 1;

// Namespace-0 ids the model uses.
struct Ns0Id {
  static constexpr std::uint32_t kObjectsFolder = 85;
  static constexpr std::uint32_t kFolderType = 61;
  static constexpr std::uint32_t kBaseDataVariableType = 63;
  static constexpr std::uint32_t kPropertyType = 68;
  static constexpr std::uint32_t kAnalogItemType = 2368;
  static constexpr std::uint32_t kRange = 884;
  static constexpr std::uint32_t kReferences = 31;
  static constexpr std::uint32_t kHierarchicalReferences = 33;
  static constexpr std::uint32_t kOrganizes = 35;
  static constexpr std::uint32_t kHasTypeDefinition = 40;
  static constexpr std::uint32_t kHasProperty = 46;
  static constexpr std::uint32_t kHasComponent = 47;
};

// What the engine tells of an item leaf (VT_EMPTY and 0 when the leaf is not an item).
struct ItemProperties {
  VarType canonical_type = VT_EMPTY;
  std::uint32_t access_rights = 0;
  double scan_rate_ms = 0;
  // An analog item (EU type analog with both range ends): shown as an AnalogItemType.
  bool analog = false;
  double eu_low = 0;
  double eu_high = 0;
};

// A resolved engine node.
struct ItemNode {
  std::string id;  // the item ID in UTF-8: the NodeId's text
  std::u16string item_id;
  std::string name;    // UTF-8
  std::string parent;  // the parent branch's item ID (UTF-8); empty under Objects
  bool branch = false;
  // The engine's node, to tell a reload's new node from the one resolved.
  std::weak_ptr<t35::Node> engine_node;
  DaServer* server = nullptr;

  // A leaf's properties, asked of the engine at the first call (a folder's siblings are
  // resolved together, and most of them may never need theirs). Thread-safe.
  const ItemProperties& properties() const;

 private:
  mutable std::once_flag described_;
  mutable ItemProperties properties_;
};

// A resolved condition of the event server.
struct ConditionNode {
  std::u16string source;     // the source's item ID, as the event server holds it
  std::u16string condition;  // the condition name, as the event server holds it
  std::string source_id;     // UTF-8 forms of the two
  std::string name;
  std::uint32_t category = 0;
  const OwnEventType* type = nullptr;  // the own type of the category; null when it has none
  bool off_normal = false;             // `type` derives from OffNormalAlarmType: has NormalState
};

// A resolved node: exactly one of ns0, item, condition and event_type is set.
//   item with eu_range    the EURange property of the analog item `item`
//   condition             the condition; with normal_state, its NormalState variable
//   event_type            an own event type; with event_field, that field of it
struct NodeHandle {
  const Ns0Node* ns0 = nullptr;
  std::shared_ptr<const ItemNode> item;
  bool eu_range = false;
  std::shared_ptr<const ConditionNode> condition;
  bool normal_state = false;
  const OwnEventType* event_type = nullptr;
  const OwnEventField* event_field = nullptr;
  bool is_item_leaf() const { return item != nullptr && !item->branch && !eu_range; }
};

// The NodeId of the EURange property of the item `item_id` (UTF-8).
NodeId EuRangeNodeId(const std::string& item_id);

// One reference of a node, with what a browse result tells of its target.
struct NodeReference {
  std::uint32_t reference_type = 0;  // namespace 0
  bool forward = true;
  NodeId target;
  NodeClass target_class = NodeClass::kUnspecified;
  QualifiedName browse_name;
  LocalizedText display_name;
  NodeId type_definition;  // null when the target has none (not an Object or Variable)
};

struct NodeModelOptions {
  std::size_t max_cached_nodes = 100000;
  std::uint16_t max_browse_continuation_points = 16;
  // Conditions beyond this many are left out of the HasCondition references of their sources
  // (they still resolve by their NodeId).
  std::size_t max_indexed_conditions = 100000;
};

class NodeModel {
 public:
  // How long a cached engine node is used before it is looked up again.
  static constexpr std::int64_t kRecheckMs = 2000;

  // `da_server` and `clock` must outlive the model. The start time is the clock's now.
  NodeModel(DaServer& da_server, ServerIdentity identity, ServerLimits limits, Clock& clock,
            NodeModelOptions options = {});
  NodeModel(const NodeModel&) = delete;
  NodeModel& operator=(const NodeModel&) = delete;

  //   Good              `out` is the node
  //   BadNodeIdUnknown  no such node (another namespace, a numeric id in namespace 1 that is no
  //                     own event type, an item ID the engine does not know or no longer has,
  //                     the EURange of an item that is not analog, a condition the event server
  //                     does not know, the NormalState of a condition that is no off-normal
  //                     alarm, a Guid that is no field of an own type; without AttachEvents
  //                     every event node)
  StatusCode Resolve(const NodeId& id, NodeHandle* out);
  // Resolve for many ids at once: the cached engine nodes under one lock, the others one by one.
  // `out` and `status` get one entry per id.
  void ResolveAll(std::span<const NodeId* const> ids, std::vector<NodeHandle>* out,
                  std::vector<StatusCode>* status);
  // Drops the cached engine node `id` (nothing when it is not cached).
  void Invalidate(const std::string& id);

  // Every attribute but an item leaf's Value. Value of a namespace-0 Variable: the Server
  // object's live values, null for the others; of a NormalState variable: the condition's
  // normal state now (BadNodeIdUnknown when the condition went away); of a field: null. Status
  // BadAttributeIdInvalid when the node's class has no such attribute. An item leaf's Value
  // answers BadInternalError (the caller reads it through the engine).
  DataValue ReadAttribute(const NodeHandle& node, std::uint32_t attribute_id);
  // The node's NodeId, class, BrowseName and DisplayName.
  static NodeId IdOf(const NodeHandle& node);
  static NodeClass ClassOf(const NodeHandle& node);
  static QualifiedName BrowseNameOf(const NodeHandle& node);

  // Every reference of the node, forward and inverse, in a stable order (namespace 0 as the
  // table lists them, then Objects' engine branches; an engine branch's parent, type, child
  // branches then child leaves; an item leaf's parent, type, then its EURange when analog; an
  // EURange's item then type). With events, after those: the Server object's HasNotifier
  // branches; a base type's own subtypes; a notifier branch's inverse HasNotifier, then its
  // HasNotifier branches and HasEventSource leaves; a source item's inverse HasEventSource,
  // then its HasCondition conditions. A condition: its source (inverse HasCondition), type,
  // Acknowledge, AddComment, NormalState when it has one; a NormalState: its condition, type;
  // an own type: its base (inverse HasSubtype), fields; a field: its type, PropertyType.
  // Listing a branch reads its leaves' properties (at first use).
  //   Good, or BadNodeIdUnknown when an engine branch went away since it was resolved.
  StatusCode References(const NodeHandle& node, std::vector<NodeReference>* out);

  // Shows the engine's events (see the top of this file): the Server object and the branches
  // that hold event sources become event notifiers, conditions become nodes, the own event
  // types join the type tree. `events` and `catalog` must outlive the model. Call once, before
  // the first request (the pointers are not guarded: requests only read them).
  void AttachEvents(const EventServer& events, const EventCatalog& catalog);

  const ServerIdentity& identity() const { return identity_; }
  const ServerLimits& limits() const { return limits_; }
  const NodeModelOptions& options() const { return options_; }
  DateTime start_time() const { return start_time_; }
  DateTime Now() const;

 private:
  struct CacheEntry {
    std::shared_ptr<const ItemNode> node;
    std::int64_t checked_ms = 0;
  };
  // One condition of a source, as the index lists it.
  struct IndexedCondition {
    std::u16string source;  // as the event server holds it: the spelling of the condition's id
    std::u16string condition;
    std::uint32_t category = 0;
  };
  // The conditions of each source, keyed by the source's NameKey (the engine's comparison).
  using ConditionIndex = std::unordered_map<std::u16string, std::vector<IndexedCondition>>;

  StatusCode ResolveItem(const std::string& id, NodeHandle* out);
  // Looks `id` up in its parent's children, and refreshes the cache for all of them at once (a
  // node the engine still has keeps its ItemNode, a replaced one gets a new one): the node, or
  // null when the engine has no such node.
  std::shared_ptr<const ItemNode> LookUp(const std::string& id);
  // The ItemNodes of `children` of `parent`, refreshing the cache for all of them: a node the
  // engine still has keeps its ItemNode, a replaced one gets a new one.
  std::vector<std::shared_ptr<const ItemNode>> Refresh(
      const std::string& parent, const std::vector<AddressSpace::Entry>& children);
  std::shared_ptr<const ItemNode> MakeItemNode(const AddressSpace::Entry& entry, std::string id,
                                               const std::string& parent);
  // Caches `node` as checked at `now_ms`, under mu_.
  void RememberLocked(const std::shared_ptr<const ItemNode>& node, std::int64_t now_ms);
  // The references of Objects to the first-level branches, and of an engine branch; `nodes`
  // (may be null) gets the children's ItemNodes.
  StatusCode EngineChildren(const std::string& branch_id, std::vector<NodeReference>* out,
                            std::vector<std::shared_ptr<const ItemNode>>* nodes = nullptr);
  // --- Events (events_ set) ---
  StatusCode ResolveCondition(const NodeId& id, NodeHandle* out);
  // Whether the engine branch `branch_id` is an event notifier (its area exists).
  bool IsNotifier(const std::string& branch_id) const;
  // Nothing when the area `area` does not exist. Else, for an engine branch (`branch`): the
  // inverse HasNotifier from the area above (the Server object for a first-level one); then
  // (also for the root area, the Server object's) HasNotifier to its notifier `children`; then,
  // for a branch, HasEventSource to the child leaves that are its sources.
  void AreaReferences(const std::string& area,
                      const std::vector<std::shared_ptr<const ItemNode>>& children, bool branch,
                      std::vector<NodeReference>* out) const;
  // The event references of an item leaf: its inverse HasEventSource, its HasCondition.
  void SourceReferences(const ItemNode& leaf, std::vector<NodeReference>* out);
  StatusCode ConditionReferences(const NodeHandle& node, std::vector<NodeReference>* out);
  void EventTypeReferences(const NodeHandle& node, std::vector<NodeReference>* out) const;
  // The index, rebuilt first when older than kRecheckMs.
  std::shared_ptr<const ConditionIndex> Conditions();
  DataValue ConditionAttribute(const NodeHandle& node, std::uint32_t attribute_id);
  DataValue EventTypeAttribute(const NodeHandle& node, std::uint32_t attribute_id) const;
  // The Value of a NormalState variable.
  DataValue NormalStateValue(const ConditionNode& condition) const;
  DataValue ServerValue(std::uint32_t id);
  // An attribute of the EURange property of the analog item `item`.
  DataValue EuRangeAttribute(const ItemNode& item, std::uint32_t attribute_id);

  DaServer& da_server_;
  const ServerIdentity identity_;
  const ServerLimits limits_;
  Clock& clock_;
  const NodeModelOptions options_;
  const DateTime start_time_;

  // Set once by AttachEvents, before the first request; null without events.
  const EventServer* events_ = nullptr;
  const EventCatalog* catalog_ = nullptr;

  std::mutex mu_;
  std::unordered_map<std::string, CacheEntry> cache_;  // guarded by mu_

  // Never held with mu_. Readers take the index's pointer under it and read it after.
  std::mutex index_mu_;
  std::shared_ptr<const ConditionIndex> index_;  // guarded by index_mu_; null before first use
  std::int64_t index_built_ms_ = 0;              // guarded by index_mu_
};

}  // namespace t35::ua

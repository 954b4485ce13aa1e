/*
 * Answers the View requests by checking limits for the whole call first, then working through the
 * entries one by one, so that a bad entry gets its own status while the others go on. Browse
 * filters a node's references into a list, and Fill cuts that list into pages, parking the rest in
 * the session manager under a continuation point. BrowseNext takes the parked list back and runs
 * it through Fill again. Translate walks the model level by level and keeps no state between
 * calls. The service itself holds only references to the model and the sessions plus a fixed
 * limit.
 */
#include "frontend/opcua/view_service.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// Not in ua_status.h: only the View services answer it.
constexpr StatusCode kBadViewIdUnknown = 0x806B0000;
// A BrowsePathTarget whose path was followed to its end.
constexpr std::uint32_t kWholePathMatched = std::numeric_limits<std::uint32_t>::max();

// False means the service result is already set and the caller must return the response as it
// stands, with no per-entry results. A `max` of 0 switches the upper limit off; with 100, a call
// of 100 entries passes and one of 101 is refused.
template <typename Response>
bool CheckCount(std::size_t n, std::uint32_t max, Response* response) {
  if (n == 0) {
    response->response_header.service_result = kBadNothingToDo;
    return false;
  }
  if (max != 0 && n > max) {
    response->response_header.service_result = kBadTooManyOperations;
    return false;
  }
  return true;
}

// Whether `type` passes the filter: null (all), the type itself, or a subtype when asked.
bool TypeMatches(std::uint32_t type, const NodeId& filter, bool include_subtypes) {
  if (filter.IsNull()) return true;
  if (type == filter.numeric) return true;
  return include_subtypes && IsNs0Subtype(type, filter.numeric);
}

// Null passes because callers read it as no explicit type. Anything else must be a numeric
// namespace 0 id of an existing node whose class is ReferenceType, so the id of an object or a
// variable is refused.
bool ValidReferenceType(const NodeId& id) {
  if (id.IsNull()) return true;
  if (id.ns != 0 || id.type != NodeId::Type::kNumeric) return false;
  const Ns0Node* node = FindNs0Node(id.numeric);
  return node != nullptr && node->node_class == NodeClass::kReferenceType;
}

// The target's id is filled in whatever the mask says; a field left out of the mask keeps its
// default, and is_forward is then false even for a forward reference.
ReferenceDescription Describe(const NodeReference& r, std::uint32_t result_mask) {
  ReferenceDescription d;
  d.node_id.node_id = r.target;
  if ((result_mask & kBrowseResultReferenceTypeId) != 0) {
    d.reference_type_id = NodeId::Numeric(0, r.reference_type);
  }
  d.is_forward = (result_mask & kBrowseResultIsForward) != 0 ? r.forward : false;
  if ((result_mask & kBrowseResultNodeClass) != 0) {
    d.node_class = static_cast<std::uint32_t>(r.target_class);
  }
  if ((result_mask & kBrowseResultBrowseName) != 0) d.browse_name = r.browse_name;
  if ((result_mask & kBrowseResultDisplayName) != 0) d.display_name = r.display_name;
  if ((result_mask & kBrowseResultTypeDefinition) != 0) {
    d.type_definition.node_id = r.type_definition;
  }
  return d;
}

}  // namespace

ViewService::ViewService(NodeModel& model, SessionManager& sessions, std::uint32_t max_nodes)
    : model_(model), sessions_(sessions), max_nodes_(max_nodes) {}

BrowseResponse ViewService::Browse(std::uint32_t session, const BrowseRequest& request) {
  BrowseResponse response;
  if (!request.view.view_id.IsNull()) {
    response.response_header.service_result = kBadViewIdUnknown;
    return response;
  }
  if (!CheckCount(request.nodes_to_browse.size(), max_nodes_, &response)) return response;
  std::size_t max = request.requested_max_references_per_node;
  // The page size is at least 1 after this, which Fill needs to make progress: 0 and 50000 both
  // become 10000, while 50 stays 50.
  if (max == 0 || max > kMaxReferencesPerResult) max = kMaxReferencesPerResult;
  response.results.reserve(request.nodes_to_browse.size());
  for (const BrowseDescription& d : request.nodes_to_browse) {
    response.results.push_back(BrowseOne(session, d, max));
  }
  return response;
}

BrowseResult ViewService::BrowseOne(std::uint32_t session, const BrowseDescription& description,
                                    std::size_t max_per_result) {
  BrowseResult result;
  if (description.browse_direction > kBrowseDirectionBoth) {
    result.status_code = kBadBrowseDirectionInvalid;
    return result;
  }
  if (!ValidReferenceType(description.reference_type_id)) {
    result.status_code = kBadReferenceTypeIdInvalid;
    return result;
  }
  NodeHandle node;
  result.status_code = model_.Resolve(description.node_id, &node);
  if (result.status_code != kGood) return result;
  std::vector<NodeReference> refs;
  result.status_code = model_.References(node, &refs);
  if (result.status_code != kGood) return result;

  // The whole filtered list is built here with the result mask already applied. Later pages come
  // from this list and not from the model, so they need neither the description nor a second
  // filter run.
  BrowseContinuation c;
  c.max_per_result = max_per_result;
  for (const NodeReference& r : refs) {
    if (description.browse_direction == kBrowseDirectionForward && !r.forward) continue;
    if (description.browse_direction == kBrowseDirectionInverse && r.forward) continue;
    if (!TypeMatches(r.reference_type, description.reference_type_id,
                     description.include_subtypes)) {
      continue;
    }
    // Node classes are single bits, so one AND tests membership in the mask.
    if (description.node_class_mask != 0 &&
        (description.node_class_mask & static_cast<std::uint32_t>(r.target_class)) == 0) {
      continue;
    }
    c.remaining.push_back(Describe(r, description.result_mask));
  }
  Fill(session, std::move(c), &result);
  return result;
}

// With 25 references and a page size of 10, Browse returns 10 and stores 15, the next call returns
// 10 and stores 5, and the last returns 5 with no continuation point. The page size travels inside
// `c`, so each page keeps the limit of the first request.
void ViewService::Fill(std::uint32_t session, BrowseContinuation c, BrowseResult* result) {
  // An exact fit ends here too, so a client is never sent back for an empty page.
  if (c.remaining.size() <= c.max_per_result) {
    result->references = std::move(c.remaining);
    return;
  }
  const auto split = c.remaining.begin() + static_cast<std::ptrdiff_t>(c.max_per_result);
  std::vector<ReferenceDescription> now(std::make_move_iterator(c.remaining.begin()),
                                        std::make_move_iterator(split));
  // The front elements are already moved into `now`; erasing the emptied shells must come before
  // the store, or the next page would begin with them.
  c.remaining.erase(c.remaining.begin(), split);
  const StatusCode stored =
      sessions_.StoreContinuation(session, std::move(c), &result->continuation_point);
  // The page is dropped when the rest can't be stored, since references without a continuation
  // point would look like the complete list.
  if (stored != kGood) {
    result->status_code = stored;
    return;
  }
  result->references = std::move(now);
}

BrowseNextResponse ViewService::BrowseNext(std::uint32_t session,
                                           const BrowseNextRequest& request) {
  BrowseNextResponse response;
  if (!CheckCount(request.continuation_points.size(), max_nodes_, &response)) return response;
  for (const std::string& point : request.continuation_points) {
    BrowseResult result;
    BrowseContinuation c;
    result.status_code = sessions_.TakeContinuation(session, point, &c);
    // For a release, taking the point out of the session is the whole job: `c` is discarded at the
    // end of the iteration and the result carries just the status.
    if (result.status_code == kGood && !request.release_continuation_points) {
      Fill(session, std::move(c), &result);
    }
    response.results.push_back(std::move(result));
  }
  return response;
}

TranslateBrowsePathsToNodeIdsResponse ViewService::Translate(
    const TranslateBrowsePathsToNodeIdsRequest& request) {
  TranslateBrowsePathsToNodeIdsResponse response;
  if (!CheckCount(request.browse_paths.size(), max_nodes_, &response)) return response;
  for (const BrowsePath& path : request.browse_paths) {
    BrowsePathResult result;
    NodeHandle start;
    result.status_code = model_.Resolve(path.starting_node, &start);
    if (result.status_code != kGood) {
      response.results.push_back(std::move(result));
      continue;
    }
    const auto& elements = path.relative_path.elements;
    // Without this check the walk below would not run at all and the start node would come back as
    // the target.
    if (elements.empty()) result.status_code = kBadNothingToDo;
    // Every element is checked before the walk, so a malformed last element is reported even where
    // an earlier one matches nothing. The last finding stands.
    for (const RelativePathElement& e : elements) {
      if (e.target_name.name.empty()) result.status_code = kBadBrowseNameInvalid;
      if (!ValidReferenceType(e.reference_type_id)) result.status_code = kBadNoMatch;
    }
    if (result.status_code != kGood) {
      response.results.push_back(std::move(result));
      continue;
    }
    // Holds the nodes reached so far; each element replaces it with the next level, so one path
    // can end in several targets.
    std::vector<NodeHandle> current = {start};
    for (const RelativePathElement& e : elements) {
      std::vector<NodeHandle> next;
      // A node reached by two references (a notifier branch both organises and notifies its
      // child) is one target.
      std::vector<NodeId> reached;
      const bool any = e.reference_type_id.IsNull();
      for (const NodeHandle& node : current) {
        std::vector<NodeReference> refs;
        // A node whose references can't be read adds nothing, and its siblings are still followed.
        if (model_.References(node, &refs) != kGood) continue;
        for (const NodeReference& r : refs) {
          // Equal flags mean the wrong direction: a forward reference is skipped when the element
          // asks for inverse, and the other way round.
          if (r.forward == e.is_inverse || r.browse_name != e.target_name) continue;
          // Null is narrower here than in Browse: TypeMatches would let every reference through,
          // so the hierarchical case is tested separately.
          const bool type_ok =
              any ? IsNs0Subtype(r.reference_type, Ns0Id::kHierarchicalReferences)
                  : TypeMatches(r.reference_type, e.reference_type_id, e.include_subtypes);
          if (!type_ok || std::find(reached.begin(), reached.end(), r.target) != reached.end()) {
            continue;
          }
          NodeHandle target;
          if (model_.Resolve(r.target, &target) != kGood) continue;
          reached.push_back(r.target);
          next.push_back(std::move(target));
        }
      }
      current = std::move(next);
      if (current.empty()) break;
    }
    if (current.empty()) {
      result.status_code = kBadNoMatch;
    } else {
      for (const NodeHandle& node : current) {
        BrowsePathTarget t;
        t.target_id.node_id = NodeModel::IdOf(node);
        t.remaining_path_index = kWholePathMatched;
        result.targets.push_back(std::move(t));
      }
    }
    response.results.push_back(std::move(result));
  }
  return response;
}

RegisterNodesResponse ViewService::Register(const RegisterNodesRequest& request) {
  RegisterNodesResponse response;
  if (!CheckCount(request.nodes_to_register.size(), max_nodes_, &response)) return response;
  // The ids are echoed without being resolved, so an unknown one comes back unchanged and fails
  // only when it is used.
  response.registered_node_ids = request.nodes_to_register;
  return response;
}

UnregisterNodesResponse ViewService::Unregister(const UnregisterNodesRequest& request) {
  UnregisterNodesResponse response;
  // The return value isn't needed, as a refusal is already written into the response and there is
  // nothing further to do on success.
  CheckCount(request.nodes_to_unregister.size(), max_nodes_, &response);
  return response;
}

}  // namespace t35::ua

// The View services over the node model: Browse, BrowseNext, TranslateBrowsePathsToNodeIds,
// RegisterNodes and UnregisterNodes. Each call fills the response's body and its
// response_header.service_result; the dispatcher fills the rest of the header.
//
// Browse: per node, the references in the asked direction (0 forward, 1 inverse, 2 both), of
// the reference type (with its subtypes when asked; a null type means all), whose targets'
// classes are in the class mask (0: all), with the fields of the result mask. At most the
// requested count per node (0: kMaxReferencesPerResult) goes in one result; the rest waits
// behind a continuation point of the session (BrowseNext continues or releases it).
// Threads: as the node model and the session manager (thread-safe); no device exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/opcua/node_model.h"
#include "frontend/opcua/session_manager.h"
#include "frontend/opcua/ua_services.h"

namespace t35::ua {

class ViewService {
 public:
  // The most references one result carries, whatever the client asks.
  static constexpr std::size_t kMaxReferencesPerResult = 10000;

  // Both must outlive the service. `max_nodes` bounds the nodes (paths, ids) per call.
  ViewService(NodeModel& model, SessionManager& sessions, std::uint32_t max_nodes);

  // Service results: BadNothingToDo (no nodes), BadTooManyOperations (more than max_nodes),
  // BadViewIdUnknown (a view: this server has none). Per node: Good, BadNodeIdUnknown,
  // BadBrowseDirectionInvalid, BadReferenceTypeIdInvalid, BadNoContinuationPoints.
  BrowseResponse Browse(std::uint32_t session, const BrowseRequest& request);
  // Per point: Good, or BadContinuationPointInvalid (unknown, already used or released).
  BrowseNextResponse BrowseNext(std::uint32_t session, const BrowseNextRequest& request);
  // Each path from its start through its elements (the reference type with subtypes when asked,
  // a null type meaning any hierarchical reference; forward unless inverse), matching target
  // BrowseNames. Per path: Good with the targets, BadNodeIdUnknown (the start), BadNothingToDo
  // (no elements), BadBrowseNameInvalid (an empty target name), BadNoMatch.
  TranslateBrowsePathsToNodeIdsResponse Translate(
      const TranslateBrowsePathsToNodeIdsRequest& request);
  // The same ids back: this server's NodeIds are already direct.
  RegisterNodesResponse Register(const RegisterNodesRequest& request);
  UnregisterNodesResponse Unregister(const UnregisterNodesRequest& request);

 private:
  BrowseResult BrowseOne(std::uint32_t session, const BrowseDescription& description,
                         std::size_t max_per_result);
  // Moves at most `max` references from the front of `c` into `result`, storing the rest
  // behind a continuation point.
  void Fill(std::uint32_t session, BrowseContinuation c, BrowseResult* result);

  NodeModel& model_;
  SessionManager& sessions_;
  const std::uint32_t max_nodes_;
};

}  // namespace t35::ua

/*
 * Translates between request types, their numeric encoding ids and their names, using one constant
 * table for both directions. For an incoming body, ReadRequestType takes the leading node id from
 * the reader and RequestTypeOf looks it up. Lookups are linear scans, and a miss yields a null
 * pointer or kUnknown instead of an error.
 */
#include "frontend/opcua/ua_encoding_ids.h"

#include <array>

namespace t35::ua {
namespace {

// The size must follow the rows: with too many the file does not compile, but with too few the
// remaining entries are silently value-initialized and still take part in the scans.
constexpr std::array<RequestEncoding, 25> kRequests{{
    {RequestType::kOpenSecureChannel, kOpenSecureChannelRequestEncodingId,
     "OpenSecureChannelRequest"},
    {RequestType::kCloseSecureChannel, kCloseSecureChannelRequestEncodingId,
     "CloseSecureChannelRequest"},
    {RequestType::kFindServers, kFindServersRequestEncodingId, "FindServersRequest"},
    {RequestType::kGetEndpoints, kGetEndpointsRequestEncodingId, "GetEndpointsRequest"},
    {RequestType::kCreateSession, kCreateSessionRequestEncodingId, "CreateSessionRequest"},
    {RequestType::kActivateSession, kActivateSessionRequestEncodingId, "ActivateSessionRequest"},
    {RequestType::kCloseSession, kCloseSessionRequestEncodingId, "CloseSessionRequest"},
    {RequestType::kBrowse, kBrowseRequestEncodingId, "BrowseRequest"},
    {RequestType::kBrowseNext, kBrowseNextRequestEncodingId, "BrowseNextRequest"},
    {RequestType::kTranslateBrowsePathsToNodeIds, kTranslateBrowsePathsToNodeIdsRequestEncodingId,
     "TranslateBrowsePathsToNodeIdsRequest"},
    {RequestType::kRegisterNodes, kRegisterNodesRequestEncodingId, "RegisterNodesRequest"},
    {RequestType::kUnregisterNodes, kUnregisterNodesRequestEncodingId, "UnregisterNodesRequest"},
    {RequestType::kRead, kReadRequestEncodingId, "ReadRequest"},
    {RequestType::kWrite, kWriteRequestEncodingId, "WriteRequest"},
    {RequestType::kCreateMonitoredItems, kCreateMonitoredItemsRequestEncodingId,
     "CreateMonitoredItemsRequest"},
    {RequestType::kModifyMonitoredItems, kModifyMonitoredItemsRequestEncodingId,
     "ModifyMonitoredItemsRequest"},
    {RequestType::kSetMonitoringMode, kSetMonitoringModeRequestEncodingId,
     "SetMonitoringModeRequest"},
    {RequestType::kDeleteMonitoredItems, kDeleteMonitoredItemsRequestEncodingId,
     "DeleteMonitoredItemsRequest"},
    {RequestType::kCreateSubscription, kCreateSubscriptionRequestEncodingId,
     "CreateSubscriptionRequest"},
    {RequestType::kModifySubscription, kModifySubscriptionRequestEncodingId,
     "ModifySubscriptionRequest"},
    {RequestType::kSetPublishingMode, kSetPublishingModeRequestEncodingId,
     "SetPublishingModeRequest"},
    {RequestType::kPublish, kPublishRequestEncodingId, "PublishRequest"},
    {RequestType::kRepublish, kRepublishRequestEncodingId, "RepublishRequest"},
    {RequestType::kDeleteSubscriptions, kDeleteSubscriptionsRequestEncodingId,
     "DeleteSubscriptionsRequest"},
    {RequestType::kCall, kCallRequestEncodingId, "CallRequest"},
}};

}  // namespace

// The span views static storage, so it stays valid for the whole run of the program.
std::span<const RequestEncoding> RequestEncodings() { return kRequests; }

// Returns a pointer into the table, which the caller must not free, or null for a type without a
// row, such as kUnknown.
const RequestEncoding* FindRequestEncoding(RequestType type) {
  for (const auto& row : kRequests) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

RequestType RequestTypeOf(const NodeId& encoding_id) {
  // The number alone is not enough: NodeId::Numeric(1, kReadRequestEncodingId) carries the Read
  // number but lies in another namespace, so it gives kUnknown.
  if (encoding_id.ns != 0 || encoding_id.type != NodeId::Type::kNumeric) {
    return RequestType::kUnknown;
  }
  for (const auto& row : kRequests) {
    if (row.encoding_id == encoding_id.numeric) return row.type;
  }
  return RequestType::kUnknown;
}

// Consumes the id, leaving the reader at the request header. kUnknown can mean a failed read or an
// id without a row; r.ok() tells the two apart.
RequestType ReadRequestType(BinaryReader& r, NodeId* encoding_id) {
  NodeId id;
  r.Read(id);
  // Set before the check, so the caller's id is overwritten even when the read failed; null means
  // the caller does not want it.
  if (encoding_id != nullptr) *encoding_id = id;
  if (!r.ok()) return RequestType::kUnknown;
  return RequestTypeOf(id);
}

}  // namespace t35::ua

// The binary encoding ids (numeric NodeIds of namespace 0) of the structures this server
// encodes or decodes, written once; and the request types a service body can start with.
// A service body or an ExtensionObject starts with one of these ids.
// Threads: constants and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// Headers and faults.
inline constexpr std::uint32_t kRequestHeaderEncodingId = 391;
inline constexpr std::uint32_t kResponseHeaderEncodingId = 394;
inline constexpr std::uint32_t kServiceFaultEncodingId = 397;
// Secure channel.
inline constexpr std::uint32_t kOpenSecureChannelRequestEncodingId = 446;
inline constexpr std::uint32_t kOpenSecureChannelResponseEncodingId = 449;
inline constexpr std::uint32_t kCloseSecureChannelRequestEncodingId = 452;
inline constexpr std::uint32_t kCloseSecureChannelResponseEncodingId = 455;
// Discovery.
inline constexpr std::uint32_t kFindServersRequestEncodingId = 422;
inline constexpr std::uint32_t kFindServersResponseEncodingId = 425;
inline constexpr std::uint32_t kGetEndpointsRequestEncodingId = 428;
inline constexpr std::uint32_t kGetEndpointsResponseEncodingId = 431;
// Sessions.
inline constexpr std::uint32_t kCreateSessionRequestEncodingId = 461;
inline constexpr std::uint32_t kCreateSessionResponseEncodingId = 464;
inline constexpr std::uint32_t kActivateSessionRequestEncodingId = 467;
inline constexpr std::uint32_t kActivateSessionResponseEncodingId = 470;
inline constexpr std::uint32_t kCloseSessionRequestEncodingId = 473;
inline constexpr std::uint32_t kCloseSessionResponseEncodingId = 476;
// View.
inline constexpr std::uint32_t kBrowseRequestEncodingId = 527;
inline constexpr std::uint32_t kBrowseResponseEncodingId = 530;
inline constexpr std::uint32_t kBrowseNextRequestEncodingId = 533;
inline constexpr std::uint32_t kBrowseNextResponseEncodingId = 536;
inline constexpr std::uint32_t kTranslateBrowsePathsToNodeIdsRequestEncodingId = 554;
inline constexpr std::uint32_t kTranslateBrowsePathsToNodeIdsResponseEncodingId = 557;
inline constexpr std::uint32_t kRegisterNodesRequestEncodingId = 560;
inline constexpr std::uint32_t kRegisterNodesResponseEncodingId = 563;
inline constexpr std::uint32_t kUnregisterNodesRequestEncodingId = 566;
inline constexpr std::uint32_t kUnregisterNodesResponseEncodingId = 569;
// Attributes.
inline constexpr std::uint32_t kReadRequestEncodingId = 631;
inline constexpr std::uint32_t kReadResponseEncodingId = 634;
inline constexpr std::uint32_t kWriteRequestEncodingId = 673;
inline constexpr std::uint32_t kWriteResponseEncodingId = 676;
// Monitored items.
inline constexpr std::uint32_t kCreateMonitoredItemsRequestEncodingId = 751;
inline constexpr std::uint32_t kCreateMonitoredItemsResponseEncodingId = 754;
inline constexpr std::uint32_t kModifyMonitoredItemsRequestEncodingId = 763;
inline constexpr std::uint32_t kModifyMonitoredItemsResponseEncodingId = 766;
inline constexpr std::uint32_t kSetMonitoringModeRequestEncodingId = 769;
inline constexpr std::uint32_t kSetMonitoringModeResponseEncodingId = 772;
inline constexpr std::uint32_t kDeleteMonitoredItemsRequestEncodingId = 781;
inline constexpr std::uint32_t kDeleteMonitoredItemsResponseEncodingId = 784;
// Subscriptions.
inline constexpr std::uint32_t kCreateSubscriptionRequestEncodingId = 787;
inline constexpr std::uint32_t kCreateSubscriptionResponseEncodingId = 790;
inline constexpr std::uint32_t kModifySubscriptionRequestEncodingId = 793;
inline constexpr std::uint32_t kModifySubscriptionResponseEncodingId = 796;
inline constexpr std::uint32_t kSetPublishingModeRequestEncodingId = 799;
inline constexpr std::uint32_t kSetPublishingModeResponseEncodingId = 802;
inline constexpr std::uint32_t kPublishRequestEncodingId = 826;
inline constexpr std::uint32_t kPublishResponseEncodingId = 829;
inline constexpr std::uint32_t kRepublishRequestEncodingId = 832;
inline constexpr std::uint32_t kRepublishResponseEncodingId = 835;
inline constexpr std::uint32_t kDeleteSubscriptionsRequestEncodingId = 847;
inline constexpr std::uint32_t kDeleteSubscriptionsResponseEncodingId = 850;
// Methods.
inline constexpr std::uint32_t kCallRequestEncodingId = 712;
inline constexpr std::uint32_t kCallResponseEncodingId = 715;
// ExtensionObject bodies.
inline constexpr std::uint32_t kUserTokenPolicyEncodingId = 306;
inline constexpr std::uint32_t kApplicationDescriptionEncodingId = 310;
inline constexpr std::uint32_t kEndpointDescriptionEncodingId = 314;
inline constexpr std::uint32_t kAnonymousIdentityTokenEncodingId = 321;
inline constexpr std::uint32_t kUserNameIdentityTokenEncodingId = 324;
inline constexpr std::uint32_t kBuildInfoEncodingId = 340;
inline constexpr std::uint32_t kDataChangeFilterEncodingId = 724;
inline constexpr std::uint32_t kDataChangeNotificationEncodingId = 811;
inline constexpr std::uint32_t kStatusChangeNotificationEncodingId = 820;
inline constexpr std::uint32_t kServerStatusDataTypeEncodingId = 864;
inline constexpr std::uint32_t kRangeEncodingId = 886;
inline constexpr std::uint32_t kEUInformationEncodingId = 889;
// Event filters and event notifications.
inline constexpr std::uint32_t kContentFilterElementEncodingId = 585;
inline constexpr std::uint32_t kContentFilterEncodingId = 588;
inline constexpr std::uint32_t kElementOperandEncodingId = 594;
inline constexpr std::uint32_t kLiteralOperandEncodingId = 597;
inline constexpr std::uint32_t kAttributeOperandEncodingId = 600;
inline constexpr std::uint32_t kSimpleAttributeOperandEncodingId = 603;
inline constexpr std::uint32_t kContentFilterElementResultEncodingId = 606;
inline constexpr std::uint32_t kContentFilterResultEncodingId = 609;
inline constexpr std::uint32_t kEventFilterEncodingId = 727;
inline constexpr std::uint32_t kEventFilterResultEncodingId = 736;
inline constexpr std::uint32_t kEventNotificationListEncodingId = 916;
inline constexpr std::uint32_t kEventFieldListEncodingId = 919;

// The requests a client may send in a service body.
enum class RequestType : std::uint8_t {
  kUnknown,
  kOpenSecureChannel,
  kCloseSecureChannel,
  kFindServers,
  kGetEndpoints,
  kCreateSession,
  kActivateSession,
  kCloseSession,
  kBrowse,
  kBrowseNext,
  kTranslateBrowsePathsToNodeIds,
  kRegisterNodes,
  kUnregisterNodes,
  kRead,
  kWrite,
  kCreateMonitoredItems,
  kModifyMonitoredItems,
  kSetMonitoringMode,
  kDeleteMonitoredItems,
  kCreateSubscription,
  kModifySubscription,
  kSetPublishingMode,
  kPublish,
  kRepublish,
  kDeleteSubscriptions,
  kCall,
};

struct RequestEncoding {
  RequestType type;
  std::uint32_t encoding_id;  // namespace 0
  std::string_view name;      // for logs: "ReadRequest"
};

// Every known request, one row each (kUnknown has none).
std::span<const RequestEncoding> RequestEncodings();
// The row of `type`, or null for kUnknown.
const RequestEncoding* FindRequestEncoding(RequestType type);
// The request a body's encoding NodeId names: kUnknown for any other NodeId (another
// namespace, a non-numeric id, a response or a request this server does not know).
RequestType RequestTypeOf(const NodeId& encoding_id);
// Reads the leading encoding NodeId of a request body and tells which request it is. On
// return the reader stands at the request's fields (every request starts with its
// RequestHeader, so even a kUnknown one can be answered with its request handle). A NodeId
// that cannot be read fails the reader (BadDecodingError) and gives kUnknown; `encoding_id`,
// when given, receives the NodeId read.
RequestType ReadRequestType(BinaryReader& r, NodeId* encoding_id = nullptr);

}  // namespace t35::ua

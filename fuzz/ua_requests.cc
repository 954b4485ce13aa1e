// Feeds arbitrary bytes to the OPC UA request decoders as a service body: the leading encoding
// NodeId picks the request. Properties:
// - a body that decodes re-encodes to bytes that decode to an equal request, using every
//   byte, and encoding that again gives the same bytes (the first encoding may differ from
//   the input: NodeIds take their most compact form, null and empty strings are one);
// - the ExtensionObjects a request carries (identity tokens, monitoring filters, the operands of
//   an event filter) obey the same when they hold a known structure;
// - a failure is one of the decoder's two StatusCodes, and an unknown request still has its
//   RequestHeader read the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_services.h"

namespace {

using t35::ua::BinaryReader;
using t35::ua::BinaryWriter;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckFailure(const BinaryReader& r) {
  Check(r.ok() || r.status() == t35::ua::kBadDecodingError ||
        r.status() == t35::ua::kBadEncodingLimitsExceeded);
}

// `first` decoded from `input`; checks the re-encoding property. A structure holding a NaN
// double field is not equal to itself; its bytes must still match.
template <typename T>
void CheckFields(const T& first) {
  std::vector<std::uint8_t> once;
  BinaryWriter w1(&once);
  Encode(w1, first);
  BinaryReader r(once);
  T second;
  Decode(r, second);
  Check(r.ok() && r.remaining() == 0);
  Check(second == first || !(first == first));
  std::vector<std::uint8_t> twice;
  BinaryWriter w2(&twice);
  Encode(w2, second);
  Check(twice == once);
}

template <typename T>
void CheckBody(const t35::ua::ExtensionObject& object) {
  T value;
  const t35::ua::StatusCode status = t35::ua::FromExtensionObject(object, &value);
  if (status == t35::ua::kGood) {
    CheckFields(value);
    Check(t35::ua::FromExtensionObject(t35::ua::ToExtensionObject(value), &value) ==
          t35::ua::kGood);
  }
}

void CheckIdentity(const t35::ua::ExtensionObject& token) {
  CheckBody<t35::ua::AnonymousIdentityToken>(token);
  CheckBody<t35::ua::UserNameIdentityToken>(token);
}

void CheckFilter(const t35::ua::MonitoringParameters& parameters) {
  CheckBody<t35::ua::DataChangeFilter>(parameters.filter);
  CheckBody<t35::ua::EventFilter>(parameters.filter);
  t35::ua::EventFilter events;
  if (t35::ua::FromExtensionObject(parameters.filter, &events) != t35::ua::kGood) return;
  for (const auto& element : events.where_clause.elements) {
    for (const auto& operand : element.filter_operands) {
      CheckBody<t35::ua::ElementOperand>(operand);
      CheckBody<t35::ua::LiteralOperand>(operand);
      CheckBody<t35::ua::AttributeOperand>(operand);
      CheckBody<t35::ua::SimpleAttributeOperand>(operand);
    }
  }
}

template <typename T>
void CheckRequest(BinaryReader& r) {
  T request;
  Decode(r, request);
  CheckFailure(r);
  if (!r.ok()) return;
  CheckFields(request);
  // The whole body, encoding id included, reads back as the same request.
  const std::vector<std::uint8_t> body = t35::ua::EncodeMessage(request);
  BinaryReader again(body);
  Check(t35::ua::RequestTypeOf(t35::ua::NodeId::Numeric(0, T::kEncodingId)) ==
        t35::ua::ReadRequestType(again));
  if constexpr (std::is_same_v<T, t35::ua::ActivateSessionRequest>) {
    CheckIdentity(request.user_identity_token);
  } else if constexpr (std::is_same_v<T, t35::ua::CreateMonitoredItemsRequest>) {
    for (const auto& item : request.items_to_create) CheckFilter(item.requested_parameters);
  } else if constexpr (std::is_same_v<T, t35::ua::ModifyMonitoredItemsRequest>) {
    for (const auto& item : request.items_to_modify) CheckFilter(item.requested_parameters);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ua = t35::ua;
  // Small limits, so that the limit paths are reached too.
  const ua::DecodeLimits limits{4096, 256, 8};
  BinaryReader r(std::span(data, size), limits);
  switch (ua::ReadRequestType(r)) {
    case ua::RequestType::kUnknown:
      CheckFailure(r);
      if (r.ok()) CheckRequest<ua::CloseSecureChannelRequest>(r);
      break;
    case ua::RequestType::kOpenSecureChannel:
      CheckRequest<ua::OpenSecureChannelRequest>(r);
      break;
    case ua::RequestType::kCloseSecureChannel:
      CheckRequest<ua::CloseSecureChannelRequest>(r);
      break;
    case ua::RequestType::kFindServers:
      CheckRequest<ua::FindServersRequest>(r);
      break;
    case ua::RequestType::kGetEndpoints:
      CheckRequest<ua::GetEndpointsRequest>(r);
      break;
    case ua::RequestType::kCreateSession:
      CheckRequest<ua::CreateSessionRequest>(r);
      break;
    case ua::RequestType::kActivateSession:
      CheckRequest<ua::ActivateSessionRequest>(r);
      break;
    case ua::RequestType::kCloseSession:
      CheckRequest<ua::CloseSessionRequest>(r);
      break;
    case ua::RequestType::kBrowse:
      CheckRequest<ua::BrowseRequest>(r);
      break;
    case ua::RequestType::kBrowseNext:
      CheckRequest<ua::BrowseNextRequest>(r);
      break;
    case ua::RequestType::kTranslateBrowsePathsToNodeIds:
      CheckRequest<ua::TranslateBrowsePathsToNodeIdsRequest>(r);
      break;
    case ua::RequestType::kRegisterNodes:
      CheckRequest<ua::RegisterNodesRequest>(r);
      break;
    case ua::RequestType::kUnregisterNodes:
      CheckRequest<ua::UnregisterNodesRequest>(r);
      break;
    case ua::RequestType::kRead:
      CheckRequest<ua::ReadRequest>(r);
      break;
    case ua::RequestType::kWrite:
      CheckRequest<ua::WriteRequest>(r);
      break;
    case ua::RequestType::kCreateMonitoredItems:
      CheckRequest<ua::CreateMonitoredItemsRequest>(r);
      break;
    case ua::RequestType::kModifyMonitoredItems:
      CheckRequest<ua::ModifyMonitoredItemsRequest>(r);
      break;
    case ua::RequestType::kSetMonitoringMode:
      CheckRequest<ua::SetMonitoringModeRequest>(r);
      break;
    case ua::RequestType::kDeleteMonitoredItems:
      CheckRequest<ua::DeleteMonitoredItemsRequest>(r);
      break;
    case ua::RequestType::kCreateSubscription:
      CheckRequest<ua::CreateSubscriptionRequest>(r);
      break;
    case ua::RequestType::kModifySubscription:
      CheckRequest<ua::ModifySubscriptionRequest>(r);
      break;
    case ua::RequestType::kSetPublishingMode:
      CheckRequest<ua::SetPublishingModeRequest>(r);
      break;
    case ua::RequestType::kPublish:
      CheckRequest<ua::PublishRequest>(r);
      break;
    case ua::RequestType::kRepublish:
      CheckRequest<ua::RepublishRequest>(r);
      break;
    case ua::RequestType::kDeleteSubscriptions:
      CheckRequest<ua::DeleteSubscriptionsRequest>(r);
      break;
    case ua::RequestType::kCall:
      CheckRequest<ua::CallRequest>(r);
      break;
  }
  return 0;
}

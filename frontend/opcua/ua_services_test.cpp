/*
 * Checks that OPC UA messages and structures survive encoding to bytes and decoding back, and that
 * bad input leaves the reader with the right error status. The Sample functions build values for a
 * table of round trips, run through RoundTrips for messages that carry an encoding id and
 * FieldsRoundTrip for structures that do not. A round trip cannot see a mistake that Encode and
 * Decode share, so hand-written byte arrays pin the wire form of several messages. A message's
 * encoding id must come off the reader first, through Read or ReadRequestType, before Decode takes
 * the fields from the same reader. The read request's bytes also serve as the base for truncated
 * and miscounted input.
 */
#include "frontend/opcua/ua_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/opcua/ua_event_structures.h"

namespace t35::ua {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so expected bytes can be written one field to a row. An empty part
// adds nothing.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes `value` with its encoding id, reads the id back and then the fields.
template <typename T>
testing::AssertionResult RoundTrips(const T& value) {
  // EncodeMessage puts the encoding id in front of the fields, which is why the id has to be read
  // off before Decode is called below.
  const Bytes body = EncodeMessage(value);
  BinaryReader r(body);
  NodeId id;
  r.Read(id);
  // Message ids live in namespace 0. A type whose kEncodingId disagrees with what EncodeMessage
  // wrote stops here, before its fields are read.
  if (id != NodeId::Numeric(0, T::kEncodingId)) {
    return testing::AssertionFailure() << "leading id " << id.numeric;
  }
  T got;
  Decode(r, got);
  // The status comes first because leftover bytes and field values mean little once the reader has
  // failed.
  if (!r.ok()) return testing::AssertionFailure() << "status " << std::hex << r.status();
  // Leftover bytes mean that Decode read fewer fields, or narrower ones, than Encode wrote, even
  // if the values happen to compare equal.
  if (r.remaining() != 0) return testing::AssertionFailure() << r.remaining() << " bytes left";
  if (!(got == value)) return testing::AssertionFailure() << "decoded value differs";
  // Comparing bytes as well catches a difference that operator== of T does not look at.
  if (EncodeMessage(got) != body) return testing::AssertionFailure() << "re-encoding differs";
  return testing::AssertionSuccess();
}

// The same for a structure without an encoding id of its own.
template <typename T>
testing::AssertionResult FieldsRoundTrip(const T& value) {
  Bytes body;
  BinaryWriter w(&body);
  // Encode writes the fields alone, with no id in front, so Decode can start at the first byte.
  Encode(w, value);
  BinaryReader r(body);
  T got;
  Decode(r, got);
  // Three causes share one message. If it shows a good status, the cause is leftover bytes or a
  // value that differs.
  if (!r.ok() || r.remaining() != 0 || !(got == value)) {
    return testing::AssertionFailure() << "status " << std::hex << r.status();
  }
  return testing::AssertionSuccess();
}

// Gives the header values that differ from those of a plain request, such as a non-null audit id
// and an additional header with a body. A field that both Encode and Decode skipped would come
// back as its default, so a sample value equal to the default would hide the loss.
RequestHeader SampleRequestHeader() {
  RequestHeader h;
  h.authentication_token = NodeId::Numeric(1, 0x1234);
  h.timestamp = 0x0102030405060708;
  h.request_handle = 7;
  h.return_diagnostics = 0x3FF;
  h.audit_entry_id = "audit";
  h.timeout_hint = 10000;
  // An extension object with a real body, unlike the three zero bytes that a null one takes in the
  // golden messages.
  h.additional_header = ToExtensionObject(Range{1, 2});
  return h;
}

// Pairs a bad service result with a filled string table, so the header's variable-length parts are
// not empty. The golden response covers the empty ones.
ResponseHeader SampleResponseHeader() {
  ResponseHeader h;
  h.timestamp = 5;
  h.request_handle = 7;
  h.service_result = kBadTooManyOperations;
  h.service_diagnostics.symbolic_id = 0;
  h.string_table = {"a", "b"};
  h.additional_header = ToExtensionObject(Range{3, 4});
  return h;
}

DiagnosticInfo SampleDiagnostic() {
  DiagnosticInfo d;
  // The flag marks the text as present. An OPC UA DiagnosticInfo starts with a mask of its present
  // parts, so flag and text have to be set together.
  d.has_additional_info = true;
  d.additional_info = "why";
  return d;
}

DataValue SampleDataValue() {
  DataValue d;
  // The has_ flags say which parts of the DataValue are present, so each part set here is paired
  // with its flag.
  d.has_value = true;
  d.value.type = BuiltinType::kFloat;
  // The literal is a double but the type says Float, which is four bytes on the wire. 2.5 is exact
  // in both widths and comes back equal; a value such as 0.1 would be rounded on the way.
  d.value.elements = {2.5};
  d.has_status = true;
  d.status = kUncertainSensorNotAccurate;
  d.has_source_timestamp = true;
  d.source_timestamp = 1234;
  return d;
}

ApplicationDescription SampleApplication() {
  return ApplicationDescription{
      "urn:app", "urn:product", {"en", "App"},       kApplicationTypeClient,
      "urn:gw",  "urn:profile", {"opc.tcp://h:4840"}};
}

// Builds an endpoint with nested structures and an array of two token policies, one mostly empty
// and one filled. The values have to survive encoding but need not describe an endpoint a client
// could use: signing is paired with the None policy here.
EndpointDescription SampleEndpoint() {
  EndpointDescription e;
  e.endpoint_url = "opc.tcp://h:4840";
  e.server = SampleApplication();
  e.server_certificate = "cert";
  e.security_mode = kMessageSecurityModeSign;
  e.security_policy_uri = "http://opcfoundation.org/UA/SecurityPolicy#None";
  e.user_identity_tokens = {{"anon", kUserTokenTypeAnonymous, "", "", ""},
                            {"user", kUserTokenTypeUserName, "i", "u", "p"}};
  e.transport_profile_uri = "tp";
  e.security_level = 3;
  return e;
}

// Sets an index range and a data encoding name, the two parts that the golden read request leaves
// null.
ReadValueId SampleReadValueId() {
  return ReadValueId{NodeId::String(1, "Port1.Dev.Item"), kAttributeDisplayName, "1:2",
                     QualifiedName{0, "Default Binary"}};
}

MonitoringParameters SampleParameters() {
  MonitoringParameters p;
  p.client_handle = 11;
  p.sampling_interval = 250;
  // The filter travels as an extension object, so its type id and encoded body are compared as
  // part of the parameters.
  p.filter = ToExtensionObject(
      DataChangeFilter{kDataChangeTriggerStatusValueTimestamp, kDeadbandTypeAbsolute, 0.5});
  p.queue_size = 10;
  p.discard_oldest = false;
  return p;
}

NotificationMessage SampleNotification() {
  NotificationMessage m;
  m.sequence_number = 42;
  m.publish_time = 99;
  // ToExtensionObject has already turned both notifications into a type id and a body. Round trips
  // of the enclosing message therefore compare those bodies as bytes and do not decode them again.
  m.notification_data = {
      ToExtensionObject(DataChangeNotification{{{11, SampleDataValue()}}, {SampleDiagnostic()}}),
      ToExtensionObject(StatusChangeNotification{kBadTimeout, SampleDiagnostic()})};
  return m;
}

// Runs one table of named checks over the service messages and a few structures without an id. The
// checks are lambdas, so each value is built when its check runs, and they capture the shared
// headers by reference, which is valid because the table is used up inside this function.
TEST(UaServicesRoundTrip, EveryStructureWithEveryFieldSetReadsBackEqual) {
  const RequestHeader rq = SampleRequestHeader();
  const ResponseHeader rs = SampleResponseHeader();
  // One entry has content and the other is empty, so an array mixing both has to keep its elements
  // apart.
  const std::vector<DiagnosticInfo> diags{SampleDiagnostic(), DiagnosticInfo{}};
  const std::vector<StatusCode> results{kGood, kBadNodeIdUnknown};
  // Most values are built positionally, so their order must follow the member order of each
  // structure. Two neighbouring members of the same type could be swapped without a compile error.
  // A new message needs a row here to be covered by this test.
  const std::vector<std::pair<const char*, std::function<testing::AssertionResult()>>> cases = {
      {"ServiceFault", [&] { return RoundTrips(ServiceFault{rs}); }},
      {"OpenSecureChannelRequest",
       [&] {
         return RoundTrips(OpenSecureChannelRequest{rq, 1, kSecurityTokenRequestRenew,
                                                    kMessageSecurityModeSignAndEncrypt, "nonce",
                                                    600000});
       }},
      {"OpenSecureChannelResponse",
       [&] {
         return RoundTrips(OpenSecureChannelResponse{rs, 1, {5, 6, 7, 3600000}, "srv"});
       }},
      {"CloseSecureChannelRequest", [&] { return RoundTrips(CloseSecureChannelRequest{rq}); }},
      {"CloseSecureChannelResponse", [&] { return RoundTrips(CloseSecureChannelResponse{rs}); }},
      {"GetEndpointsRequest",
       [&] {
         return RoundTrips(GetEndpointsRequest{rq, "opc.tcp://h:1", {"en"}, {"p1", "p2"}});
       }},
      {"GetEndpointsResponse",
       [&] {
         return RoundTrips(GetEndpointsResponse{rs, {SampleEndpoint(), SampleEndpoint()}});
       }},
      {"FindServersRequest",
       [&] {
         return RoundTrips(FindServersRequest{rq, "opc.tcp://h:1", {"de"}, {"urn:s"}});
       }},
      {"FindServersResponse",
       [&] {
         return RoundTrips(FindServersResponse{rs, {SampleApplication()}});
       }},
      {"CreateSessionRequest",
       [&] {
         // The fraction in 120000.5 would be lost if the session timeout passed through an integer
         // on the way.
         return RoundTrips(CreateSessionRequest{rq, SampleApplication(), "urn:srv", "opc.tcp://h",
                                                "session", "cnonce", "ccert", 120000.5, 65536});
       }},
      {"CreateSessionResponse",
       [&] {
         return RoundTrips(CreateSessionResponse{rs,
                                                 NodeId::Numeric(1, 1000),
                                                 NodeId::String(1, "token"),
                                                 60000,
                                                 "snonce",
                                                 "scert",
                                                 {SampleEndpoint()},
                                                 {{"data", "sig"}},
                                                 {"alg", "sig"},
                                                 1 << 20});
       }},
      {"ActivateSessionRequest",
       [&] {
         // The user identity token is wrapped in an extension object between two signatures, so a
         // wrong body length would shift the signature that follows it.
         return RoundTrips(ActivateSessionRequest{
             rq,
             {"alg", "sig"},
             {{"d", "s"}},
             {"en", "de"},
             ToExtensionObject(UserNameIdentityToken{"user", "op", "secret", "rsa"}),
             {"alg2", "sig2"}});
       }},
      {"ActivateSessionResponse",
       [&] {
         return RoundTrips(ActivateSessionResponse{rs, "nonce", results, diags});
       }},
      {"CloseSessionRequest",
       [&] {
         return RoundTrips(CloseSessionRequest{rq, true});
       }},
      {"CloseSessionResponse", [&] { return RoundTrips(CloseSessionResponse{rs}); }},
      {"BrowseRequest",
       [&] {
         BrowseRequest b;
         b.request_header = rq;
         b.view.view_id = NodeId::Numeric(0, 85);
         b.view.timestamp = 7;
         b.view.view_version = 2;
         b.requested_max_references_per_node = 100;
         b.nodes_to_browse = {{NodeId::Numeric(0, 85), kBrowseDirectionBoth, NodeId::Numeric(0, 33),
                               true, 0xFF, kBrowseResultAll}};
         return RoundTrips(b);
       }},
      {"BrowseResponse",
       [&] {
         // The two expanded node ids take both forms: the target carries a namespace URI and a
         // server index, while the type definition has neither. The display name has text but no
         // locale, which sets only one of the two presence bits of a LocalizedText.
         return RoundTrips(BrowseResponse{rs,
                                          {{kGoodMoreData,
                                            "cp",
                                            {{NodeId::Numeric(0, 35),
                                              false,
                                              {NodeId::String(1, "a"), "urn:x", 1},
                                              {1, "a"},
                                              {"", "A"},
                                              2,
                                              {NodeId::Numeric(0, 63), "", 0}}}}},
                                          diags});
       }},
      {"BrowseNextRequest",
       [&] {
         return RoundTrips(BrowseNextRequest{rq, true, {"cp1", "cp2"}});
       }},
      {"BrowseNextResponse",
       [&] {
         // An empty continuation point and an empty reference list go with the bad status, the
         // shape of a result that has nothing to return.
         return RoundTrips(BrowseNextResponse{rs, {{kBadContinuationPointInvalid, "", {}}}, diags});
       }},
      {"TranslateBrowsePathsToNodeIdsRequest",
       [&] {
         // The inner braces build a relative path of two elements, the deepest nesting of arrays
         // in this request: paths, then elements.
         return RoundTrips(TranslateBrowsePathsToNodeIdsRequest{
             rq,
             {{NodeId::Numeric(0, 84),
               {{{NodeId::Numeric(0, 35), true, true, {0, "Objects"}},
                 {NodeId::Numeric(0, 33), false, false, {1, "Port1"}}}}}}});
       }},
      {"TranslateBrowsePathsToNodeIdsResponse",
       [&] {
         // 0xFFFFFFFF is the largest UInt32, which OPC UA uses as the remaining path index when
         // the whole path was followed. It also shows that the field is not cut down to a narrower
         // width.
         return RoundTrips(TranslateBrowsePathsToNodeIdsResponse{
             rs, {{kGood, {{{NodeId::String(1, "Port1"), "", 0}, 0xFFFFFFFF}}}}, diags});
       }},
      {"RegisterNodesRequest",
       [&] {
         // The second element is a default NodeId, so a null id inside an array has to keep its
         // place.
         return RoundTrips(RegisterNodesRequest{rq, {NodeId::String(1, "x"), {}}});
       }},
      {"RegisterNodesResponse",
       [&] {
         return RoundTrips(RegisterNodesResponse{rs, {NodeId::Numeric(1, 9)}});
       }},
      {"UnregisterNodesRequest",
       [&] {
         return RoundTrips(UnregisterNodesRequest{rq, {NodeId::Numeric(1, 9)}});
       }},
      {"UnregisterNodesResponse", [&] { return RoundTrips(UnregisterNodesResponse{rs}); }},
      {"ReadRequest",
       [&] {
         return RoundTrips(ReadRequest{rq, 500, kTimestampsNeither, {SampleReadValueId()}});
       }},
      {"ReadResponse",
       [&] {
         // The second DataValue has nothing set. It must still take up its place in the array, so
         // that two values come back.
         return RoundTrips(ReadResponse{rs, {SampleDataValue(), DataValue{}}, diags});
       }},
      {"WriteRequest",
       [&] {
         return RoundTrips(WriteRequest{
             rq, {{NodeId::String(1, "x"), kAttributeValue, "0:1", SampleDataValue()}}});
       }},
      {"WriteResponse",
       [&] {
         return RoundTrips(WriteResponse{rs, results, diags});
       }},
      {"CreateSubscriptionRequest",
       [&] {
         return RoundTrips(CreateSubscriptionRequest{rq, 100.5, 30, 10, 1000, true, 9});
       }},
      {"CreateSubscriptionResponse",
       [&] {
         return RoundTrips(CreateSubscriptionResponse{rs, 3, 250, 60, 20});
       }},
      {"ModifySubscriptionRequest",
       [&] {
         return RoundTrips(ModifySubscriptionRequest{rq, 3, 50, 40, 12, 7, 200});
       }},
      {"ModifySubscriptionResponse",
       [&] {
         return RoundTrips(ModifySubscriptionResponse{rs, 50, 40, 12});
       }},
      {"DeleteSubscriptionsRequest",
       [&] {
         return RoundTrips(DeleteSubscriptionsRequest{rq, {1, 2, 3}});
       }},
      {"DeleteSubscriptionsResponse",
       [&] {
         return RoundTrips(DeleteSubscriptionsResponse{rs, results, diags});
       }},
      {"SetPublishingModeRequest",
       [&] {
         return RoundTrips(SetPublishingModeRequest{rq, true, {4, 5}});
       }},
      {"SetPublishingModeResponse",
       [&] {
         return RoundTrips(SetPublishingModeResponse{rs, results, diags});
       }},
      {"CreateMonitoredItemsRequest",
       [&] {
         return RoundTrips(CreateMonitoredItemsRequest{
             rq,
             3,
             kTimestampsBoth,
             {{SampleReadValueId(), kMonitoringModeSampling, SampleParameters()}}});
       }},
      {"CreateMonitoredItemsResponse",
       [&] {
         return RoundTrips(CreateMonitoredItemsResponse{
             rs, {{kGood, 17, 500, 10, ToExtensionObject(Range{0, 1})}}, diags});
       }},
      {"ModifyMonitoredItemsRequest",
       [&] {
         return RoundTrips(
             ModifyMonitoredItemsRequest{rq, 3, kTimestampsServer, {{17, SampleParameters()}}});
       }},
      {"ModifyMonitoredItemsResponse",
       [&] {
         // The last member is left as an empty extension object, the null counterpart of the Range
         // given in the create response.
         return RoundTrips(
             ModifyMonitoredItemsResponse{rs, {{kBadMonitoredItemIdInvalid, 100, 2, {}}}, diags});
       }},
      {"DeleteMonitoredItemsRequest",
       [&] {
         return RoundTrips(DeleteMonitoredItemsRequest{rq, 3, {17, 18}});
       }},
      {"DeleteMonitoredItemsResponse",
       [&] {
         return RoundTrips(DeleteMonitoredItemsResponse{rs, results, diags});
       }},
      {"SetMonitoringModeRequest",
       [&] {
         return RoundTrips(SetMonitoringModeRequest{rq, 3, kMonitoringModeDisabled, {17}});
       }},
      {"SetMonitoringModeResponse",
       [&] {
         return RoundTrips(SetMonitoringModeResponse{rs, results, diags});
       }},
      {"PublishRequest",
       [&] {
         return RoundTrips(PublishRequest{rq, {{3, 41}, {4, 7}}});
       }},
      {"PublishResponse",
       [&] {
         // This nests the most: a notification message holding extension objects, followed by two
         // more arrays. A miscounted body would show up in results or diagnostics.
         return RoundTrips(
             PublishResponse{rs, 3, {41, 42}, true, SampleNotification(), results, diags});
       }},
      {"RepublishRequest",
       [&] {
         return RoundTrips(RepublishRequest{rq, 3, 41});
       }},
      {"RepublishResponse",
       [&] {
         return RoundTrips(RepublishResponse{rs, SampleNotification()});
       }},
      {"AnonymousIdentityToken", [] { return FieldsRoundTrip(AnonymousIdentityToken{"anon"}); }},
      {"ServerStatusDataType",
       [] {
         return FieldsRoundTrip(
             ServerStatusDataType{1,
                                  2,
                                  kServerStateCommunicationFault,
                                  BuildInfo{"urn:p", "maker", "product", "1.0", "42", 3},
                                  60,
                                  {"en", "restart"}});
       }},
      {"EUInformation",
       [] {
         // The degree sign is two UTF-8 bytes, and the literal is split before the C on purpose. A
         // hex escape takes as many hex digits as follow it, so "\xB0C" would be read as one
         // escape that is out of range.
         return FieldsRoundTrip(EUInformation{"http://www.opcfoundation.org/UA/units/un/cefact",
                                              4408652,
                                              {"",
                                               "\xC2\xB0"
                                               "C"},
                                              {"en", "degree Celsius"}});
       }},
  };
  for (const auto& [name, check] : cases) {
    // The trace puts the structure's name into a failure, and EXPECT_TRUE lets the remaining rows
    // run after one has failed.
    SCOPED_TRACE(name);
    EXPECT_TRUE(check());
  }
}

// A ReadRequest as a client sends it, field by field in wire order.
const Bytes kReadRequestBody = Cat({
    {0x01, 0x00, 0x77, 0x02},                          // encoding id i=631, four-byte form
    {0x01, 0x01, 0x34, 0x12},                          // authenticationToken ns=1;i=0x1234
    {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},  // timestamp
    {0x07, 0x00, 0x00, 0x00},                          // requestHandle
    {0x00, 0x00, 0x00, 0x00},                          // returnDiagnostics
    {0xFF, 0xFF, 0xFF, 0xFF},                          // auditEntryId null
    {0x10, 0x27, 0x00, 0x00},                          // timeoutHint 10000
    {0x00, 0x00, 0x00},                                // additionalHeader: null, no body
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x7F, 0x40},  // maxAge 500.0
    {0x02, 0x00, 0x00, 0x00},                          // timestampsToReturn Both
    {0x01, 0x00, 0x00, 0x00},                          // nodesToRead: 1
    {0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'A'},   //   nodeId ns=1;s=A
    {0x0D, 0x00, 0x00, 0x00},                          //   attributeId Value
    {0xFF, 0xFF, 0xFF, 0xFF},                          //   indexRange null
    {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},              //   dataEncoding 0:null
});

// Builds the value that kReadRequestBody encodes. Fields not set here stay at their defaults,
// which the bytes show as zero diagnostics, a null audit id and a null additional header.
ReadRequest GoldenReadRequest() {
  ReadRequest r;
  r.request_header.authentication_token = NodeId::Numeric(1, 0x1234);
  // Its eight bytes all differ, so a wrong byte order cannot pass: little-endian puts 0x08 first
  // and 0x01 last.
  r.request_header.timestamp = 0x0102030405060708;
  r.request_header.request_handle = 7;
  r.request_header.timeout_hint = 10000;
  // The age is a Double on the wire. 500 is 1.953125 times 2 to the 8th, so the exponent field is
  // 1023 + 8 = 0x407 and the whole number 0x407F400000000000, stored low byte first.
  r.max_age = 500;
  r.timestamps_to_return = kTimestampsBoth;
  // Empty strings are written as null, with length 0xFFFFFFFF, not as length 0. The empty index
  // range and the name in the default QualifiedName both take this form.
  r.nodes_to_read = {ReadValueId{NodeId::String(1, "A"), kAttributeValue, "", {}}};
  return r;
}

// A CreateSessionResponse as this server sends it.
const Bytes kCreateSessionResponseBody = Cat({
    {0x01, 0x00, 0xD0, 0x01},                          // encoding id i=464
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // timestamp
    {0x02, 0x00, 0x00, 0x00},                          // requestHandle
    {0x00, 0x00, 0x00, 0x00},                          // serviceResult Good
    {0x00},                                            // serviceDiagnostics: empty mask
    {0x00, 0x00, 0x00, 0x00},                          // stringTable: 0
    {0x00, 0x00, 0x00},                                // additionalHeader null
    {0x01, 0x01, 0xE8, 0x03},                          // sessionId ns=1;i=1000
    {0x02, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00},        // authenticationToken ns=1;i=70000
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x4C, 0xED, 0x40},  // revisedSessionTimeout 60000.0
    {0x02, 0x00, 0x00, 0x00, 0x01, 0x02},              // serverNonce
    {0xFF, 0xFF, 0xFF, 0xFF},                          // serverCertificate null
    {0x01, 0x00, 0x00, 0x00},                          // serverEndpoints: 1
    {0x01, 0x00, 0x00, 0x00, 'u'},                     //   endpointUrl
    {0x01, 0x00, 0x00, 0x00, 'a'},                     //   server.applicationUri
    {0xFF, 0xFF, 0xFF, 0xFF},                          //   server.productUri null
    {0x02, 0x01, 0x00, 0x00, 0x00, 'n'},               //   server.applicationName text only
    {0x00, 0x00, 0x00, 0x00},                          //   server.applicationType Server
    {0xFF, 0xFF, 0xFF, 0xFF},                          //   server.gatewayServerUri null
    {0xFF, 0xFF, 0xFF, 0xFF},                          //   server.discoveryProfileUri null
    {0x00, 0x00, 0x00, 0x00},                          //   server.discoveryUrls: 0
    {0xFF, 0xFF, 0xFF, 0xFF},                          //   serverCertificate null
    {0x01, 0x00, 0x00, 0x00},                          //   securityMode None
    {0x01, 0x00, 0x00, 0x00, 'p'},                     //   securityPolicyUri
    {0x01, 0x00, 0x00, 0x00},                          //   userIdentityTokens: 1
    {0x01, 0x00, 0x00, 0x00, '0'},                     //     policyId
    {0x00, 0x00, 0x00, 0x00},                          //     tokenType Anonymous
    {0xFF, 0xFF, 0xFF, 0xFF},                          //     issuedTokenType null
    {0xFF, 0xFF, 0xFF, 0xFF},                          //     issuerEndpointUrl null
    {0xFF, 0xFF, 0xFF, 0xFF},                          //     securityPolicyUri null
    {0x01, 0x00, 0x00, 0x00, 't'},                     //   transportProfileUri
    {0x00},                                            //   securityLevel
    {0x00, 0x00, 0x00, 0x00},                          // serverSoftwareCertificates: 0
    {0xFF, 0xFF, 0xFF, 0xFF},                          // serverSignature.algorithm null
    {0xFF, 0xFF, 0xFF, 0xFF},                          // serverSignature.signature null
    {0x00, 0x00, 0x00, 0x00},                          // maxRequestMessageSize
});

// Builds the value that kCreateSessionResponseBody encodes. Unset strings become null with length
// 0xFFFFFFFF, while unset arrays become a count of 0, so the two kinds of empty differ on the
// wire.
CreateSessionResponse GoldenCreateSessionResponse() {
  CreateSessionResponse r;
  r.response_header.timestamp = 1;
  r.response_header.request_handle = 2;
  r.session_id = NodeId::Numeric(1, 1000);
  // 70000 does not fit in 16 bits, so this id needs the seven-byte form with a 32-bit number
  // (0x00011170). The session id 1000 fits and takes the four-byte form, so one message shows
  // both.
  r.authentication_token = NodeId::Numeric(1, 70000);
  r.revised_session_timeout = 60000;
  // Assigned as a C string, which ends at the first zero byte. That works for these two bytes; a
  // nonce containing zero would need an explicit length.
  r.server_nonce = "\x01\x02";
  EndpointDescription e;
  e.endpoint_url = "u";
  e.server.application_uri = "a";
  e.server.application_name.text = "n";
  e.security_mode = kMessageSecurityModeNone;
  e.security_policy_uri = "p";
  e.user_identity_tokens = {UserTokenPolicy{"0", kUserTokenTypeAnonymous, "", "", ""}};
  e.transport_profile_uri = "t";
  r.server_endpoints = {e};
  return r;
}

TEST(UaServicesGolden, ReadRequestDecodesFieldByField) {
  BinaryReader r(kReadRequestBody);
  // This both checks the type and moves the reader past the four id bytes, leaving it at the
  // request header for Decode.
  EXPECT_EQ(ReadRequestType(r), RequestType::kRead);
  ReadRequest got;
  Decode(r, got);
  // ASSERT ends the test here on failure, since comparing a partly decoded request would only add
  // noise.
  ASSERT_EQ(r.status(), kGood);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(got, GoldenReadRequest());
  // The same bytes are checked in the other direction, so Encode is held to the fixed layout and
  // not merely to what Decode accepts.
  EXPECT_EQ(EncodeMessage(GoldenReadRequest()), kReadRequestBody);
}

TEST(UaServicesGolden, CreateSessionResponseEncodesFieldByField) {
  EXPECT_EQ(EncodeMessage(GoldenCreateSessionResponse()), kCreateSessionResponseBody);
  BinaryReader r(kCreateSessionResponseBody);
  NodeId id;
  // Read to move past the id, so that Decode starts at the response header.
  r.Read(id);
  CreateSessionResponse got;
  Decode(r, got);
  ASSERT_EQ(r.status(), kGood);
  EXPECT_EQ(got, GoldenCreateSessionResponse());
}

// Cuts the golden request at each length from 0 to one byte short of complete and expects a
// decoding error each time. A field that accepted missing bytes as a default would fail at some
// length.
TEST(UaServicesDecode, EveryTruncationOfARequestFails) {
  for (std::size_t n = 0; n < kReadRequestBody.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(kReadRequestBody.begin(),
                       kReadRequestBody.begin() + static_cast<std::ptrdiff_t>(n));
    BinaryReader r(prefix);
    // For prefixes under four bytes the id itself is cut and the reader has already failed here.
    // Decode still runs on it, so the error has to stay set through later reads.
    ReadRequestType(r);
    ReadRequest got;
    Decode(r, got);
    EXPECT_EQ(r.status(), kBadDecodingError);
  }
}

// Overwrites the array count in an otherwise good request. The expected status tells two cases
// apart: a count the remaining bytes cannot satisfy, and a count beyond the configured limits.
TEST(UaServicesDecode, AnArrayLongerThanTheBytesLeftFails) {
  // nodesToRead's count stands just before the one ReadValueId, of 22 bytes.
  const std::size_t count_at = kReadRequestBody.size() - 22 - 4;
  // The request is 73 bytes, so the count is at 73 - 22 - 4 = 47. This stops the test if an edit
  // to the golden bytes moves the count, before an unrelated field gets patched.
  ASSERT_EQ(kReadRequestBody[count_at], 0x01);
  struct Row {
    std::uint32_t count;
    DecodeLimits limits;
    StatusCode expected;
  };
  // After the count 22 bytes remain. A count of 2 is possible at first sight, but the first
  // element uses them up and the second finds none; 23 is already more than the bytes left.
  // 0x7FFFFFFF has too few bytes as well, yet must report the limit, so the limit takes
  // precedence. The last row repeats the count of 2 under tighter limits and expects a different
  // status for the same bytes.
  const Row rows[] = {
      {2, {}, kBadDecodingError},
      {23, {}, kBadDecodingError},
      {0x7FFFFFFF, {}, kBadEncodingLimitsExceeded},
      {2, {1024, 1, 32}, kBadEncodingLimitsExceeded},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    // Each row patches its own copy, so the shared golden bytes stay as they are for the other
    // rows and tests.
    Bytes body = kReadRequestBody;
    BinaryWriter w(&body);
    // The writer is used on a filled buffer here: the patch replaces four bytes in place and the
    // body keeps its length.
    w.PatchUInt32(count_at, row.count);
    BinaryReader r(body, row.limits);
    ReadRequestType(r);
    ReadRequest got;
    Decode(r, got);
    EXPECT_EQ(r.status(), row.expected);
  }
}

// Checks the request table in both directions, from encoding id to type and from type to row, and
// then the ids that must not match. An unknown id and a cut id both give kUnknown, so a caller
// needs the reader's status to tell them apart.
TEST(UaServicesRequestType, TheTableNamesEveryRequestOnceAndNothingElse) {
  for (const auto& row : RequestEncodings()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RequestTypeOf(NodeId::Numeric(0, row.encoding_id)), row.type);
    // Compares addresses, not contents. The lookup must return the row in the table itself, and a
    // type listed twice would fail for at least one of its rows.
    EXPECT_EQ(FindRequestEncoding(row.type), &row);
    // Its response (the id three further on) and other namespaces are no request.
    EXPECT_EQ(RequestTypeOf(NodeId::Numeric(0, row.encoding_id + 3)), RequestType::kUnknown);
    EXPECT_EQ(RequestTypeOf(NodeId::Numeric(1, row.encoding_id)), RequestType::kUnknown);
  }
  // Ties the table's length to the numeric value of kCall. A request type numbered after it would
  // need this line to name the new last one, along with a new row in the table.
  EXPECT_EQ(RequestEncodings().size(), static_cast<std::size_t>(RequestType::kCall));
  EXPECT_EQ(FindRequestEncoding(RequestType::kUnknown), nullptr);
  // The digits match the read request's number, but a string identifier is a different kind of
  // NodeId and must not match.
  EXPECT_EQ(RequestTypeOf(NodeId::String(0, "631")), RequestType::kUnknown);

  const Bytes cancel{0x01, 0x00, 0xDF, 0x01};  // CancelRequest i=479: known to no service here
  BinaryReader known(cancel);
  NodeId id;
  EXPECT_EQ(ReadRequestType(known, &id), RequestType::kUnknown);
  // An id without a service is still well-formed input, so the reader stays good, and the id is
  // handed back through the optional second argument.
  EXPECT_TRUE(known.ok());
  EXPECT_EQ(id, NodeId::Numeric(0, 479));
  const Bytes cut{0x01, 0x00};
  BinaryReader truncated(cut);
  EXPECT_EQ(ReadRequestType(truncated), RequestType::kUnknown);
  EXPECT_EQ(truncated.status(), kBadDecodingError);
}

// Opens one encoded filter as its own type, as another type, as XML and with a byte missing. The
// first two failures concern the kind of object and give kBadDataTypeIdUnknown; the last concerns
// the content and gives kBadDecodingError.
TEST(UaServicesExtensionObject, BodiesDecodeOnlyAsTheirOwnType) {
  const DataChangeFilter filter{kDataChangeTriggerStatus, kDeadbandTypePercent, 2.5};
  const ExtensionObject object = ToExtensionObject(filter);
  EXPECT_EQ(object.type_id, NodeId::Numeric(0, 724));
  DataChangeFilter got;
  EXPECT_EQ(FromExtensionObject(object, &got), kGood);
  EXPECT_EQ(got, filter);

  AnonymousIdentityToken token;
  EXPECT_EQ(FromExtensionObject(object, &token), kBadDataTypeIdUnknown);
  ExtensionObject xml = object;
  // Type id and body are unchanged, so the encoding alone must cause the refusal.
  xml.encoding = ExtensionObject::Encoding::kXml;
  EXPECT_EQ(FromExtensionObject(xml, &got), kBadDataTypeIdUnknown);
  ExtensionObject cut = object;
  // The body holds two four-byte enumerations and a Double, 16 bytes in all. With 15 left the
  // Double is one byte short.
  cut.body.pop_back();
  EXPECT_EQ(FromExtensionObject(cut, &got), kBadDecodingError);
  const ExtensionObject anonymous = ToExtensionObject(AnonymousIdentityToken{"anonymous"});
  EXPECT_EQ(FromExtensionObject(anonymous, &token), kGood);
  EXPECT_EQ(token.policy_id, "anonymous");
  EXPECT_EQ(anonymous.type_id, NodeId::Numeric(0, 321));
}

// What a client sends for "the Message of every ExclusiveLimitAlarmType event": one select
// clause and a where clause of one OfType element whose operand is a LiteralOperand.
TEST(UaEventStructuresGolden, EventFilterEncodesFieldByField) {
  EventFilter filter;
  SimpleAttributeOperand message;
  message.type_definition_id = NodeId::Numeric(0, 2041);
  message.browse_path = {QualifiedName{0, "Message"}};
  message.attribute_id = 13;
  filter.select_clauses = {message};
  LiteralOperand type;
  type.value.type = BuiltinType::kNodeId;
  type.value.elements = {NodeId::Numeric(0, 9341)};
  // Filter operands are extension objects because their type varies, so the literal is wrapped
  // before it goes into the element.
  filter.where_clause.elements = {
      ContentFilterElement{kFilterOperatorOfType, {ToExtensionObject(type)}}};

  // The operand's length of 5 comes from its Variant: one type byte, 0x11 for NodeId, and a
  // four-byte id whose number 9341 is 0x247D. The filter is a bare structure, so the bytes begin
  // with the select clause count and not with an encoding id.
  const Bytes expected = Cat({
      {0x01, 0x00, 0x00, 0x00},              // one select clause
      {0x01, 0x00, 0xF9, 0x07},              // BaseEventType
      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00},  // one name, namespace 0
      {0x07, 0x00, 0x00, 0x00, 'M', 'e', 's', 's', 'a', 'g', 'e'},
      {0x0D, 0x00, 0x00, 0x00},                                // Value
      {0xFF, 0xFF, 0xFF, 0xFF},                                // no index range
      {0x01, 0x00, 0x00, 0x00},                                // one element
      {0x0E, 0x00, 0x00, 0x00},                                // OfType
      {0x01, 0x00, 0x00, 0x00},                                // one operand
      {0x01, 0x00, 0x55, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00},  // LiteralOperand, 5 bytes
      {0x11, 0x01, 0x00, 0x7D, 0x24},                          // Variant NodeId i=9341
  });
  Bytes bytes;
  BinaryWriter w(&bytes);
  Encode(w, filter);
  EXPECT_EQ(bytes, expected);
  // Decoding starts from the hand-written bytes, so this half does not depend on what Encode
  // produced.
  BinaryReader r(expected);
  EventFilter got;
  Decode(r, got);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(got, filter);
  LiteralOperand literal;
  // Decode leaves operands wrapped, and a user of the filter has to open each one as the type it
  // expects. The at() calls throw if either array came back empty, where plain indexing would be
  // undefined.
  ASSERT_EQ(FromExtensionObject(got.where_clause.elements.at(0).filter_operands.at(0), &literal),
            kGood);
  EXPECT_EQ(literal, type);
}

TEST(UaEventStructuresGolden, EventNotificationListAndCallRoundTrip) {
  EventNotificationList list;
  Variant severity;
  severity.type = BuiltinType::kUInt16;
  // The element is held as a 64-bit integer whatever the width of the unsigned type. The type
  // decides the wire size, so 500 (0x01F4) becomes the two bytes F4 01.
  severity.elements = {std::uint64_t{500}};
  list.events = {EventFieldList{5, {severity, Variant{}}}};
  Bytes bytes;
  BinaryWriter w(&bytes);
  Encode(w, list);
  // A null Variant still takes one zero byte. Without it the field count of 2 would not match, and
  // the event's fields would lose their positions.
  EXPECT_EQ(bytes, Cat({{0x01, 0x00, 0x00, 0x00},  // one event
                        {0x05, 0x00, 0x00, 0x00},  // client handle
                        {0x02, 0x00, 0x00, 0x00},  // two fields
                        {0x05, 0xF4, 0x01},        // UInt16 500
                        {0x00}}));                 // null
  EXPECT_TRUE(FieldsRoundTrip(list));

  CallRequest call;
  call.request_header = SampleRequestHeader();
  Variant event_id;
  event_id.type = BuiltinType::kByteString;
  // The explicit length makes the byte string independent of zero bytes, which a real event id may
  // contain.
  event_id.elements = {std::string("\x01\x02", 2)};
  call.methods_to_call = {
      CallMethodRequest{NodeId::Numeric(1, 7), NodeId::Numeric(0, 9111), {event_id, Variant{}}}};
  EXPECT_TRUE(RoundTrips(call));
  CallResponse answer;
  // The call as a whole has one status and each input argument has its own, here one good and one
  // bad. The last two lists stay empty and must come back so.
  answer.results = {CallMethodResult{kBadEventIdUnknown, {kGood, kBadTypeMismatch}, {}, {}}};
  EXPECT_TRUE(RoundTrips(answer));
}

}  // namespace
}  // namespace t35::ua

// The request and response structures of the services this server answers (secure channel,
// discovery, sessions, view, attributes, subscriptions, monitored items, methods), named and ordered
// as they are on the wire, with Encode/Decode free functions for each. A service body is the
// structure's encoding NodeId followed by its fields: EncodeMessage writes both; a decoder
// reads the fields only (ReadRequestType in ua_encoding_ids.h reads the id first).
// Decoders follow BinaryReader's rules: pure, bounded, the first failure sticks on the reader
// (BadDecodingError for truncated or malformed input, BadEncodingLimitsExceeded past the
// limits) and the structure read is then unspecified; check r.ok() once at the end.
// Encoders append to the writer's buffer and allocate nothing else.
// Enumerations are std::uint32_t fields with named constants; decoders do not range-check
// them (the services answer an out-of-range value with their own StatusCode).
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_encoding_ids.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// The protocol version of the binary encoding this server speaks.
inline constexpr std::uint32_t kProtocolVersion = 0;

// SecurityTokenRequestType.
inline constexpr std::uint32_t kSecurityTokenRequestIssue = 0;
// Renew asks for a new token on a channel that is already open. Issue, the default of
// OpenSecureChannelRequest::request_type, opens a new channel.
inline constexpr std::uint32_t kSecurityTokenRequestRenew = 1;

// TimestampsToReturn.
inline constexpr std::uint32_t kTimestampsSource = 0;
inline constexpr std::uint32_t kTimestampsServer = 1;
inline constexpr std::uint32_t kTimestampsBoth = 2;
// Neither is 3, not 0, so a zeroed field asks for source timestamps and not for none.
inline constexpr std::uint32_t kTimestampsNeither = 3;

// BrowseDirection.
inline constexpr std::uint32_t kBrowseDirectionForward = 0;
inline constexpr std::uint32_t kBrowseDirectionInverse = 1;
// Plain values, not bits: Forward | Inverse is 0 | 1 = 1, which is Inverse alone. Compare with ==,
// since a test with & cannot detect Forward.
inline constexpr std::uint32_t kBrowseDirectionBoth = 2;

// BrowseResultMask bits.
inline constexpr std::uint32_t kBrowseResultReferenceTypeId = 0x01;
inline constexpr std::uint32_t kBrowseResultIsForward = 0x02;
inline constexpr std::uint32_t kBrowseResultNodeClass = 0x04;
// Unlike the directions, these combine with |: 0x08 | 0x10 = 0x18 asks for the browse name and the
// display name.
inline constexpr std::uint32_t kBrowseResultBrowseName = 0x08;
inline constexpr std::uint32_t kBrowseResultDisplayName = 0x10;
inline constexpr std::uint32_t kBrowseResultTypeDefinition = 0x20;
// The sum of the six bits above: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3F. A bit added to
// the list has to be added here as well, or a browse for everything would leave it out.
inline constexpr std::uint32_t kBrowseResultAll = 0x3F;

// MonitoringMode.
inline constexpr std::uint32_t kMonitoringModeDisabled = 0;
inline constexpr std::uint32_t kMonitoringModeSampling = 1;
// The default for a new monitored item. Sampling fills the item's queue without sending it, so a
// change from Sampling to Reporting can deliver values collected earlier.
inline constexpr std::uint32_t kMonitoringModeReporting = 2;

// AttributeIds (ReadValueId, WriteValue).
inline constexpr std::uint32_t kAttributeNodeId = 1;
inline constexpr std::uint32_t kAttributeNodeClass = 2;
inline constexpr std::uint32_t kAttributeBrowseName = 3;
inline constexpr std::uint32_t kAttributeDisplayName = 4;
inline constexpr std::uint32_t kAttributeDescription = 5;
inline constexpr std::uint32_t kAttributeWriteMask = 6;
inline constexpr std::uint32_t kAttributeUserWriteMask = 7;
inline constexpr std::uint32_t kAttributeIsAbstract = 8;
inline constexpr std::uint32_t kAttributeSymmetric = 9;
inline constexpr std::uint32_t kAttributeInverseName = 10;
inline constexpr std::uint32_t kAttributeContainsNoLoops = 11;
inline constexpr std::uint32_t kAttributeEventNotifier = 12;
// The default of ReadValueId and WriteValue. Attribute ids start at 1, so 0 names no attribute;
// the operands in ua_event_structures.h default to 0 and have to be given an id.
inline constexpr std::uint32_t kAttributeValue = 13;
inline constexpr std::uint32_t kAttributeDataType = 14;
inline constexpr std::uint32_t kAttributeValueRank = 15;
inline constexpr std::uint32_t kAttributeArrayDimensions = 16;
inline constexpr std::uint32_t kAttributeAccessLevel = 17;
inline constexpr std::uint32_t kAttributeUserAccessLevel = 18;
inline constexpr std::uint32_t kAttributeMinimumSamplingInterval = 19;
inline constexpr std::uint32_t kAttributeHistorizing = 20;
inline constexpr std::uint32_t kAttributeExecutable = 21;
inline constexpr std::uint32_t kAttributeUserExecutable = 22;

// ---- Headers and faults ----

struct RequestHeader {
  // Ties the request to its session. It repeats CreateSessionResponse::authentication_token, not
  // session_id, and is null in requests sent before a session exists, such as CreateSession
  // itself.
  NodeId authentication_token;
  DateTime timestamp = 0;
  // Chosen by the client and repeated in ResponseHeader::request_handle, so that the client can
  // match answers to requests.
  std::uint32_t request_handle = 0;
  // A bit mask of the diagnostics the client wants back; 0 asks for none, and diagnostic_infos
  // arrays in the answer may then be empty.
  std::uint32_t return_diagnostics = 0;
  std::string audit_entry_id;
  std::uint32_t timeout_hint = 0;  // ms; 0 none
  // Written even when null, because the layout has no optional fields: leaving it out would shift
  // the rest of the body.
  ExtensionObject additional_header;
  // Compares member by member, so a new field joins the comparison without a change here, as long
  // as its type has an operator==.
  friend bool operator==(const RequestHeader&, const RequestHeader&) = default;
};

// Neither header has a kEncodingId: it travels inside a message whose own id comes first, and
// EncodeMessage does not compile for a type without one.
struct ResponseHeader {
  DateTime timestamp = 0;
  std::uint32_t request_handle = 0;
  // Speaks for the call as a whole. A Good here can stand beside Bad codes in the body's results,
  // which judge the single operations.
  StatusCode service_result = kGood;
  DiagnosticInfo service_diagnostics;
  // The DiagnosticInfo values of the header and of the body refer to these strings by index, so
  // entries must not be reordered or removed once an index has been handed out.
  std::vector<std::string> string_table;
  ExtensionObject additional_header;
  friend bool operator==(const ResponseHeader&, const ResponseHeader&) = default;
};

// Answers a request that failed as a whole, in place of its normal response. A client therefore
// has to look at the encoding id before it chooses a decoder, since any call may be answered with
// this type.
struct ServiceFault {
  static constexpr std::uint32_t kEncodingId = kServiceFaultEncodingId;
  ResponseHeader response_header;
  friend bool operator==(const ServiceFault&, const ServiceFault&) = default;
};

// ---- Secure channel ----

struct ChannelSecurityToken {
  // Stays the same when the channel is renewed, while token_id changes with the new token.
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;
  // Start of the token's life, which ends revised_lifetime later. The units differ: DateTime
  // counts 100 ns steps on the wire, so a lifetime of 3600000 ms is 36000000000 of them.
  DateTime created_at = 0;
  std::uint32_t revised_lifetime = 0;  // ms
  friend bool operator==(const ChannelSecurityToken&, const ChannelSecurityToken&) = default;
};

// The defaults describe a first open without security: request type Issue and security mode None.
// A renewal has to set request_type itself.
struct OpenSecureChannelRequest {
  static constexpr std::uint32_t kEncodingId = kOpenSecureChannelRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t client_protocol_version = kProtocolVersion;
  std::uint32_t request_type = kSecurityTokenRequestIssue;
  std::uint32_t security_mode = kMessageSecurityModeNone;
  // Random bytes from the client. Together with server_nonce they yield the channel's keys when
  // the security mode is not None.
  std::string client_nonce;              // ByteString
  // A wish: the lifetime that counts is revised_lifetime in the token of the response.
  std::uint32_t requested_lifetime = 0;  // ms
  friend bool operator==(const OpenSecureChannelRequest&,
                         const OpenSecureChannelRequest&) = default;
};

// Unlike most responses it carries a nested token between two plain fields, so the token's four
// fields sit inline after server_protocol_version, with no length or id before them.
struct OpenSecureChannelResponse {
  static constexpr std::uint32_t kEncodingId = kOpenSecureChannelResponseEncodingId;
  ResponseHeader response_header;
  std::uint32_t server_protocol_version = kProtocolVersion;
  ChannelSecurityToken security_token;
  // The server's half of the key material, paired with client_nonce of the request this answers.
  std::string server_nonce;  // ByteString
  friend bool operator==(const OpenSecureChannelResponse&,
                         const OpenSecureChannelResponse&) = default;
};

// Names no channel, because in UA TCP the channel id stands in the message header in front of the
// body.
struct CloseSecureChannelRequest {
  static constexpr std::uint32_t kEncodingId = kCloseSecureChannelRequestEncodingId;
  RequestHeader request_header;
  friend bool operator==(const CloseSecureChannelRequest&,
                         const CloseSecureChannelRequest&) = default;
};

// Has the same fields as ServiceFault, CloseSessionResponse and UnregisterNodesResponse: a
// response header and nothing more. On the wire the encoding id alone tells them apart.
struct CloseSecureChannelResponse {
  static constexpr std::uint32_t kEncodingId = kCloseSecureChannelResponseEncodingId;
  ResponseHeader response_header;
  friend bool operator==(const CloseSecureChannelResponse&,
                         const CloseSecureChannelResponse&) = default;
};

// ---- Discovery ----

struct GetEndpointsRequest {
  // Discovery works without a session, so authentication_token in the header is normally null
  // here.
  static constexpr std::uint32_t kEncodingId = kGetEndpointsRequestEncodingId;
  RequestHeader request_header;
  std::string endpoint_url;
  // In order of preference; an empty list leaves the language to the server.
  std::vector<std::string> locale_ids;
  // Narrows the answer to endpoints with one of these transport profiles. Empty means no
  // narrowing, not an empty answer.
  std::vector<std::string> profile_uris;
  friend bool operator==(const GetEndpointsRequest&, const GetEndpointsRequest&) = default;
};

struct GetEndpointsResponse {
  static constexpr std::uint32_t kEncodingId = kGetEndpointsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<EndpointDescription> endpoints;
  friend bool operator==(const GetEndpointsResponse&, const GetEndpointsResponse&) = default;
};

// Laid out exactly like GetEndpointsRequest, a header, one string and two string arrays, so a body
// decoded as the wrong one of the two would succeed without an error. The encoding id has to
// decide.
struct FindServersRequest {
  static constexpr std::uint32_t kEncodingId = kFindServersRequestEncodingId;
  RequestHeader request_header;
  std::string endpoint_url;
  std::vector<std::string> locale_ids;
  // Empty asks for all the servers known, the same convention as profile_uris above.
  std::vector<std::string> server_uris;
  friend bool operator==(const FindServersRequest&, const FindServersRequest&) = default;
};

struct FindServersResponse {
  static constexpr std::uint32_t kEncodingId = kFindServersResponseEncodingId;
  ResponseHeader response_header;
  std::vector<ApplicationDescription> servers;
  friend bool operator==(const FindServersResponse&, const FindServersResponse&) = default;
};

// ---- Sessions ----

struct SignatureData {
  // URI of the signature algorithm. Without message security both fields are empty, but they are
  // still written.
  std::string algorithm;
  // Raw bytes in a std::string, here and in the other members marked ByteString. They may hold
  // zero bytes, so take the length from size() and do not treat them as text. A std::string also
  // cannot tell a null ByteString from an empty one.
  std::string signature;  // ByteString
  friend bool operator==(const SignatureData&, const SignatureData&) = default;
};

// Nested in the session messages as an array element, so it has no encoding id. Its signature is a
// bare ByteString without the algorithm URI that SignatureData carries.
struct SignedSoftwareCertificate {
  std::string certificate_data;  // ByteString
  std::string signature;         // ByteString
  friend bool operator==(const SignedSoftwareCertificate&,
                         const SignedSoftwareCertificate&) = default;
};

// First of the two steps to a usable session; ActivateSessionRequest is the second.
struct CreateSessionRequest {
  static constexpr std::uint32_t kEncodingId = kCreateSessionRequestEncodingId;
  RequestHeader request_header;
  ApplicationDescription client_description;
  std::string server_uri;
  std::string endpoint_url;
  std::string session_name;
  // The server proves it holds its private key by signing the client certificate followed by this
  // nonce; the proof returns in CreateSessionResponse::server_signature.
  std::string client_nonce;              // ByteString
  std::string client_certificate;        // ByteString
  // The client's wish; revised_session_timeout in the response is the value in force.
  double requested_session_timeout = 0;  // ms
  // Largest response body the client accepts, in bytes; 0 states no limit.
  std::uint32_t max_response_message_size = 0;
  // Compares requested_session_timeout as a double, so a request holding NaN there is not equal
  // even to itself.
  friend bool operator==(const CreateSessionRequest&, const CreateSessionRequest&) = default;
};

// The session exists once this is sent, but it needs an ActivateSession before it can carry other
// services.
struct CreateSessionResponse {
  static constexpr std::uint32_t kEncodingId = kCreateSessionResponseEncodingId;
  ResponseHeader response_header;
  // Public name of the session. It sits next to authentication_token and has the same type, so
  // swapping the two compiles and decodes without an error, yet would publish the secret one as
  // the name.
  NodeId session_id;
  // The secret that the client puts in RequestHeader::authentication_token from now on.
  NodeId authentication_token;
  double revised_session_timeout = 0;  // ms
  // Input for the client's proof: it signs the server certificate followed by this nonce and sends
  // the result in ActivateSessionRequest::client_signature.
  std::string server_nonce;            // ByteString
  std::string server_certificate;      // ByteString
  // Lets the client compare these endpoints with those it got from GetEndpoints, which came over a
  // channel that may have had no security.
  std::vector<EndpointDescription> server_endpoints;
  std::vector<SignedSoftwareCertificate> server_software_certificates;
  SignatureData server_signature;
  // The counterpart of max_response_message_size, for requests sent to the server; 0 again states
  // no limit.
  std::uint32_t max_request_message_size = 0;
  friend bool operator==(const CreateSessionResponse&, const CreateSessionResponse&) = default;
};

// Which session to activate follows from the token in the request header; no field of the body
// names it. A session can be activated again, for example to change its user or to move it to a
// new channel.
struct ActivateSessionRequest {
  static constexpr std::uint32_t kEncodingId = kActivateSessionRequestEncodingId;
  RequestHeader request_header;
  // Signs the server certificate and the most recent server_nonce, which came from CreateSession
  // or from the previous ActivateSession.
  SignatureData client_signature;
  std::vector<SignedSoftwareCertificate> client_software_certificates;
  std::vector<std::string> locale_ids;
  // An AnonymousIdentityToken or UserNameIdentityToken (FromExtensionObject), or null.
  ExtensionObject user_identity_token;
  // Meant for identity tokens that are proven by a signature, such as X.509 certificates.
  // Anonymous and user name tokens leave it empty, and its two fields still take their place on
  // the wire.
  SignatureData user_token_signature;
  friend bool operator==(const ActivateSessionRequest&, const ActivateSessionRequest&) = default;
};

struct ActivateSessionResponse {
  static constexpr std::uint32_t kEncodingId = kActivateSessionResponseEncodingId;
  ResponseHeader response_header;
  // Replaces the earlier nonce: the next activation has to sign this one, which keeps an old
  // signature from being used again.
  std::string server_nonce;  // ByteString
  // One per entry of client_software_certificates, not a result for the user token; a refused
  // token shows in the header's service_result.
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const ActivateSessionResponse&, const ActivateSessionResponse&) = default;
};

struct CloseSessionRequest {
  static constexpr std::uint32_t kEncodingId = kCloseSessionRequestEncodingId;
  RequestHeader request_header;
  // False asks the server to leave the session's subscriptions running until their lifetime counts
  // expire, so another session can still take them over.
  bool delete_subscriptions = false;
  friend bool operator==(const CloseSessionRequest&, const CloseSessionRequest&) = default;
};

struct CloseSessionResponse {
  static constexpr std::uint32_t kEncodingId = kCloseSessionResponseEncodingId;
  ResponseHeader response_header;
  friend bool operator==(const CloseSessionResponse&, const CloseSessionResponse&) = default;
};

// ---- View ----

struct ViewDescription {
  // Null means the whole address space, not an empty view.
  NodeId view_id;
  DateTime timestamp = 0;
  // 0 means that no version is asked for. A client is to set this or timestamp, not both.
  std::uint32_t view_version = 0;
  friend bool operator==(const ViewDescription&, const ViewDescription&) = default;
};

struct BrowseDescription {
  NodeId node_id;
  std::uint32_t browse_direction = kBrowseDirectionForward;
  // Null follows references of all types, and include_subtypes then has no effect.
  NodeId reference_type_id;
  bool include_subtypes = false;
  // Bits of NodeClass, where 0 means no filter: nodes of all classes are returned.
  std::uint32_t node_class_mask = 0;
  // Here 0 means the opposite of what it does in node_class_mask: none of the optional fields of
  // ReferenceDescription are wanted. Set kBrowseResultAll to get them all.
  std::uint32_t result_mask = 0;
  friend bool operator==(const BrowseDescription&, const BrowseDescription&) = default;
};

// A field the client did not ask for in result_mask is still written, with a null or default
// value, because the layout has no way to leave one out.
struct ReferenceDescription {
  NodeId reference_type_id;
  // Starts as true, so code that reports an inverse reference has to clear it.
  bool is_forward = true;
  // An ExpandedNodeId and not a NodeId, because the target of a reference can live in another
  // server.
  ExpandedNodeId node_id;
  QualifiedName browse_name;
  LocalizedText display_name;
  std::uint32_t node_class = 0;  // NodeClass (ns0.h)
  // Has a meaning for Objects and Variables; for other node classes it is null.
  ExpandedNodeId type_definition;
  friend bool operator==(const ReferenceDescription&, const ReferenceDescription&) = default;
};

struct BrowseResult {
  StatusCode status_code = kGood;
  // Empty when references holds the complete rest. Otherwise the client hands these bytes back
  // unchanged in BrowseNextRequest::continuation_points to get the next batch.
  std::string continuation_point;  // ByteString
  std::vector<ReferenceDescription> references;
  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

// The view and the maximum apply to the whole request, while direction, type and masks are given
// separately for each starting node.
struct BrowseRequest {
  static constexpr std::uint32_t kEncodingId = kBrowseRequestEncodingId;
  RequestHeader request_header;
  ViewDescription view;
  // 0 sets no limit from the client's side. With a limit of 100, a node with 250 references takes
  // one Browse and two BrowseNext calls, unless the server cuts the batches smaller.
  std::uint32_t requested_max_references_per_node = 0;
  std::vector<BrowseDescription> nodes_to_browse;
  friend bool operator==(const BrowseRequest&, const BrowseRequest&) = default;
};

// results follows the order of nodes_to_browse, and nothing in a BrowseResult names its node, so a
// failed node needs an entry with a Bad status_code to keep the later ones in line.
struct BrowseResponse {
  static constexpr std::uint32_t kEncodingId = kBrowseResponseEncodingId;
  ResponseHeader response_header;
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const BrowseResponse&, const BrowseResponse&) = default;
};

struct BrowseNextRequest {
  static constexpr std::uint32_t kEncodingId = kBrowseNextRequestEncodingId;
  RequestHeader request_header;
  // True frees the continuation points and returns no references; false fetches the next batch.
  bool release_continuation_points = false;
  std::vector<std::string> continuation_points;  // ByteStrings
  friend bool operator==(const BrowseNextRequest&, const BrowseNextRequest&) = default;
};

// Same fields as BrowseResponse under another id; here results lines up with continuation_points
// of the request.
struct BrowseNextResponse {
  static constexpr std::uint32_t kEncodingId = kBrowseNextResponseEncodingId;
  ResponseHeader response_header;
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const BrowseNextResponse&, const BrowseNextResponse&) = default;
};

struct RelativePathElement {
  NodeId reference_type_id;
  // The opposite sense of ReferenceDescription::is_forward: turning a browsed reference into a
  // path element needs a negation. It is also followed by another bool, so a swap with
  // include_subtypes would go unnoticed by the compiler.
  bool is_inverse = false;
  bool include_subtypes = false;
  QualifiedName target_name;
  friend bool operator==(const RelativePathElement&, const RelativePathElement&) = default;
};

// The wrapper adds no bytes: its encoding is that of the bare elements array. AttributeOperand in
// ua_event_structures.h uses this type too.
struct RelativePath {
  std::vector<RelativePathElement> elements;
  friend bool operator==(const RelativePath&, const RelativePath&) = default;
};

// The path is resolved step by step from starting_node: the targets of one element are the sources
// of the next.
struct BrowsePath {
  NodeId starting_node;
  RelativePath relative_path;
  friend bool operator==(const BrowsePath&, const BrowsePath&) = default;
};

struct BrowsePathTarget {
  ExpandedNodeId target_id;
  // Index of the first element not yet followed, for a path that leaves the server. A fully
  // resolved path is reported as 4294967295, the largest UInt32, so the default 0 has to be
  // overwritten: it would say that nothing was followed.
  std::uint32_t remaining_path_index = 0;
  friend bool operator==(const BrowsePathTarget&, const BrowsePathTarget&) = default;
};

struct BrowsePathResult {
  StatusCode status_code = kGood;
  // Can hold several targets, because browse names below a node need not be unique.
  std::vector<BrowsePathTarget> targets;
  friend bool operator==(const BrowsePathResult&, const BrowsePathResult&) = default;
};

// One request resolves many independent paths, and a path that fails does not fail the others: its
// error goes in its own BrowsePathResult.
struct TranslateBrowsePathsToNodeIdsRequest {
  static constexpr std::uint32_t kEncodingId = kTranslateBrowsePathsToNodeIdsRequestEncodingId;
  RequestHeader request_header;
  std::vector<BrowsePath> browse_paths;
  friend bool operator==(const TranslateBrowsePathsToNodeIdsRequest&,
                         const TranslateBrowsePathsToNodeIdsRequest&) = default;
};

struct TranslateBrowsePathsToNodeIdsResponse {
  static constexpr std::uint32_t kEncodingId = kTranslateBrowsePathsToNodeIdsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<BrowsePathResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const TranslateBrowsePathsToNodeIdsResponse&,
                         const TranslateBrowsePathsToNodeIdsResponse&) = default;
};

// Announces nodes that the client will use repeatedly, so that the server can prepare for them.
struct RegisterNodesRequest {
  static constexpr std::uint32_t kEncodingId = kRegisterNodesRequestEncodingId;
  RequestHeader request_header;
  std::vector<NodeId> nodes_to_register;
  friend bool operator==(const RegisterNodesRequest&, const RegisterNodesRequest&) = default;
};

struct RegisterNodesResponse {
  static constexpr std::uint32_t kEncodingId = kRegisterNodesResponseEncodingId;
  ResponseHeader response_header;
  // Same length and order as nodes_to_register. An entry may be a handle that the server made up
  // or simply the id it was given, so clients match by position, not by value.
  std::vector<NodeId> registered_node_ids;
  friend bool operator==(const RegisterNodesResponse&, const RegisterNodesResponse&) = default;
};

// Takes the ids that RegisterNodesResponse returned, which can differ from those the client
// registered.
struct UnregisterNodesRequest {
  static constexpr std::uint32_t kEncodingId = kUnregisterNodesRequestEncodingId;
  RequestHeader request_header;
  std::vector<NodeId> nodes_to_unregister;
  friend bool operator==(const UnregisterNodesRequest&, const UnregisterNodesRequest&) = default;
};

// Carries no results array, so there is no place to report on a single node; service_result speaks
// for the whole list.
struct UnregisterNodesResponse {
  static constexpr std::uint32_t kEncodingId = kUnregisterNodesResponseEncodingId;
  ResponseHeader response_header;
  friend bool operator==(const UnregisterNodesResponse&, const UnregisterNodesResponse&) = default;
};

// ---- Attributes ----

struct ReadValueId {
  // Used for both Read and MonitoredItemCreateRequest::item_to_monitor, so a change to this
  // structure alters both messages.
  NodeId node_id;
  std::uint32_t attribute_id = kAttributeValue;
  // Picks part of an array, with zero-based and inclusive bounds: "1:3" gives the elements 1, 2
  // and 3. Empty means the whole value.
  std::string index_range;
  // Applies to structured values; null takes the default encoding.
  QualifiedName data_encoding;
  friend bool operator==(const ReadValueId&, const ReadValueId&) = default;
};

struct ReadRequest {
  static constexpr std::uint32_t kEncodingId = kReadRequestEncodingId;
  RequestHeader request_header;
  // How old a cached value may be. 0 asks the server to try for a fresh one from the source.
  double max_age = 0;  // ms
  std::uint32_t timestamps_to_return = kTimestampsSource;
  std::vector<ReadValueId> nodes_to_read;
  friend bool operator==(const ReadRequest&, const ReadRequest&) = default;
};

struct ReadResponse {
  static constexpr std::uint32_t kEncodingId = kReadResponseEncodingId;
  ResponseHeader response_header;
  // In the order of nodes_to_read. There is no separate status array as in WriteResponse, because
  // a DataValue carries its own status next to the value.
  std::vector<DataValue> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const ReadResponse&, const ReadResponse&) = default;
};

struct WriteValue {
  NodeId node_id;
  std::uint32_t attribute_id = kAttributeValue;
  std::string index_range;
  // A whole DataValue and not a bare Variant, so a client can also send a status and timestamps
  // along with the value.
  DataValue value;
  friend bool operator==(const WriteValue&, const WriteValue&) = default;
};

struct WriteRequest {
  static constexpr std::uint32_t kEncodingId = kWriteRequestEncodingId;
  RequestHeader request_header;
  std::vector<WriteValue> nodes_to_write;
  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

// results holds one code per entry of nodes_to_write, in that order; some writes can succeed while
// others fail.
struct WriteResponse {
  static constexpr std::uint32_t kEncodingId = kWriteResponseEncodingId;
  ResponseHeader response_header;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const WriteResponse&, const WriteResponse&) = default;
};

// ---- Subscriptions ----

struct CreateSubscriptionRequest {
  static constexpr std::uint32_t kEncodingId = kCreateSubscriptionRequestEncodingId;
  RequestHeader request_header;
  // The unit in which the two counts below are measured, so a revised interval also stretches or
  // shortens them in time.
  double requested_publishing_interval = 0;  // ms
  // Counts publishing intervals without a Publish request from the client before the subscription
  // is dropped. With an interval of 1000 ms, a lifetime count of 30 and a keep-alive count of 10,
  // a quiet subscription sends a keep-alive after 10 s and an abandoned one ends after 30 s. The
  // lifetime count has to be at least three times the keep-alive count.
  std::uint32_t requested_lifetime_count = 0;
  std::uint32_t requested_max_keep_alive_count = 0;
  // 0 means no limit. A limit splits a large batch over several responses, marked by
  // PublishResponse::more_notifications.
  std::uint32_t max_notifications_per_publish = 0;
  bool publishing_enabled = false;
  // One byte on the wire, unlike the counts; widening the type would shift the bytes that follow.
  std::uint8_t priority = 0;
  friend bool operator==(const CreateSubscriptionRequest&,
                         const CreateSubscriptionRequest&) = default;
};

// The client has to time its keep-alive watch by the revised values, not by those it asked for.
struct CreateSubscriptionResponse {
  static constexpr std::uint32_t kEncodingId = kCreateSubscriptionResponseEncodingId;
  ResponseHeader response_header;
  std::uint32_t subscription_id = 0;
  double revised_publishing_interval = 0;
  std::uint32_t revised_lifetime_count = 0;
  std::uint32_t revised_max_keep_alive_count = 0;
  friend bool operator==(const CreateSubscriptionResponse&,
                         const CreateSubscriptionResponse&) = default;
};

// Close to CreateSubscriptionRequest, but with the id first and without publishing_enabled, which
// is changed through SetPublishingModeRequest. The two layouts cannot stand in for each other.
struct ModifySubscriptionRequest {
  static constexpr std::uint32_t kEncodingId = kModifySubscriptionRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  double requested_publishing_interval = 0;
  std::uint32_t requested_lifetime_count = 0;
  std::uint32_t requested_max_keep_alive_count = 0;
  std::uint32_t max_notifications_per_publish = 0;
  std::uint8_t priority = 0;
  friend bool operator==(const ModifySubscriptionRequest&,
                         const ModifySubscriptionRequest&) = default;
};

// Returns the revised values without the subscription id, which the client already knows from its
// request.
struct ModifySubscriptionResponse {
  static constexpr std::uint32_t kEncodingId = kModifySubscriptionResponseEncodingId;
  ResponseHeader response_header;
  double revised_publishing_interval = 0;
  std::uint32_t revised_lifetime_count = 0;
  std::uint32_t revised_max_keep_alive_count = 0;
  friend bool operator==(const ModifySubscriptionResponse&,
                         const ModifySubscriptionResponse&) = default;
};

// Deletes in bulk; an unknown id spoils its own entry in the response and not the rest.
struct DeleteSubscriptionsRequest {
  static constexpr std::uint32_t kEncodingId = kDeleteSubscriptionsRequestEncodingId;
  RequestHeader request_header;
  std::vector<std::uint32_t> subscription_ids;
  friend bool operator==(const DeleteSubscriptionsRequest&,
                         const DeleteSubscriptionsRequest&) = default;
};

// results answers subscription_ids by position, so a duplicate or unknown id still takes up an
// entry.
struct DeleteSubscriptionsResponse {
  static constexpr std::uint32_t kEncodingId = kDeleteSubscriptionsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const DeleteSubscriptionsResponse&,
                         const DeleteSubscriptionsResponse&) = default;
};

// One flag for the whole list: enabling some subscriptions and disabling others takes two
// requests.
struct SetPublishingModeRequest {
  static constexpr std::uint32_t kEncodingId = kSetPublishingModeRequestEncodingId;
  RequestHeader request_header;
  bool publishing_enabled = false;
  std::vector<std::uint32_t> subscription_ids;
  friend bool operator==(const SetPublishingModeRequest&,
                         const SetPublishingModeRequest&) = default;
};

// Same fields as DeleteSubscriptionsResponse, so the encoding id alone separates them.
struct SetPublishingModeResponse {
  static constexpr std::uint32_t kEncodingId = kSetPublishingModeResponseEncodingId;
  ResponseHeader response_header;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const SetPublishingModeResponse&,
                         const SetPublishingModeResponse&) = default;
};

// ---- Monitored items ----

struct MonitoringParameters {
  // The client's own number for the item, which comes back in notifications such as
  // EventFieldList. It is not monitored_item_id, the server's number used to modify or delete the
  // item.
  std::uint32_t client_handle = 0;
  double sampling_interval = 0;  // ms; -1 the subscription's publishing interval
  // A DataChangeFilter (FromExtensionObject), or null for the default.
  ExtensionObject filter;
  // A wish, like the sampling interval; the server reports the size it took in revised_queue_size.
  std::uint32_t queue_size = 0;
  // Decides what a full queue loses. With size 3 and the values 1, 2, 3, 4 arriving, true keeps 2,
  // 3, 4, and false keeps 1, 2 and puts 4 in the place of 3.
  bool discard_oldest = true;
  friend bool operator==(const MonitoringParameters&, const MonitoringParameters&) = default;
};

// monitoring_mode is separate from the parameters because MonitoredItemModifyRequest shares those
// but cannot change the mode; SetMonitoringModeRequest does that.
struct MonitoredItemCreateRequest {
  ReadValueId item_to_monitor;
  std::uint32_t monitoring_mode = kMonitoringModeReporting;
  MonitoringParameters requested_parameters;
  friend bool operator==(const MonitoredItemCreateRequest&,
                         const MonitoredItemCreateRequest&) = default;
};

struct MonitoredItemCreateResult {
  StatusCode status_code = kGood;
  // Assigned by the server, and valid within its subscription. It has a meaning when status_code
  // is Good.
  std::uint32_t monitored_item_id = 0;
  double revised_sampling_interval = 0;
  std::uint32_t revised_queue_size = 0;
  // What the server found in the filter, for example an EventFilterResult for an event item; null
  // when there is nothing to tell.
  ExtensionObject filter_result;
  friend bool operator==(const MonitoredItemCreateResult&,
                         const MonitoredItemCreateResult&) = default;
};

struct CreateMonitoredItemsRequest {
  static constexpr std::uint32_t kEncodingId = kCreateMonitoredItemsRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  // One choice for all the items in the request; items that need different timestamps go in
  // separate requests.
  std::uint32_t timestamps_to_return = kTimestampsSource;
  std::vector<MonitoredItemCreateRequest> items_to_create;
  friend bool operator==(const CreateMonitoredItemsRequest&,
                         const CreateMonitoredItemsRequest&) = default;
};

// results follows items_to_create by position, which is how the client learns which
// monitored_item_id belongs to which of its items.
struct CreateMonitoredItemsResponse {
  static constexpr std::uint32_t kEncodingId = kCreateMonitoredItemsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<MonitoredItemCreateResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const CreateMonitoredItemsResponse&,
                         const CreateMonitoredItemsResponse&) = default;
};

// Has no ReadValueId: the node and attribute watched are fixed at creation. The parameters are
// sent whole, so a caller that wants a new queue_size must also fill in client_handle and filter,
// or their defaults go out.
struct MonitoredItemModifyRequest {
  std::uint32_t monitored_item_id = 0;
  MonitoringParameters requested_parameters;
  friend bool operator==(const MonitoredItemModifyRequest&,
                         const MonitoredItemModifyRequest&) = default;
};

// MonitoredItemCreateResult without the item id, so the revised interval follows the status
// directly.
struct MonitoredItemModifyResult {
  StatusCode status_code = kGood;
  double revised_sampling_interval = 0;
  std::uint32_t revised_queue_size = 0;
  ExtensionObject filter_result;
  friend bool operator==(const MonitoredItemModifyResult&,
                         const MonitoredItemModifyResult&) = default;
};

struct ModifyMonitoredItemsRequest {
  static constexpr std::uint32_t kEncodingId = kModifyMonitoredItemsRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  // Goes out with the modification and applies to all listed items; a caller that leaves it alone
  // asks for source timestamps.
  std::uint32_t timestamps_to_return = kTimestampsSource;
  std::vector<MonitoredItemModifyRequest> items_to_modify;
  friend bool operator==(const ModifyMonitoredItemsRequest&,
                         const ModifyMonitoredItemsRequest&) = default;
};

// results lines up with items_to_modify; an entry with a Bad status_code concerns that item alone.
struct ModifyMonitoredItemsResponse {
  static constexpr std::uint32_t kEncodingId = kModifyMonitoredItemsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<MonitoredItemModifyResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const ModifyMonitoredItemsResponse&,
                         const ModifyMonitoredItemsResponse&) = default;
};

// The item ids mean something only together with subscription_id, so one request covers one
// subscription.
struct DeleteMonitoredItemsRequest {
  static constexpr std::uint32_t kEncodingId = kDeleteMonitoredItemsRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  std::vector<std::uint32_t> monitored_item_ids;
  friend bool operator==(const DeleteMonitoredItemsRequest&,
                         const DeleteMonitoredItemsRequest&) = default;
};

// One code per entry of monitored_item_ids, in the order given.
struct DeleteMonitoredItemsResponse {
  static constexpr std::uint32_t kEncodingId = kDeleteMonitoredItemsResponseEncodingId;
  ResponseHeader response_header;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const DeleteMonitoredItemsResponse&,
                         const DeleteMonitoredItemsResponse&) = default;
};

struct SetMonitoringModeRequest {
  static constexpr std::uint32_t kEncodingId = kSetMonitoringModeRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  // One mode for all listed items. The default matches that of MonitoredItemCreateRequest, so
  // Disabled or Sampling has to be set explicitly.
  std::uint32_t monitoring_mode = kMonitoringModeReporting;
  std::vector<std::uint32_t> monitored_item_ids;
  friend bool operator==(const SetMonitoringModeRequest&,
                         const SetMonitoringModeRequest&) = default;
};

// Same fields as DeleteMonitoredItemsResponse under another id, with results in the order of
// monitored_item_ids.
struct SetMonitoringModeResponse {
  static constexpr std::uint32_t kEncodingId = kSetMonitoringModeResponseEncodingId;
  ResponseHeader response_header;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const SetMonitoringModeResponse&,
                         const SetMonitoringModeResponse&) = default;
};

// ---- Publishing ----

struct SubscriptionAcknowledgement {
  std::uint32_t subscription_id = 0;
  // The number of a NotificationMessage the client has received. Acknowledging it lets the server
  // drop the copy it keeps for Republish.
  std::uint32_t sequence_number = 0;
  friend bool operator==(const SubscriptionAcknowledgement&,
                         const SubscriptionAcknowledgement&) = default;
};

struct NotificationMessage {
  // Counts up per subscription, so a gap shows the client that it missed a message. A keep-alive
  // carries the number the next real message will have and does not use it up: after message 7,
  // both the keep-alive and the next notification say 8.
  std::uint32_t sequence_number = 0;
  DateTime publish_time = 0;
  // DataChangeNotification / StatusChangeNotification bodies (ToExtensionObject); empty for a
  // keep-alive.
  std::vector<ExtensionObject> notification_data;
  friend bool operator==(const NotificationMessage&, const NotificationMessage&) = default;
};

// Names no subscription to serve: the server answers with whichever of the session's subscriptions
// has something to send. The acknowledgements can therefore concern other subscriptions than the
// one in the response.
struct PublishRequest {
  static constexpr std::uint32_t kEncodingId = kPublishRequestEncodingId;
  RequestHeader request_header;
  std::vector<SubscriptionAcknowledgement> subscription_acknowledgements;
  friend bool operator==(const PublishRequest&, const PublishRequest&) = default;
};

struct PublishResponse {
  static constexpr std::uint32_t kEncodingId = kPublishResponseEncodingId;
  ResponseHeader response_header;
  // Tells the client which subscription was served, since its request did not say.
  std::uint32_t subscription_id = 0;
  // Messages still held for retransmission, which the client can fetch with RepublishRequest or
  // release by acknowledging them.
  std::vector<std::uint32_t> available_sequence_numbers;
  // True when the notifications did not all fit in this message, as with a limit in
  // max_notifications_per_publish; the rest follows in later responses.
  bool more_notifications = false;
  NotificationMessage notification_message;
  std::vector<StatusCode> results;  // one per acknowledgement
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const PublishResponse&, const PublishResponse&) = default;
};

// Asks again for one message that the client found missing from the sequence. It works while the
// server still holds the message, that is, before it is acknowledged or pushed out.
struct RepublishRequest {
  static constexpr std::uint32_t kEncodingId = kRepublishRequestEncodingId;
  RequestHeader request_header;
  std::uint32_t subscription_id = 0;
  std::uint32_t retransmit_sequence_number = 0;
  friend bool operator==(const RepublishRequest&, const RepublishRequest&) = default;
};

// Carries the bare message without the subscription id and acknowledgement results of
// PublishResponse; the sequence number inside is the one asked for.
struct RepublishResponse {
  static constexpr std::uint32_t kEncodingId = kRepublishResponseEncodingId;
  ResponseHeader response_header;
  NotificationMessage notification_message;
  friend bool operator==(const RepublishResponse&, const RepublishResponse&) = default;
};

// ---- Methods ----

struct CallMethodRequest {
  // The object the method is called on. method_id alone is not enough, because several objects can
  // share one method node.
  NodeId object_id;
  NodeId method_id;
  // Matched to the method's parameters by position; there are no names on the wire.
  std::vector<Variant> input_arguments;
  friend bool operator==(const CallMethodRequest&, const CallMethodRequest&) = default;
};

struct CallMethodResult {
  StatusCode status_code = kGood;
  // One per input argument when an argument was refused, so the client can tell which; it says
  // nothing about the call itself, which status_code covers.
  std::vector<StatusCode> input_argument_results;
  std::vector<DiagnosticInfo> input_argument_diagnostic_infos;
  // In the order the method declares them; there are none to use when status_code is Bad.
  std::vector<Variant> output_arguments;
  friend bool operator==(const CallMethodResult&, const CallMethodResult&) = default;
};

// The listed calls are independent operations, each with its own object, method and arguments.
struct CallRequest {
  static constexpr std::uint32_t kEncodingId = kCallRequestEncodingId;
  RequestHeader request_header;
  std::vector<CallMethodRequest> methods_to_call;
  friend bool operator==(const CallRequest&, const CallRequest&) = default;
};

// Good in the header means that the list was processed; whether a method succeeded is in its
// CallMethodResult, found by position in methods_to_call.
struct CallResponse {
  static constexpr std::uint32_t kEncodingId = kCallResponseEncodingId;
  ResponseHeader response_header;
  std::vector<CallMethodResult> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const CallResponse&, const CallResponse&) = default;
};

// Encode/Decode of every structure above: fields in wire order, without the encoding id.
#define T35_UA_CODEC(Type)               \
  void Decode(BinaryReader& r, Type& v); \
  void Encode(BinaryWriter& w, const Type& v);
// These lines need a T35_UA_LAYOUT partner in ua_services.cpp: without it the code compiles and
// fails at link time where the function is used. The overloads share two names and are chosen by
// argument type, which is how the layout templates find the codec of a nested structure. The macro
// is undefined after the list because ua_event_structures.h includes this header and then defines
// the same name for itself.
T35_UA_CODEC(RequestHeader)
T35_UA_CODEC(ResponseHeader)
T35_UA_CODEC(ServiceFault)
T35_UA_CODEC(ChannelSecurityToken)
T35_UA_CODEC(OpenSecureChannelRequest)
T35_UA_CODEC(OpenSecureChannelResponse)
T35_UA_CODEC(CloseSecureChannelRequest)
T35_UA_CODEC(CloseSecureChannelResponse)
T35_UA_CODEC(GetEndpointsRequest)
T35_UA_CODEC(GetEndpointsResponse)
T35_UA_CODEC(FindServersRequest)
T35_UA_CODEC(FindServersResponse)
T35_UA_CODEC(SignatureData)
T35_UA_CODEC(SignedSoftwareCertificate)
T35_UA_CODEC(CreateSessionRequest)
T35_UA_CODEC(CreateSessionResponse)
T35_UA_CODEC(ActivateSessionRequest)
T35_UA_CODEC(ActivateSessionResponse)
T35_UA_CODEC(CloseSessionRequest)
T35_UA_CODEC(CloseSessionResponse)
T35_UA_CODEC(ViewDescription)
T35_UA_CODEC(BrowseDescription)
T35_UA_CODEC(ReferenceDescription)
T35_UA_CODEC(BrowseResult)
T35_UA_CODEC(BrowseRequest)
T35_UA_CODEC(BrowseResponse)
T35_UA_CODEC(BrowseNextRequest)
T35_UA_CODEC(BrowseNextResponse)
T35_UA_CODEC(RelativePathElement)
T35_UA_CODEC(RelativePath)
T35_UA_CODEC(BrowsePath)
T35_UA_CODEC(BrowsePathTarget)
T35_UA_CODEC(BrowsePathResult)
T35_UA_CODEC(TranslateBrowsePathsToNodeIdsRequest)
T35_UA_CODEC(TranslateBrowsePathsToNodeIdsResponse)
T35_UA_CODEC(RegisterNodesRequest)
T35_UA_CODEC(RegisterNodesResponse)
T35_UA_CODEC(UnregisterNodesRequest)
T35_UA_CODEC(UnregisterNodesResponse)
T35_UA_CODEC(ReadValueId)
T35_UA_CODEC(ReadRequest)
T35_UA_CODEC(ReadResponse)
T35_UA_CODEC(WriteValue)
T35_UA_CODEC(WriteRequest)
T35_UA_CODEC(WriteResponse)
T35_UA_CODEC(CreateSubscriptionRequest)
T35_UA_CODEC(CreateSubscriptionResponse)
T35_UA_CODEC(ModifySubscriptionRequest)
T35_UA_CODEC(ModifySubscriptionResponse)
T35_UA_CODEC(DeleteSubscriptionsRequest)
T35_UA_CODEC(DeleteSubscriptionsResponse)
T35_UA_CODEC(SetPublishingModeRequest)
T35_UA_CODEC(SetPublishingModeResponse)
T35_UA_CODEC(MonitoringParameters)
T35_UA_CODEC(MonitoredItemCreateRequest)
T35_UA_CODEC(MonitoredItemCreateResult)
T35_UA_CODEC(CreateMonitoredItemsRequest)
T35_UA_CODEC(CreateMonitoredItemsResponse)
T35_UA_CODEC(MonitoredItemModifyRequest)
T35_UA_CODEC(MonitoredItemModifyResult)
T35_UA_CODEC(ModifyMonitoredItemsRequest)
T35_UA_CODEC(ModifyMonitoredItemsResponse)
T35_UA_CODEC(DeleteMonitoredItemsRequest)
T35_UA_CODEC(DeleteMonitoredItemsResponse)
T35_UA_CODEC(SetMonitoringModeRequest)
T35_UA_CODEC(SetMonitoringModeResponse)
T35_UA_CODEC(SubscriptionAcknowledgement)
T35_UA_CODEC(NotificationMessage)
T35_UA_CODEC(PublishRequest)
T35_UA_CODEC(PublishResponse)
T35_UA_CODEC(RepublishRequest)
T35_UA_CODEC(RepublishResponse)
T35_UA_CODEC(CallMethodRequest)
T35_UA_CODEC(CallMethodResult)
T35_UA_CODEC(CallRequest)
T35_UA_CODEC(CallResponse)
#undef T35_UA_CODEC

// A service body: T's encoding NodeId, then its fields.
template <typename T>
void EncodeMessage(BinaryWriter& w, const T& message) {
  // The id goes first because a reader needs it to choose the type to decode. Namespace 0 is that
  // of the OPC UA standard itself. Types without kEncodingId, such as BrowseDescription, do not
  // compile here, which keeps nested structures from being sent as messages.
  w.Write(NodeId::Numeric(0, T::kEncodingId));
  // Resolved by the argument's type where the template is used, so structures declared in later
  // headers of this namespace work as well.
  Encode(w, message);
}
// Convenience form that returns a fresh buffer. To append a body to bytes already written, such as
// a message header, use the form that takes a writer.
template <typename T>
std::vector<std::uint8_t> EncodeMessage(const T& message) {
  std::vector<std::uint8_t> body;
  // The writer appends to body through this pointer, so body has to be declared first and outlive
  // it.
  BinaryWriter w(&body);
  // Two arguments select the overload above, so this is not a recursion.
  EncodeMessage(w, message);
  return body;
}

}  // namespace t35::ua

// The structures that travel inside ExtensionObjects or are shared by several services:
// application and endpoint descriptions, identity tokens, the monitoring filter, the
// notification bodies, and the namespace-0 variable values (ServerStatus, BuildInfo,
// EUInformation, Range). Each has Encode/Decode free functions (fields in wire order, no
// encoding id) and, where it is an ExtensionObject body, a kEncodingId member for
// ToExtensionObject / FromExtensionObject.
// Decoders follow BinaryReader's rules: pure, bounded, the first failure sticks on the reader
// (BadDecodingError, BadEncodingLimitsExceeded) and the value read is then unspecified.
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
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// ApplicationType.
inline constexpr std::uint32_t kApplicationTypeServer = 0;
inline constexpr std::uint32_t kApplicationTypeClient = 1;
inline constexpr std::uint32_t kApplicationTypeClientAndServer = 2;
inline constexpr std::uint32_t kApplicationTypeDiscoveryServer = 3;

// MessageSecurityMode.
inline constexpr std::uint32_t kMessageSecurityModeInvalid = 0;
inline constexpr std::uint32_t kMessageSecurityModeNone = 1;
inline constexpr std::uint32_t kMessageSecurityModeSign = 2;
inline constexpr std::uint32_t kMessageSecurityModeSignAndEncrypt = 3;

// UserTokenType.
inline constexpr std::uint32_t kUserTokenTypeAnonymous = 0;
inline constexpr std::uint32_t kUserTokenTypeUserName = 1;
inline constexpr std::uint32_t kUserTokenTypeCertificate = 2;
inline constexpr std::uint32_t kUserTokenTypeIssuedToken = 3;

// DataChangeTrigger.
inline constexpr std::uint32_t kDataChangeTriggerStatus = 0;
inline constexpr std::uint32_t kDataChangeTriggerStatusValue = 1;
inline constexpr std::uint32_t kDataChangeTriggerStatusValueTimestamp = 2;

// DeadbandType.
inline constexpr std::uint32_t kDeadbandTypeNone = 0;
inline constexpr std::uint32_t kDeadbandTypeAbsolute = 1;
inline constexpr std::uint32_t kDeadbandTypePercent = 2;

// ServerState.
inline constexpr std::uint32_t kServerStateRunning = 0;
inline constexpr std::uint32_t kServerStateFailed = 1;
inline constexpr std::uint32_t kServerStateNoConfiguration = 2;
inline constexpr std::uint32_t kServerStateSuspended = 3;
inline constexpr std::uint32_t kServerStateShutdown = 4;
inline constexpr std::uint32_t kServerStateTest = 5;
inline constexpr std::uint32_t kServerStateCommunicationFault = 6;
inline constexpr std::uint32_t kServerStateUnknown = 7;

struct ApplicationDescription {
  static constexpr std::uint32_t kEncodingId = kApplicationDescriptionEncodingId;
  std::string application_uri;
  std::string product_uri;
  LocalizedText application_name;
  std::uint32_t application_type = kApplicationTypeServer;
  std::string gateway_server_uri;
  std::string discovery_profile_uri;
  std::vector<std::string> discovery_urls;
  friend bool operator==(const ApplicationDescription&, const ApplicationDescription&) = default;
};

struct UserTokenPolicy {
  static constexpr std::uint32_t kEncodingId = kUserTokenPolicyEncodingId;
  std::string policy_id;
  std::uint32_t token_type = kUserTokenTypeAnonymous;
  std::string issued_token_type;
  std::string issuer_endpoint_url;
  std::string security_policy_uri;
  friend bool operator==(const UserTokenPolicy&, const UserTokenPolicy&) = default;
};

struct EndpointDescription {
  static constexpr std::uint32_t kEncodingId = kEndpointDescriptionEncodingId;
  std::string endpoint_url;
  ApplicationDescription server;
  std::string server_certificate;  // ByteString
  std::uint32_t security_mode = kMessageSecurityModeNone;
  std::string security_policy_uri;
  std::vector<UserTokenPolicy> user_identity_tokens;
  std::string transport_profile_uri;
  std::uint8_t security_level = 0;
  friend bool operator==(const EndpointDescription&, const EndpointDescription&) = default;
};

struct AnonymousIdentityToken {
  static constexpr std::uint32_t kEncodingId = kAnonymousIdentityTokenEncodingId;
  std::string policy_id;
  friend bool operator==(const AnonymousIdentityToken&, const AnonymousIdentityToken&) = default;
};

struct UserNameIdentityToken {
  static constexpr std::uint32_t kEncodingId = kUserNameIdentityTokenEncodingId;
  std::string policy_id;
  std::string user_name;
  std::string password;  // ByteString, encrypted as encryption_algorithm says (empty: clear)
  std::string encryption_algorithm;
  friend bool operator==(const UserNameIdentityToken&, const UserNameIdentityToken&) = default;
};

struct DataChangeFilter {
  static constexpr std::uint32_t kEncodingId = kDataChangeFilterEncodingId;
  std::uint32_t trigger = kDataChangeTriggerStatusValue;
  std::uint32_t deadband_type = kDeadbandTypeNone;
  double deadband_value = 0;
  friend bool operator==(const DataChangeFilter&, const DataChangeFilter&) = default;
};

struct MonitoredItemNotification {
  std::uint32_t client_handle = 0;
  DataValue value;
  friend bool operator==(const MonitoredItemNotification&,
                         const MonitoredItemNotification&) = default;
};

struct DataChangeNotification {
  static constexpr std::uint32_t kEncodingId = kDataChangeNotificationEncodingId;
  std::vector<MonitoredItemNotification> monitored_items;
  std::vector<DiagnosticInfo> diagnostic_infos;
  friend bool operator==(const DataChangeNotification&, const DataChangeNotification&) = default;
};

struct StatusChangeNotification {
  static constexpr std::uint32_t kEncodingId = kStatusChangeNotificationEncodingId;
  StatusCode status = kGood;
  DiagnosticInfo diagnostic_info;
  friend bool operator==(const StatusChangeNotification&,
                         const StatusChangeNotification&) = default;
};

struct BuildInfo {
  static constexpr std::uint32_t kEncodingId = kBuildInfoEncodingId;
  std::string product_uri;
  std::string manufacturer_name;
  std::string product_name;
  std::string software_version;
  std::string build_number;
  DateTime build_date = 0;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

struct ServerStatusDataType {
  static constexpr std::uint32_t kEncodingId = kServerStatusDataTypeEncodingId;
  DateTime start_time = 0;
  DateTime current_time = 0;
  std::uint32_t state = kServerStateRunning;
  BuildInfo build_info;
  std::uint32_t seconds_till_shutdown = 0;
  LocalizedText shutdown_reason;
  friend bool operator==(const ServerStatusDataType&, const ServerStatusDataType&) = default;
};

struct EUInformation {
  static constexpr std::uint32_t kEncodingId = kEUInformationEncodingId;
  std::string namespace_uri;
  std::int32_t unit_id = -1;
  LocalizedText display_name;
  LocalizedText description;
  friend bool operator==(const EUInformation&, const EUInformation&) = default;
};

struct Range {
  static constexpr std::uint32_t kEncodingId = kRangeEncodingId;
  double low = 0;
  double high = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

void Decode(BinaryReader& r, ApplicationDescription& v);
void Encode(BinaryWriter& w, const ApplicationDescription& v);
void Decode(BinaryReader& r, UserTokenPolicy& v);
void Encode(BinaryWriter& w, const UserTokenPolicy& v);
void Decode(BinaryReader& r, EndpointDescription& v);
void Encode(BinaryWriter& w, const EndpointDescription& v);
void Decode(BinaryReader& r, AnonymousIdentityToken& v);
void Encode(BinaryWriter& w, const AnonymousIdentityToken& v);
void Decode(BinaryReader& r, UserNameIdentityToken& v);
void Encode(BinaryWriter& w, const UserNameIdentityToken& v);
void Decode(BinaryReader& r, DataChangeFilter& v);
void Encode(BinaryWriter& w, const DataChangeFilter& v);
void Decode(BinaryReader& r, MonitoredItemNotification& v);
void Encode(BinaryWriter& w, const MonitoredItemNotification& v);
void Decode(BinaryReader& r, DataChangeNotification& v);
void Encode(BinaryWriter& w, const DataChangeNotification& v);
void Decode(BinaryReader& r, StatusChangeNotification& v);
void Encode(BinaryWriter& w, const StatusChangeNotification& v);
void Decode(BinaryReader& r, BuildInfo& v);
void Encode(BinaryWriter& w, const BuildInfo& v);
void Decode(BinaryReader& r, ServerStatusDataType& v);
void Encode(BinaryWriter& w, const ServerStatusDataType& v);
void Decode(BinaryReader& r, EUInformation& v);
void Encode(BinaryWriter& w, const EUInformation& v);
void Decode(BinaryReader& r, Range& v);
void Encode(BinaryWriter& w, const Range& v);

// `value` as a binary-encoded ExtensionObject named by T's encoding id.
template <typename T>
ExtensionObject ToExtensionObject(const T& value) {
  ExtensionObject object;
  object.type_id = NodeId::Numeric(0, T::kEncodingId);
  object.encoding = ExtensionObject::Encoding::kByteString;
  std::vector<std::uint8_t> bytes;
  BinaryWriter w(&bytes);
  Encode(w, value);
  object.body.assign(bytes.begin(), bytes.end());
  return object;
}

// Whether `object` holds a T (its type id is T's encoding id in namespace 0).
template <typename T>
bool Holds(const ExtensionObject& object) {
  return object.type_id == NodeId::Numeric(0, T::kEncodingId);
}

// Decodes the body of `object` as a T. Results:
//   Good                        *out holds the value (bytes after its fields are ignored, as
//                               a later version of the structure may append fields)
//   BadDataTypeIdUnknown        `object` is not a T, or is not binary-encoded
//   BadDecodingError            the body is truncated or malformed
//   BadEncodingLimitsExceeded   the body passes `limits`
template <typename T>
StatusCode FromExtensionObject(const ExtensionObject& object, T* out, DecodeLimits limits = {}) {
  if (!Holds<T>(object) || object.encoding != ExtensionObject::Encoding::kByteString) {
    return kBadDataTypeIdUnknown;
  }
  BinaryReader r(
      std::span(reinterpret_cast<const std::uint8_t*>(object.body.data()), object.body.size()),
      limits);
  T value;
  Decode(r, value);
  if (!r.ok()) return r.status();
  *out = std::move(value);
  return kGood;
}

}  // namespace t35::ua

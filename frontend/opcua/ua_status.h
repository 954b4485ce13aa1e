// The StatusCodes this server answers with, by name, and their severity. A StatusCode's top two
// bits are its severity (00 Good, 01 Uncertain, 10 Bad; 11 is reserved and read as Bad); the
// next 14 bits are the code; the low 16 bits carry flags (info type, limits, overflow) that the
// severity helpers ignore.
// Threads: constants only.
#pragma once

#include <cstdint>

#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// Zero, so a zero-initialised status reads as Good and a failure has to be stored explicitly. It
// is also the pattern IsGood looks for under the severity mask. Comparing with kGood directly is
// narrower than calling IsGood: kGoodClamped is 0x00300000, which is not equal to kGood yet has
// severity 00.
inline constexpr StatusCode kGood = 0x00000000;
// Severity 01 with a code of zero. IsUncertain requires exactly this pattern under the mask, so
// the value works both as a general status and as part of the severity test.
inline constexpr StatusCode kUncertain = 0x40000000;
// Bit 31 alone, which lets it act as a status and as the mask in IsBad: 0x80340000 & 0x80000000 is
// nonzero, while 0x40900000 & 0x80000000 is 0.
inline constexpr StatusCode kBad = 0x80000000;

// Good.
inline constexpr StatusCode kGoodSubscriptionTransferred = 0x002D0000;
// The numbers come from the OPC UA standard and clients interpret them by value. A constant can be
// renamed within the program, but changing its number changes what the client is told.
inline constexpr StatusCode kGoodCompletesAsynchronously = 0x002E0000;
inline constexpr StatusCode kGoodOverload = 0x002F0000;
// A code carrying flags no longer equals its constant, because the constants here leave the low 16
// bits zero. For example, 0x00300480 still passes IsGood but differs from kGoodClamped; it matches
// only after masking with 0xFFFF0000, which gives 0x00300000.
inline constexpr StatusCode kGoodClamped = 0x00300000;
inline constexpr StatusCode kGoodLocalOverride = 0x00960000;
inline constexpr StatusCode kGoodMoreData = 0x00A60000;

// Uncertain.
inline constexpr StatusCode kUncertainNoCommunicationLastUsableValue = 0x408F0000;
// Worked split: 0x40900000 has top bits 01, so it is Uncertain, and the next 14 bits hold 0x0090.
// The leading 4 is therefore severity, not part of the code number.
inline constexpr StatusCode kUncertainLastUsableValue = 0x40900000;
inline constexpr StatusCode kUncertainSubstituteValue = 0x40910000;
inline constexpr StatusCode kUncertainInitialValue = 0x40920000;
inline constexpr StatusCode kUncertainSensorNotAccurate = 0x40930000;
inline constexpr StatusCode kUncertainEngineeringUnitsExceeded = 0x40940000;
inline constexpr StatusCode kUncertainSubNormal = 0x40950000;

// Bad: the stack, encoding and messages.
inline constexpr StatusCode kBadUnexpectedError = 0x80010000;
// In the Bad groups the leading 8 is the severity 10, so this is code 0x0002. Clearing that bit
// would leave 0x00020000, which IsGood accepts as a success.
inline constexpr StatusCode kBadInternalError = 0x80020000;
inline constexpr StatusCode kBadOutOfMemory = 0x80030000;
inline constexpr StatusCode kBadCommunicationError = 0x80050000;
inline constexpr StatusCode kBadEncodingError = 0x80060000;
inline constexpr StatusCode kBadDecodingError = 0x80070000;
inline constexpr StatusCode kBadEncodingLimitsExceeded = 0x80080000;
inline constexpr StatusCode kBadUnknownResponse = 0x80090000;
inline constexpr StatusCode kBadTimeout = 0x800A0000;
inline constexpr StatusCode kBadServiceUnsupported = 0x800B0000;
inline constexpr StatusCode kBadShutdown = 0x800C0000;
inline constexpr StatusCode kBadServerNotConnected = 0x800D0000;
inline constexpr StatusCode kBadServerHalted = 0x800E0000;
inline constexpr StatusCode kBadNothingToDo = 0x800F0000;
inline constexpr StatusCode kBadTooManyOperations = 0x80100000;
inline constexpr StatusCode kBadDataTypeIdUnknown = 0x80110000;
// The groups follow topic, not number, so this value sits far from its neighbours above. Before
// adding a constant, search the whole header for its number: two names with one value compile
// quietly here and clash only if both become case labels in the same switch.
inline constexpr StatusCode kBadRequestTooLarge = 0x80B80000;
inline constexpr StatusCode kBadResponseTooLarge = 0x80B90000;
inline constexpr StatusCode kBadProtocolVersionUnsupported = 0x80BE0000;

// Bad: security, channels and sessions.
inline constexpr StatusCode kBadCertificateInvalid = 0x80120000;
inline constexpr StatusCode kBadSecurityChecksFailed = 0x80130000;
inline constexpr StatusCode kBadUserAccessDenied = 0x801F0000;
inline constexpr StatusCode kBadIdentityTokenInvalid = 0x80200000;
inline constexpr StatusCode kBadIdentityTokenRejected = 0x80210000;
inline constexpr StatusCode kBadSecureChannelIdInvalid = 0x80220000;
inline constexpr StatusCode kBadInvalidTimestamp = 0x80230000;
inline constexpr StatusCode kBadNonceInvalid = 0x80240000;
// An invalid session id, a closed session and a session not yet activated have separate codes,
// 0x8025 to 0x8027 in the upper half. A caller that merges them loses the reason for the refusal,
// although IsBad gives the same answer for all three.
inline constexpr StatusCode kBadSessionIdInvalid = 0x80250000;
inline constexpr StatusCode kBadSessionClosed = 0x80260000;
inline constexpr StatusCode kBadSessionNotActivated = 0x80270000;
inline constexpr StatusCode kBadSubscriptionIdInvalid = 0x80280000;
inline constexpr StatusCode kBadRequestHeaderInvalid = 0x802A0000;
inline constexpr StatusCode kBadTimestampsToReturnInvalid = 0x802B0000;
inline constexpr StatusCode kBadRequestCancelledByClient = 0x802C0000;
inline constexpr StatusCode kBadServerUriInvalid = 0x804F0000;
inline constexpr StatusCode kBadServerNameMissing = 0x80500000;
inline constexpr StatusCode kBadDiscoveryUrlMissing = 0x80510000;
inline constexpr StatusCode kBadRequestTypeInvalid = 0x80530000;
inline constexpr StatusCode kBadSecurityModeRejected = 0x80540000;
inline constexpr StatusCode kBadSecurityPolicyRejected = 0x80550000;
inline constexpr StatusCode kBadTooManySessions = 0x80560000;

// Bad: the transport and the secure channel.
inline constexpr StatusCode kBadTcpServerTooBusy = 0x807D0000;
inline constexpr StatusCode kBadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr StatusCode kBadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr StatusCode kBadTcpMessageTooLarge = 0x80800000;
inline constexpr StatusCode kBadTcpNotEnoughResources = 0x80810000;
inline constexpr StatusCode kBadTcpInternalError = 0x80820000;
inline constexpr StatusCode kBadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr StatusCode kBadRequestInterrupted = 0x80840000;
inline constexpr StatusCode kBadRequestTimeout = 0x80850000;
inline constexpr StatusCode kBadSecureChannelClosed = 0x80860000;
inline constexpr StatusCode kBadSecureChannelTokenUnknown = 0x80870000;
inline constexpr StatusCode kBadSequenceNumberInvalid = 0x80880000;

// Bad: nodes, attributes, values.
inline constexpr StatusCode kBadNoCommunication = 0x80310000;
inline constexpr StatusCode kBadWaitingForInitialData = 0x80320000;
inline constexpr StatusCode kBadNodeIdInvalid = 0x80330000;
// Kept apart from kBadNodeIdInvalid, so that a malformed node id can be told from a well-formed
// one that names no known node.
inline constexpr StatusCode kBadNodeIdUnknown = 0x80340000;
inline constexpr StatusCode kBadAttributeIdInvalid = 0x80350000;
inline constexpr StatusCode kBadIndexRangeInvalid = 0x80360000;
inline constexpr StatusCode kBadIndexRangeNoData = 0x80370000;
inline constexpr StatusCode kBadDataEncodingInvalid = 0x80380000;
inline constexpr StatusCode kBadDataEncodingUnsupported = 0x80390000;
inline constexpr StatusCode kBadNotReadable = 0x803A0000;
inline constexpr StatusCode kBadNotWritable = 0x803B0000;
inline constexpr StatusCode kBadOutOfRange = 0x803C0000;
inline constexpr StatusCode kBadNotSupported = 0x803D0000;
inline constexpr StatusCode kBadNotFound = 0x803E0000;
inline constexpr StatusCode kBadObjectDeleted = 0x803F0000;
inline constexpr StatusCode kBadNotImplemented = 0x80400000;
inline constexpr StatusCode kBadBrowseNameInvalid = 0x80600000;
inline constexpr StatusCode kBadNoMatch = 0x806F0000;
inline constexpr StatusCode kBadMaxAgeInvalid = 0x80700000;
inline constexpr StatusCode kBadTypeMismatch = 0x80740000;
inline constexpr StatusCode kBadMethodInvalid = 0x80750000;
inline constexpr StatusCode kBadInvalidArgument = 0x80AB0000;

// Bad: the data source (what a device's quality maps to).
inline constexpr StatusCode kBadConfigurationError = 0x80890000;
// A different value from kBadServerNotConnected (0x800D0000) and kBadNoCommunication (0x80310000).
// The names are close, but an equality test against one does not match the others.
inline constexpr StatusCode kBadNotConnected = 0x808A0000;
inline constexpr StatusCode kBadDeviceFailure = 0x808B0000;
inline constexpr StatusCode kBadSensorFailure = 0x808C0000;
inline constexpr StatusCode kBadOutOfService = 0x808D0000;

// Bad: browsing.
inline constexpr StatusCode kBadContinuationPointInvalid = 0x804A0000;
inline constexpr StatusCode kBadNoContinuationPoints = 0x804B0000;
inline constexpr StatusCode kBadReferenceTypeIdInvalid = 0x804C0000;
inline constexpr StatusCode kBadBrowseDirectionInvalid = 0x804D0000;
inline constexpr StatusCode kBadNodeNotInView = 0x804E0000;

// Bad: subscriptions and monitored items.
inline constexpr StatusCode kBadMonitoringModeInvalid = 0x80410000;
inline constexpr StatusCode kBadMonitoredItemIdInvalid = 0x80420000;
inline constexpr StatusCode kBadMonitoredItemFilterInvalid = 0x80430000;
inline constexpr StatusCode kBadMonitoredItemFilterUnsupported = 0x80440000;
inline constexpr StatusCode kBadFilterNotAllowed = 0x80450000;
// Numerically this follows the data source codes, ending at 0x808D0000, and the Uncertain codes
// continue from 0x408F0000. Code numbers in this header do not repeat even across severities.
inline constexpr StatusCode kBadDeadbandFilterInvalid = 0x808E0000;
inline constexpr StatusCode kBadTooManySubscriptions = 0x80770000;
inline constexpr StatusCode kBadTooManyPublishRequests = 0x80780000;
inline constexpr StatusCode kBadNoSubscription = 0x80790000;
inline constexpr StatusCode kBadSequenceNumberUnknown = 0x807A0000;
inline constexpr StatusCode kBadMessageNotAvailable = 0x807B0000;
inline constexpr StatusCode kBadTooManyMonitoredItems = 0x80DB0000;

// Bad: events and conditions.
inline constexpr StatusCode kBadEventIdUnknown = 0x809A0000;
inline constexpr StatusCode kBadConditionBranchAlreadyAcked = 0x80CF0000;
// Separate from kBadMonitoredItemFilterInvalid (0x80430000), so code checking for a rejected
// filter by equality has to consider both values.
inline constexpr StatusCode kBadEventFilterInvalid = 0x80470000;
inline constexpr StatusCode kBadContentFilterInvalid = 0x80480000;
inline constexpr StatusCode kBadFilterOperandInvalid = 0x80490000;
inline constexpr StatusCode kBadRefreshInProgress = 0x80970000;
inline constexpr StatusCode kBadConditionAlreadyDisabled = 0x80980000;
inline constexpr StatusCode kBadConditionDisabled = 0x80990000;
inline constexpr StatusCode kBadEventNotAcknowledgeable = 0x80BB0000;
inline constexpr StatusCode kBadFilterOperatorInvalid = 0x80C10000;
inline constexpr StatusCode kBadFilterOperatorUnsupported = 0x80C20000;
inline constexpr StatusCode kBadFilterOperandCountMismatch = 0x80C30000;
inline constexpr StatusCode kBadFilterElementInvalid = 0x80C40000;
inline constexpr StatusCode kBadFilterLiteralInvalid = 0x80C50000;
inline constexpr StatusCode kBadTypeDefinitionInvalid = 0x80630000;

// Bad: method calls.
inline constexpr StatusCode kBadArgumentsMissing = 0x80760000;
// The counterpart of kBadArgumentsMissing: one reports too few arguments, the other too many.
// Their numbers, 0x8076 and 0x80E5 in the upper half, are not adjacent, so a range test cannot
// cover the pair.
inline constexpr StatusCode kBadTooManyArguments = 0x80E50000;

// The severity bits of a StatusCode.
inline constexpr StatusCode kSeverityMask = 0xC0000000;

// Masking first drops the code and flag bits: 0x00A60000 & 0xC0000000 is 0, so kGoodMoreData
// counts as Good. The inner parentheses are required because == binds tighter than & in C++.
constexpr bool IsGood(StatusCode code) { return (code & kSeverityMask) == kGood; }
// Both severity bits are compared, since testing bit 30 alone would also accept the reserved 11.
// With 0xC0000000 the masked value is not 0x40000000, so the result is false and IsBad takes it.
// Exactly one of the three helpers is therefore true for a given code.
constexpr bool IsUncertain(StatusCode code) { return (code & kSeverityMask) == kUncertain; }
// Bad and the reserved severity 11 alike.
constexpr bool IsBad(StatusCode code) { return (code & kBad) != 0; }

}  // namespace t35::ua

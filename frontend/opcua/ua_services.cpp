/*
 * Reads and writes the bodies of the service messages. One layout line per structure expands to a
 * Decode and an Encode that walk the same field list, so the two directions cannot drift apart. A
 * call on a request or response goes through its header first, then its own fields, descending
 * into nested structures and array elements. The state shared on the way down is the reader or
 * writer, whose position moves on with the fields. Nothing on the wire names a field, so its place
 * in the list is its identity. Encoding ids are left to EncodeMessage and to the caller that picks
 * a decoder.
 */
#include "frontend/opcua/ua_services.h"

#include "frontend/opcua/ua_layout.h"

namespace t35::ua {

// The order of the io calls is the wire format. Swapping request_handle and return_diagnostics,
// both std::uint32_t, would still compile and survive a round trip through this code, yet misread
// what a peer sends. A member missing from the list is not sent and keeps its old value on decode.
// The member's C++ type picks the Read or Write overload, so changing a type changes the bytes
// too. In tests r.ok() before each field: if timestamp fails, the five fields after it are skipped
// and keep the values they had.
T35_UA_LAYOUT(RequestHeader, io(v.authentication_token); io(v.timestamp); io(v.request_handle);
              io(v.return_diagnostics); io(v.audit_entry_id); io(v.timeout_hint);
              io(v.additional_header);)
T35_UA_LAYOUT(ResponseHeader, io(v.timestamp); io(v.request_handle); io(v.service_result);
              io(v.service_diagnostics); io(v.string_table); io(v.additional_header);)
T35_UA_LAYOUT(ServiceFault, io(v.response_header);)

T35_UA_LAYOUT(ChannelSecurityToken, io(v.channel_id); io(v.token_id); io(v.created_at);
              io(v.revised_lifetime);)
T35_UA_LAYOUT(OpenSecureChannelRequest, io(v.request_header); io(v.client_protocol_version);
              io(v.request_type); io(v.security_mode); io(v.client_nonce);
              io(v.requested_lifetime);)
T35_UA_LAYOUT(OpenSecureChannelResponse, io(v.response_header); io(v.server_protocol_version);
              io(v.security_token); io(v.server_nonce);)
T35_UA_LAYOUT(CloseSecureChannelRequest, io(v.request_header);)
T35_UA_LAYOUT(CloseSecureChannelResponse, io(v.response_header);)

T35_UA_LAYOUT(GetEndpointsRequest, io(v.request_header); io(v.endpoint_url); io(v.locale_ids);
              io(v.profile_uris);)
T35_UA_LAYOUT(GetEndpointsResponse, io(v.response_header); io(v.endpoints);)
T35_UA_LAYOUT(FindServersRequest, io(v.request_header); io(v.endpoint_url); io(v.locale_ids);
              io(v.server_uris);)
T35_UA_LAYOUT(FindServersResponse, io(v.response_header); io(v.servers);)

T35_UA_LAYOUT(SignatureData, io(v.algorithm); io(v.signature);)
T35_UA_LAYOUT(SignedSoftwareCertificate, io(v.certificate_data); io(v.signature);)
T35_UA_LAYOUT(CreateSessionRequest, io(v.request_header); io(v.client_description);
              io(v.server_uri); io(v.endpoint_url); io(v.session_name); io(v.client_nonce);
              io(v.client_certificate); io(v.requested_session_timeout);
              io(v.max_response_message_size);)
T35_UA_LAYOUT(CreateSessionResponse, io(v.response_header); io(v.session_id);
              io(v.authentication_token); io(v.revised_session_timeout); io(v.server_nonce);
              io(v.server_certificate); io(v.server_endpoints); io(v.server_software_certificates);
              io(v.server_signature); io(v.max_request_message_size);)
T35_UA_LAYOUT(ActivateSessionRequest, io(v.request_header); io(v.client_signature);
              io(v.client_software_certificates); io(v.locale_ids); io(v.user_identity_token);
              io(v.user_token_signature);)
T35_UA_LAYOUT(ActivateSessionResponse, io(v.response_header); io(v.server_nonce); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(CloseSessionRequest, io(v.request_header); io(v.delete_subscriptions);)
T35_UA_LAYOUT(CloseSessionResponse, io(v.response_header);)

T35_UA_LAYOUT(ViewDescription, io(v.view_id); io(v.timestamp); io(v.view_version);)
T35_UA_LAYOUT(BrowseDescription, io(v.node_id); io(v.browse_direction); io(v.reference_type_id);
              io(v.include_subtypes); io(v.node_class_mask); io(v.result_mask);)
T35_UA_LAYOUT(ReferenceDescription, io(v.reference_type_id); io(v.is_forward); io(v.node_id);
              io(v.browse_name); io(v.display_name); io(v.node_class); io(v.type_definition);)
T35_UA_LAYOUT(BrowseResult, io(v.status_code); io(v.continuation_point); io(v.references);)
T35_UA_LAYOUT(BrowseRequest, io(v.request_header); io(v.view);
              io(v.requested_max_references_per_node); io(v.nodes_to_browse);)
T35_UA_LAYOUT(BrowseResponse, io(v.response_header); io(v.results); io(v.diagnostic_infos);)
T35_UA_LAYOUT(BrowseNextRequest, io(v.request_header); io(v.release_continuation_points);
              io(v.continuation_points);)
T35_UA_LAYOUT(BrowseNextResponse, io(v.response_header); io(v.results); io(v.diagnostic_infos);)
T35_UA_LAYOUT(RelativePathElement, io(v.reference_type_id); io(v.is_inverse);
              io(v.include_subtypes); io(v.target_name);)
T35_UA_LAYOUT(RelativePath, io(v.elements);)
T35_UA_LAYOUT(BrowsePath, io(v.starting_node); io(v.relative_path);)
T35_UA_LAYOUT(BrowsePathTarget, io(v.target_id); io(v.remaining_path_index);)
T35_UA_LAYOUT(BrowsePathResult, io(v.status_code); io(v.targets);)
T35_UA_LAYOUT(TranslateBrowsePathsToNodeIdsRequest, io(v.request_header); io(v.browse_paths);)
T35_UA_LAYOUT(TranslateBrowsePathsToNodeIdsResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(RegisterNodesRequest, io(v.request_header); io(v.nodes_to_register);)
T35_UA_LAYOUT(RegisterNodesResponse, io(v.response_header); io(v.registered_node_ids);)
T35_UA_LAYOUT(UnregisterNodesRequest, io(v.request_header); io(v.nodes_to_unregister);)
T35_UA_LAYOUT(UnregisterNodesResponse, io(v.response_header);)

T35_UA_LAYOUT(ReadValueId, io(v.node_id); io(v.attribute_id); io(v.index_range);
              io(v.data_encoding);)
T35_UA_LAYOUT(ReadRequest, io(v.request_header); io(v.max_age); io(v.timestamps_to_return);
              io(v.nodes_to_read);)
T35_UA_LAYOUT(ReadResponse, io(v.response_header); io(v.results); io(v.diagnostic_infos);)
T35_UA_LAYOUT(WriteValue, io(v.node_id); io(v.attribute_id); io(v.index_range); io(v.value);)
T35_UA_LAYOUT(WriteRequest, io(v.request_header); io(v.nodes_to_write);)
T35_UA_LAYOUT(WriteResponse, io(v.response_header); io(v.results); io(v.diagnostic_infos);)

T35_UA_LAYOUT(CreateSubscriptionRequest, io(v.request_header); io(v.requested_publishing_interval);
              io(v.requested_lifetime_count); io(v.requested_max_keep_alive_count);
              io(v.max_notifications_per_publish); io(v.publishing_enabled); io(v.priority);)
T35_UA_LAYOUT(CreateSubscriptionResponse, io(v.response_header); io(v.subscription_id);
              io(v.revised_publishing_interval); io(v.revised_lifetime_count);
              io(v.revised_max_keep_alive_count);)
T35_UA_LAYOUT(ModifySubscriptionRequest, io(v.request_header); io(v.subscription_id);
              io(v.requested_publishing_interval); io(v.requested_lifetime_count);
              io(v.requested_max_keep_alive_count); io(v.max_notifications_per_publish);
              io(v.priority);)
T35_UA_LAYOUT(ModifySubscriptionResponse, io(v.response_header); io(v.revised_publishing_interval);
              io(v.revised_lifetime_count); io(v.revised_max_keep_alive_count);)
T35_UA_LAYOUT(DeleteSubscriptionsRequest, io(v.request_header); io(v.subscription_ids);)
T35_UA_LAYOUT(DeleteSubscriptionsResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(SetPublishingModeRequest, io(v.request_header); io(v.publishing_enabled);
              io(v.subscription_ids);)
T35_UA_LAYOUT(SetPublishingModeResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)

T35_UA_LAYOUT(MonitoringParameters, io(v.client_handle); io(v.sampling_interval); io(v.filter);
              io(v.queue_size); io(v.discard_oldest);)
T35_UA_LAYOUT(MonitoredItemCreateRequest, io(v.item_to_monitor); io(v.monitoring_mode);
              io(v.requested_parameters);)
T35_UA_LAYOUT(MonitoredItemCreateResult, io(v.status_code); io(v.monitored_item_id);
              io(v.revised_sampling_interval); io(v.revised_queue_size); io(v.filter_result);)
T35_UA_LAYOUT(CreateMonitoredItemsRequest, io(v.request_header); io(v.subscription_id);
              io(v.timestamps_to_return); io(v.items_to_create);)
T35_UA_LAYOUT(CreateMonitoredItemsResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(MonitoredItemModifyRequest, io(v.monitored_item_id); io(v.requested_parameters);)
T35_UA_LAYOUT(MonitoredItemModifyResult, io(v.status_code); io(v.revised_sampling_interval);
              io(v.revised_queue_size); io(v.filter_result);)
T35_UA_LAYOUT(ModifyMonitoredItemsRequest, io(v.request_header); io(v.subscription_id);
              io(v.timestamps_to_return); io(v.items_to_modify);)
T35_UA_LAYOUT(ModifyMonitoredItemsResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(DeleteMonitoredItemsRequest, io(v.request_header); io(v.subscription_id);
              io(v.monitored_item_ids);)
T35_UA_LAYOUT(DeleteMonitoredItemsResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)
T35_UA_LAYOUT(SetMonitoringModeRequest, io(v.request_header); io(v.subscription_id);
              io(v.monitoring_mode); io(v.monitored_item_ids);)
T35_UA_LAYOUT(SetMonitoringModeResponse, io(v.response_header); io(v.results);
              io(v.diagnostic_infos);)

T35_UA_LAYOUT(SubscriptionAcknowledgement, io(v.subscription_id); io(v.sequence_number);)
T35_UA_LAYOUT(NotificationMessage, io(v.sequence_number); io(v.publish_time);
              io(v.notification_data);)
T35_UA_LAYOUT(PublishRequest, io(v.request_header); io(v.subscription_acknowledgements);)
T35_UA_LAYOUT(PublishResponse, io(v.response_header); io(v.subscription_id);
              io(v.available_sequence_numbers); io(v.more_notifications);
              io(v.notification_message); io(v.results); io(v.diagnostic_infos);)
T35_UA_LAYOUT(RepublishRequest, io(v.request_header); io(v.subscription_id);
              io(v.retransmit_sequence_number);)
T35_UA_LAYOUT(RepublishResponse, io(v.response_header); io(v.notification_message);)
T35_UA_LAYOUT(CallMethodRequest, io(v.object_id); io(v.method_id); io(v.input_arguments);)
T35_UA_LAYOUT(CallMethodResult, io(v.status_code); io(v.input_argument_results);
              io(v.input_argument_diagnostic_infos); io(v.output_arguments);)
T35_UA_LAYOUT(CallRequest, io(v.request_header); io(v.methods_to_call);)
T35_UA_LAYOUT(CallResponse, io(v.response_header); io(v.results); io(v.diagnostic_infos);)

}  // namespace t35::ua

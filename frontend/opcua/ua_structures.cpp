/*
 * Lists, for each structure of the matching header, the fields that go over the wire and their
 * order. The header declares an Encode and a Decode per structure, and T35_UA_LAYOUT takes one
 * field list for each, with the fields of v named through io. Structures nest: an
 * EndpointDescription carries an ApplicationDescription and UserTokenPolicy entries, each with its
 * own list here.
 */
#include "frontend/opcua/ua_structures.h"

#include "frontend/opcua/ua_layout.h"

namespace t35::ua {

// The order of the io calls is the wire order, so it must stay as it is even if the struct's
// members are rearranged.
T35_UA_LAYOUT(ApplicationDescription, io(v.application_uri); io(v.product_uri);
              io(v.application_name); io(v.application_type); io(v.gateway_server_uri);
              io(v.discovery_profile_uri); io(v.discovery_urls);)

T35_UA_LAYOUT(UserTokenPolicy, io(v.policy_id); io(v.token_type); io(v.issued_token_type);
              io(v.issuer_endpoint_url); io(v.security_policy_uri);)

T35_UA_LAYOUT(EndpointDescription, io(v.endpoint_url); io(v.server); io(v.server_certificate);
              io(v.security_mode); io(v.security_policy_uri); io(v.user_identity_tokens);
              io(v.transport_profile_uri); io(v.security_level);)

T35_UA_LAYOUT(AnonymousIdentityToken, io(v.policy_id);)

T35_UA_LAYOUT(UserNameIdentityToken, io(v.policy_id); io(v.user_name); io(v.password);
              io(v.encryption_algorithm);)

T35_UA_LAYOUT(DataChangeFilter, io(v.trigger); io(v.deadband_type); io(v.deadband_value);)

T35_UA_LAYOUT(MonitoredItemNotification, io(v.client_handle); io(v.value);)

T35_UA_LAYOUT(DataChangeNotification, io(v.monitored_items); io(v.diagnostic_infos);)

T35_UA_LAYOUT(StatusChangeNotification, io(v.status); io(v.diagnostic_info);)

T35_UA_LAYOUT(BuildInfo, io(v.product_uri); io(v.manufacturer_name); io(v.product_name);
              io(v.software_version); io(v.build_number); io(v.build_date);)

T35_UA_LAYOUT(ServerStatusDataType, io(v.start_time); io(v.current_time); io(v.state);
              io(v.build_info); io(v.seconds_till_shutdown); io(v.shutdown_reason);)

T35_UA_LAYOUT(EUInformation, io(v.namespace_uri); io(v.unit_id); io(v.display_name);
              io(v.description);)

T35_UA_LAYOUT(Range, io(v.low); io(v.high);)

}  // namespace t35::ua

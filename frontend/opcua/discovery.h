// Discovery: what GetEndpoints and FindServers answer. The server has one endpoint: the URL the
// client dialled, SecurityPolicy None, mode None, the anonymous identity (kAnonymousPolicyId),
// the binary TCP transport, security level 0.
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/ua_services.h"

namespace t35::ua {

inline constexpr std::string_view kSecurityPolicyNoneUri =
    "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr std::string_view kTransportProfileUri =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// The server's description, with `endpoint_url` as its discovery URL.
ApplicationDescription ServerDescription(const ServerIdentity& identity,
                                         const std::string& endpoint_url);
// The server's endpoint at `endpoint_url`.
EndpointDescription ServerEndpoint(const ServerIdentity& identity, const std::string& endpoint_url);

// The endpoints for a GetEndpoints request that came in through `endpoint_url`: none when the
// request names transport profiles and not ours.
std::vector<EndpointDescription> GetEndpoints(const ServerIdentity& identity,
                                              const std::string& endpoint_url,
                                              const GetEndpointsRequest& request);
// The servers for FindServers: ourselves, unless the request names server URIs and not ours.
std::vector<ApplicationDescription> FindServers(const ServerIdentity& identity,
                                                const std::string& endpoint_url,
                                                const FindServersRequest& request);

}  // namespace t35::ua

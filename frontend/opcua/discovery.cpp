/*
 * Builds the discovery answers afresh from the server's identity and the URL passed in, keeping no
 * state. GetEndpoints and FindServers apply the request's filter and return either an empty list
 * or a single entry, made by ServerEndpoint or ServerDescription. The endpoint embeds the same
 * description that FindServers returns.
 */
#include "frontend/opcua/discovery.h"

#include <algorithm>

#include "frontend/opcua/session_manager.h"

namespace t35::ua {

ApplicationDescription ServerDescription(const ServerIdentity& identity,
                                         const std::string& endpoint_url) {
  ApplicationDescription d;
  d.application_uri = identity.application_uri;
  d.product_uri = identity.product_uri;
  d.application_name = LocalizedText{{}, identity.application_name};
  d.application_type = kApplicationTypeServer;
  d.discovery_urls = {endpoint_url};
  return d;
}

EndpointDescription ServerEndpoint(const ServerIdentity& identity,
                                   const std::string& endpoint_url) {
  EndpointDescription e;
  e.endpoint_url = endpoint_url;
  e.server = ServerDescription(identity, endpoint_url);
  // The mode and the policy URI belong together: None in both means that messages are neither
  // signed nor encrypted.
  e.security_mode = kMessageSecurityModeNone;
  e.security_policy_uri = std::string(kSecurityPolicyNoneUri);
  UserTokenPolicy anonymous;
  anonymous.policy_id = std::string(kAnonymousPolicyId);
  anonymous.token_type = kUserTokenTypeAnonymous;
  e.user_identity_tokens = {anonymous};
  e.transport_profile_uri = std::string(kTransportProfileUri);
  e.security_level = 0;
  return e;
}

std::vector<EndpointDescription> GetEndpoints(const ServerIdentity& identity,
                                              const std::string& endpoint_url,
                                              const GetEndpointsRequest& request) {
  const auto& profiles = request.profile_uris;
  // An empty list filters nothing. Otherwise one exact match anywhere is enough, so a request
  // naming another profile as well as ours still gets the endpoint.
  if (!profiles.empty() &&
      std::find(profiles.begin(), profiles.end(), kTransportProfileUri) == profiles.end()) {
    return {};
  }
  return {ServerEndpoint(identity, endpoint_url)};
}

std::vector<ApplicationDescription> FindServers(const ServerIdentity& identity,
                                                const std::string& endpoint_url,
                                                const FindServersRequest& request) {
  const auto& uris = request.server_uris;
  // Compares with the application URI; the product URI does not match.
  if (!uris.empty() &&
      std::find(uris.begin(), uris.end(), identity.application_uri) == uris.end()) {
    return {};
  }
  return {ServerDescription(identity, endpoint_url)};
}

}  // namespace t35::ua

#include "frontend/opcua/opcua_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <mutex>

#include "frontend/opcua/endpoint_url.h"
#include "frontend/opcua/server_services.h"
#include "frontend/opcua/subscription_service.h"
#include "frontend/opcua/tcp_server.h"
#include "frontend/opcua/ua_status.h"
#include "platform/clock.h"

namespace t35::ua {

namespace {

// The endpoint as clients should dial it: the configured URL with the port actually bound
// (the configured one may be 0).
std::string BoundUrl(const EndpointAddress& address, std::uint16_t port) {
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string url = "opc.tcp://";
  if (v6) url += '[';
  url += address.host;
  if (v6) url += ']';
  url += ':';
  url += std::to_string(port);
  return url;
}

// Whether the host is a loopback address or "localhost": only this machine can connect.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

struct OpcUaServer::Impl {
  Impl(ServerConfig c, DaServer& da, EventServer* events)
      : config(std::move(c)), da_server(da), event_server(events) {}

  void Log(std::string_view line) const {
    if (config.logger) config.logger(line);
  }

  ServerConfig config;
  DaServer& da_server;
  EventServer* const event_server;
  std::mutex mu;  // Start and Stop
  bool started = false;
  bool stopped = false;
  std::uint16_t port = 0;
  // Destroyed in reverse: the listener first, so no request reaches the services after.
  std::unique_ptr<SubscriptionService> subscriptions;
  std::unique_ptr<ServerServices> services;
  std::unique_ptr<TcpServer> tcp;
};

OpcUaServer::OpcUaServer(ServerConfig config, DaServer& da_server, EventServer* event_server)
    : impl_(std::make_unique<Impl>(std::move(config), da_server, event_server)) {}

OpcUaServer::~OpcUaServer() { Stop(); }

HResult OpcUaServer::Start(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::scoped_lock lock(impl_->mu);
  if (impl_->started) {
    *error = "the OPC UA server is already started";
    return E_FAIL;
  }
  EndpointAddress address;
  if (!ParseEndpointUrl(impl_->config.endpoint_url, &address, error)) return E_INVALIDARG;
  impl_->started = true;

  impl_->services = std::make_unique<ServerServices>(impl_->config, impl_->da_server);
  if (impl_->event_server != nullptr) impl_->services->AttachEvents(*impl_->event_server);
  impl_->subscriptions = std::make_unique<SubscriptionService>(
      impl_->da_server, impl_->config.limits, SystemClock::Instance(), impl_->config.logger,
      impl_->services->Sampler());
  impl_->subscriptions->AttachEvents(impl_->services->event_source());
  impl_->services->AttachSubscriptions(impl_->subscriptions.get());
  impl_->tcp = std::make_unique<TcpServer>(impl_->config.endpoint_url, impl_->config.limits,
                                           *impl_->services, impl_->config.logger);
  const StatusCode status = impl_->tcp->Start(error);
  if (status != kGood) {
    impl_->tcp.reset();
    impl_->services->Shutdown();
    impl_->subscriptions->Shutdown();
    return status == kBadTcpEndpointUrlInvalid ? E_INVALIDARG : E_FAIL;
  }
  impl_->port = impl_->tcp->port();
  impl_->Log("listening on " + BoundUrl(address, impl_->port));
  if (!IsLoopback(address.host)) {
    impl_->Log("warning: " + impl_->config.endpoint_url +
               " is reachable from other machines and unauthenticated (SecurityPolicy None, "
               "anonymous) until security is configured");
  }
  return S_OK;
}

void OpcUaServer::Stop() {
  std::scoped_lock lock(impl_->mu);
  if (!impl_->started || impl_->stopped) return;
  impl_->stopped = true;
  // The listener first (no new request), then the sessions (their subscriptions go), then the
  // subscription service's thread and groups.
  if (impl_->tcp) impl_->tcp->Stop();
  impl_->services->Shutdown();
  impl_->subscriptions->Shutdown();
  // Their groups leave the DA server now, while it surely exists: the process shuts the engine
  // down after Stop, before this object goes.
  impl_->tcp.reset();
  impl_->services.reset();
  impl_->subscriptions.reset();
}

std::uint16_t OpcUaServer::port() const {
  std::scoped_lock lock(impl_->mu);
  return impl_->port;
}

std::size_t OpcUaServer::session_count() const {
  std::scoped_lock lock(impl_->mu);
  return impl_->services ? impl_->services->session_count() : 0;
}

}  // namespace t35::ua

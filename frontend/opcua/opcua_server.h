// The OPC UA binary server (opc.tcp, SecurityPolicy None, anonymous identity) that serves the
// engine's address space, values, writes and subscriptions to OPC UA clients. It owns one
// network thread (an Asio io_context) for the sockets; service work that may reach a device (a
// Read with MaxAge 0, a Write) runs on worker threads of its own, never on the network thread.
//
// With the engine's event server it also serves the engine's alarms and events: event
// notifiers, condition nodes, event monitored items, and the Call service's condition methods.
//
// Lifecycle: construct with a configuration, the engine's DA server and (optionally) its event
// server, Start() once, Stop() once (the destructor stops). After Stop() no callback of the configuration is called any
// more.
// Threads: Start, Stop and the queries may be called from any thread, but Start and Stop not
// concurrently with each other. The callbacks of the configuration are called on the server's
// own threads and must not call Stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace t35 {
class DaServer;
class EventServer;
}

namespace t35::ua {

// The limits a client can reach; each is a setting of the product with a default.
struct ServerLimits {
  std::uint32_t max_channels = 64;
  std::uint32_t max_sessions = 64;
  std::uint32_t max_subscriptions_per_session = 32;
  std::uint32_t max_monitored_items_per_subscription = 100000;
  std::uint32_t max_publish_requests_per_session = 16;
  // Transport: the largest chunk either side sends (at least 8192), the largest message and
  // the most chunks of one message (0: no limit on the count).
  std::uint32_t max_chunk_size = 65536;
  std::uint32_t max_message_size = 16 * 1024 * 1024;
  std::uint32_t max_chunk_count = 0;
  // Operation limits per service call (0: none), announced in ServerCapabilities.
  std::uint32_t max_nodes_per_read = 100000;
  std::uint32_t max_nodes_per_write = 10000;
  std::uint32_t max_nodes_per_browse = 10000;
  std::uint32_t max_monitored_items_per_call = 100000;
  // Secure channel token lifetime bounds, and the session timeout bounds, in ms.
  std::uint32_t min_token_lifetime_ms = 10000;
  std::uint32_t max_token_lifetime_ms = 3600000;
  std::uint32_t max_session_timeout_ms = 3600000;
};

// What the server tells about itself (BuildInfo, ApplicationDescription).
struct ServerIdentity {
  std::string application_uri;    // "urn:calvarin:tolvane35", also NamespaceArray[1]
  std::string product_uri;        // BuildInfo.ProductUri
  std::string application_name;   // "Tolvane35 DA and Tolvane35 AE"
  std::string product_name;       // contains "Tolvane35"
  std::string manufacturer_name;  // "Calvarin"
  std::string software_version;
  std::string build_number;
};

// Where the server reports: one line per message (listening, warnings, a refused channel, a
// failed write's code). Called from any of the server's threads.
using ServerLogger = std::function<void(std::string_view line)>;

struct ServerConfig {
  std::string endpoint_url = "opc.tcp://127.0.0.1:4840";
  ServerIdentity identity;
  ServerLimits limits;
  ServerLogger logger;
  // Called with +1 when a session is created and -1 when one goes (closed, timed out, its
  // client vanished), so that the process can count sessions as held objects.
  std::function<void(int delta)> session_count_changed;
};

class OpcUaServer {
 public:
  // `da_server` and `event_server` must outlive the server; a null `event_server` serves no
  // events (no notifiers, no conditions; event items are refused).
  OpcUaServer(ServerConfig config, DaServer& da_server, EventServer* event_server = nullptr);
  ~OpcUaServer();  // Stop
  OpcUaServer(const OpcUaServer&) = delete;
  OpcUaServer& operator=(const OpcUaServer&) = delete;

  // Resolves the endpoint's host and port, binds and listens, starts the threads, and logs
  // "listening on <endpoint URL>" (and a warning when the address is not a loopback one: the
  // endpoint is unauthenticated until security is configured).
  //   S_OK            listening
  //   E_INVALIDARG    the URL is not opc.tcp://host:port (`error` says why)
  //   E_FAIL          the address cannot be resolved or bound (`error` names it and the
  //                   cause), or the server was started before
  HResult Start(std::string* error);
  // Closes the listener and every connection, frees every session and subscription (their
  // groups, and the one the Read and Write services use, leave the DA server before it
  // returns, as their event subscriptions leave the event server), and joins the threads.
  // Idempotent. The DA server and the event server may go once it has returned.
  void Stop();

  // The port actually bound (useful with port 0), 0 before Start.
  std::uint16_t port() const;
  std::size_t session_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace t35::ua

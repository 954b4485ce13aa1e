// The opc.tcp listener: accepts connections on the endpoint's host and port, runs a secure
// channel per connection (secure_channel.h) and hands each whole request to the
// ServiceHandler, with a ResponseSink that sends its answer on the channel it came on.
//
// Connections: at most ServerLimits::max_channels at once; one more is sent ERR
// BadTcpNotEnoughResources and closed. A connection must send HEL within 10 s and OPN within
// 10 s of that. A refused or failed connection is logged with its peer ("host:port") and why.
// When a channel ends, for whatever reason (CloseSecureChannel, an error, a time-out, the peer
// gone, Stop), ChannelClosed is called once for it, at once, if it had been opened. A
// connection closed with an ERR keeps its socket up to 3 s more, until the peer closes its
// end, so that the ERR is not lost to a reset; it still counts against max_channels then. A
// connection whose peer stops reading is closed once more than twice max_message_size bytes
// (at least 4 MiB) wait to be sent to it.
//
// Threads: one network thread (an Asio io_context) does all socket work and every call of the
// ServiceHandler. A ResponseSink may be called from any thread: it posts the response onto the
// network thread, and does nothing if the connection (or the server) is gone by then. Writes
// leave in the order the channel made them. Start, Stop and the queries may be called from
// any thread but the network thread, Start and Stop not concurrently. The gate's mutex (see
// tcp_server.cpp) is the only lock; nothing is called while it is held but posting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/service_handler.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"

namespace t35::ua {

class TcpServer {
 public:
  // `handler` and `clock` must outlive the server. `logger` may be empty.
  TcpServer(std::string endpoint_url, const ServerLimits& limits, ServiceHandler& handler,
            ServerLogger logger, Clock& clock = SystemClock::Instance());
  ~TcpServer();  // Stop
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Parses the endpoint URL, resolves its host, binds, listens and starts the network thread.
  //   kGood                      listening (port() tells the port)
  //   kBadTcpEndpointUrlInvalid  the URL is not opc.tcp://host:port (`error` says why)
  //   kBadCommunicationError     the host cannot be resolved or the address bound (`error`
  //                              names the address and the system's reason)
  //   kBadInternalError          already started
  StatusCode Start(std::string* error);
  // Closes the listener and every connection (ChannelClosed for each open channel, on the
  // network thread), and joins it. Idempotent; the server cannot be started again.
  void Stop();

  // The port bound, 0 before Start.
  std::uint16_t port() const;
  // Connections now open (for tests and diagnostics).
  std::size_t connection_count() const;

  // The listener's state and its connections (tcp_server.cpp).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace t35::ua

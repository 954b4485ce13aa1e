#include "frontend/opcua/tcp_server.h"

#include <asio.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/opcua/endpoint_url.h"
#include "frontend/opcua/secure_channel.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using asio::ip::tcp;

// Where ResponseSinks post their responses. The context is set while the server's io_context
// takes work and cleared (under `mu`) before it goes, so that a sink called late from a worker
// thread never touches a destroyed io_context.
struct Gate {
  std::mutex mu;
  asio::io_context* context = nullptr;  // guarded by mu
};

constexpr std::size_t kReadSize = 65536;
// How long a closing connection waits for the peer to take its last bytes (an ERR) and close
// its end, reading and dropping whatever the peer still sends: closing with unread bytes would
// reset the connection, and the peer could lose the ERR that says why. It also bounds a peer
// that stopped reading.
constexpr auto kLinger = std::chrono::seconds(3);
// Bytes a connection may have waiting to be sent: a peer that keeps sending requests but stops
// reading the answers would otherwise grow its queue without end. Two whole messages of the
// largest size, and never less than kMinWriteBacklog.
constexpr std::size_t kMinWriteBacklog = std::size_t{4} << 20;
std::size_t WriteBacklogLimit(const ServerLimits& limits) {
  return std::max(kMinWriteBacklog, std::size_t{2} * limits.max_message_size);
}
// A failed accept (out of descriptors) is retried after this pause rather than at once.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string PeerOf(const tcp::socket& socket) {
  asio::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "an unknown peer";
  const asio::ip::address address = peer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

}  // namespace

class Connection;

namespace {

// The connection whose requests this network thread is handing to the service handler. A
// response given during that call (a Read from the cache) is sent when the call returns, on
// this thread, instead of going round the io_context: that round costs a wake-up and a poll
// per request.
thread_local Connection* t_dispatching = nullptr;

}  // namespace

struct TcpServer::Impl {
  Impl(std::string endpoint_url, const ServerLimits& server_limits, ServiceHandler& service,
       ServerLogger log, Clock& steady)
      : url(std::move(endpoint_url)),
        limits(server_limits),
        handler(service),
        logger(std::move(log)),
        clock(steady) {
    // Channel ids of a restarted server should differ from those of the last run.
    std::random_device random;
    next_channel_id = random();
  }

  void Log(const std::string& line) const {
    if (logger) logger(line);
  }
  void Accept();
  void Remove(std::uint64_t id);
  void Shutdown();
  std::uint32_t TakeChannelId() {
    if (++next_channel_id == 0) ++next_channel_id;
    return next_channel_id;
  }

  const std::string url;
  const ServerLimits limits;
  ServiceHandler& handler;
  const ServerLogger logger;
  Clock& clock;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::size_t> connection_count{0};
  // Start and Stop only.
  bool started = false;
  bool stopped = false;
  std::thread thread;

  asio::io_context context;
  tcp::acceptor acceptor{context};
  asio::steady_timer accept_retry{context};
  // The network thread only.
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_connection = 0;
  std::uint32_t next_channel_id = 0;
  bool shutting_down = false;
};

// One accepted socket and its secure channel. Lives on the network thread; the handlers of
// its pending reads, writes and timer keep it alive.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(TcpServer::Impl& server, std::uint64_t id, tcp::socket socket,
             std::uint32_t channel_id)
      : server_(server),
        id_(id),
        socket_(std::move(socket)),
        timer_(server.context),
        channel_(channel_id, server.limits, server.clock),
        peer_(PeerOf(socket_)),
        read_buffer_(kReadSize) {}

  void Start() {
    // Responses go out at once: Nagle's algorithm would hold a small response back while an
    // earlier one waits for its acknowledgement, which the client may delay.
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    Read();
    ArmTimer();
  }

  // Sends ERR with `status` and closes, without taking anything it reads.
  void Refuse(StatusCode status, const std::string& why) {
    server_.Log("OPC UA connection from " + peer_ + " refused: " + why);
    channel_.Close();  // no time-outs for a connection that only gets its ERR
    ChannelOutput out;
    out.send.push_back(EncodeErrorMessage({status, why}));
    out.close = true;
    Apply(std::move(out));
  }

  void Respond(std::uint32_t request_id, const std::vector<std::uint8_t>& body) {
    if (ended_ || closing_) return;
    ChannelOutput out;
    channel_.Respond(request_id, body, &out);
    Apply(std::move(out));
  }

  // The server stops: close at once, sending nothing.
  void Shutdown() {
    channel_.Close();
    End("");
  }

 private:
  // Reads until the connection ends; once it is closing, what arrives is dropped.
  void Read() {
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(
        asio::buffer(read_buffer_), [self](const asio::error_code& ec, std::size_t n) {
          self->reading_ = false;
          if (self->ended_) return;
          if (ec) {
            if (self->closing_) {
              self->End("");
            } else {
              self->End(ec == asio::error::eof ? "ended by the peer without closing its channel"
                                               : "failed: " + ec.message());
            }
            return;
          }
          if (!self->closing_) {
            ChannelOutput out;
            self->channel_.OnReceive(std::span(self->read_buffer_.data(), n), &out);
            self->Apply(std::move(out));
          }
          if (!self->ended_) self->Read();
        });
  }

  void Apply(ChannelOutput out) {
    for (auto& bytes : out.send) {
      queued_bytes_ += bytes.size();
      writes_.push_back(std::move(bytes));
    }
    if (queued_bytes_ > WriteBacklogLimit(server_.limits)) {
      End("closed: the peer does not read its answers (" + std::to_string(queued_bytes_) +
          " bytes waiting)");
      return;
    }
    Connection* const outer = std::exchange(t_dispatching, this);
    for (auto& request : out.requests) {
      if (context_.channel_id == 0) {
        context_.channel_id = channel_.channel_id();
        context_.endpoint_url = channel_.endpoint_url();
        context_.peer = peer_;
        context_.security_policy_uri = std::string(channel_.security_policy_uri());
        context_.security_mode = channel_.security_mode();
      }
      server_.handler.HandleRequest(context_, request.body, MakeSink(request.request_id));
    }
    t_dispatching = outer;
    for (auto& [request_id, body] : std::exchange(answered_, {})) Respond(request_id, body);
    if (out.close && !closing_) {
      closing_ = true;
      Report(out.close_status != kGood ? "closed: " + out.reason : "");
      // However slowly the peer takes the last writes, the socket goes after kLinger.
      timer_.expires_after(kLinger);
      auto self = shared_from_this();
      timer_.async_wait([self](const asio::error_code& ec) {
        if (!ec) self->End("");
      });
    }
    Write();
    ArmTimer();
  }

  ResponseSink MakeSink(std::uint32_t request_id) {
    std::weak_ptr<Connection> weak = shared_from_this();
    std::shared_ptr<Gate> gate = server_.gate;
    return [gate, weak, request_id](std::vector<std::uint8_t> body) {
      if (t_dispatching != nullptr) {
        if (auto connection = weak.lock(); connection.get() == t_dispatching) {
          connection->answered_.emplace_back(request_id, std::move(body));
          return;
        }
      }
      std::scoped_lock lock(gate->mu);
      if (gate->context == nullptr) return;
      asio::post(*gate->context, [weak, request_id, body = std::move(body)] {
        if (auto connection = weak.lock()) connection->Respond(request_id, body);
      });
    };
  }

  void Write() {
    if (ended_ || writing_) return;
    if (writes_.empty()) {
      if (closing_) Linger();
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self](const asio::error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (self->ended_) return;
                        if (ec) {
                          self->End("failed: " + ec.message());
                          return;
                        }
                        self->queued_bytes_ -= self->writes_.front().size();
                        self->writes_.pop_front();
                        self->Write();
                      });
  }

  // Everything is written: end our side, and read (dropping it) until the peer ends its own.
  void Linger() {
    if (lingering_) return;
    lingering_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!reading_) Read();
  }

  void ArmTimer() {
    if (ended_ || closing_) return;
    const std::int64_t deadline = channel_.deadline_ms();
    if (deadline == armed_deadline_) return;
    armed_deadline_ = deadline;
    if (deadline == std::numeric_limits<std::int64_t>::max()) {
      timer_.cancel();
      return;
    }
    const std::int64_t wait = std::max<std::int64_t>(0, deadline - server_.clock.SteadyMs());
    timer_.expires_after(std::chrono::milliseconds(wait));
    auto self = shared_from_this();
    timer_.async_wait([self, deadline](const asio::error_code& ec) {
      if (ec || self->ended_ || self->closing_ || self->armed_deadline_ != deadline) return;
      self->armed_deadline_ = -1;
      ChannelOutput out;
      self->channel_.OnTimer(&out);
      self->Apply(std::move(out));
    });
  }

  // The channel is over: logs `why` (when not empty) and tells the services, once, as soon as
  // the channel closes (the socket may linger on).
  void Report(const std::string& why) {
    if (reported_) return;
    reported_ = true;
    if (!why.empty()) server_.Log("OPC UA connection from " + peer_ + " " + why);
    if (channel_.issued()) server_.handler.ChannelClosed(channel_.channel_id());
  }

  // Closes the socket and forgets the connection; reports it if that was not done yet.
  void End(const std::string& why) {
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    channel_.Close();
    server_.Remove(id_);
    Report(why);
  }

  TcpServer::Impl& server_;
  const std::uint64_t id_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  SecureChannel channel_;
  const std::string peer_;
  ChannelContext context_;  // filled at the first request
  std::vector<std::uint8_t> read_buffer_;
  std::deque<std::vector<std::uint8_t>> writes_;
  // Responses given while this connection's requests were being handed over (t_dispatching).
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> answered_;
  std::size_t queued_bytes_ = 0;  // in writes_
  bool writing_ = false;
  bool reading_ = false;
  bool closing_ = false;    // takes nothing more; lingers once the writes are out
  bool lingering_ = false;  // our end is shut; waiting for the peer's
  bool ended_ = false;
  bool reported_ = false;
  std::int64_t armed_deadline_ = -1;
};

void TcpServer::Impl::Accept() {
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (shutting_down || ec == asio::error::operation_aborted) return;
    if (ec) {
      Log("OPC UA listener on " + url + " failed to accept a connection: " + ec.message());
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](const asio::error_code& wait_error) {
        if (!wait_error && !shutting_down) Accept();
      });
      return;
    }
    const std::uint64_t id = ++next_connection;
    auto connection = std::make_shared<Connection>(*this, id, std::move(socket), TakeChannelId());
    if (connections.size() >= limits.max_channels) {
      connection->Refuse(kBadTcpNotEnoughResources, "too many connections (at most " +
                                                        std::to_string(limits.max_channels) + ")");
    } else {
      connections.emplace(id, connection);
      connection_count = connections.size();
      connection->Start();
    }
    Accept();
  });
}

void TcpServer::Impl::Remove(std::uint64_t id) {
  connections.erase(id);
  connection_count = connections.size();
}

void TcpServer::Impl::Shutdown() {
  shutting_down = true;
  asio::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  const auto all = std::move(connections);
  connections.clear();
  for (const auto& [id, connection] : all) connection->Shutdown();
  connection_count = 0;
}

TcpServer::TcpServer(std::string endpoint_url, const ServerLimits& limits, ServiceHandler& handler,
                     ServerLogger logger, Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(endpoint_url), limits, handler, std::move(logger),
                                   clock)) {}

TcpServer::~TcpServer() { Stop(); }

StatusCode TcpServer::Start(std::string* error) {
  Impl& s = *impl_;
  if (s.started || s.stopped) {
    *error = "the OPC UA listener was already started";
    return kBadInternalError;
  }
  EndpointAddress address;
  if (!ParseEndpointUrl(s.url, &address, error)) return kBadTcpEndpointUrlInvalid;
  const std::string where = address.host + ":" + std::to_string(address.port);
  asio::error_code ec;
  tcp::resolver resolver(s.context);
  const auto endpoints = resolver.resolve(address.host, std::to_string(address.port),
                                          tcp::resolver::numeric_service, ec);
  if (ec) {
    *error = "cannot resolve the OPC UA endpoint host " + address.host + ": " + ec.message();
    return kBadCommunicationError;
  }
  for (const auto& entry : endpoints) {
    asio::error_code ignored;
    s.acceptor.close(ignored);
    ec.clear();
    s.acceptor.open(entry.endpoint().protocol(), ec);
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(entry.endpoint(), ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) break;
  }
  if (ec || !s.acceptor.is_open()) {
    *error = "cannot listen on " + where +
             " for OPC UA: " + (ec ? ec.message() : std::string("no address"));
    asio::error_code ignored;
    s.acceptor.close(ignored);
    return kBadCommunicationError;
  }
  s.port = s.acceptor.local_endpoint(ec).port();
  {
    std::scoped_lock lock(s.gate->mu);
    s.gate->context = &s.context;
  }
  s.started = true;
  s.Accept();
  s.thread = std::thread([&s] { s.context.run(); });
  return kGood;
}

void TcpServer::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  if (!s.started) return;
  asio::post(s.context, [&s] { s.Shutdown(); });
  s.thread.join();
  std::scoped_lock lock(s.gate->mu);
  s.gate->context = nullptr;
}

std::uint16_t TcpServer::port() const { return impl_->port; }

std::size_t TcpServer::connection_count() const { return impl_->connection_count; }

}  // namespace t35::ua

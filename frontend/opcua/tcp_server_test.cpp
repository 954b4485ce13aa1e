// The listener over real sockets on the loopback: a raw client in the test thread, and a
// service handler that echoes each request body from a worker thread of its own.
#include "frontend/opcua/tcp_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frontend/opcua/channel_test_client.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using asio::ip::tcp;
using testing::Bytes;
using testing::RequestBody;
using testing::ServerMessage;
using testing::TestClient;

// Generous: the CI runs this under sanitizers on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(30);

// Answers every request with its own body, from a worker thread; records closed channels.
class EchoHandler final : public ServiceHandler {
 public:
  EchoHandler() : worker_([this] { Work(); }) {}
  ~EchoHandler() override {
    {
      std::scoped_lock lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void HandleRequest(const ChannelContext& channel, std::span<const std::uint8_t> body,
                     ResponseSink respond) override {
    std::scoped_lock lock(mu_);
    contexts_.push_back(channel);
    queue_.push_back({Bytes(body.begin(), body.end()), std::move(respond)});
    cv_.notify_all();
  }
  void ChannelClosed(std::uint32_t channel_id) override {
    std::scoped_lock lock(mu_);
    closed_.push_back(channel_id);
    cv_.notify_all();
  }

  // Waits until `n` channels have closed; returns their ids.
  std::vector<std::uint32_t> WaitClosed(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return closed_.size() >= n; });
    return closed_;
  }
  std::vector<ChannelContext> contexts() {
    std::scoped_lock lock(mu_);
    return contexts_;
  }
  // A sink kept back, to call after the server is gone.
  ResponseSink last_sink() {
    std::scoped_lock lock(mu_);
    return last_sink_;
  }

 private:
  struct Job {
    Bytes body;
    ResponseSink respond;
  };
  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      last_sink_ = job.respond;
      lock.unlock();
      job.respond(job.body);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;                 // guarded by mu_
  std::vector<std::uint32_t> closed_;     // guarded by mu_
  std::vector<ChannelContext> contexts_;  // guarded by mu_
  ResponseSink last_sink_;                // guarded by mu_
  bool quit_ = false;                     // guarded by mu_
  std::thread worker_;
};

class Log {
 public:
  ServerLogger logger() {
    return [this](std::string_view line) {
      std::scoped_lock lock(mu_);
      lines_.emplace_back(line);
    };
  }
  bool Has(const std::string& a, const std::string& b) {
    std::scoped_lock lock(mu_);
    for (const auto& l : lines_) {
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A blocking client socket with a receive time-out, so that a test fails instead of hanging.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(context_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{static_cast<time_t>(kPatience.count()), 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(const Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // False once the connection is gone.
  bool TrySend(const Bytes& bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  // Reads until `n` messages have come (or the connection ends).
  std::vector<ServerMessage> Receive(std::size_t n) {
    while (messages_.size() < n && !eof_) ReadSome();
    std::vector<ServerMessage> out(
        messages_.begin(),
        messages_.begin() + static_cast<std::ptrdiff_t>(std::min(n, messages_.size())));
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(out.size()));
    return out;
  }
  // Reads until the server closes; true when it did.
  bool WaitClosed() {
    while (!eof_) ReadSome();
    return closed_by_server_;
  }
  void Open(std::uint32_t lifetime_ms = 60000) {
    Send(client.Hello());
    ASSERT_EQ(Receive(1).at(0).type, MessageType::kAcknowledge);
    Send(client.Open(kSecurityTokenRequestIssue, lifetime_ms));
    ASSERT_EQ(Receive(1).at(0).type, MessageType::kOpenSecureChannel);
  }
  void Abort() {
    asio::error_code ignored;
    socket_.close(ignored);
  }
  TestClient client;

 private:
  void ReadSome() {
    std::array<std::uint8_t, 4096> buffer;
    asio::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
    if (ec) {
      eof_ = true;
      closed_by_server_ = ec == asio::error::eof || ec == asio::error::connection_reset;
      return;
    }
    EXPECT_TRUE(client.Read(std::span(buffer.data(), n), &messages_)) << client.error;
  }
  asio::io_context context_;
  tcp::socket socket_;
  std::vector<ServerMessage> messages_;
  bool eof_ = false;
  bool closed_by_server_ = false;
};

struct TcpServerTest : ::testing::Test {
  void StartServer() {
    server = std::make_unique<TcpServer>("opc.tcp://127.0.0.1:0", limits, handler, log.logger());
    std::string error;
    ASSERT_EQ(server->Start(&error), kGood) << error;
    ASSERT_NE(server->port(), 0);
  }
  ServerLimits limits;
  EchoHandler handler;
  Log log;
  std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServerTest, HelloAcknowledgeSizes) {
  limits.max_chunk_size = 32768;
  StartServer();
  RawClient c(server->port());
  c.client.receive_buffer = 8192;
  c.client.send_buffer = 1 << 20;
  c.Send(c.client.Hello());
  const auto ack = c.Receive(1);
  ASSERT_EQ(ack.size(), 1u);
  ASSERT_EQ(ack[0].type, MessageType::kAcknowledge);
  EXPECT_EQ(ack[0].ack.receive_buffer_size, 32768u);
  EXPECT_EQ(ack[0].ack.send_buffer_size, 8192u);
  EXPECT_EQ(ack[0].ack.protocol_version, 0u);
}

TEST_F(TcpServerTest, OpenRenewAndEchoInChunks) {
  StartServer();
  RawClient c(server->port());
  c.client.receive_buffer = 8192;
  c.Open();
  const std::uint32_t channel_id = c.client.channel_id;
  const std::uint32_t first_token = c.client.token_id;

  c.Send(c.client.Open(kSecurityTokenRequestRenew, 60000));
  const auto renewed = c.Receive(1);
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].open.security_token.channel_id, channel_id);
  EXPECT_NE(c.client.token_id, first_token);

  const Bytes request = RequestBody(9, 30000);
  c.Send(c.client.Message(request));
  const auto echo = c.Receive(1);
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].body, request);
  EXPECT_EQ(echo[0].request_id, c.client.request_id);
  EXPECT_GE(echo[0].chunk_count, 4u);
  EXPECT_LE(echo[0].largest_chunk, 8192u);
  EXPECT_EQ(echo[0].token_id, c.client.token_id);
  for (std::size_t i = 1; i < echo[0].sequence_numbers.size(); ++i) {
    EXPECT_EQ(echo[0].sequence_numbers[i], echo[0].sequence_numbers[i - 1] + 1);
  }

  const auto contexts = handler.contexts();
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].channel_id, channel_id);
  EXPECT_EQ(contexts[0].endpoint_url, c.client.endpoint_url);
  EXPECT_EQ(contexts[0].security_policy_uri, kSecurityPolicyNoneUri);
  EXPECT_EQ(contexts[0].peer.rfind("127.0.0.1:", 0), 0u);

  c.Send(c.client.Close());
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(handler.WaitClosed(1), std::vector<std::uint32_t>{channel_id});
}

TEST_F(TcpServerTest, WrongSequenceNumberClosesTheChannel) {
  StartServer();
  RawClient c(server->port());
  c.Open();
  ++c.client.sequence;
  c.Send(c.client.Message(RequestBody(1)));
  const auto error = c.Receive(1);
  ASSERT_EQ(error.size(), 1u);
  ASSERT_EQ(error[0].type, MessageType::kError);
  EXPECT_EQ(error[0].error.error, kBadSequenceNumberInvalid);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(handler.WaitClosed(1), std::vector<std::uint32_t>{c.client.channel_id});
  EXPECT_TRUE(handler.contexts().empty());
}

TEST_F(TcpServerTest, GarbageGetsErrorAndClose) {
  StartServer();
  RawClient c(server->port());
  c.Send(Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'});
  const auto error = c.Receive(1);
  ASSERT_EQ(error.size(), 1u);
  ASSERT_EQ(error[0].type, MessageType::kError);
  EXPECT_EQ(error[0].error.error, kBadTcpMessageTypeInvalid);
  EXPECT_TRUE(c.WaitClosed());
  // The log names the peer and the error; no channel was opened, so none is reported closed.
  const std::string peer = "127.0.0.1:";
  for (int i = 0; i < 300 && !log.Has(peer, "0x807E0000"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(log.Has(peer, "0x807E0000"));
  // The server lets go once the client has closed its end too.
  c.Abort();
  for (int i = 0; i < 300 && server->connection_count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(server->connection_count(), 0u);
}

TEST_F(TcpServerTest, VanishedClientClosesItsChannel) {
  StartServer();
  RawClient c(server->port());
  c.Open();
  c.Abort();
  EXPECT_EQ(handler.WaitClosed(1), std::vector<std::uint32_t>{c.client.channel_id});
}

TEST_F(TcpServerTest, PeerThatStopsReadingIsClosed) {
  limits.max_message_size = 65536;  // the backlog bound is then its floor, 4 MiB
  StartServer();
  RawClient c(server->port());
  c.Open();
  // Requests whose echoes pile up unread: far more than the bound and the sockets' buffers.
  bool sending = true;
  for (std::uint32_t i = 0; i < 2000 && sending; ++i) {
    sending = c.TrySend(c.client.Message(RequestBody(i, 60000)));
  }
  EXPECT_EQ(handler.WaitClosed(1), std::vector<std::uint32_t>{c.client.channel_id});
  EXPECT_TRUE(log.Has("127.0.0.1:", "does not read its answers"));
}

TEST_F(TcpServerTest, ConnectionsBeyondTheLimitAreRefused) {
  limits.max_channels = 1;
  StartServer();
  RawClient first(server->port());
  first.Open();
  RawClient second(server->port());
  // Bytes the server never takes must not cost the client the ERR that says why.
  second.Send(second.client.Hello());
  const auto refused = second.Receive(1);
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_EQ(refused[0].type, MessageType::kError);
  EXPECT_EQ(refused[0].error.error, kBadTcpNotEnoughResources);
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_TRUE(log.Has("127.0.0.1:", "refused"));

  // The first one still works.
  first.Send(first.client.Message(RequestBody(3)));
  ASSERT_EQ(first.Receive(1).size(), 1u);
}

TEST_F(TcpServerTest, StopClosesEveryChannelAndLateSinksDoNothing) {
  StartServer();
  RawClient a(server->port());
  a.Open();
  RawClient b(server->port());
  b.Open();
  b.Send(b.client.Message(RequestBody(1)));
  ASSERT_EQ(b.Receive(1).size(), 1u);
  server->Stop();
  auto closed = handler.WaitClosed(2);
  std::sort(closed.begin(), closed.end());
  std::vector<std::uint32_t> expected{a.client.channel_id, b.client.channel_id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(closed, expected);
  EXPECT_TRUE(a.WaitClosed());
  // A worker answering after the server stopped (or is gone) changes nothing.
  ResponseSink late = handler.last_sink();
  ASSERT_TRUE(late);
  late(RequestBody(1));
  server.reset();
  late(RequestBody(1));
}

TEST_F(TcpServerTest, StartFailuresSayWhy) {
  TcpServer bad_url("opc.tcp://127.0.0.1", limits, handler, log.logger());
  std::string error;
  EXPECT_EQ(bad_url.Start(&error), kBadTcpEndpointUrlInvalid);
  EXPECT_NE(error.find("has no port"), std::string::npos) << error;

  StartServer();
  const std::string taken = "opc.tcp://127.0.0.1:" + std::to_string(server->port());
  TcpServer second(taken, limits, handler, log.logger());
  error.clear();
  EXPECT_EQ(second.Start(&error), kBadCommunicationError);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server->port())), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(server->Start(&error), kBadInternalError);
}

}  // namespace
}  // namespace t35::ua

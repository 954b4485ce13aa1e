/*
 * Runs UaClient over a loopback socket against a real TcpServer whose request handler is scripted,
 * so that connecting, framing and message assembly are exercised end to end. The handler chooses
 * its answer by the request's encoding id and records each request's token and handle under a
 * mutex, since it runs on the network thread while the test thread reads the records. The tests
 * cover answers arriving out of turn, a request without an answer, token renewal and the loss of
 * the server.
 */
#include "frontend/opcua/ua_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/tcp_server.h"

namespace t35::ua {
namespace {

using namespace std::chrono_literals;

// Generous: the client's time-out for each step, on a loaded machine under sanitizers.
constexpr auto kTimeout = 5000ms;
// The browse names alone come to 26,890 bytes ("reference 0" to "reference 1999"), more than three
// chunks of 8 KiB.
constexpr std::size_t kManyReferences = 2000;  // a Browse answer over many 8 KiB chunks
const NodeId kToken = NodeId::String(0, "session-token");

// A server side that answers on the network thread: sessions, a Browse with many references
// (after answering a held Publish, so that the Publish answer arrives first), Read with a
// ServiceFault, Publish held until the next Browse, Write never.
class FakeServices final : public ServiceHandler {
 public:
  // Decodes just the encoding id and the request header; the answers depend on nothing further in
  // the body. The lock is held to the end because the Publish and Browse cases share the held
  // sink.
  void HandleRequest(const ChannelContext&, std::span<const std::uint8_t> body,
                     ResponseSink respond) override {
    BinaryReader r(body);
    NodeId encoding;
    r.Read(encoding);
    RequestHeader header;
    Decode(r, header);
    std::scoped_lock lock(mu_);
    // Recorded before the switch, so that a request left unanswered is counted too.
    tokens.push_back(header.authentication_token);
    handles.push_back(header.request_handle);
    ResponseHeader answer;
    // Echoing the handle lets the client match an answer to its request, whatever the order of
    // arrival.
    answer.request_handle = header.request_handle;
    switch (encoding.numeric) {
      case kCreateSessionRequestEncodingId: {
        CreateSessionResponse m;
        m.response_header = answer;
        m.authentication_token = kToken;
        respond(EncodeMessage(m));
        break;
      }
      case kActivateSessionRequestEncodingId: {
        ActivateSessionResponse m;
        m.response_header = answer;
        respond(EncodeMessage(m));
        break;
      }
      case kCloseSessionRequestEncodingId: {
        CloseSessionResponse m;
        m.response_header = answer;
        respond(EncodeMessage(m));
        break;
      }
      case kBrowseRequestEncodingId: {
        // Answering the Publish before the Browse makes the client meet a foreign answer while its
        // Call still waits. Clearing the sink keeps a second Browse from answering the same
        // Publish again.
        if (held_publish_) {
          PublishResponse p;
          p.response_header = held_header_;
          p.subscription_id = 7;
          held_publish_(EncodeMessage(p));
          held_publish_ = nullptr;
        }
        BrowseResponse m;
        m.response_header = answer;
        m.results.resize(1);
        for (std::size_t i = 0; i < kManyReferences; ++i) {
          ReferenceDescription d;
          d.node_id.node_id = NodeId::Numeric(1, static_cast<std::uint32_t>(i));
          d.browse_name = QualifiedName{1, "reference " + std::to_string(i)};
          m.results[0].references.push_back(std::move(d));
        }
        respond(EncodeMessage(m));
        break;
      }
      case kReadRequestEncodingId: {
        ServiceFault m;
        m.response_header = answer;
        m.response_header.service_result = kBadTooManyOperations;
        respond(EncodeMessage(m));
        break;
      }
      case kPublishRequestEncodingId:
        // The header is stored with the sink, since by the time of the Browse `answer` carries the
        // Browse's handle. There is room for one Publish; another would replace it.
        held_publish_ = std::move(respond);
        held_header_ = answer;
        break;
      default:
        break;  // Write: never answered
    }
  }
  void ChannelClosed(std::uint32_t) override {}

  // Returns a copy taken under the lock, as the network thread may still be appending.
  std::vector<NodeId> Tokens() {
    std::scoped_lock lock(mu_);
    return tokens;
  }
  std::vector<std::uint32_t> Handles() {
    std::scoped_lock lock(mu_);
    return handles;
  }

 private:
  std::mutex mu_;
  std::vector<NodeId> tokens;          // guarded by mu_
  std::vector<std::uint32_t> handles;  // guarded by mu_
  ResponseSink held_publish_;          // guarded by mu_
  ResponseHeader held_header_;         // guarded by mu_
};

// `services` is declared before `server`, so the server is destroyed first, while the handler it
// was given still exists.
class UaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The smallest chunk size forces the large Browse answer to be split and reassembled.
    limits.max_chunk_size = kMinBufferSize;
    server = std::make_unique<TcpServer>("opc.tcp://127.0.0.1:0", limits, services,
                                         [](std::string_view) {});
    std::string error;
    ASSERT_EQ(server->Start(&error), kGood) << error;
    // Port 0 lets the system pick a free port, so the URL can be built only after Start.
    url = "opc.tcp://127.0.0.1:" + std::to_string(server->port());
  }
  ServerLimits limits;
  FakeServices services;
  std::unique_ptr<TcpServer> server;
  std::string url;
};

TEST_F(UaClientTest, CallsCarryTheSessionAndAnswersOfOtherRequestsWaitForReceive) {
  UaClient client;
  ASSERT_EQ(client.Connect(url, kTimeout, "test"), kGood) << client.error();

  std::uint32_t publish = 0;
  // Returns without waiting; the answer is held back until the Browse below.
  ASSERT_EQ(client.Send(PublishRequest{}, &publish), kGood);
  BrowseResponse browsed;
  ASSERT_EQ(client.Call(BrowseRequest{}, &browsed), kGood) << client.error();
  ASSERT_EQ(browsed.results.size(), 1u);
  ASSERT_EQ(browsed.results[0].references.size(), kManyReferences);
  EXPECT_EQ(browsed.results[0].references.back().browse_name.name, "reference 1999");

  // The Publish answer came first; Call kept it.
  ClientResponse kept;
  // A zero timeout is enough, because the answer already sits in the client's queue.
  ASSERT_EQ(client.Receive(0ms, &kept), kGood);
  EXPECT_EQ(kept.request_handle, publish);
  PublishResponse published;
  ASSERT_EQ(UaClient::Decode(kept, &published), kGood);
  EXPECT_EQ(published.subscription_id, 7u);
  // Decode compares the encoding id before it writes, so `browsed` keeps its earlier content.
  EXPECT_EQ(UaClient::Decode(kept, &browsed), kBadDecodingError);  // not a BrowseResponse

  ReadResponse read;
  EXPECT_EQ(client.Call(ReadRequest{}, &read), kBadTooManyOperations);
  EXPECT_TRUE(client.connected());

  EXPECT_EQ(client.Close(), kGood) << client.error();
  EXPECT_FALSE(client.connected());
  // Every request after CreateSession carries the session's token; every handle differs.
  const std::vector<NodeId> tokens = services.Tokens();
  ASSERT_EQ(tokens.size(), 6u);  // CreateSession, ActivateSession, Publish, Browse, Read, Close
  // CreateSession goes out before the server has issued a token, hence the null one.
  EXPECT_TRUE(tokens[0].IsNull());
  for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_EQ(tokens[i], kToken) << i;
  std::vector<std::uint32_t> handles = services.Handles();
  // Sorting brings equal handles together, so finding no equal neighbours proves that all differ.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
}

TEST_F(UaClientTest, AnUnansweredRequestTimesOutAndTheClientGoesOn) {
  UaClient client;
  // Shorter than kTimeout because the Write below waits it out in full.
  ASSERT_EQ(client.Connect(url, 300ms, "test"), kGood) << client.error();
  WriteResponse written;
  EXPECT_EQ(client.Call(WriteRequest{}, &written), kBadTimeout);
  EXPECT_NE(client.error().find(url), std::string::npos) << client.error();
  EXPECT_TRUE(client.connected());
  ClientResponse none;
  // Receive goes by its own timeout, not the 300 ms given to Connect.
  EXPECT_EQ(client.Receive(10ms, &none), kBadTimeout);
  ReadResponse read;
  // An answered call after two timeouts shows that the connection is still usable.
  EXPECT_EQ(client.Call(ReadRequest{}, &read), kBadTooManyOperations);
}

// The server grants tokens of 400 ms; the client renews each after 300 ms, so that its calls go
// on past several lifetimes.
TEST(UaClientRenewTest, TheChannelIsRenewedBeforeItsTokenExpires) {
  ServerLimits limits;
  // Equal bounds leave the server a single lifetime to grant.
  limits.min_token_lifetime_ms = 400;
  limits.max_token_lifetime_ms = 400;
  FakeServices services;
  TcpServer server("opc.tcp://127.0.0.1:0", limits, services, [](std::string_view) {});
  std::string error;
  ASSERT_EQ(server.Start(&error), kGood) << error;
  UaClient client;
  ASSERT_EQ(client.Connect("opc.tcp://127.0.0.1:" + std::to_string(server.port()), kTimeout,
                           "test"),
            kGood)
      << client.error();
  // Ten pauses of 150 ms make at least 1500 ms, more than three lifetimes of 400 ms. The renewal
  // travels with a request, so a call should fall between 300 and 400 ms of a token's life; the
  // second call, at about 300 ms, does. A longer pause could step over that window.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(150ms);
    ReadResponse read;
    ASSERT_EQ(client.Call(ReadRequest{}, &read), kBadTooManyOperations) << i << client.error();
  }
}

TEST_F(UaClientTest, FailuresNameTheEndpoint) {
  UaClient client;
  ASSERT_EQ(client.Connect(url, kTimeout, "test"), kGood) << client.error();
  server->Stop();
  ClientResponse response;
  // The closed connection is reported as such instead of as a timeout, and the client closes its
  // own side.
  EXPECT_EQ(client.Receive(kTimeout, &response), kBadCommunicationError);
  EXPECT_FALSE(client.connected());
  EXPECT_NE(client.error().find(url), std::string::npos) << client.error();
  BrowseResponse browsed;
  // Call returns the status of its Send here and never gets to waiting.
  EXPECT_EQ(client.Call(BrowseRequest{}, &browsed), kBadNotConnected);

  struct Case {
    std::string url;
    StatusCode status;
  };
  const Case cases[] = {
      {url, kBadNotConnected},  // nobody listens any more
      {"http://127.0.0.1:4840", kBadTcpEndpointUrlInvalid},
      {"opc.tcp://127.0.0.1", kBadTcpEndpointUrlInvalid},
  };
  // One client serves all cases, as a failed Connect leaves it closed and ready for the next. The
  // error must quote the URL even when it could not be parsed.
  for (const Case& c : cases) {
    EXPECT_EQ(client.Connect(c.url, kTimeout, "test"), c.status) << c.url;
    EXPECT_NE(client.error().find(c.url), std::string::npos) << client.error();
    EXPECT_FALSE(client.connected());
  }
}

}  // namespace
}  // namespace t35::ua

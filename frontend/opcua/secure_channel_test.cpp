/*
 * Plays a client against SecureChannel with no socket and no real time. Link owns a fake clock,
 * the server limits, the channel and a TestClient; the client encodes messages, Link passes the
 * bytes to the channel and lets the client decode the answer, and the raw ChannelOutput of the
 * latest call stays in Link::last. Tests then check both views, the decoded messages for the wire
 * and `last` for the requests handed on and the close. Bad input is made by altering the client's
 * own channel id, token id, sequence number or buffer sizes just before it encodes.
 */
#include "frontend/opcua/secure_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/opcua/channel_test_client.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using testing::Bytes;
using testing::RequestBody;
using testing::ResponseBody;
using testing::ServerMessage;
using testing::TestClient;

// Must not be 0, as the SecureChannel constructor demands.
constexpr std::uint32_t kChannelId = 0x1234;

// A channel and a client talking to it, on a fake clock.
struct Link {
  // Declared before the channel, so it is destroyed after it: the channel keeps a reference to
  // this clock.
  FakeClock clock;
  ServerLimits limits;
  std::unique_ptr<SecureChannel> channel;
  TestClient client;
  std::vector<ServerMessage> received;
  ChannelOutput last;

  Link() { Reset(); }
  // The channel keeps its own copy of the limits, so a test that changes `limits` has to call
  // Reset before the change counts. The client is not reset, which is why tests do this before it
  // sends anything.
  void Reset() { channel = std::make_unique<SecureChannel>(kChannelId, limits, clock); }

  // Sends client bytes; returns what the server sent back, read by the client.
  std::vector<ServerMessage> Send(const Bytes& bytes) {
    // A fresh output for each call, so that `last` shows what this call alone produced. Requests
    // from the call before are gone, and a test must read them first.
    last = ChannelOutput{};
    channel->OnReceive(bytes, &last);
    return Deliver();
  }
  std::vector<ServerMessage> Respond(std::uint32_t request_id, const Bytes& body) {
    last = ChannelOutput{};
    channel->Respond(request_id, body, &last);
    return Deliver();
  }
  // Moves the clock first and calls OnTimer once, at the end of the step: a deadline that falls
  // inside the step is noticed only there.
  std::vector<ServerMessage> Tick(std::int64_t ms) {
    clock.Advance(ms);
    last = ChannelOutput{};
    channel->OnTimer(&last);
    return Deliver();
  }
  std::vector<ServerMessage> Deliver() {
    std::vector<ServerMessage> out;
    // The client gathers chunks, so several buffers in `send` can give a single ServerMessage.
    // EXPECT rather than ASSERT lets the remaining buffers be read after a failure, and ASSERT
    // would not compile in a function that returns a value.
    for (const Bytes& b : last.send) EXPECT_TRUE(client.Read(b, &out)) << client.error;
    return out;
  }
  // HEL and OPN Issue.
  void Open(std::uint32_t lifetime_ms = 60000) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with a channel that is not open.
    ASSERT_EQ(Send(client.Hello()).size(), 1u);
    const auto opened = Send(client.Open(kSecurityTokenRequestIssue, lifetime_ms));
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(channel->state(), SecureChannel::State::kOpen);
  }
};

// Looks at the last message only, because ERR is the last thing a channel sends. Without an ERR it
// gives kGood, so comparing with an expected bad status fails when the channel stayed silent.
StatusCode ErrorOf(const std::vector<ServerMessage>& messages) {
  if (messages.empty() || messages.back().type != MessageType::kError) return kGood;
  return messages.back().error.error;
}

TEST(SecureChannel, HelloThenIssue) {
  Link link;
  // The two sides get different limits so that a mix-up of directions shows in the ACK: 32768 is
  // what the server takes per chunk, 16384 what the client takes and therefore the most the server
  // may send.
  link.limits.max_chunk_size = 32768;
  link.Reset();
  link.client.receive_buffer = 16384;
  link.client.max_chunk_count = 4;
  const auto ack = link.Send(link.client.Hello());
  ASSERT_EQ(ack.size(), 1u);
  ASSERT_EQ(ack[0].type, MessageType::kAcknowledge);
  EXPECT_EQ(ack[0].ack.receive_buffer_size, 32768u);
  EXPECT_EQ(ack[0].ack.send_buffer_size, 16384u);
  EXPECT_EQ(ack[0].ack.max_chunk_count, 4u);
  EXPECT_EQ(ack[0].ack.max_message_size, link.limits.max_message_size);
  EXPECT_EQ(link.channel->state(), SecureChannel::State::kAwaitingOpen);
  EXPECT_EQ(link.channel->endpoint_url(), link.client.endpoint_url);

  // 77 is the request handle, chosen to differ from the request id, since the answer has to return
  // both, each in its own place.
  const auto open = link.Send(link.client.Open(kSecurityTokenRequestIssue, 60000, 77));
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(open[0].type, MessageType::kOpenSecureChannel);
  EXPECT_EQ(open[0].request_id, link.client.request_id);
  EXPECT_EQ(open[0].request_handle, 77u);
  EXPECT_EQ(open[0].service_result, kGood);
  EXPECT_EQ(open[0].open.security_token.channel_id, kChannelId);
  EXPECT_EQ(open[0].open.security_token.revised_lifetime, 60000u);
  // An exact comparison works because the fake clock stands still between the answer and this
  // check.
  EXPECT_EQ(open[0].open.security_token.created_at, static_cast<DateTime>(link.clock.Now()));
  EXPECT_TRUE(open[0].open.server_nonce.empty());
  EXPECT_EQ(link.channel->state(), SecureChannel::State::kOpen);
  EXPECT_TRUE(link.channel->issued());
  EXPECT_EQ(link.channel->security_policy_uri(), kSecurityPolicyNoneUri);
}

TEST(SecureChannel, LifetimeClampedToTheServerLimits) {
  // The rows lie below, on and between the default bounds of 10 s and 1 h, and at both ends of the
  // 32-bit range: 0 must be raised to 10000 and 0xFFFFFFFF cut to 3600000 without wrapping.
  const struct {
    std::uint32_t requested, revised;
  } rows[] = {{0, 10000},       {5000, 10000},      {10000, 10000},
              {600000, 600000}, {3600000, 3600000}, {0xFFFFFFFF, 3600000}};
  for (const auto& row : rows) {
    // Each row needs a new channel, because a second Issue on an open one is a fault.
    Link link;
    link.Send(link.client.Hello());
    const auto open = link.Send(link.client.Open(kSecurityTokenRequestIssue, row.requested));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].open.security_token.revised_lifetime, row.revised) << row.requested;
  }
}

TEST(SecureChannel, RequestsAndResponsesInChunks) {
  Link link;
  link.client.receive_buffer = 8192;
  link.client.send_buffer = 8192;
  link.Open();

  // A request over three chunks arrives whole, with its request id.
  const Bytes big_request = RequestBody(5, 20000);
  // Empty because a request is handed to the services in `last.requests`; nothing goes back to the
  // client until Respond is called.
  ASSERT_TRUE(link.Send(link.client.Message(big_request)).empty());
  ASSERT_EQ(link.last.requests.size(), 1u);
  EXPECT_EQ(link.last.requests[0].body, big_request);
  const std::uint32_t request_id = link.last.requests[0].request_id;
  EXPECT_EQ(request_id, link.client.request_id);

  // The response goes back in chunks within the client's receive buffer.
  const Bytes big_response = ResponseBody(5, 30000);
  const auto response = link.Respond(request_id, big_response);
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0].type, MessageType::kMessage);
  EXPECT_EQ(response[0].request_id, request_id);
  EXPECT_EQ(response[0].body, big_response);
  // Without signature or encryption a MSG chunk spends 24 of its 8192 bytes on headers and leaves
  // 8168 for the body. Three chunks carry 24504 bytes, too few for 30000, and four carry 32672.
  EXPECT_EQ(response[0].chunk_count, 4u);
  EXPECT_LE(response[0].largest_chunk, 8192u);
  EXPECT_EQ(response[0].token_id, link.client.token_id);

  // Two small ones: the server's sequence numbers go on by one per chunk.
  link.Send(link.client.Message(RequestBody(6)));
  link.Send(link.client.Message(RequestBody(7)));
  // Both requests are already in when the first is answered, so the client's current request id
  // belongs to the second and the first has one less.
  const auto second = link.Respond(link.client.request_id - 1, ResponseBody(6));
  const auto third = link.Respond(link.client.request_id, ResponseBody(7));
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(third.size(), 1u);
  // Compared with the last chunk of the four-chunk response, not its first: the counter moves per
  // chunk, not per message.
  EXPECT_EQ(second[0].sequence_numbers[0], response[0].sequence_numbers.back() + 1);
  EXPECT_EQ(third[0].sequence_numbers[0], second[0].sequence_numbers[0] + 1);
  EXPECT_EQ(third[0].request_handle, 7u);
}

TEST(SecureChannel, BytesInAnySplitGiveTheSameRequests) {
  Link whole;
  // Small enough that the request of 10000 bytes below takes two chunks, so the stream also holds
  // a message that must be put together.
  whole.client.send_buffer = 8192;
  Bytes stream = whole.client.Hello();
  const auto append = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  append(whole.client.Open(kSecurityTokenRequestIssue, 60000));
  // What the server's answer will say: our channel, its first token.
  whole.client.channel_id = kChannelId;
  whole.client.token_id = 1;
  append(whole.client.Message(RequestBody(1, 10000)));
  append(whole.client.Message(RequestBody(2)));
  ChannelOutput all;
  // The whole stream was encoded before the server saw a byte, so the client never read an answer
  // and had to be told its channel and token ids by hand.
  whole.channel->OnReceive(stream, &all);
  ASSERT_EQ(all.requests.size(), 2u);
  ASSERT_FALSE(all.close);

  Link bytewise;
  ChannelOutput each;
  // `each` is not cleared between calls: OnReceive appends to its output, so after the last byte
  // it holds everything, as `all` does. Equal `send` buffers also need equal timestamps, which
  // holds because neither link's clock was moved.
  for (std::uint8_t b : stream) bytewise.channel->OnReceive(std::span(&b, 1), &each);
  EXPECT_EQ(each.send, all.send);
  ASSERT_EQ(each.requests.size(), 2u);
  EXPECT_EQ(each.requests[1].body, all.requests[1].body);
}

// Each row drives a client to a point and sends one bad thing; the channel answers ERR with
// the status and closes.
TEST(SecureChannel, FaultsSendErrorAndClose) {
  using Step = std::function<Bytes(Link&)>;
  // As a preparing step this does its work through the link. The empty Bytes only satisfies the
  // Step signature, and the loop below drops it.
  const auto hello = [](Link& l) {
    l.Send(l.client.Hello());
    return Bytes{};
  };
  const auto open = [](Link& l) {
    l.Open();
    return Bytes{};
  };
  const struct {
    const char* what;
    std::vector<Step> before;
    Step bad;
    StatusCode expected;
  } rows[] = {
      {"MSG first",
       {},
       [](Link& l) { return l.client.Message(RequestBody(1)); },
       kBadTcpMessageTypeInvalid},
      {"OPN first",
       {},
       [](Link& l) { return l.client.Open(kSecurityTokenRequestIssue, 1000); },
       kBadTcpMessageTypeInvalid},
      {"reverse hello",
       {},
       [](Link&) { return Bytes{'R', 'H', 'E', 'F', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
       kBadTcpMessageTypeInvalid},
      {"HTTP",
       {},
       [](Link&) { return Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}; },
       kBadTcpMessageTypeInvalid},
      {"protocol version",
       {},
       [](Link& l) {
         Bytes b = l.client.Hello();
         // Byte 8 is the first after the message header (three bytes of type, one of chunk type,
         // four of size) and thus the low byte of the Hello's little-endian protocol version.
         b[8] = 1;
         return b;
       },
       kBadProtocolVersionUnsupported},
      {"second HEL", {hello}, [](Link& l) { return l.client.Hello(); }, kBadTcpMessageTypeInvalid},
      {"MSG before OPN",
       {hello},
       [](Link& l) { return l.client.Message(RequestBody(1)); },
       kBadTcpSecureChannelUnknown},
      {"policy Basic256Sha256",
       {hello},
       [](Link& l) {
         l.client.policy_uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
         return l.client.Open(kSecurityTokenRequestIssue, 1000);
       },
       kBadSecurityPolicyRejected},
      {"mode Sign",
       {hello},
       [](Link& l) {
         l.client.security_mode = kMessageSecurityModeSign;
         return l.client.Open(kSecurityTokenRequestIssue, 1000);
       },
       kBadSecurityModeRejected},
      {"Issue on channel 7",
       {hello},
       [](Link& l) {
         // An Issue asks for a channel id, so it cannot already name one; 7 is refused even though
         // the channel is not open yet.
         l.client.channel_id = 7;
         return l.client.Open(kSecurityTokenRequestIssue, 1000);
       },
       kBadSecureChannelIdInvalid},
      {"Renew before Issue",
       {hello},
       [](Link& l) { return l.client.Open(kSecurityTokenRequestRenew, 1000); },
       kBadSecureChannelIdInvalid},
      {"request type 2",
       {hello},
       [](Link& l) { return l.client.Open(2, 1000); },
       kBadRequestTypeInvalid},
      {"second Issue",
       {open},
       [](Link& l) { return l.client.Open(kSecurityTokenRequestIssue, 1000); },
       kBadRequestTypeInvalid},
      {"wrong channel id",
       {open},
       [](Link& l) {
         ++l.client.channel_id;
         return l.client.Message(RequestBody(1));
       },
       kBadSecureChannelIdInvalid},
      {"wrong token",
       {open},
       [](Link& l) {
         ++l.client.token_id;
         return l.client.Message(RequestBody(1));
       },
       kBadSecureChannelTokenUnknown},
      {"sequence number skipped",
       {open},
       [](Link& l) {
         // Leaves a gap of one after the number of the OPN chunk, the last one the channel
         // received.
         ++l.client.sequence;
         return l.client.Message(RequestBody(1));
       },
       kBadSequenceNumberInvalid},
      {"sequence number repeated",
       {open},
       [](Link& l) {
         // Gives the MSG the number the OPN already used: both message types share one sequence,
         // so the channel sees a repeat.
         --l.client.sequence;
         return l.client.Message(RequestBody(1));
       },
       kBadSequenceNumberInvalid},
      {"chunk over the receive buffer",
       {open},
       [](Link& l) {
         // Raised after the handshake, so the server's limit is already settled and the client
         // builds one chunk of more than 66000 bytes against it.
         l.client.send_buffer = 70000;
         return l.client.Message(RequestBody(1, 66000));
       },
       kBadTcpMessageTooLarge},
      {"OPN body not a request",
       {hello},
       [](Link& l) { return l.client.Chunks(MessageType::kOpenSecureChannel, RequestBody(1)); },
       kBadDecodingError},
  };
  for (const auto& row : rows) {
    Link link;
    // These steps overwrite `link.last` too, but Send clears it again, so the checks below concern
    // the bad bytes alone.
    for (const Step& s : row.before) s(link);
    const auto answer = link.Send(row.bad(link));
    EXPECT_EQ(ErrorOf(answer), row.expected) << row.what;
    EXPECT_TRUE(link.last.close) << row.what;
    EXPECT_EQ(link.last.close_status, row.expected) << row.what;
    EXPECT_TRUE(link.last.requests.empty()) << row.what;
    EXPECT_EQ(link.channel->state(), SecureChannel::State::kClosed) << row.what;
    // Nothing more comes out of a closed channel.
    EXPECT_TRUE(link.Send(link.client.Hello()).empty()) << row.what;
  }
}

TEST(SecureChannel, RenewKeepsTheOldTokenUntilTheNewOneIsUsed) {
  Link link;
  link.Open(60000);
  // Kept so that the test can choose by hand which token the client puts on each message.
  const std::uint32_t first = link.client.token_id;
  const auto renewed = link.Send(link.client.Open(kSecurityTokenRequestRenew, 60000));
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].open.security_token.channel_id, kChannelId);
  const std::uint32_t second = renewed[0].open.security_token.token_id;
  EXPECT_NE(second, first);

  // The old token still works, and responses keep using it.
  link.client.token_id = first;
  link.Send(link.client.Message(RequestBody(1)));
  ASSERT_EQ(link.last.requests.size(), 1u);
  // The server must not move to the new token on its own, since the client may not have read the
  // renewal yet. Its first use by the client is the signal.
  EXPECT_EQ(link.Respond(link.client.request_id, ResponseBody(1))[0].token_id, first);
  // The new one is used: from then on the old one is refused.
  link.client.token_id = second;
  link.Send(link.client.Message(RequestBody(2)));
  ASSERT_EQ(link.last.requests.size(), 1u);
  EXPECT_EQ(link.Respond(link.client.request_id, ResponseBody(2))[0].token_id, second);
  // The clock has not moved, so the old token is refused because its successor was used, not
  // because its time ran out.
  link.client.token_id = first;
  EXPECT_EQ(ErrorOf(link.Send(link.client.Message(RequestBody(3)))), kBadSecureChannelTokenUnknown);
}

TEST(SecureChannel, OldTokenEndsWithItsLifetime) {
  Link link;
  link.Open(10000);
  const std::uint32_t first = link.client.token_id;
  // The new token is never used in this test, so only expiry can end the old one, issued at 0 s
  // and good until 12.5 s.
  link.clock.Advance(9000);
  link.Send(link.client.Open(kSecurityTokenRequestRenew, 10000));
  link.client.token_id = first;
  link.clock.Advance(3400);  // 12.4 s: within 1.25 x 10 s
  link.Send(link.client.Message(RequestBody(1)));
  EXPECT_EQ(link.last.requests.size(), 1u);
  link.clock.Advance(200);  // 12.6 s
  // The renewed token lasts until 21.5 s, so the channel has not timed out; the refusal concerns
  // the old token. No OnTimer call is needed, as expiry is checked when the chunk arrives.
  EXPECT_EQ(ErrorOf(link.Send(link.client.Message(RequestBody(2)))), kBadSecureChannelTokenUnknown);
}

TEST(SecureChannel, TimeOuts) {
  {
    Link link;
    EXPECT_EQ(link.channel->deadline_ms(), link.clock.SteadyMs() + 10000);
    EXPECT_TRUE(link.Tick(9999).empty());
    // The deadline itself counts as late: 9999 ms passes and 10000 ms fails.
    EXPECT_EQ(ErrorOf(link.Tick(1)), kBadTimeout);
    EXPECT_TRUE(link.last.close);
  }
  {
    Link link;
    // Shows that the Open time-out starts at the Hello and not at the connection: it ends at 9000
    // + 10000 = 19000 ms, so 18999 still passes.
    link.clock.Advance(9000);
    link.Send(link.client.Hello());
    EXPECT_TRUE(link.Tick(9999).empty());
    EXPECT_EQ(ErrorOf(link.Tick(1)), kBadTimeout);
  }
  {
    // A token of 10 s lasts 12.5 s; a renewal at 9 s moves the end to 21.5 s.
    Link link;
    link.Open(10000);
    EXPECT_TRUE(link.Tick(9000).empty());
    link.Send(link.client.Open(kSecurityTokenRequestRenew, 10000));
    // Now at 21499 ms, 1 ms before the end. The first token's end at 12500 ms went by on the way
    // without closing the channel.
    EXPECT_TRUE(link.Tick(12499).empty());
    EXPECT_EQ(link.channel->state(), SecureChannel::State::kOpen);
    EXPECT_EQ(ErrorOf(link.Tick(1)), kBadTimeout);
    EXPECT_EQ(link.channel->state(), SecureChannel::State::kClosed);
  }
}

TEST(SecureChannel, CloseEndsWithoutAnswer) {
  Link link;
  link.Open();
  EXPECT_TRUE(link.Send(link.client.Close()).empty());
  EXPECT_TRUE(link.last.close);
  EXPECT_EQ(link.last.close_status, kGood);
  EXPECT_EQ(link.channel->state(), SecureChannel::State::kClosed);
  // A response for a request of the closed channel goes nowhere.
  EXPECT_TRUE(link.Respond(1, ResponseBody(1)).empty());
}

TEST(SecureChannel, OversizedRequestAndResponseGetServiceFaults) {
  Link link;
  // Both limits are set before Open, since the handshake fixes them. The client takes one chunk of
  // 8192 bytes, which a ServiceFault fits but a long response does not.
  link.limits.max_message_size = 10000;
  link.Reset();
  link.client.send_buffer = 8192;
  link.client.receive_buffer = 8192;
  link.client.max_chunk_count = 1;
  link.Open();

  // A request over the max message size: a ServiceFault with its handle, the channel goes on.
  const auto fault = link.Send(link.client.Message(RequestBody(41, 20000)));
  ASSERT_EQ(fault.size(), 1u);
  EXPECT_EQ(fault[0].service_result, kBadRequestTooLarge);
  // The handle stands near the start of the request body, so it can be returned although the full
  // request is never handed on.
  EXPECT_EQ(fault[0].request_handle, 41u);
  EXPECT_EQ(fault[0].request_id, link.client.request_id);
  EXPECT_TRUE(link.last.requests.empty());
  EXPECT_FALSE(link.last.close);

  // Also shows that the chunks of the refused request were counted; otherwise this one would fail
  // with a sequence error.
  link.Send(link.client.Message(RequestBody(42)));
  ASSERT_EQ(link.last.requests.size(), 1u);
  // A response over the client's one chunk: a ServiceFault with the response's handle.
  const auto too_large = link.Respond(link.last.requests[0].request_id, ResponseBody(42, 9000));
  // 9000 bytes need two chunks where the client allows one. The fault takes the place of the whole
  // response, and the single message shows that no part of it was sent before.
  ASSERT_EQ(too_large.size(), 1u);
  EXPECT_EQ(too_large[0].service_result, kBadResponseTooLarge);
  EXPECT_EQ(too_large[0].request_handle, 42u);
  EXPECT_EQ(link.channel->state(), SecureChannel::State::kOpen);
}

}  // namespace
}  // namespace t35::ua

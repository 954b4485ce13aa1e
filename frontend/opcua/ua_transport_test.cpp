/*
 * Checks the connection messages against fixed bytes, by round trips and with damaged input, then
 * the header rules and the negotiation. Most cases encode a message, strip its header with BodyOf
 * and decode the rest, so encoder and decoder are tested against each other; the golden Hello pins
 * the actual wire bytes, which a round trip alone could not. Tables hold one case per row, and the
 * tests share no mutable state.
 */
#include "frontend/opcua/ua_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is a view into `message`, which must hold at least the eight header bytes and outlive
// it. Passing a temporary works only within the same full expression, as the nested calls below
// do.
std::span<const std::uint8_t> BodyOf(const Bytes& message) {
  return std::span<const std::uint8_t>(message).subspan(kMessageHeaderSize);
}

// The two buffer sizes differ on purpose to the test: swapping them in the encoder or decoder
// would show up in the golden case.
Hello SampleHello() {
  Hello h;
  h.receive_buffer_size = 65536;
  h.send_buffer_size = 32768;
  h.max_message_size = 1 << 20;
  h.max_chunk_count = 20;
  h.endpoint_url = "opc.tcp://a:1";
  return h;
}

// The total is 8 header bytes, 20 for the five numbers, 4 for the URL length and 13 for the URL.
// Numbers are little-endian, so 65536 appears as 0, 0, 1, 0.
TEST(TransportMessages, HelloBytesAndRoundTrip) {
  const Bytes golden = {'H', 'E',  'L',  'F', 45,  0,   0,   0,  // header, 45 bytes in all
                        0,   0,    0,    0,                      // protocol version
                        0,   0,    1,    0,                      // receive buffer 65536
                        0,   0x80, 0,    0,                      // send buffer 32768
                        0,   0,    0x10, 0,                      // max message size 1 MiB
                        20,  0,    0,    0,                      // max chunk count
                        13,  0,    0,    0,   'o', 'p', 'c', '.', 't',
                        'c', 'p',  ':',  '/', '/', 'a', ':', '1'};
  EXPECT_EQ(EncodeHello(SampleHello()), golden);

  MessageHeader header;
  ASSERT_EQ(DecodeMessageHeader(golden, &header), kGood);
  EXPECT_EQ(header.type, MessageType::kHello);
  EXPECT_EQ(header.size, golden.size());
  Hello decoded;
  ASSERT_EQ(DecodeHello(BodyOf(golden), &decoded), kGood);
  EXPECT_EQ(decoded.receive_buffer_size, 65536u);
  EXPECT_EQ(decoded.send_buffer_size, 32768u);
  EXPECT_EQ(decoded.max_message_size, 1u << 20);
  EXPECT_EQ(decoded.max_chunk_count, 20u);
  EXPECT_EQ(decoded.endpoint_url, "opc.tcp://a:1");
}

// One field of a valid Hello changed at a time, and the status the server answers with.
TEST(TransportMessages, HelloFieldsChecked) {
  // The rows sit on both sides of each boundary: 8191 and 8192 for buffers, 4096 and 4097 for the
  // URL. An empty URL is accepted by the decoder.
  const struct {
    const char* what;
    void (*change)(Hello&);
    StatusCode expected;
  } rows[] = {
      {"protocol version 1", [](Hello& h) { h.protocol_version = 1; },
       kBadProtocolVersionUnsupported},
      {"receive buffer 8191", [](Hello& h) { h.receive_buffer_size = 8191; },
       kBadTcpMessageTooLarge},
      {"send buffer 8191", [](Hello& h) { h.send_buffer_size = 8191; }, kBadTcpMessageTooLarge},
      {"buffers 8192", [](Hello& h) { h.receive_buffer_size = h.send_buffer_size = 8192; }, kGood},
      {"url 4096 bytes", [](Hello& h) { h.endpoint_url.assign(4096, 'u'); }, kGood},
      {"url 4097 bytes", [](Hello& h) { h.endpoint_url.assign(4097, 'u'); },
       kBadTcpEndpointUrlInvalid},
      {"empty url", [](Hello& h) { h.endpoint_url.clear(); }, kGood},
  };
  for (const auto& row : rows) {
    Hello h = SampleHello();
    row.change(h);
    Hello decoded;
    // EncodeHello does not validate its fields, which is what lets the invalid rows reach the
    // decoder.
    EXPECT_EQ(DecodeHello(BodyOf(EncodeHello(h)), &decoded), row.expected) << row.what;
  }
}

TEST(TransportMessages, TruncatedOrOverlongBodiesFail) {
  const Bytes hello = EncodeHello(SampleHello());
  const auto body = BodyOf(hello);
  // Tries each proper prefix of the 37-byte body, from empty to one byte short, so the cut falls
  // inside every field once.
  for (std::size_t n = 0; n < body.size(); ++n) {
    Hello h;
    EXPECT_EQ(DecodeHello(body.first(n), &h), kBadDecodingError) << n;
  }
  // A single surplus byte leaves all fields readable, so here it is the leftover check that fails.
  Bytes longer(body.begin(), body.end());
  longer.push_back(0);
  Hello h;
  EXPECT_EQ(DecodeHello(longer, &h), kBadDecodingError);

  // A URL length beyond the bytes there.
  Bytes lying(body.begin(), body.end());
  // Offset 20 is the low byte of the URL length, after five 4-byte numbers. It changes 13 to 200,
  // which is still under the 4096 limit, so the failure comes from the missing bytes and not from
  // the length limit.
  lying[20] = 200;
  EXPECT_EQ(DecodeHello(lying, &h), kBadDecodingError);
}

TEST(TransportMessages, AcknowledgeAndErrorRoundTrip) {
  Acknowledge ack;
  ack.receive_buffer_size = 8192;
  ack.send_buffer_size = 16384;
  ack.max_message_size = 100;
  ack.max_chunk_count = 3;
  const Bytes bytes = EncodeAcknowledge(ack);
  // Eight header bytes and five 4-byte numbers; an Acknowledge has no string.
  ASSERT_EQ(bytes.size(), 28u);
  Acknowledge back;
  ASSERT_EQ(DecodeAcknowledge(BodyOf(bytes), &back), kGood);
  EXPECT_EQ(back.send_buffer_size, 16384u);
  EXPECT_EQ(back.max_chunk_count, 3u);

  ErrorMessage error{kBadTcpMessageTypeInvalid, "first message must be HEL"};
  const Bytes err = EncodeErrorMessage(error);
  MessageHeader header;
  ASSERT_EQ(DecodeMessageHeader(err, &header), kGood);
  EXPECT_EQ(header.type, MessageType::kError);
  ErrorMessage back_error;
  ASSERT_EQ(DecodeErrorMessage(BodyOf(err), &back_error), kGood);
  EXPECT_EQ(back_error.error, kBadTcpMessageTypeInvalid);
  EXPECT_EQ(back_error.reason, error.reason);
}

TEST(TransportMessages, LongReasonCutOnCharacterBoundary) {
  // 4095 ASCII bytes then a 2-byte character that would straddle the 4096-byte limit.
  ErrorMessage error{kBadTcpInternalError, std::string(4095, 'r') + "\xC3\xA9" + "tail"};
  ErrorMessage back;
  // Decoding would fail if the encoder had left the reason over 4096 bytes, so success already
  // shows that it was shortened.
  ASSERT_EQ(DecodeErrorMessage(BodyOf(EncodeErrorMessage(error)), &back), kGood);
  // The first dropped byte would be 0xA9, a continuation byte, so the cut backs off to 0xC3 at
  // offset 4095 and only the ASCII part remains.
  EXPECT_EQ(back.reason, std::string(4095, 'r'));
}

// Covers each known tag with 'F', the split chunk types on MSG and on types that refuse them, an
// unknown tag, a tag in the wrong case, and sizes just below and at the header's own length.
TEST(MessageHeaders, TypesAndChunkTypes) {
  const struct {
    const char* bytes;  // 4 characters: type and chunk type
    std::uint32_t size;
    StatusCode expected;
  } rows[] = {
      {"HELF", 32, kGood},
      {"ACKF", 28, kGood},
      {"ERRF", 16, kGood},
      {"RHEF", 16, kGood},
      {"OPNF", 100, kGood},
      {"CLOF", 100, kGood},
      {"MSGF", 100, kGood},
      {"MSGC", 100, kGood},
      {"MSGA", 100, kGood},
      {"MSGX", 100, kBadTcpMessageTypeInvalid},
      {"HELC", 100, kBadTcpMessageTypeInvalid},
      {"OPNC", 100, kBadTcpMessageTypeInvalid},
      {"CLOA", 100, kBadTcpMessageTypeInvalid},
      {"GETF", 100, kBadTcpMessageTypeInvalid},
      {"hElF", 100, kBadTcpMessageTypeInvalid},
      {"MSGF", 7, kBadDecodingError},
      {"MSGF", 8, kGood},
  };
  for (const auto& row : rows) {
    // Takes four characters and leaves out the literal's terminating zero, so that the size
    // follows directly.
    Bytes b(row.bytes, row.bytes + 4);
    // Appends the size low byte first. The buffer ends after these eight bytes although most rows
    // announce more, because the header decoder does not need the body.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(row.size >> (8 * i)));
    MessageHeader header;
    EXPECT_EQ(DecodeMessageHeader(b, &header), row.expected) << row.bytes << " " << row.size;
    // A rejected header is not written to, so its fields are compared only for accepted rows.
    if (row.expected == kGood) {
      EXPECT_EQ(std::string(MessageTypeTag(header.type)), std::string(row.bytes, 3));
      EXPECT_EQ(header.chunk_type, row.bytes[3]);
    }
  }
  MessageHeader header;
  // Seven bytes: the tag and chunk type are valid, but the size field lacks its last byte.
  EXPECT_EQ(DecodeMessageHeader(Bytes{'M', 'S', 'G', 'F', 8, 0, 0}, &header), kBadDecodingError);
}

// In the second row the client sends up to 16384 and receives up to 8192, so the expected pair is
// 16384, 8192 from the server's side. Unequal client values like these reveal a mix-up of
// directions.
TEST(Negotiation, BuffersAndLimits) {
  const struct {
    std::uint32_t client_receive, client_send, client_message, client_chunks;
    std::uint32_t our_chunk, our_message, our_chunks;
    TransportLimits expected;  // receive, send, message, chunks
  } rows[] = {
      // The smaller of each pair; a 0 limit on one side takes the other's.
      {65536, 65536, 0, 0, 65536, 16 << 20, 0, {65536, 65536, 16 << 20, 0}},
      {8192, 16384, 1000000, 5, 65536, 16 << 20, 0, {16384, 8192, 1000000, 5}},
      {1 << 20, 1 << 20, 0, 7, 32768, 0, 3, {32768, 32768, 0, 3}},
      {1 << 20, 8192, 0, 0, 32768, 0, 0, {8192, 32768, 0, 0}},
      // Our max chunk size set below the minimum counts as 8192.
      {65536, 65536, 0, 0, 1000, 0, 0, {8192, 8192, 0, 0}},
  };
  for (const auto& row : rows) {
    // Filled directly and not through DecodeHello, so the rows must themselves keep to its rule
    // that client buffers are at least 8192.
    Hello h;
    h.receive_buffer_size = row.client_receive;
    h.send_buffer_size = row.client_send;
    h.max_message_size = row.client_message;
    h.max_chunk_count = row.client_chunks;
    ServerLimits ours;
    ours.max_chunk_size = row.our_chunk;
    ours.max_message_size = row.our_message;
    ours.max_chunk_count = row.our_chunks;
    const TransportLimits t = Negotiate(h, ours);
    EXPECT_EQ(t.receive_buffer_size, row.expected.receive_buffer_size) << row.client_receive;
    EXPECT_EQ(t.send_buffer_size, row.expected.send_buffer_size) << row.client_receive;
    EXPECT_EQ(t.max_message_size, row.expected.max_message_size) << row.client_receive;
    EXPECT_EQ(t.max_chunk_count, row.expected.max_chunk_count) << row.client_receive;

    Acknowledge ack;
    // Also shows that negotiated terms pass the decoder's own minimum-size check, even in the row
    // where our chunk size is set to 1000.
    ASSERT_EQ(DecodeAcknowledge(BodyOf(EncodeAcknowledge(MakeAcknowledge(t))), &ack), kGood);
    EXPECT_EQ(ack.receive_buffer_size, t.receive_buffer_size);
    EXPECT_EQ(ack.send_buffer_size, t.send_buffer_size);
    EXPECT_EQ(ack.max_message_size, t.max_message_size);
    EXPECT_EQ(ack.max_chunk_count, t.max_chunk_count);
  }
}

}  // namespace
}  // namespace t35::ua

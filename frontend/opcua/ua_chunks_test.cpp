// The chunk layer without sockets: framing a byte stream, opening and sealing chunks under a
// policy, gathering messages, splitting them, and the sequence-number rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "frontend/opcua/chunk_framer.h"
#include "frontend/opcua/chunk_splitter.h"
#include "frontend/opcua/message_assembler.h"
#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = AssembledMessage::Kind;

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on. As 7 is odd, the values repeat only after
// 256 bytes, so bytes lost, doubled or moved by less than that show up in a comparison.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The size is not set here: SplitMessage has to fill it in, since DecodeChunkHeaders refuses a
// chunk whose size field differs from its length.
ChunkHeaders MsgHeaders(std::uint32_t channel_id = 5, std::uint32_t token_id = 9) {
  ChunkHeaders h;
  h.header.type = MessageType::kMessage;
  h.secure_channel_id = channel_id;
  h.token_id = token_id;
  return h;
}

// Gives both directions the same buffer size. A max_message or max_chunks of 0 means no limit.
TransportLimits Limits(std::uint32_t send_buffer, std::uint32_t max_message = 0,
                       std::uint32_t max_chunks = 0) {
  TransportLimits t;
  t.send_buffer_size = send_buffer;
  t.receive_buffer_size = send_buffer;
  t.max_message_size = max_message;
  t.max_chunk_count = max_chunks;
  return t;
}

// A stand-in for an encrypting, signing policy (XOR "cipher" with 16-byte plain blocks growing
// to `cipher_block` bytes, an additive checksum as signature), to exercise the padding and
// signature handling every real policy shares.
class ToyPolicy final : public SecurityPolicy {
 public:
  // cipher_block must be at least 16: Encrypt adds cipher_block - 16 filler bytes per block, and a
  // smaller value would wrap that unsigned difference to a huge count.
  explicit ToyPolicy(std::size_t cipher_block) : cipher_block_(cipher_block) {}
  std::string_view uri() const override { return "toy"; }
  std::uint32_t security_mode() const override { return kMessageSecurityModeSignAndEncrypt; }
  StatusCode CheckAsymmetricHeader(const AsymmetricSecurityHeader&) const override { return kGood; }
  AsymmetricSecurityHeader ResponseHeader() const override { return {}; }
  std::size_t SignatureSize(bool) const override { return 4; }
  bool Encrypts(bool) const override { return true; }
  std::size_t PlainBlockSize(bool) const override { return 16; }
  std::size_t CipherBlockSize(bool) const override { return cipher_block_; }
  void Sign(bool, std::span<const std::uint8_t> data,
            std::span<std::uint8_t> signature) const override {
    // The four bytes go out lowest first, so a sum of 0x01020304 is stored as 04 03 02 01. Their
    // number must match SignatureSize.
    const std::uint32_t sum = Sum(data);
    for (int i = 0; i < 4; ++i) signature[i] = static_cast<std::uint8_t>(sum >> (8 * i));
  }
  StatusCode Verify(bool, std::span<const std::uint8_t> data,
                    std::span<const std::uint8_t> signature) const override {
    std::uint8_t expected[4];
    // Recomputes the signature and compares. The flag passed on does not matter, because Sign
    // ignores it.
    Sign(false, data, expected);
    return std::equal(signature.begin(), signature.end(), expected) ? kGood
                                                                    : kBadSecurityChecksFailed;
  }
  StatusCode Encrypt(bool, std::span<const std::uint8_t> plain,
                     std::vector<std::uint8_t>* out) const override {
    // The plain size must be a multiple of 16, or plain[i + j] runs past the end; the padding
    // added before encryption has to see to that. With cipher blocks of 512 bytes, 32 plain bytes
    // become 1024.
    for (std::size_t i = 0; i < plain.size(); i += 16) {
      for (std::size_t j = 0; j < 16; ++j) out->push_back(plain[i + j] ^ 0x5A);
      out->insert(out->end(), cipher_block_ - 16, 0xEE);
    }
    return kGood;
  }
  StatusCode Decrypt(bool, std::span<std::uint8_t> data, std::size_t* plain_size) const override {
    // Only whole cipher blocks can be undone; the inner loop below would read past the end of a
    // partial one.
    if (data.size() % cipher_block_ != 0) return kBadSecurityChecksFailed;
    std::size_t n = 0;
    for (std::size_t i = 0; i < data.size(); i += cipher_block_) {
      // Decrypts in place. The write index n never gets ahead of the read index i + j, so no byte
      // is overwritten before it is read: with 512-byte blocks, the block at 512 lands at 16 to
      // 31.
      for (std::size_t j = 0; j < 16; ++j) data[n++] = data[i + j] ^ 0x5A;
    }
    *plain_size = n;
    return kGood;
  }

 private:
  static std::uint32_t Sum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    // Multiplying by 31 makes the sum depend on the order of the bytes. Since 31 is odd, a change
    // to a single byte always changes the 32-bit result, which the flipped-byte test relies on.
    for (std::uint8_t b : data) sum = sum * 31 + b;
    return sum;
  }
  std::size_t cipher_block_;
};

// Feeds `stream` to a framer in pieces of `step` bytes; returns the chunks and the status.
StatusCode Frame(const Bytes& stream, std::size_t step, std::uint32_t max_chunk,
                 std::vector<Bytes>* chunks) {
  ChunkFramer framer(max_chunk);
  std::span<const std::uint8_t> rest(stream);
  // The status has to be part of the condition: a failed framer takes no more bytes, so rest would
  // never become empty.
  while (!rest.empty() && framer.status() == kGood) {
    // Feed may take less than it is offered, as it stops at the end of a chunk. What is left is
    // offered again on the next round, after the Pop.
    const std::size_t taken = framer.Feed(rest.first(std::min(step, rest.size())));
    rest = rest.subspan(taken);
    if (framer.ready()) {
      // The bytes are copied out before Pop gives the framer's chunk up.
      chunks->emplace_back(framer.chunk().begin(), framer.chunk().end());
      framer.Pop();
    }
  }
  return framer.status();
}

// Opens every chunk under `policy` and gathers them; returns the completed bodies.
std::vector<Bytes> Gather(const SecurityPolicy& policy, std::vector<Bytes> chunks,
                          std::vector<std::uint32_t>* sequence_numbers = nullptr) {
  // Both limits are 0, so the assembler turns nothing down for its size or its number of chunks.
  MessageAssembler assembler(0, 0);
  std::vector<Bytes> bodies;
  // The chunks came in by value, so the caller's vector stays as it was even though a policy's
  // Decrypt works in place.
  for (Bytes& chunk : chunks) {
    ChunkHeaders headers;
    EXPECT_EQ(DecodeChunkHeaders(chunk, &headers), kGood);
    std::span<const std::uint8_t> plain;
    EXPECT_EQ(OpenChunk(policy, headers, chunk, &plain), kGood);
    SequenceHeader sequence;
    // The sequence header lies inside the secured part, so it can be read only once OpenChunk has
    // given the plain bytes. The body starts 8 bytes further on.
    EXPECT_EQ(DecodeSequenceHeader(plain, &sequence), kGood);
    if (sequence_numbers) sequence_numbers->push_back(sequence.sequence_number);
    AssembledMessage m = assembler.Add(
        {headers.header.chunk_type, sequence.request_id, plain.subspan(kSequenceHeaderSize)});
    if (m.kind == Kind::kComplete) bodies.push_back(std::move(m.body));
  }
  return bodies;
}

TEST(ChunkFramer, AnySplitGivesTheSameChunks) {
  const SecurityPolicyNone none;
  Bytes stream;
  std::uint32_t sequence = 100;
  // Under this policy a chunk of 8192 bytes carries 8168 body bytes, so 9000 splits into 8168 and
  // 832. The chunks are 24, 34, 8192 and 856 bytes long, 9106 in all.
  for (std::size_t n : {0u, 10u, 9000u}) {
    std::vector<Bytes> chunks;
    ASSERT_EQ(SplitMessage(none, MsgHeaders(), 1, Pattern(n), Limits(8192), &sequence, &chunks),
              kGood);
    for (const Bytes& c : chunks) stream.insert(stream.end(), c.begin(), c.end());
  }
  std::vector<Bytes> whole;
  ASSERT_EQ(Frame(stream, stream.size(), 8192, &whole), kGood);
  ASSERT_EQ(whole.size(), 4u);  // 0, 10, and 9000 bytes over two chunks
  // Steps of 7, 8 and 9 fall just short of, on and just past the 8-byte message header; 1 cuts
  // everywhere, and 4096 cuts inside the large body.
  for (std::size_t step : {1u, 7u, 8u, 9u, 4096u}) {
    std::vector<Bytes> pieces;
    ASSERT_EQ(Frame(stream, step, 8192, &pieces), kGood) << step;
    EXPECT_EQ(pieces, whole) << step;
  }
}

// Sizes are little-endian: 00 20 is 0x2000 = 8192, exactly the framer's maximum, and 01 20 is
// 8193, one too many. A size of 4 is less than the header itself takes.
TEST(ChunkFramer, HeaderCheckedBeforeTheBodyIsTaken) {
  const struct {
    const char* what;
    Bytes header;
    StatusCode expected;
  } rows[] = {
      {"over the max", {'M', 'S', 'G', 'F', 0x01, 0x20, 0, 0}, kBadTcpMessageTooLarge},
      {"at the max", {'M', 'S', 'G', 'F', 0x00, 0x20, 0, 0}, kGood},
      {"unknown type", {'X', 'Y', 'Z', 'F', 16, 0, 0, 0}, kBadTcpMessageTypeInvalid},
      {"bad chunk type", {'M', 'S', 'G', 'Q', 16, 0, 0, 0}, kBadTcpMessageTypeInvalid},
      {"below the header", {'M', 'S', 'G', 'F', 4, 0, 0, 0}, kBadDecodingError},
      {"huge", {'H', 'E', 'L', 'F', 0xFF, 0xFF, 0xFF, 0xFF}, kBadTcpMessageTooLarge},
  };
  for (const auto& row : rows) {
    ChunkFramer framer(8192);
    Bytes stream = row.header;
    // Plenty of bytes follow each header, so a framer that went on into the body of a refused
    // chunk would report more than 8 bytes taken.
    stream.resize(20000, 0);
    const std::size_t taken = framer.Feed(stream);
    EXPECT_EQ(framer.status(), row.expected) << row.what;
    if (row.expected != kGood) {
      EXPECT_EQ(taken, kMessageHeaderSize) << row.what;
      EXPECT_EQ(framer.Feed(stream), 0u) << row.what;  // the failure sticks
    }
  }
}

// A chunk of size 8 is a bare header, so the two headers here are two complete chunks. The second
// one may only enter once Pop has released the first.
TEST(ChunkFramer, TakesNothingWhileAChunkWaits) {
  ChunkFramer framer;
  const Bytes two = {'M', 'S', 'G', 'F', 8, 0, 0, 0, 'M', 'S', 'G', 'F', 8, 0, 0, 0};
  EXPECT_EQ(framer.Feed(two), 8u);
  ASSERT_TRUE(framer.ready());
  EXPECT_EQ(framer.Feed(std::span(two).subspan(8)), 0u);
  framer.Pop();
  EXPECT_EQ(framer.Feed(std::span(two).subspan(8)), 8u);
  EXPECT_TRUE(framer.ready());
}

// Each row runs its steps through one assembler, so a step also tests the state that the steps
// before it left behind. After a rejected 'C', the rest of that message is swallowed as kPending
// up to its 'F' or 'A'; a rejected 'F' already ended the message, so the next chunk starts a new
// one.
TEST(MessageAssembler, GathersPerRequestId) {
  struct Step {
    std::uint8_t chunk_type;
    std::uint32_t request_id;
    std::size_t size;
    Kind expected;
    // Compared only for kComplete and kRejected steps; the other kinds leave it at 0.
    std::size_t expected_body = 0;
  };
  const struct {
    const char* what;
    // 0 switches the limit off. A message that exactly reaches a limit still passes: 5 + 5 bytes
    // under a maximum of 10 complete.
    std::uint32_t max_message, max_chunks;
    std::vector<Step> steps;
  } rows[] = {
      {"single", 0, 0, {{'F', 1, 5, Kind::kComplete, 5}}},
      {"three chunks",
       0,
       0,
       {{'C', 1, 5, Kind::kPending},
        {'C', 1, 6, Kind::kPending},
        {'F', 1, 7, Kind::kComplete, 18}}},
      {"interleaved",
       0,
       0,
       {{'C', 1, 5, Kind::kPending},
        {'C', 2, 6, Kind::kPending},
        {'F', 2, 1, Kind::kComplete, 7},
        {'F', 1, 1, Kind::kComplete, 6}}},
      {"abort",
       0,
       0,
       {{'C', 1, 5, Kind::kPending}, {'A', 1, 0, Kind::kAborted}, {'F', 1, 3, Kind::kComplete, 3}}},
      {"abort of nothing", 0, 0, {{'A', 4, 0, Kind::kPending}}},
      {"at the size", 10, 0, {{'C', 1, 5, Kind::kPending}, {'F', 1, 5, Kind::kComplete, 10}}},
      {"over the size, rest dropped",
       10,
       0,
       {{'C', 1, 5, Kind::kPending},
        {'C', 1, 6, Kind::kRejected, 5},
        {'C', 1, 6, Kind::kPending},
        {'F', 1, 1, Kind::kPending},
        {'F', 1, 2, Kind::kComplete, 2}}},
      {"single chunk over the size", 10, 0, {{'F', 1, 11, Kind::kRejected, 11}}},
      {"over the chunk count",
       0,
       2,
       {{'C', 1, 1, Kind::kPending},
        {'C', 1, 1, Kind::kPending},
        {'F', 1, 1, Kind::kRejected, 2},
        {'F', 1, 1, Kind::kComplete, 1}}},
      {"rejected then aborted",
       4,
       0,
       {{'C', 1, 5, Kind::kRejected, 5},
        {'A', 1, 0, Kind::kPending},
        {'F', 1, 1, Kind::kComplete, 1}}},
  };
  // Longer than the largest step, so first(s.size) stays within it.
  const Bytes data = Pattern(64);
  for (const auto& row : rows) {
    MessageAssembler assembler(row.max_message, row.max_chunks);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& s = row.steps[i];
      const AssembledMessage m =
          assembler.Add({s.chunk_type, s.request_id, std::span(data).first(s.size)});
      EXPECT_EQ(m.kind, s.expected) << row.what << " step " << i;
      EXPECT_EQ(m.request_id, s.request_id) << row.what << " step " << i;
      // A rejected message hands back the bytes gathered before the chunk that broke the limit,
      // such as 5 when 5 + 6 passes 10. When the very first chunk is too large, that chunk's own
      // bytes come back, 11 in the single-chunk row.
      if (s.expected == Kind::kComplete || s.expected == Kind::kRejected) {
        EXPECT_EQ(m.body.size(), s.expected_body) << row.what << " step " << i;
      }
      if (s.expected == Kind::kRejected) {
        EXPECT_EQ(m.status, kBadRequestTooLarge) << row.what;
      }
    }
    // Every row ends with an 'F' or an 'A', so nothing may be left over, neither gathered bytes
    // nor the mark of a message being dropped.
    EXPECT_EQ(assembler.partial_count(), 0u) << row.what;
  }
}

TEST(MessageAssembler, PartialMessagesAreBounded) {
  MessageAssembler assembler(0, 0);
  const Bytes data = Pattern(4);
  // Opens the permitted number of messages, each under its own request id and none of them
  // finished.
  for (std::uint32_t id = 0; id < MessageAssembler::kMaxPartialMessages; ++id) {
    EXPECT_EQ(assembler.Add({'C', id, data}).kind, Kind::kPending);
  }
  // One more unfinished message is kFailed rather than kRejected: the message itself broke no
  // limit, the assembler has no slot left for it.
  const AssembledMessage m = assembler.Add({'C', 999, data});
  EXPECT_EQ(m.kind, Kind::kFailed);
  EXPECT_EQ(m.status, kBadTcpNotEnoughResources);
  // A message in one chunk still passes.
  EXPECT_EQ(assembler.Add({'F', 1000, data}).kind, Kind::kComplete);
}

TEST(ChunkSplitter, SplitThenGatherIsIdentity) {
  const SecurityPolicyNone none;
  const ToyPolicy toy(16);
  const ToyPolicy toy_big_blocks(512);  // two padding-size bytes
  const SecurityPolicy* policies[] = {&none, &toy, &toy_big_blocks};
  for (const SecurityPolicy* policy : policies) {
    // The 16 is where the secured part of a MSG starts: 8 bytes of message header, 4 of channel id
    // and 4 of token id.
    const std::size_t per_chunk = MaxBodyPerChunk(*policy, false, 8192, 16);
    // The sizes sit on both sides of a chunk boundary. With 512-byte cipher blocks only 15 blocks
    // fit in the 8176 bytes after the clear headers, giving 15 * 16 = 240 plain bytes, so a body
    // of 100000 bytes needs more than 400 chunks there.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, per_chunk - 1, per_chunk, per_chunk + 1,
                          3 * per_chunk, std::size_t{100000}}) {
      const Bytes body = Pattern(n);
      std::vector<Bytes> chunks;
      // The variable holds the last number used, so the first chunk gets 42. Three chunks take 42,
      // 43 and 44, and leave 44 behind.
      std::uint32_t sequence = 41;
      ASSERT_EQ(SplitMessage(*policy, MsgHeaders(), 77, body, Limits(8192), &sequence, &chunks),
                kGood);
      // Rounds the division up: with 8168 bytes per chunk, 8169 gives 16336 / 8168 = 2. An empty
      // body gives 0, yet still travels in one chunk, hence the max.
      EXPECT_EQ(chunks.size(), std::max<std::size_t>(1, (n + per_chunk - 1) / per_chunk)) << n;
      for (const Bytes& c : chunks) EXPECT_LE(c.size(), 8192u) << policy->uri() << " " << n;
      std::vector<std::uint32_t> numbers;
      const std::vector<Bytes> bodies = Gather(*policy, chunks, &numbers);
      ASSERT_EQ(bodies.size(), 1u) << policy->uri() << " " << n;
      EXPECT_EQ(bodies[0], body) << policy->uri() << " " << n;
      std::vector<std::uint32_t> expected(chunks.size());
      std::iota(expected.begin(), expected.end(), 42u);
      EXPECT_EQ(numbers, expected);
      EXPECT_EQ(sequence, 41 + chunks.size());
    }
  }
}

TEST(ChunkSplitter, LimitsGiveResponseTooLarge) {
  const SecurityPolicyNone none;
  const std::size_t per_chunk = MaxBodyPerChunk(none, false, 8192, 16);
  // The 24 bytes are 16 of clear headers and 8 of sequence header; this policy adds no padding or
  // signature. It also explains why a send buffer of 20 has no room even for an empty body.
  EXPECT_EQ(per_chunk, 8192u - 24u);
  const struct {
    const char* what;
    std::size_t body;
    TransportLimits limits;
    MessageType type;
    StatusCode expected;
  } rows[] = {
      {"three chunks of three", 3 * per_chunk, Limits(8192, 0, 3), MessageType::kMessage, kGood},
      {"four chunks of three", 3 * per_chunk + 1, Limits(8192, 0, 3), MessageType::kMessage,
       kBadResponseTooLarge},
      {"at the message size", 1000, Limits(8192, 1000), MessageType::kMessage, kGood},
      {"over the message size", 1001, Limits(8192, 1000), MessageType::kMessage,
       kBadResponseTooLarge},
      {"OPN in one chunk", per_chunk, Limits(8192), MessageType::kCloseSecureChannel, kGood},
      {"OPN over one chunk", per_chunk + 1, Limits(8192), MessageType::kCloseSecureChannel,
       kBadResponseTooLarge},
      {"no room at all", 0, Limits(20), MessageType::kMessage, kBadResponseTooLarge},
  };
  for (const auto& row : rows) {
    ChunkHeaders h = MsgHeaders();
    h.header.type = row.type;
    std::vector<Bytes> chunks;
    std::uint32_t sequence = 7;
    EXPECT_EQ(SplitMessage(none, h, 1, Pattern(row.body), row.limits, &sequence, &chunks),
              row.expected)
        << row.what;
    if (row.expected != kGood) {
      EXPECT_TRUE(chunks.empty()) << row.what;
      // A refused message must use up no sequence numbers, or the next one sent would leave a gap
      // that the receiver's IsNextSequenceNumber turns down.
      EXPECT_EQ(sequence, 7u) << row.what;
    }
  }
}

TEST(ChunkSecurity, FlippedByteFailsTheChecks) {
  const ToyPolicy toy(16);
  std::vector<Bytes> chunks;
  std::uint32_t sequence = 0;
  ASSERT_EQ(SplitMessage(toy, MsgHeaders(), 1, Pattern(100), Limits(8192), &sequence, &chunks),
            kGood);
  ASSERT_EQ(chunks.size(), 1u);
  for (std::size_t i = 0; i < chunks[0].size(); ++i) {
    // Starts from a fresh copy each time, so exactly one bit differs from the sealed chunk.
    Bytes c = chunks[0];
    c[i] ^= 0x01;
    ChunkHeaders headers;
    if (DecodeChunkHeaders(c, &headers) != kGood) continue;  // a header byte: caught there
    std::span<const std::uint8_t> plain;
    // Bytes 8 to 15, the channel id and the token id, decode without error whatever they hold. A
    // flip there is caught only if the signature covers the clear headers as well as the secured
    // part.
    EXPECT_NE(OpenChunk(toy, headers, c, &plain), kGood) << i;
  }
}

TEST(ChunkHeaders, AsymmetricHeaderRoundTrip) {
  const SecurityPolicyNone none;
  ChunkHeaders h;
  h.header.type = MessageType::kOpenSecureChannel;
  h.asymmetric = none.ResponseHeader();
  std::vector<Bytes> chunks;
  std::uint32_t sequence = 0;
  ASSERT_EQ(SplitMessage(none, h, 3, Pattern(10), Limits(8192), &sequence, &chunks), kGood);
  ChunkHeaders back;
  ASSERT_EQ(DecodeChunkHeaders(chunks[0], &back), kGood);
  EXPECT_EQ(back.asymmetric.security_policy_uri, kSecurityPolicyNoneUri);
  EXPECT_TRUE(back.asymmetric.sender_certificate.empty());
  // 8 header + 4 channel id + (4 + 47) uri + 4 + 4 null byte strings.
  EXPECT_EQ(back.secured_offset, 8u + 4u + 51u + 8u);
  EXPECT_EQ(none.CheckAsymmetricHeader(back.asymmetric), kGood);

  // Truncating the chunk anywhere inside its headers fails, and the size must be the chunk's.
  for (std::size_t n = 0; n < back.secured_offset; ++n) {
    Bytes cut(chunks[0].begin(), chunks[0].begin() + static_cast<std::ptrdiff_t>(n));
    // Sets the size field to the cut length, so the size check passes and the failure has to come
    // from a field that is cut off. One byte is enough: n stays below 71, and the whole chunk is
    // 71 + 8 + 10 = 89 bytes, so the upper size bytes are zero.
    if (n >= 8) cut[4] = static_cast<std::uint8_t>(n);
    ChunkHeaders out;
    EXPECT_NE(DecodeChunkHeaders(cut, &out), kGood) << n;
  }
  // The opposite case: 90 bytes are passed while the size field still says 89.
  Bytes longer = chunks[0];
  longer.push_back(0);
  EXPECT_EQ(DecodeChunkHeaders(longer, &back), kBadDecodingError);
}

TEST(SecurityPolicyNone, RejectsOtherHeaders) {
  const SecurityPolicyNone none;
  // The header is made anew before each change, so every refusal comes from a single differing
  // field.
  AsymmetricSecurityHeader h = none.ResponseHeader();
  h.security_policy_uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
  EXPECT_EQ(none.CheckAsymmetricHeader(h), kBadSecurityPolicyRejected);
  h = none.ResponseHeader();
  h.sender_certificate = "cert";
  EXPECT_EQ(none.CheckAsymmetricHeader(h), kBadSecurityPolicyRejected);
  h = none.ResponseHeader();
  h.receiver_certificate_thumbprint = "thumb";
  EXPECT_EQ(none.CheckAsymmetricHeader(h), kBadSecurityPolicyRejected);
  EXPECT_NE(FindSecurityPolicy(kSecurityPolicyNoneUri), nullptr);
  EXPECT_EQ(FindSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic256"), nullptr);
}

// 4294966271 is the last number that must be followed by its successor. From 4294966272 on, going
// on and wrapping to 0 through 1023 are both accepted, and 1024 is the first value too high for a
// wrap.
TEST(SequenceNumbers, IncreaseByOneAndWrapOnlyAtTheTop) {
  const struct {
    std::uint32_t last, next;
    bool ok;
  } rows[] = {
      {1, 2, true},
      {1, 1, false},
      {1, 3, false},
      {5, 4, false},
      {4294966271u, 4294966272u, true},
      {4294966271u, 0, false},  // too early to wrap
      {4294966272u, 0, true},
      {4294966272u, 1023, true},
      {4294966272u, 1024, false},
      {4294966272u, 4294966273u, true},
      {4294967295u, 5, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsNextSequenceNumber(row.last, row.next), row.ok) << row.last << " " << row.next;
  }
  EXPECT_EQ(NextSequenceNumber(7), 8u);
  EXPECT_EQ(NextSequenceNumber(4294966271u), 4294966272u);
  EXPECT_EQ(NextSequenceNumber(4294966272u), 1u);
  // Ties the two functions together: the 1 that a sender wraps to has to be a number that the
  // receiving rule accepts.
  EXPECT_TRUE(IsNextSequenceNumber(4294966272u, NextSequenceNumber(4294966272u)));
}

}  // namespace
}  // namespace t35::ua

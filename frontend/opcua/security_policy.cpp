/*
 * Holds the policy that neither signs nor encrypts, and the code that secures and opens one chunk
 * under whatever policy it is given. A chunk is a clear header followed, from secured_offset on,
 * by the sequence header, the body, the padding and the signature. SealChunk pads, signs and then
 * encrypts; OpenChunk undoes this in reverse. MaxBodyPerChunk tells a sender how much body fits,
 * so its arithmetic must agree with what SealChunk adds.
 */
#include "frontend/opcua/security_policy.h"

#include <algorithm>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// A cipher block above 256 bytes (keys above 2048 bits) needs a second padding-size byte.
constexpr std::size_t kExtraPaddingAbove = 256;

// Counts only the bytes that state the padding's size, not the padding: 0 without encryption, 1
// for blocks up to 256 bytes, 2 for a block of 512.
std::size_t PaddingOverhead(const SecurityPolicy& policy, bool asymmetric) {
  if (!policy.Encrypts(asymmetric)) return 0;
  return policy.CipherBlockSize(asymmetric) > kExtraPaddingAbove ? 2 : 1;
}

// Removes the padding at the end of `plain` (signature already taken off): PaddingSize, that
// many bytes equal to it, then ExtraPaddingSize when the policy's blocks need it.
StatusCode StripPadding(std::span<const std::uint8_t> plain, bool extra, std::size_t* kept) {
  if (plain.empty()) return kBadSecurityChecksFailed;
  std::size_t end = plain.size();
  std::size_t count = 0;
  if (extra) {
    // The high byte of the count comes last, after the padding. For 300 the last byte is 1 (256)
    // and the byte before it 44.
    count = static_cast<std::size_t>(plain[end - 1]) << 8;
    --end;
    if (end == 0) return kBadSecurityChecksFailed;
  }
  const std::uint8_t low = plain[end - 1];
  count += low;
  // The count bytes of padding and the size byte in front must all be there. This also keeps
  // `start` from wrapping below zero.
  if (end < count + 1) return kBadSecurityChecksFailed;
  const std::size_t start = end - 1 - count;
  // With end 20 and low 3, start is 16: bytes 16 to 18 must equal byte 19, and 16 bytes are kept.
  for (std::size_t i = start; i < end - 1; ++i) {
    if (plain[i] != low) return kBadSecurityChecksFailed;
  }
  *kept = start;
  return kGood;
}

}  // namespace

StatusCode SecurityPolicyNone::CheckAsymmetricHeader(const AsymmetricSecurityHeader& header) const {
  if (header.security_policy_uri != kSecurityPolicyNoneUri) return kBadSecurityPolicyRejected;
  if (!header.sender_certificate.empty() || !header.receiver_certificate_thumbprint.empty()) {
    return kBadSecurityPolicyRejected;
  }
  return kGood;
}

AsymmetricSecurityHeader SecurityPolicyNone::ResponseHeader() const {
  AsymmetricSecurityHeader h;
  h.security_policy_uri = std::string(kSecurityPolicyNoneUri);
  return h;
}

StatusCode SecurityPolicyNone::Verify(bool, std::span<const std::uint8_t>,
                                      std::span<const std::uint8_t> signature) const {
  // This policy makes no signature, so any bytes given as one are an error.
  return signature.empty() ? kGood : kBadSecurityChecksFailed;
}

StatusCode SecurityPolicyNone::Encrypt(bool, std::span<const std::uint8_t> plain,
                                       std::vector<std::uint8_t>* out) const {
  // Appends and does not replace, because SealChunk passes a vector that already holds the clear
  // header.
  out->insert(out->end(), plain.begin(), plain.end());
  return kGood;
}

StatusCode SecurityPolicyNone::Decrypt(bool, std::span<std::uint8_t> data,
                                       std::size_t* plain_size) const {
  *plain_size = data.size();
  return kGood;
}

std::shared_ptr<const SecurityPolicy> FindSecurityPolicy(std::string_view uri) {
  // One shared instance serves every channel; it is const, and C++ makes the first initialisation
  // of a local static thread-safe. A URI that is not offered gives null, which callers must check.
  static const auto none = std::make_shared<const SecurityPolicyNone>();
  if (uri == kSecurityPolicyNoneUri) return none;
  return nullptr;
}

StatusCode OpenChunk(const SecurityPolicy& policy, const ChunkHeaders& headers,
                     std::span<std::uint8_t> chunk, std::span<const std::uint8_t>* plain) {
  const bool asymmetric = IsAsymmetric(headers.header.type);
  // The subtractions below rely on this: `end` starts no lower than secured_offset, so they cannot
  // wrap.
  if (headers.secured_offset > chunk.size()) return kBadDecodingError;
  std::size_t end = chunk.size();
  // Decrypts in place. The caller's chunk is overwritten, and `plain` later points into it, so it
  // is valid only as long as that buffer.
  if (policy.Encrypts(asymmetric)) {
    std::size_t plain_size = 0;
    if (const StatusCode s =
            policy.Decrypt(asymmetric, chunk.subspan(headers.secured_offset), &plain_size);
        s != kGood) {
      return s;
    }
    end = headers.secured_offset + plain_size;
  }
  const std::size_t signature_size = policy.SignatureSize(asymmetric);
  if (end - headers.secured_offset < signature_size) return kBadSecurityChecksFailed;
  end -= signature_size;
  // The signature covers the chunk from its first byte, clear header included, up to the signature
  // itself.
  if (const StatusCode s =
          policy.Verify(asymmetric, chunk.first(end), chunk.subspan(end, signature_size));
      s != kGood) {
    return s;
  }
  // The padding is read only once the signature over it has been verified.
  if (policy.Encrypts(asymmetric)) {
    std::size_t kept = 0;
    if (const StatusCode s =
            StripPadding(chunk.subspan(headers.secured_offset, end - headers.secured_offset),
                         PaddingOverhead(policy, asymmetric) == 2, &kept);
        s != kGood) {
      return s;
    }
    end = headers.secured_offset + kept;
  }
  if (end - headers.secured_offset < kSequenceHeaderSize) return kBadDecodingError;
  *plain = chunk.subspan(headers.secured_offset, end - headers.secured_offset);
  return kGood;
}

std::size_t MaxBodyPerChunk(const SecurityPolicy& policy, bool asymmetric, std::size_t chunk_size,
                            std::size_t header_size) {
  if (chunk_size <= header_size) return 0;
  std::size_t room = chunk_size - header_size;
  if (policy.Encrypts(asymmetric)) {
    // Only whole cipher blocks can be sent. With room for 1000 bytes, cipher blocks of 256 and
    // plain blocks of 214, three blocks fit and hold 642 bytes.
    room = room / policy.CipherBlockSize(asymmetric) * policy.PlainBlockSize(asymmetric);
  }
  const std::size_t overhead =
      kSequenceHeaderSize + policy.SignatureSize(asymmetric) + PaddingOverhead(policy, asymmetric);
  // 0 means that no body fits. Without security, a chunk of 8192 with a 16-byte header leaves
  // 8176, less 8 for the sequence header: 8168.
  return room > overhead ? room - overhead : 0;
}

StatusCode SealChunk(const SecurityPolicy& policy, const ChunkHeaders& headers,
                     const SequenceHeader& sequence, std::span<const std::uint8_t> body,
                     std::vector<std::uint8_t>* chunk) {
  const bool asymmetric = IsAsymmetric(headers.header.type);
  chunk->clear();
  BinaryWriter w(chunk);
  EncodeChunkStart(w, headers, sequence);
  // EncodeChunkStart has written the sequence header too, but that belongs to the secured part, so
  // the offset steps back over it.
  const std::size_t secured_offset = chunk->size() - kSequenceHeaderSize;
  w.WriteBytes(body);
  const std::size_t signature_size = policy.SignatureSize(asymmetric);
  std::size_t final_size = chunk->size() + signature_size;
  if (policy.Encrypts(asymmetric)) {
    const std::size_t overhead = PaddingOverhead(policy, asymmetric);
    const std::size_t block = policy.PlainBlockSize(asymmetric);
    const std::size_t unpadded = chunk->size() - secured_offset + overhead + signature_size;
    // Fills the last plain block. With blocks of 16 and 62 bytes unpadded, 62 % 16 is 14 and count
    // is 2; the outer modulo turns a full block into 0 when the size already fits.
    const std::size_t count = (block - unpadded % block) % block;
    const auto low = static_cast<std::uint8_t>(count & 0xFF);
    chunk->push_back(low);
    chunk->insert(chunk->end(), count, low);
    if (overhead == 2) chunk->push_back(static_cast<std::uint8_t>(count >> 8));
    const std::size_t plain_size = chunk->size() - secured_offset + signature_size;
    final_size = secured_offset + plain_size / block * policy.CipherBlockSize(asymmetric);
  }
  // The size field is under the signature, so it must hold the final, encrypted size before
  // signing; that is why final_size is worked out ahead.
  w.PatchUInt32(4, static_cast<std::uint32_t>(final_size));
  const std::size_t signed_size = chunk->size();
  // Resizing may move the buffer, so the spans for Sign are made after it.
  chunk->resize(signed_size + signature_size);
  policy.Sign(asymmetric, std::span<const std::uint8_t>(chunk->data(), signed_size),
              std::span<std::uint8_t>(chunk->data() + signed_size, signature_size));
  if (policy.Encrypts(asymmetric)) {
    // The header stays readable, since the receiver needs it to find the channel and token before
    // it can decrypt.
    std::vector<std::uint8_t> sealed(chunk->begin(),
                                     chunk->begin() + static_cast<std::ptrdiff_t>(secured_offset));
    if (const StatusCode s = policy.Encrypt(
            asymmetric, std::span<const std::uint8_t>(*chunk).subspan(secured_offset), &sealed);
        s != kGood) {
      return s;
    }
    *chunk = std::move(sealed);
  }
  return kGood;
}

}  // namespace t35::ua

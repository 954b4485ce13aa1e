// The security of a secure channel's chunks: what a security policy puts in the asymmetric
// header, how large its signatures and cipher blocks are, and its sign/verify and
// encrypt/decrypt. The secure channel knows only this interface; OpenChunk and SealChunk apply
// a policy to a whole chunk (padding, signature, encryption) the same way for every policy.
// SecurityPolicyNone is the one implementation today: empty certificate and thumbprint, no
// signature, no encryption.
//
// A policy is told per call whether the asymmetric (OPN) or the symmetric (CLO, MSG) keys
// apply. Threads: a policy object belongs to one channel (keys are per channel); the None
// policy holds no state and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

inline constexpr std::string_view kSecurityPolicyNoneUri =
    "http://opcfoundation.org/UA/SecurityPolicy#None";

class SecurityPolicy {
 public:
  virtual ~SecurityPolicy() = default;
  virtual std::string_view uri() const = 0;
  // The mode this policy runs the channel in (kMessageSecurityModeNone for None).
  virtual std::uint32_t security_mode() const = 0;

  // The client's asymmetric header of an OPN: kGood, or kBadSecurityPolicyRejected /
  // kBadCertificateInvalid when its certificate or thumbprint do not fit the policy.
  virtual StatusCode CheckAsymmetricHeader(const AsymmetricSecurityHeader& header) const = 0;
  // The asymmetric header of our OPN responses.
  virtual AsymmetricSecurityHeader ResponseHeader() const = 0;

  // 0 when chunks are not signed.
  virtual std::size_t SignatureSize(bool asymmetric) const = 0;
  // Whether the secured part is encrypted, and the block sizes of plain and cipher text.
  virtual bool Encrypts(bool asymmetric) const = 0;
  virtual std::size_t PlainBlockSize(bool asymmetric) const = 0;
  virtual std::size_t CipherBlockSize(bool asymmetric) const = 0;

  // Signs `data` into `signature` (SignatureSize bytes).
  virtual void Sign(bool asymmetric, std::span<const std::uint8_t> data,
                    std::span<std::uint8_t> signature) const = 0;
  // kGood, or kBadSecurityChecksFailed.
  virtual StatusCode Verify(bool asymmetric, std::span<const std::uint8_t> data,
                            std::span<const std::uint8_t> signature) const = 0;
  // `plain` is a whole number of plain blocks; appends the cipher text to `out`.
  virtual StatusCode Encrypt(bool asymmetric, std::span<const std::uint8_t> plain,
                             std::vector<std::uint8_t>* out) const = 0;
  // Decrypts in place; `*plain_size` is the plain text's length. kBadSecurityChecksFailed.
  virtual StatusCode Decrypt(bool asymmetric, std::span<std::uint8_t> data,
                             std::size_t* plain_size) const = 0;
};

class SecurityPolicyNone final : public SecurityPolicy {
 public:
  std::string_view uri() const override { return kSecurityPolicyNoneUri; }
  std::uint32_t security_mode() const override { return kMessageSecurityModeNone; }
  // The policy URI must be None's, the certificate and thumbprint empty.
  StatusCode CheckAsymmetricHeader(const AsymmetricSecurityHeader& header) const override;
  AsymmetricSecurityHeader ResponseHeader() const override;
  std::size_t SignatureSize(bool) const override { return 0; }
  bool Encrypts(bool) const override { return false; }
  std::size_t PlainBlockSize(bool) const override { return 1; }
  std::size_t CipherBlockSize(bool) const override { return 1; }
  void Sign(bool, std::span<const std::uint8_t>, std::span<std::uint8_t>) const override {}
  StatusCode Verify(bool, std::span<const std::uint8_t>,
                    std::span<const std::uint8_t>) const override;
  StatusCode Encrypt(bool, std::span<const std::uint8_t> plain,
                     std::vector<std::uint8_t>* out) const override;
  StatusCode Decrypt(bool, std::span<std::uint8_t> data, std::size_t* plain_size) const override;
};

// The policy named by `uri`, or nullptr when we do not offer it.
std::shared_ptr<const SecurityPolicy> FindSecurityPolicy(std::string_view uri);

// Opens a received chunk in place: decrypts the secured part (from `headers.secured_offset`),
// verifies the signature, removes the padding, and gives the plain sequence header and body.
//   kGood                     `*plain` lies within `chunk`
//   kBadSecurityChecksFailed  decryption or signature failed, or the padding is malformed
//   kBadDecodingError         the secured part is shorter than a sequence header
StatusCode OpenChunk(const SecurityPolicy& policy, const ChunkHeaders& headers,
                     std::span<std::uint8_t> chunk, std::span<const std::uint8_t>* plain);

// The most body bytes a chunk of at most `chunk_size` bytes carries behind clear headers of
// `header_size` bytes (0 when none fit).
std::size_t MaxBodyPerChunk(const SecurityPolicy& policy, bool asymmetric, std::size_t chunk_size,
                            std::size_t header_size);

// Builds one chunk: the clear headers, sequence header and `body`, then padding, signature and
// encryption as the policy wants; the size field is set. kGood, or the policy's failure.
StatusCode SealChunk(const SecurityPolicy& policy, const ChunkHeaders& headers,
                     const SequenceHeader& sequence, std::span<const std::uint8_t> body,
                     std::vector<std::uint8_t>* chunk);

}  // namespace t35::ua

// Faults a simulated PLC can be told to put into its replies, and the per-PLC plan that decides
// which reply gets which fault. Not thread-safe: the simulator guards each plan with its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t35::plcsim {

enum class FaultKind : std::uint8_t {
  kNoise,     // bytes that are neither ESC nor ACK before the reply frame; a master skips them
  kBadBcc,    // the reply's BCC byte is inverted
  kNak,       // SNP: a negative Mailbox (0xD1); SNP-X: an X-Response with code kXNakCode
  kPlcError,  // the PLC refuses: SNP-X status bytes, SNP a negative Mailbox carrying them
  kSilence,   // no reply at all
  kDropByte,  // one byte in the middle of the reply frame is never sent
};

// The response code of an SNP-X "NAK": SNP-X has no negative reply, so the simulator answers
// with a code that is neither a read nor a write reply.
inline constexpr std::uint8_t kXNakCode = 0x15;

struct Fault {
  FaultKind kind = FaultKind::kSilence;
  // 0: every eligible reply until cleared. N: only the Nth eligible reply from now, once.
  std::uint32_t nth = 1;
  // Eligible replies are those to read and write requests; with this set the Attach Response
  // and the two attachment Mailbox replies count as well.
  bool attach_replies = false;
  std::uint8_t major = 0x05;  // kPlcError status bytes
  std::uint8_t minor = 0x00;
  std::uint16_t noise_bytes = 8;  // kNoise
};

// "noise", "bcc", "nak", "plc-error", "silence", "drop".
std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view name);

// The faults waiting for one PLC's replies.
class FaultPlan {
 public:
  void Add(const Fault& fault) { pending_.push_back({fault, 0}); }
  void Clear() { pending_.clear(); }
  bool empty() const { return pending_.empty(); }
  // Called once per reply the PLC is about to send. Every pending fault the reply is eligible
  // for counts it; the first one that fires is returned (a one-shot fault is then dropped). A
  // one-shot fault due on a reply another fault took fires on the next eligible reply.
  std::optional<Fault> Next(bool service_reply);

 private:
  struct Pending {
    Fault fault;
    std::uint32_t seen;
  };
  std::vector<Pending> pending_;
};

}  // namespace t35::plcsim

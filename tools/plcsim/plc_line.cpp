#include "tools/plcsim/plc_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "server/snp/memory_model.h"

namespace t35::plcsim {
namespace {

// Largest data a Text Buffer or X-Response can announce in its 16-bit length field.
constexpr std::size_t kMaxFramedData = 0xFFFF - kXResponseOverhead;

// Bytes of line noise: neither ESC nor ACK, so a master skips them while hunting.
constexpr std::array<std::uint8_t, 8> kNoisePattern = {0xFF, 0x00, 0x55, 0xAA,
                                                       0x7E, 0x0D, 0x0A, 0x80};

std::uint16_t U16(std::span<const std::uint8_t> f, std::size_t at) { return GetLe16(&f[at]); }

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

template <std::size_t N>
bool Equal(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& want) {
  return bytes.size() == N && std::equal(want.begin(), want.end(), bytes.begin());
}

std::string IdText(const SnpId& id) {
  std::string s;
  for (std::uint8_t b : id) {
    if (b == 0) break;
    s.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
  }
  return s;
}

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

bool IsRefusal(const std::optional<Fault>& f) {
  return f && (f->kind == FaultKind::kNak || f->kind == FaultKind::kPlcError);
}

}  // namespace

PlcLine::PlcLine(const std::vector<PlcConfig>& plcs) {
  plcs_.reserve(plcs.size());
  for (const PlcConfig& c : plcs) {
    plcs_.push_back(Plc{c, MakeSnpId(c.snp_id), PlcMemory(c.sizes), FaultPlan(), false});
  }
}

std::string PlcLine::Validate(const std::vector<PlcConfig>& plcs) {
  if (plcs.empty()) return "no PLC on the line";
  for (std::size_t i = 0; i < plcs.size(); ++i) {
    const SnpId id = MakeSnpId(plcs[i].snp_id);
    if (id == kBroadcastSnpId) return "SNP ID " + plcs[i].snp_id + " is the broadcast ID";
    for (std::size_t j = 0; j < i; ++j) {
      if (MakeSnpId(plcs[j].snp_id) == id) {
        return "SNP IDs \"" + plcs[j].snp_id + "\" and \"" + plcs[i].snp_id +
               "\" are the same in their first 8 characters";
      }
    }
  }
  return "";
}

std::optional<std::size_t> PlcLine::Find(std::string_view snp_id) const {
  if (snp_id.empty() && !plcs_.empty()) return 0;
  const SnpId id = MakeSnpId(snp_id);
  for (std::size_t i = 0; i < plcs_.size(); ++i) {
    if (plcs_[i].id == id) return i;
  }
  return std::nullopt;
}

void PlcLine::Reset() {
  rx_ = Rx::kHunt;
  frame_.clear();
  session_.reset();
  pending_write_.reset();
  await_ack_ = false;
  ack_excused_ = false;
  after_ack_.clear();
  for (Plc& p : plcs_) p.x_attached = false;
}

void PlcLine::Feed(std::span<const std::uint8_t> bytes, std::vector<LineEvent>* ev) {
  for (std::uint8_t b : bytes) {
    ++counters_.bytes_received;
    OnByte(b, ev);
  }
}

void PlcLine::AbandonFrame(std::vector<LineEvent>* ev) {
  if (rx_ == Rx::kHunt) return;
  if (rx_ == Rx::kAckZero) {
    Problem("ACK not followed by 00", ev);
  } else {
    Problem("incomplete frame: " + std::to_string(frame_.size()) + " of " +
                std::to_string(expected_) + " bytes",
            ev);
  }
  rx_ = Rx::kHunt;
  frame_.clear();
}

void PlcLine::OnByte(std::uint8_t b, std::vector<LineEvent>* ev) {
  switch (rx_) {
    case Rx::kHunt:
      if (b == kEsc) {
        StartFrame(ev);
      } else if (b == kAck) {
        rx_ = Rx::kAckZero;
      }
      // Anything else between frames is line noise and skipped, as a PLC does.
      return;
    case Rx::kAckZero:
      rx_ = Rx::kHunt;
      if (b == 0x00) {
        OnAck(ev);
        return;
      }
      Problem("ACK not followed by 00", ev);
      if (b == kEsc) StartFrame(ev);
      return;
    case Rx::kType:
      frame_.push_back(b);
      switch (b) {
        case kFrameAttach:
          expected_ = kAttachSize;
          break;
        case kFrameMailbox:
          expected_ = kMailboxSize;
          break;
        case kFrameX:
          expected_ = kXRequestSize;
          break;
        case kFrameText:
          expected_ = pending_write_ ? pending_write_->text_length : 0;
          break;
        default:
          expected_ = 0;
      }
      if (expected_ == 0) {
        Problem(b == kFrameText ? "Text Buffer without a write announcing it"
                                : "unknown frame type " + Hex(b),
                ev);
        rx_ = Rx::kHunt;
        if (b == kEsc) StartFrame(ev);
        return;
      }
      rx_ = Rx::kFrame;
      return;
    case Rx::kFrame:
      frame_.push_back(b);
      if (frame_.size() == expected_) {
        rx_ = Rx::kHunt;
        OnFrame(ev);
      }
      return;
  }
}

void PlcLine::StartFrame(std::vector<LineEvent>* ev) {
  if (await_ack_ && !ack_excused_) {
    Problem("new frame before the last reply was acknowledged", ev);
  }
  await_ack_ = false;
  after_ack_.clear();
  frame_.assign(1, kEsc);
  rx_ = Rx::kType;
}

void PlcLine::OnAck(std::vector<LineEvent>* ev) {
  ++counters_.frames_received;
  ev->push_back({LineEvent::Kind::kReceived, "", Bytes(kAckReply.begin(), kAckReply.end()), "ACK"});
  if (!await_ack_) {
    Problem("ACK with no frame to acknowledge", ev);
    return;
  }
  await_ack_ = false;
  if (!after_ack_.empty() && session_) {
    Emit(session_->plc, std::exchange(after_ack_, {}), "Text Buffer", ev);
    await_ack_ = true;
    ack_excused_ = false;
  }
}

void PlcLine::OnFrame(std::vector<LineEvent>* ev) {
  ++counters_.frames_received;
  const std::uint8_t type = frame_[1];
  static constexpr std::pair<std::uint8_t, const char*> kNames[] = {{kFrameAttach, "Attach"},
                                                                    {kFrameMailbox, "Mailbox"},
                                                                    {kFrameX, "X-Request"},
                                                                    {kFrameText, "Text Buffer"}};
  const char* name = "frame";
  for (const auto& [t, n] : kNames) {
    if (t == type) name = n;
  }
  ev->push_back({LineEvent::Kind::kReceived, "", frame_, name});
  if (pending_write_ && type != kFrameText) {
    Problem("the Text Buffer of the pending write did not come", ev);
    pending_write_.reset();
  }
  switch (type) {
    case kFrameAttach:
      OnAttach(ev);
      break;
    case kFrameMailbox:
      OnMailbox(ev);
      break;
    case kFrameX:
      OnXRequest(ev);
      break;
    default:
      OnText(ev);
  }
}

std::optional<std::size_t> PlcLine::Addressed(const SnpId& id, SnpDialect dialect,
                                              std::vector<LineEvent>* ev) {
  std::optional<std::size_t> plc;
  for (std::size_t i = 0; i < plcs_.size(); ++i) {
    if (plcs_[i].id == id) plc = i;
  }
  // An empty ID is the point-to-point form: the only PLC on the line answers it.
  if (!plc && id == SnpId{} && plcs_.size() == 1) plc = 0;
  if (!plc) {
    ev->push_back({LineEvent::Kind::kNote, IdText(id), {}, "no PLC here has this SNP ID"});
    return std::nullopt;
  }
  if (plcs_[*plc].config.dialect != dialect) {
    Problem("PLC " + IdText(plcs_[*plc].id) + " speaks " +
                (dialect == SnpDialect::kSnp ? "SNP-X" : "SNP") + ", not " +
                (dialect == SnpDialect::kSnp ? "SNP" : "SNP-X"),
            ev);
    return std::nullopt;
  }
  return plc;
}

void PlcLine::OnAttach(std::vector<LineEvent>* ev) {
  const std::span<const std::uint8_t> f(frame_);
  if (!CheckAttachBcc(f)) {
    Problem("Attach BCC error", ev);
    return;
  }
  if (!Equal(f.subspan(kAttachTail, 8), kAttachTailBytes) || f[kAttachEtb] != kEtb ||
      !AllZero(f.subspan(kAttachEtb + 1, 3))) {
    Problem("Attach layout error", ev);
    return;
  }
  // Every PLC on the line hears the Attach: whoever was attached is no longer.
  session_.reset();
  SnpId id;
  std::copy_n(f.begin() + kAttachSnpId, id.size(), id.begin());
  const auto plc = Addressed(id, SnpDialect::kSnp, ev);
  if (!plc) return;
  session_ = Session{*plc, Phase::kLinkParameters, std::nullopt};
  std::optional<Fault> fault = plcs_[*plc].faults.Next(false);
  if (IsRefusal(fault)) {
    // The Attach Response has no negative form: a refusing PLC stays silent.
    fault->kind = FaultKind::kSilence;
  }
  Deliver(*plc, BuildAttachResponse(plcs_[*plc].id), false, fault, "Attach Response", ev);
}

void PlcLine::OnMailbox(std::vector<LineEvent>* ev) {
  const std::span<const std::uint8_t> f(frame_);
  if (!CheckBcc(f)) {
    Problem("Mailbox BCC error", ev);
    return;
  }
  if (!AllZero(f.subspan(2, 6)) || !Equal(f.subspan(kMbxSource, 4), kMbxSourceAddress) ||
      f[kMbxEtb] != kEtb || f[kMbxBcc - 1] != 0) {
    Problem("Mailbox layout error", ev);
    return;
  }
  if (!session_) {
    Problem("Mailbox while no PLC is attached", ev);
    return;
  }
  Session& s = *session_;
  const std::uint8_t seq = f[kMbxSequence];
  if (s.last_sequence) {
    // The master stores its counter as 0 once it passes 255 at the end of an exchange, so
    // after a wrap inside an exchange (last number 0 or 1) the next one may be 0 again.
    const auto want = static_cast<std::uint8_t>(*s.last_sequence + 1);
    if (seq != want && !(seq == 0 && *s.last_sequence <= 1)) {
      Problem("sequence number " + std::to_string(seq) + ", expected " + std::to_string(want), ev);
      return;
    }
  }
  const std::uint8_t type = f[kMbxType];
  const auto dest = f.subspan(kMbxDestination, 4);
  const auto body = f.subspan(kMbxBody, kMbxBodySize);
  const bool no_next = AllZero(f.subspan(kMbxNextType, 3));
  const std::size_t plc = s.plc;

  if (s.phase != Phase::kReady) {
    const bool link = s.phase == Phase::kLinkParameters;
    const bool ok = type == kMbxRequest && no_next &&
                    (link ? Equal(dest, kMbxLinkDestination) && Equal(body, kLinkParameterBody)
                          : Equal(dest, kMbxServiceDestination) && Equal(body, kPrivilegeBody));
    if (!ok) {
      Problem(link ? "expected the link-parameter Mailbox" : "expected the privilege Mailbox", ev);
      return;
    }
    s.last_sequence = seq;
    s.phase = link ? Phase::kPrivilege : Phase::kReady;
    std::optional<Fault> fault = plcs_[plc].faults.Next(false);
    const auto& source = link ? kMbxLinkDestination : kMbxServiceDestination;
    Bytes reply = IsRefusal(fault)
                      ? BuildReplyMailbox(seq, kMbxNegative, source, fault->major, fault->minor, {})
                      : BuildReplyMailbox(seq, kMbxReplyShort, source, 0, 0, {});
    SendSnp(plc, std::move(reply), {}, fault, link ? "link-parameter reply" : "privilege reply",
            ev);
    return;
  }

  if (!Equal(dest, kMbxServiceDestination)) {
    Problem("service Mailbox to the wrong destination", ev);
    return;
  }
  if (type == kMbxRequest) {
    if (!no_next) {
      Problem("complete request Mailbox announces a next frame", ev);
      return;
    }
    const std::uint8_t service = body[kBodyService];
    if (body[0] != kBodyPacketNumber || body[1] != kBodyPacketCount ||
        (service != kServiceReadMemory && service != kServiceWriteMemory)) {
      Problem("request Mailbox layout error", ev);
      return;
    }
    const Service svc{service == kServiceWriteMemory, body[kBodySelector], U16(body, kBodyOffset),
                      U16(body, kBodyLength)};
    if (!svc.write && !AllZero(body.subspan(kServiceRequestSize))) {
      Problem("read Mailbox layout error", ev);
      return;
    }
    int memory_type = 0;
    std::size_t data_bytes = 0;
    if (svc.write && Check(plc, svc, &memory_type, &data_bytes).major == 0 &&
        data_bytes > kMbxWriteDataSize) {
      Problem("short write carries more than 6 data bytes", ev);
      return;
    }
    s.last_sequence = seq;
    Serve(plc, svc, svc.write ? f.subspan(kMbxWriteData, kMbxWriteDataSize) : f.subspan(0, 0), seq,
          ev);
    return;
  }
  if (type == kMbxRequestTextFollows) {
    const std::size_t data_length = U16(body, kLongWriteDataLength);
    const std::size_t text_length = U16(f, kMbxNextLength);
    const auto request = body.subspan(kLongWriteRequest);
    const bool layout =
        body[0] == kLongWritePacketNumber && body[1] == kBodyPacketCount &&
        AllZero(body.subspan(kLongWriteReserved, kLongWriteRequest - kLongWriteReserved)) &&
        request[0] == kBodyPacketNumber && request[1] == kBodyPacketCount &&
        request[kBodyService] == kServiceWriteMemory && f[kMbxNextType] == kFrameText &&
        text_length == data_length + kTextOverhead;
    if (!layout) {
      Problem("long write Mailbox layout error", ev);
      return;
    }
    const Service svc{true, request[kBodySelector], U16(request, kBodyOffset),
                      U16(request, kBodyLength)};
    int memory_type = 0;
    std::size_t data_bytes = 0;
    if (Check(plc, svc, &memory_type, &data_bytes).major == 0 && data_bytes != data_length) {
      Problem("long write data length " + std::to_string(data_length) + " for " +
                  std::to_string(data_bytes) + " bytes of data",
              ev);
      return;
    }
    s.last_sequence = seq;
    pending_write_ = PendingWrite{plc, svc, text_length, false, seq};
    return;
  }
  Problem("request Mailbox type " + Hex(type), ev);
}

void PlcLine::OnXRequest(std::vector<LineEvent>* ev) {
  const std::span<const std::uint8_t> f(frame_);
  if (!CheckBcc(f)) {
    Problem("X-Request BCC error", ev);
    return;
  }
  if (f[kXEtb] != kEtb || f[kXBcc - 1] != 0) {
    Problem("X-Request layout error", ev);
    return;
  }
  SnpId id;
  std::copy_n(f.begin() + kXSnpId, id.size(), id.begin());
  if (id == kBroadcastSnpId) {
    if (!AllZero(f.subspan(kXRequestCode, kXEtb - kXRequestCode)) ||
        !AllZero(f.subspan(kXNextType, 3))) {
      Problem("X-Attach layout error", ev);
      return;
    }
    for (Plc& p : plcs_) {
      if (p.config.dialect == SnpDialect::kSnpX) p.x_attached = true;
    }
    return;  // a broadcast is never answered
  }
  const auto plc = Addressed(id, SnpDialect::kSnpX, ev);
  if (!plc) return;
  if (!plcs_[*plc].x_attached) {
    Problem("X-Request before an X-Attach", ev);
    return;
  }
  const std::uint8_t code = f[kXRequestCode];
  const Service svc{code == kXCodeWrite, f[kXSelector], U16(f, kXOffset), U16(f, kXLength)};
  const std::uint8_t next = f[kXNextType];
  const std::size_t text_length = U16(f, kXNextLength);
  if (code == kXCodeRead) {
    if (!AllZero(f.subspan(kXInlineData, kXInlineDataSize)) || next != 0 || text_length != 0) {
      Problem("X read layout error", ev);
      return;
    }
    Serve(*plc, svc, {}, std::nullopt, ev);
    return;
  }
  if (code != kXCodeWrite) {
    Problem("X-Request code " + Hex(code), ev);
    return;
  }
  int memory_type = 0;
  std::size_t data_bytes = 0;
  const bool valid = Check(*plc, svc, &memory_type, &data_bytes).major == 0;
  if (next == 0) {
    if (text_length != 0 || (valid && data_bytes > kXInlineDataSize)) {
      Problem("X write inline data layout error", ev);
      return;
    }
    Serve(*plc, svc, f.subspan(kXInlineData, kXInlineDataSize), std::nullopt, ev);
    return;
  }
  if (next != kFrameText || !AllZero(f.subspan(kXInlineData, kXInlineDataSize)) ||
      text_length < kTextOverhead || (valid && text_length != data_bytes + kTextOverhead)) {
    Problem("X write Text Buffer announcement error", ev);
    return;
  }
  pending_write_ = PendingWrite{*plc, svc, text_length, true, 0};
  // The go-ahead for the Text Buffer belongs to the write: faults hit the final reply.
  Deliver(*plc, BuildXResponse(kXWriteReply, 0, 0, {}), false, std::nullopt, "go-ahead", ev);
}

void PlcLine::OnText(std::vector<LineEvent>* ev) {
  const PendingWrite w = *pending_write_;
  pending_write_.reset();
  const std::span<const std::uint8_t> f(frame_);
  const std::size_t n = f.size();
  if (!CheckBcc(f)) {
    Problem("Text Buffer BCC error", ev);
    return;
  }
  if (f[n - 6] != kEtb || !AllZero(f.subspan(n - 5, 4))) {
    Problem("Text Buffer layout error", ev);
    return;
  }
  const auto data = f.subspan(kTextData, n - kTextOverhead);
  Serve(w.plc, w.service, data, w.snpx ? std::nullopt : std::optional(w.sequence), ev);
}

PlcLine::Answer PlcLine::Check(std::size_t plc, const Service& s, int* memory_type,
                               std::size_t* data_bytes) const {
  Answer refuse;
  refuse.major = kStatusRefused;
  const SelectorAccess access = s.write ? SelectorAccess::kBit : SelectorAccess::kByte;
  int type = -1;
  for (int t = 0; t < kMemoryTypeCount && type < 0; ++t) {
    std::uint8_t sel = 0;
    if (Succeeded(SegmentSelector(t, access, &sel)) && sel == s.selector) type = t;
  }
  if (type < 0) {
    refuse.minor = kMinorBadSelector;
    return refuse;
  }
  *memory_type = type;
  const bool bits = IsBitMemory(type);
  *data_bytes = !bits ? 2u * s.length : s.write ? BitDataBytes(s.offset + 1u, s.length) : s.length;
  if (s.length == 0 || *data_bytes > kMaxFramedData) {
    refuse.minor = kMinorBadLength;
    return refuse;
  }
  // Units of the offset and length: bytes for a bit read, else bits or registers.
  const std::uint32_t size = plcs_[plc].memory.size(type);
  const std::uint32_t limit = bits && !s.write ? (size + 7) / 8 : size;
  if (std::uint32_t{s.offset} + s.length > limit) {
    refuse.minor = kMinorOutOfRange;
    return refuse;
  }
  return {};
}

PlcLine::Answer PlcLine::Run(std::size_t plc, const Service& s,
                             std::span<const std::uint8_t> data) {
  int type = 0;
  std::size_t bytes = 0;
  Answer a = Check(plc, s, &type, &bytes);
  if (a.major == 0 && s.write && data.size() < bytes) {
    a.major = kStatusRefused;
    a.minor = kMinorBadLength;
  }
  if (a.major != 0) {
    ++counters_.refusals;
    return a;
  }
  PlcMemory& m = plcs_[plc].memory;
  if (s.write) {
    ++counters_.writes;
    if (IsBitMemory(type)) {
      m.WriteBits(type, s.offset, s.length, data);
    } else {
      m.WriteWords(type, s.offset, s.length, data);
    }
  } else {
    ++counters_.reads;
    if (IsBitMemory(type)) {
      m.ReadBitBytes(type, s.offset, s.length, &a.data);
    } else {
      m.ReadWords(type, s.offset, s.length, &a.data);
    }
  }
  return a;
}

void PlcLine::Serve(std::size_t plc, const Service& s, std::span<const std::uint8_t> data,
                    std::optional<std::uint8_t> snp_sequence, std::vector<LineEvent>* ev) {
  std::optional<Fault> fault = plcs_[plc].faults.Next(true);
  const bool nak = fault && fault->kind == FaultKind::kNak;
  Answer a;
  if (nak) {
    a.major = 0;
  } else if (IsRefusal(fault)) {
    a.major = fault->major;
    a.minor = fault->minor;
  } else {
    a = Run(plc, s, data);
  }
  const std::string what = std::string(s.write ? "write" : "read") + " selector " +
                           Hex(s.selector) + " offset " + std::to_string(s.offset) + " length " +
                           std::to_string(s.length);
  if (snp_sequence) {
    const std::uint8_t seq = *snp_sequence;
    if (nak || a.major != 0) {
      SendSnp(plc,
              BuildReplyMailbox(seq, kMbxNegative, kMbxServiceDestination, a.major, a.minor, {}),
              {}, fault, what + ": refused", ev);
    } else if (a.data.size() > kShortReplyData) {
      const auto text_length = static_cast<std::uint16_t>(a.data.size() + kTextOverhead);
      SendSnp(plc,
              BuildReplyMailbox(seq, kMbxReplyTextFollows, kMbxServiceDestination, 0, 0, {},
                                kFrameText, text_length),
              BuildTextBuffer(a.data), fault, what, ev);
    } else {
      SendSnp(plc, BuildReplyMailbox(seq, kMbxReplyShort, kMbxServiceDestination, 0, 0, a.data), {},
              fault, what, ev);
    }
    return;
  }
  if (!s.write && (nak || a.major != 0)) {
    // The master reads exactly as many bytes as the read asked for; a refusal carries that
    // much (zero) data so that the master sees its status instead of timing out.
    int type = 0;
    std::size_t bytes = s.length;  // Check replaces it once the selector is known
    Check(plc, s, &type, &bytes);
    a.data.assign(std::min(bytes, kMaxFramedData), 0);
  }
  const std::uint8_t code = nak ? kXNakCode : s.write ? kXWriteReply : kXReadReply;
  Deliver(plc, BuildXResponse(code, a.major, a.minor, a.data), false, fault, what, ev);
}

void PlcLine::SendSnp(std::size_t plc, Bytes mailbox, Bytes text, const std::optional<Fault>& fault,
                      const std::string& what, std::vector<LineEvent>* ev) {
  const Delivery d = Deliver(plc, std::move(mailbox), true, fault, what, ev);
  await_ack_ = d != Delivery::kNothing;
  ack_excused_ = d == Delivery::kDamaged;
  after_ack_ = d == Delivery::kWhole ? std::move(text) : Bytes();
}

PlcLine::Delivery PlcLine::Deliver(std::size_t plc, Bytes frame, bool ack_first,
                                   const std::optional<Fault>& fault, const std::string& what,
                                   std::vector<LineEvent>* ev) {
  const std::optional<FaultKind> kind = fault ? std::optional(fault->kind) : std::nullopt;
  if (kind) {
    ++counters_.faults_applied;
    ev->push_back({LineEvent::Kind::kNote,
                   IdText(plcs_[plc].id),
                   {},
                   "fault " + std::string(FaultKindName(*kind)) + " on " + what});
  }
  if (kind == FaultKind::kSilence) return Delivery::kNothing;
  if (ack_first) Emit(plc, {kAck}, "ACK", ev);
  if (kind == FaultKind::kNoise) {
    Bytes noise(fault->noise_bytes);
    for (std::size_t i = 0; i < noise.size(); ++i)
      noise[i] = kNoisePattern[i % kNoisePattern.size()];
    Emit(plc, std::move(noise), "noise", ev);
  }
  if (kind == FaultKind::kBadBcc) {
    frame.back() = static_cast<std::uint8_t>(~frame.back());
    Emit(plc, std::move(frame), what + " (bad BCC)", ev);
    return Delivery::kDamaged;
  }
  if (kind == FaultKind::kDropByte) {
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
    Emit(plc, std::move(frame), what + " (byte dropped)", ev);
    return Delivery::kDamaged;
  }
  Emit(plc, std::move(frame), what, ev);
  return Delivery::kWhole;
}

void PlcLine::Emit(std::size_t plc, Bytes bytes, std::string what, std::vector<LineEvent>* ev) {
  if (bytes.empty()) return;
  ++counters_.frames_sent;
  counters_.bytes_sent += bytes.size();
  ev->push_back({LineEvent::Kind::kSent, IdText(plcs_[plc].id), std::move(bytes), std::move(what)});
}

void PlcLine::Problem(std::string text, std::vector<LineEvent>* ev) {
  ++counters_.problems;
  ev->push_back({LineEvent::Kind::kProblem, "", {}, std::move(text)});
}

}  // namespace t35::plcsim

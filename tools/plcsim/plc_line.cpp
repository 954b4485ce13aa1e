/*
 * Answers the master's bytes as the PLCs of one line would, appending what happens to the caller's
 * event list. Feed passes bytes through the receiver and hands complete frames to OnFrame, whose
 * handlers check them, run the memory service through Serve and reply through Deliver, where
 * faults are applied. An SNP master must attach and pass two setup exchanges before service
 * requests; an SNP-X master needs only an X-Attach. session_, pending_write_ and the ACK state
 * carry the dialogue from one frame to the next.
 */
#include "tools/plcsim/plc_line.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/plcsim/sim_frames.h"

namespace t35::plcsim {
namespace {

// Bytes of line noise: neither ESC nor ACK, so a master skips them while hunting.
constexpr std::array<std::uint8_t, 8> kNoisePattern = {0xFF, 0x00, 0x55, 0xAA,
                                                       0x7E, 0x0D, 0x0A, 0x80};

// These two kinds change what the reply says, not how it travels. No fault gives false.
bool IsRefusal(const std::optional<Fault>& f) {
  return f && (f->kind == FaultKind::kNak || f->kind == FaultKind::kPlcError);
}

}  // namespace

// A PLC's index in plcs_ is its place in the configuration. Sessions and pending writes store that
// index, so reordering the vector would redirect them.
PlcLine::PlcLine(const std::vector<PlcConfig>& plcs) {
  plcs_.reserve(plcs.size());
  for (const PlcConfig& c : plcs) {
    plcs_.push_back(Plc{c, MakeSnpId(c.snp_id), PlcMemory(c.sizes), FaultPlan(), false});
  }
}

// Returns "" when the configuration can be used. IDs are compared after MakeSnpId, in the form
// frames are matched against, so names that differ only after the eighth character clash. The
// constructor does not repeat these checks.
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
  // An empty name picks the first PLC, however many there are; Addressed accepts an empty ID only
  // when the line has a single PLC.
  if (snp_id.empty() && !plcs_.empty()) return 0;
  const SnpId id = MakeSnpId(snp_id);
  for (std::size_t i = 0; i < plcs_.size(); ++i) {
    if (plcs_[i].id == id) return i;
  }
  return std::nullopt;
}

// Ends the dialogue only: memory contents, fault plans and counters stay as they are.
void PlcLine::Reset() {
  receiver_.Reset();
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
    // The length is looked up for each byte, because a frame completed earlier in the same span
    // may have set or cleared pending_write_.
    const RxStep step = receiver_.Take(b, pending_write_ ? pending_write_->text_length : 0);
    if (!step.problem.empty()) Problem(step.problem, ev);
    if (step.frame_started) StartFrame(ev);
    if (step.ack) OnAck(ev);
    if (step.frame) OnFrame(ev);
  }
}

void PlcLine::AbandonFrame(std::vector<LineEvent>* ev) {
  std::string problem = receiver_.Abandon();
  if (!problem.empty()) Problem(std::move(problem), ev);
}

// A new frame ends the wait for an ACK and drops a Text Buffer that was held back for it. It is no
// problem after a damaged reply, which the master had no reason to acknowledge.
void PlcLine::StartFrame(std::vector<LineEvent>* ev) {
  if (await_ack_ && !ack_excused_) {
    Problem("new frame before the last reply was acknowledged", ev);
  }
  await_ack_ = false;
  after_ack_.clear();
}

void PlcLine::OnAck(std::vector<LineEvent>* ev) {
  ++counters_.frames_received;
  ev->push_back({LineEvent::Kind::kReceived, "", Bytes(kAckReply.begin(), kAckReply.end()), "ACK"});
  if (!await_ack_) {
    Problem("ACK with no frame to acknowledge", ev);
    return;
  }
  await_ack_ = false;
  // A reply too long for its Mailbox goes out in two parts: the ACK of the Mailbox releases the
  // Text Buffer, which then needs an ACK of its own. The exchange empties after_ack_, so that
  // second ACK sends nothing more.
  if (!after_ack_.empty() && session_) {
    Emit(session_->plc, std::exchange(after_ack_, {}), "Text Buffer", ev);
    await_ack_ = true;
    ack_excused_ = false;
  }
}

void PlcLine::OnFrame(std::vector<LineEvent>* ev) {
  ++counters_.frames_received;
  const std::uint8_t type = receiver_.frame()[1];
  ev->push_back({LineEvent::Kind::kReceived, "", receiver_.frame(), FrameName(type)});
  // Any other frame cancels the announced write. If it stayed pending, a later Text Buffer would
  // be taken as its data.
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
    // A note and not a problem: the frame is well formed, there is just nobody to answer it.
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

// A malformed Attach returns before the session is touched, so the PLC attached so far stays
// attached.
void PlcLine::OnAttach(std::vector<LineEvent>* ev) {
  const FrameView f(receiver_.frame());
  if (std::string problem = CheckAttach(f); !problem.empty()) {
    Problem(std::move(problem), ev);
    return;
  }
  // Every PLC on the line hears the Attach: whoever was attached is no longer.
  session_.reset();
  const auto plc = Addressed(FrameSnpId(f, kAttachSnpId), SnpDialect::kSnp, ev);
  if (!plc) return;
  // The session opens before a fault is drawn, so a PLC whose response is silenced or damaged is
  // attached all the same.
  session_ = Session{*plc, Phase::kLinkParameters, std::nullopt};
  std::optional<Fault> fault = plcs_[*plc].faults.Next(false);
  if (IsRefusal(fault)) {
    // The Attach Response has no negative form: a refusing PLC stays silent.
    fault->kind = FaultKind::kSilence;
  }
  Deliver(*plc, BuildAttachResponse(plcs_[*plc].id), false, fault, "Attach Response", ev);
}

// Mailboxes must come in the order link parameters, privilege, service requests. last_sequence is
// stored only once a Mailbox has passed its checks, so a rejected one does not use up its number.
// The first Mailbox after an Attach may carry any number.
void PlcLine::OnMailbox(std::vector<LineEvent>* ev) {
  const FrameView f(receiver_.frame());
  if (std::string problem = CheckMailbox(f); !problem.empty()) {
    Problem(std::move(problem), ev);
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
    // The cast wraps 255 to 0. After 5 only 6 is accepted; after 1, either 2 or 0.
    if (seq != want && !(seq == 0 && *s.last_sequence <= 1)) {
      Problem("sequence number " + std::to_string(seq) + ", expected " + std::to_string(want), ev);
      return;
    }
  }
  const std::uint8_t type = f[kMbxType];
  const std::size_t plc = s.plc;

  if (s.phase != Phase::kReady) {
    const bool link = s.phase == Phase::kLinkParameters;
    if (!IsSetupMailbox(f, link)) {
      Problem(link ? "expected the link-parameter Mailbox" : "expected the privilege Mailbox", ev);
      return;
    }
    s.last_sequence = seq;
    // The phase moves on before the fault is drawn, so a setup step that is refused or gets no
    // answer still counts as done.
    s.phase = link ? Phase::kPrivilege : Phase::kReady;
    std::optional<Fault> fault = plcs_[plc].faults.Next(false);
    const bool refused = IsRefusal(fault);
    Bytes reply =
        BuildSetupReply(seq, link, refused, refused ? fault->major : 0, refused ? fault->minor : 0);
    SendSnp(plc, std::move(reply), {}, fault, link ? "link-parameter reply" : "privilege reply",
            ev);
    return;
  }

  if (!IsToServiceDestination(f)) {
    Problem("service Mailbox to the wrong destination", ev);
    return;
  }
  if (type == kMbxRequest) {
    Service svc{};
    if (std::string problem = ReadRequestMailbox(f, &svc); !problem.empty()) {
      Problem(std::move(problem), ev);
      return;
    }
    // Empty when the memory service would refuse the request. The size check is then skipped, and
    // the master gets the refusal status from Serve instead of a framing problem here.
    const std::optional<std::size_t> data_bytes = DataBytes(plc, svc);
    if (svc.write && data_bytes && *data_bytes > kMbxWriteDataSize) {
      Problem("short write carries more than 6 data bytes", ev);
      return;
    }
    s.last_sequence = seq;
    Serve(plc, svc, svc.write ? f.subspan(kMbxWriteData, kMbxWriteDataSize) : f.subspan(0, 0), seq,
          ev);
    return;
  }
  if (type == kMbxRequestTextFollows) {
    Service svc{};
    std::size_t data_length = 0;
    std::size_t text_length = 0;
    if (std::string problem = ReadLongWriteMailbox(f, &svc, &data_length, &text_length);
        !problem.empty()) {
      Problem(std::move(problem), ev);
      return;
    }
    const std::optional<std::size_t> data_bytes = DataBytes(plc, svc);
    if (data_bytes && *data_bytes != data_length) {
      Problem("long write data length " + std::to_string(data_length) + " for " +
                  std::to_string(*data_bytes) + " bytes of data",
              ev);
      return;
    }
    s.last_sequence = seq;
    // Nothing is sent yet. The receiver now accepts a Text Buffer of text_length bytes, and OnText
    // answers under the sequence number kept here.
    pending_write_ = PendingWrite{plc, svc, text_length, false, seq};
    return;
  }
  Problem("request Mailbox type " + Hex(type), ev);
}

void PlcLine::OnXRequest(std::vector<LineEvent>* ev) {
  const FrameView f(receiver_.frame());
  if (std::string problem = CheckXRequest(f); !problem.empty()) {
    Problem(std::move(problem), ev);
    return;
  }
  const SnpId id = FrameSnpId(f, kXSnpId);
  if (id == kBroadcastSnpId) {
    if (!IsXAttachLayout(f)) {
      Problem("X-Attach layout error", ev);
      return;
    }
    // One broadcast attaches all SNP-X PLCs at once; they stay attached until Reset.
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
  const XRequest x = ReadXRequest(f);
  const Service& svc = x.service;
  const std::uint8_t code = x.code;
  const std::uint8_t next = x.next_type;
  const std::size_t text_length = x.text_length;
  if (code == kXCodeRead) {
    if (!x.inline_data_zero || next != 0 || text_length != 0) {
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
  const std::optional<std::size_t> data_bytes = DataBytes(*plc, svc);
  if (next == 0) {
    if (text_length != 0 || (data_bytes && *data_bytes > kXInlineDataSize)) {
      Problem("X write inline data layout error", ev);
      return;
    }
    Serve(*plc, svc, f.subspan(kXInlineData, kXInlineDataSize), std::nullopt, ev);
    return;
  }
  // The announced length covers the data and the frame around them. The lower bound matters when
  // data_bytes is empty, and it keeps a 0 from reaching the receiver, where 0 means that nothing
  // was announced.
  if (next != kFrameText || !x.inline_data_zero || text_length < kTextOverhead ||
      (data_bytes && text_length != *data_bytes + kTextOverhead)) {
    Problem("X write Text Buffer announcement error", ev);
    return;
  }
  pending_write_ = PendingWrite{*plc, svc, text_length, true, 0};
  // The go-ahead for the Text Buffer belongs to the write: faults hit the final reply.
  Deliver(*plc, BuildXResponse(kXWriteReply, 0, 0, {}), false, std::nullopt, "go-ahead", ev);
}

void PlcLine::OnText(std::vector<LineEvent>* ev) {
  // pending_write_ is set here: the receiver completes a Text Buffer only for a non-zero announced
  // length. It is cleared before the check, so after a bad Text Buffer the master has to announce
  // the write again.
  const PendingWrite w = *pending_write_;
  pending_write_.reset();
  const FrameView f(receiver_.frame());
  if (std::string problem = CheckTextBuffer(f); !problem.empty()) {
    Problem(std::move(problem), ev);
    return;
  }
  Serve(w.plc, w.service, TextBufferData(f), w.snpx ? std::nullopt : std::optional(w.sequence), ev);
}

std::optional<std::size_t> PlcLine::DataBytes(std::size_t plc, const Service& s) const {
  int memory_type = 0;
  std::size_t data_bytes = 0;
  if (CheckService(plcs_[plc].memory, s, &memory_type, &data_bytes).major != 0) return std::nullopt;
  return data_bytes;
}

// Counts only what the memory service decided; a refusal injected as a fault bypasses this method
// and leaves the three counters alone.
ServiceAnswer PlcLine::Run(std::size_t plc, const Service& s, std::span<const std::uint8_t> data) {
  ServiceAnswer a = RunService(&plcs_[plc].memory, s, data);
  if (a.major != 0) {
    ++counters_.refusals;
  } else if (s.write) {
    ++counters_.writes;
  } else {
    ++counters_.reads;
  }
  return a;
}

// Draws one fault and uses it twice: here to decide whether the memory is touched, and in Deliver
// to shape the reply. A refusing fault leaves the memory alone, while silence, noise or a damaged
// frame comes after a write has already taken effect. With snp_sequence the reply is a Mailbox,
// without it an X-Response.
void PlcLine::Serve(std::size_t plc, const Service& s, std::span<const std::uint8_t> data,
                    std::optional<std::uint8_t> snp_sequence, std::vector<LineEvent>* ev) {
  std::optional<Fault> fault = plcs_[plc].faults.Next(true);
  const bool nak = fault && fault->kind == FaultKind::kNak;
  ServiceAnswer a;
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
    const bool refused = nak || a.major != 0;
    SnpReply reply = BuildSnpServiceReply(*snp_sequence, refused, a);
    SendSnp(plc, std::move(reply.mailbox), std::move(reply.text), fault,
            refused ? what + ": refused" : what, ev);
    return;
  }
  if (!s.write && (nak || a.major != 0)) {
    // The master reads exactly as many bytes as the read asked for; a refusal carries that
    // much (zero) data so that the master sees its status instead of timing out.
    int type = 0;
    // With an unknown selector CheckService leaves this value as it is. A register read of length
    // 3 that is out of range becomes 6 bytes.
    std::size_t bytes = s.length;  // Check replaces it once the selector is known
    CheckService(plcs_[plc].memory, s, &type, &bytes);
    // The cap is needed for a read refused as too long: 0x8000 registers would ask for 65536
    // bytes.
    a.data.assign(std::min(bytes, kMaxFramedData), 0);
  }
  const std::uint8_t code = nak ? kXNakCode : s.write ? kXWriteReply : kXReadReply;
  Deliver(plc, BuildXResponse(code, a.major, a.minor, a.data), false, fault, what, ev);
}

void PlcLine::SendSnp(std::size_t plc, Bytes mailbox, Bytes text, const std::optional<Fault>& fault,
                      const std::string& what, std::vector<LineEvent>* ev) {
  const Delivery d = Deliver(plc, std::move(mailbox), true, fault, what, ev);
  // What is awaited depends on what went out. After silence no ACK is due; after a damaged Mailbox
  // one is accepted but not required, and its Text Buffer is dropped; only a whole Mailbox keeps
  // the Text Buffer for OnAck.
  await_ack_ = d != Delivery::kNothing;
  ack_excused_ = d == Delivery::kDamaged;
  after_ack_ = d == Delivery::kWhole ? std::move(text) : Bytes();
}

// Sends in the order ACK, noise, frame, and tells the caller how much of the reply can have
// arrived intact. Silence holds back the ACK too. Refusing faults pass through unchanged, since
// the frame already carries the refusal.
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
    // The pattern repeats: 10 noise bytes are its eight and then FF 00 again.
    for (std::size_t i = 0; i < noise.size(); ++i)
      noise[i] = kNoisePattern[i % kNoisePattern.size()];
    Emit(plc, std::move(noise), "noise", ev);
  }
  if (kind == FaultKind::kBadBcc) {
    // Inverting every bit always gives a different value, for example 3C becomes C3, so the check
    // byte cannot match by chance.
    frame.back() = static_cast<std::uint8_t>(~frame.back());
    Emit(plc, std::move(frame), what + " (bad BCC)", ev);
    return Delivery::kDamaged;
  }
  if (kind == FaultKind::kDropByte) {
    // Takes out the middle byte: of 40 bytes the one at index 20 goes and 39 are sent, so a master
    // that counts bytes waits for one more.
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
    Emit(plc, std::move(frame), what + " (byte dropped)", ev);
    return Delivery::kDamaged;
  }
  Emit(plc, std::move(frame), what, ev);
  return Delivery::kWhole;
}

// Each call counts as one sent frame, so ACKs and noise are in frames_sent too. Empty input, such
// as noise of 0 bytes, leaves no event.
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

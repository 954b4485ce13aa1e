/*
 * Turns a block of PLC memory into a request frame and carries that frame through one exchange on
 * the serial line. The builders choose a frame shape from the block's size and leave the data
 * zero; SetWriteData fills them in; Transact then picks the SNP or SNP-X send path, receives the
 * reply and settles the link state. Sequence number, device id and the final BCCs are put in while
 * sending, so a built frame is a template rather than finished wire bytes. Attachment flags and
 * the epoch live in the port and device records and carry over from one exchange to the next.
 */
#include "server/snp/snp_link.h"

#include <algorithm>

#include "server/snp/memory_model.h"

namespace t35 {

namespace {

// Word writes of up to 3 registers take the short form (their 6 data bytes fit the Mailbox).
constexpr std::uint32_t kShortWordWrite = 3;

// Waits of one exchange.
constexpr std::int64_t kTextBufferDelayMs = 10;
constexpr std::int64_t kXRequestDelayMs = 100;
constexpr std::uint32_t kShortestTimeoutMs = 1;

// Where a long write's data start: in the Text Buffer after the Mailbox or X-Request.
constexpr std::size_t kLongWriteDataOffset = kMailboxSize + kTextData;  // 42
constexpr std::size_t kXTextDataOffset = kXRequestSize + kTextData;     // 26

// The selectors of the word memories (%R, %AI, %AQ): their X-Responses carry 2 bytes per unit.
bool IsWordSelector(std::uint8_t selector) {
  return selector == 0x08 || selector == 0x0A || selector == 0x0C;
}

// Puts the sequence number's low byte into a Mailbox, advances it and seals the Mailbox.
void StampMailbox(std::span<std::uint8_t> mailbox, std::uint16_t* sequence) {
  // A counter of 256 goes out as 0; the counter itself runs on until Transact stores it. The seal
  // comes last because the BCC has to cover the sequence byte.
  mailbox[kMbxSequence] = static_cast<std::uint8_t>(*sequence & 0xFF);
  ++*sequence;
  SealFrame(mailbox);
}

// Writes a Text Buffer whose bytes (without BCC) are `body`, followed by a fresh BCC.
SnpOutcome WriteTextBuffer(SerialPort& line, std::span<const std::uint8_t> body,
                           ExchangeTimer* timer) {
  Bytes text(body.begin(), body.end());
  text.push_back(Bcc(body));
  return WriteFrame(line, text, timer);
}

// A setup Mailbox of the attachment: send, then ACK and an acknowledged 40-byte reply.
SnpOutcome SetupExchange(SerialPort& line, Bytes mailbox, std::uint16_t* sequence,
                         ExchangeTimer* timer) {
  StampMailbox(mailbox, sequence);
  if (auto out = WriteFrame(line, mailbox, timer); !out.ok()) return out;
  if (auto out = WaitForByte(line, kAck, timer); !out.ok()) return out;
  Bytes reply;
  if (auto out = ReadFrame(line, kMailboxSize, &reply, timer); !out.ok()) return out;
  // The acknowledgement goes out after the BCC has been verified; a damaged reply ends the
  // attachment without one.
  if (!CheckBcc(reply)) return SnpOutcome::Failure(SnpFault::kBcc);
  return WriteFrame(line, kAckReply, timer);
}

// Attaches if `*attached` is 0, then sends the stamped Mailbox and, for a longer request, its Text
// Buffer. The reply to the request is left to ReceiveSnpReply. `*sequence` and `*attached` may
// already have changed when a later step fails; Transact decides what is kept.
SnpOutcome SendSnp(SerialPort& line, const SnpId& id, std::span<const std::uint8_t> request,
                   Clock& clock, ExchangeTimer& timer, std::uint16_t* sequence,
                   std::uint16_t* attached) {
  if (*attached == 0) {
    if (auto out = AttachSnp(line, id, sequence, &timer); !out.ok()) return out;
    *attached = 1;
  }
  const std::size_t n = request.size();
  // Lets through the Mailbox size, the X-Request size and anything longer than a Mailbox up to the
  // frame buffer; a 30-byte request is refused.
  if (n > kFrameBufferSize || (n != kMailboxSize && n != kXRequestSize && n <= kMailboxSize)) {
    return SnpOutcome::Failure(SnpFault::kBadRequest);
  }
  Bytes frame(request.begin(), request.end());
  const std::size_t first = std::min(n, kMailboxSize);
  StampMailbox(std::span(frame).first(first), sequence);
  if (auto out = WriteFrame(line, std::span(frame).first(first), &timer); !out.ok()) return out;
  if (n <= kMailboxSize) return {};
  // The PLC needs a pause between a Mailbox and its Text Buffer.
  clock.SleepMs(kTextBufferDelayMs);
  // Leaves out the request's last byte, a BCC made over placeholder zeros. For a 56-byte request,
  // 15 bytes are passed on and the sixteenth is computed anew over the real data.
  return WriteTextBuffer(line, std::span(frame).subspan(kMailboxSize, n - kMailboxSize - 1),
                         &timer);
}

// Sends the broadcast if the port needs one, then the request, and reports in `*reply_length` how
// many bytes ReceiveXReply has to expect. That length is set on the successful paths alone.
SnpOutcome SendSnpX(SerialPort& line, const SnpId& id, std::span<const std::uint8_t> request,
                    Clock& clock, ExchangeTimer& timer, std::uint16_t* x_attached,
                    std::size_t* reply_length) {
  if (*x_attached == 0) {
    if (auto out = WriteFrame(line, BuildXAttach(), &timer); !out.ok()) return out;
  }
  // Nothing is read after the broadcast, so this pause is what separates it from the request.
  clock.SleepMs(kXRequestDelayMs);
  *x_attached = 1;
  const std::size_t n = request.size();
  if (n < kXRequestSize || n > kFrameBufferSize) return SnpOutcome::Failure(SnpFault::kBadRequest);
  Bytes frame(request.begin(), request.end());
  // The builders fill in an empty id because they are not told the device. The real one goes in
  // here, which is why the X-Request is sealed afterwards.
  std::copy(id.begin(), id.end(), frame.begin() + kXSnpId);
  SealFrame(std::span(frame).first(kXRequestSize));
  // Counts registers on word memory but bytes on bit memory. A read of 4 registers therefore
  // expects 15 + 2 * 4 = 23 bytes, a read of 16 aligned bits 15 + 2 = 17.
  const std::uint16_t length = GetLe16(&frame[kXLength]);
  switch (frame[kXRequestCode]) {
    case kXCodeRead:
      if (auto out = WriteFrame(line, std::span(frame).first(kXRequestSize), &timer); !out.ok()) {
        return out;
      }
      *reply_length = kXResponseOverhead +
                      (IsWordSelector(frame[kXSelector]) ? 2u * length : std::size_t{length});
      return {};
    case kXCodeWrite: {
      if (auto out = WriteFrame(line, std::span(frame).first(kXRequestSize), &timer); !out.ok()) {
        return out;
      }
      // A write with a Text Buffer takes two steps: the PLC answers the X-Request with a go-ahead,
      // and the data follow that answer. The reply to the data is the one ReceiveXReply reads
      // later.
      if (frame[kXNextType] == kFrameText && GetLe16(&frame[kXNextLength]) != 0) {
        if (n <= kXRequestSize) return SnpOutcome::Failure(SnpFault::kBadRequest);
        Bytes go_ahead;
        if (auto out = ReadFrame(line, kXResponseOverhead, &go_ahead, &timer); !out.ok()) {
          return out;
        }
        if (!CheckBcc(go_ahead)) return SnpOutcome::Failure(SnpFault::kBcc);
        if (auto out = WriteTextBuffer(
                line, std::span(frame).subspan(kXRequestSize, n - kXRequestSize - 1), &timer);
            !out.ok()) {
          return out;
        }
      }
      *reply_length = kXResponseOverhead;
      return {};
    }
    default:
      return SnpOutcome::Failure(SnpFault::kBadRequest);
  }
}

}  // namespace

std::size_t BlockDataBytes(const SnpBlock& block) {
  return IsBitMemory(block.memory_type) ? BitDataBytes(block.start, block.count) : 2u * block.count;
}

HResult BuildReadRequest(const SnpBlock& block, SnpDialect dialect, Bytes* frame) {
  WireFields wire;
  if (Failed(WireRange(block.memory_type, block.start, block.count, WireDirection::kRead, &wire))) {
    return E_INVALIDARG;
  }
  // The reply must fit the frame buffer: a Text Buffer (SNP) or an X-Response (SNP-X).
  const std::size_t data = BlockDataBytes(block);
  const std::size_t overhead = dialect == SnpDialect::kSnp ? kTextOverhead : kXResponseOverhead;
  // 252 registers over SNP need 504 + 8 = 512 bytes and just fit. Over SNP-X 248 registers need
  // 496 + 15 = 511, while 249 need 513 and are refused.
  if (data + overhead > kFrameBufferSize) return E_INVALIDARG;
  if (dialect == SnpDialect::kSnpX) {
    *frame = BuildXRequest(SnpId{}, kXCodeRead, wire.selector, wire.offset, wire.length);
    return S_OK;
  }
  *frame = BuildMailbox(kMbxRequest, kMbxServiceDestination,
                        ServiceBody(kServiceReadMemory, wire.selector, wire.offset, wire.length));
  return S_OK;
}

// Picks the smallest shape that holds the data and records where they belong in it. `*request` is
// assigned at the very end, so a refused block leaves the caller's request as it was.
HResult BuildWriteRequest(const SnpBlock& block, SnpDialect dialect, SnpWriteRequest* request) {
  WireFields wire;
  if (Failed(
          WireRange(block.memory_type, block.start, block.count, WireDirection::kWrite, &wire))) {
    return E_INVALIDARG;
  }
  const bool bits = IsBitMemory(block.memory_type);
  const std::size_t data = BlockDataBytes(block);
  const auto text_length = static_cast<std::uint16_t>(data + kTextOverhead);
  // Placeholders that give the Text Buffer its final size; SetWriteData overwrites them.
  const Bytes zeros(data, 0);
  SnpWriteRequest out;
  out.data_length = data;
  if (dialect == SnpDialect::kSnpX) {
    // Bits go inline by their byte count, which depends on alignment as well as on the number of
    // bits; of word memory, a single register goes inline.
    if (bits ? data <= kXInlineDataSize : block.count == 1) {
      out.frame = BuildXRequest(SnpId{}, kXCodeWrite, wire.selector, wire.offset, wire.length);
      out.data_offset = kXInlineData;
    } else {
      if (kXRequestSize + text_length > kFrameBufferSize) return E_INVALIDARG;
      out.frame = BuildXRequest(SnpId{}, kXCodeWrite, wire.selector, wire.offset, wire.length, 0,
                                kFrameText, text_length);
      const Bytes text = BuildTextBuffer(zeros);
      out.frame.insert(out.frame.end(), text.begin(), text.end());
      out.data_offset = kXTextDataOffset;
    }
  } else if (bits ? data <= kMbxWriteDataSize : block.count <= kShortWordWrite) {
    out.frame =
        BuildMailbox(kMbxRequest, kMbxServiceDestination,
                     ServiceBody(kServiceWriteMemory, wire.selector, wire.offset, wire.length));
    out.data_offset = kMbxWriteData;
  } else {
    // For example, 300 registers would need 40 + 600 + 8 = 648 bytes.
    if (kMailboxSize + text_length > kFrameBufferSize) return E_INVALIDARG;
    out.frame = BuildMailbox(
        kMbxRequestTextFollows, kMbxServiceDestination,
        LongWriteBody(static_cast<std::uint16_t>(data), wire.selector, wire.offset, wire.length),
        kFrameText, text_length);
    const Bytes text = BuildTextBuffer(zeros);
    out.frame.insert(out.frame.end(), text.begin(), text.end());
    out.data_offset = kLongWriteDataOffset;
  }
  *request = std::move(out);
  return S_OK;
}

// Leaves the BCCs alone, so they no longer match the frame after this call; the send path computes
// them again. The second check keeps the copy inside a frame whose offset and length do not fit
// it.
HResult SetWriteData(SnpWriteRequest* request, std::span<const std::uint8_t> data) {
  if (data.size() > request->data_length ||
      request->data_offset + request->data_length > request->frame.size()) {
    return E_INVALIDARG;
  }
  std::copy(data.begin(), data.end(),
            request->frame.begin() + static_cast<std::ptrdiff_t>(request->data_offset));
  return S_OK;
}

// The Attach frame uses no sequence number; the two Mailboxes after it use one each. On failure
// `*sequence` keeps the numbers already spent.
SnpOutcome AttachSnp(SerialPort& line, const SnpId& id, std::uint16_t* sequence,
                     ExchangeTimer* timer) {
  if (auto out = WriteFrame(line, BuildAttach(id), timer); !out.ok()) return out;
  Bytes response;
  if (auto out = ReadFrame(line, kAttachSize, &response, timer); !out.ok()) return out;
  if (!CheckAttachBcc(response)) return SnpOutcome::Failure(SnpFault::kBcc);
  if (auto out = SetupExchange(line, BuildLinkParameterRequest(), sequence, timer); !out.ok()) {
    return out;
  }
  return SetupExchange(line, BuildPrivilegeRequest(), sequence, timer);
}

// Works on local copies of the sequence number and the attachment flags and writes them back at
// one place, whether the exchange succeeded or not. A failed exchange is not retried here; the
// next call attaches again.
HResult Transact(SerialPort& line, SnpPortRecord& port, SnpDeviceRecord& device,
                 std::span<const std::uint8_t> request, Clock& clock, Bytes* reply,
                 SnpOutcome* outcome) {
  if (reply == nullptr || outcome == nullptr) return E_INVALIDARG;
  reply->clear();
  *outcome = {};
  const std::string& name = line.GetName();
  std::uint16_t sequence = device.sequence;
  std::uint16_t attached = device.attached;
  std::uint16_t x_attached = port.x_attached;
  const SnpId id = MakeSnpId(device.snp_id);
  // Example: A attaches and stores epoch 1, then B attaches on the same line and moves the port to
  // 2. A's next call finds 1 against 2 and attaches again, although its own flag still says 1.
  const bool snpx = port.snpx();
  // Another device attached on this line since: this one's attachment is gone.
  if (device.snp_epoch != port.snp_epoch) attached = 0;
  // Taken before sending, because SendSnp sets `attached` once it has succeeded.
  const bool attaching = !snpx && attached == 0;

  // A line that refuses the timeouts keeps the ones it has; the exchange goes on regardless.
  // All-zero timeouts would make a read wait for ever on a silent line (and a write on a
  // blocked one), holding the port; a timeout of 0 is therefore the shortest wait instead.
  const std::uint32_t read_timeout = std::max(device.read_timeout_ms, kShortestTimeoutMs);
  line.BeginTimeouts();
  line.ReadTotalTimeoutMultiplier(0);
  line.ReadTotalTimeoutConstant(read_timeout);
  line.WriteTotalTimeoutMultiplier(0);
  line.WriteTotalTimeoutConstant(std::max(device.write_timeout_ms, kShortestTimeoutMs));
  line.EndTimeouts();
  ExchangeTimer timer(clock, line.line_settings(), read_timeout);

  std::size_t reply_length = 0;
  SnpOutcome out;
  // No stale byte may be taken for the reply.
  if (!line.Purge(kPurgeRxClear)) {
    out = SnpOutcome::LineFailure(line);
  } else if (snpx) {
    out = SendSnpX(line, id, request, clock, timer, &x_attached, &reply_length);
  } else {
    out = SendSnp(line, id, request, clock, timer, &sequence, &attached);
  }
  if (!out.ok()) {
    TracePortMessage(name, "send error");
  } else {
    out = snpx ? ReceiveXReply(line, name, reply_length, reply, &timer)
               : ReceiveSnpReply(line, name, reply, &timer);
    if (!out.ok()) TracePortMessage(name, "recv error");
  }

  // Stored after failures too, since the numbers have gone out on the line.
  device.sequence = sequence > 0xFF ? 0 : sequence;
  device.attached = out.ok() ? attached : 0;
  port.x_attached = out.ok() ? x_attached : 0;
  // An attempted attachment or a failed SNP exchange outdates what the other devices on this line
  // hold. The next line gives this device the new epoch, so its own attachment stays valid after a
  // success.
  if (attaching || (!snpx && !out.ok())) ++port.snp_epoch;
  device.snp_epoch = port.snp_epoch;
  *outcome = out;
  if (!out.ok()) {
    // A reply that was partly received is not handed to the caller.
    reply->clear();
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace t35

/*
 * Moves SNP and X frames over a serial line and turns replies into data or a fault. Reads go byte
 * by byte, so an optional ExchangeTimer can set the wait before each one. ReadFrame skips to an
 * Esc and then goes by the byte count alone, so the length must be known beforehand:
 * ReceiveSnpReply learns it from one frame for the next and acknowledges intact frames, while
 * ReceiveXReply gets it from its caller and sends nothing. Both clear data first and fill it only
 * on success.
 */
#include "server/snp/snp_codec.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/trace.h"

namespace t35 {

namespace {

// Bytes skipped while waiting for a frame's first byte before the line counts as noise only.
// Far more than any echo or stray bytes; it only keeps a babbling line from holding the port.
constexpr std::size_t kMaxSkippedBytes = 8 * kFrameBufferSize;
// Frames of one SNP reply: a Mailbox and its Text Buffer, with room to spare.
constexpr int kMaxReplyFrames = 4;

void VTracePortMessage(std::string_view port_name, const char* format, va_list args) {
  // Text beyond 255 characters is cut off here; vsnprintf still ends it with a zero.
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = PortNameForTrace(port_name);
  message += ' ';
  message += text;
  save_trace_msg(message.data(), static_cast<int>(message.size()));
}

// One single-byte read. With a timer the read waits what the timer allows; nothing left is a
// timeout without reading.
SnpOutcome ReadByte(SerialPort& line, ExchangeTimer* timer, std::uint8_t* b) {
  if (timer != nullptr) {
    // Asked anew for each byte, so the line's timeout follows what the timer still allows.
    const std::uint32_t wait = timer->NextReadWaitMs();
    if (wait == 0) return SnpOutcome::Failure(SnpFault::kTimeout);
    // A line that refuses keeps the timeout it has, which still bounds the read.
    line.BeginTimeouts();
    line.ReadTotalTimeoutConstant(wait);
    line.EndTimeouts();
  }
  std::size_t n = 0;
  // A failed read is a line fault, while a read that succeeds without a byte is a timeout.
  if (!line.Read(b, 1, &n)) return SnpOutcome::LineFailure(line);
  if (n == 0) return SnpOutcome::Failure(SnpFault::kTimeout);
  return {};
}

// WaitForByte without announcing a frame to the timer.
SnpOutcome SkipUntil(SerialPort& line, std::uint8_t wanted, ExchangeTimer* timer) {
  // The wanted byte may follow exactly kMaxSkippedBytes others, hence <=. Skipped bytes are
  // consumed and lost to later reads.
  for (std::size_t skipped = 0; skipped <= kMaxSkippedBytes; ++skipped) {
    std::uint8_t b = 0;
    if (auto out = ReadByte(line, timer, &b); !out.ok()) return out;
    if (b == wanted) return {};
  }
  return SnpOutcome::Failure(SnpFault::kFraming);
}

}  // namespace

SnpOutcome WriteFrame(SerialPort& line, std::span<const std::uint8_t> bytes, ExchangeTimer* timer) {
  std::size_t written = 0;
  const bool ok = line.Write(bytes.data(), bytes.size(), &written);
  // The timer gets the count before the result is examined, so bytes reported as written are
  // passed on even when the write failed or fell short.
  if (timer != nullptr) timer->Sent(written);
  if (!ok) return SnpOutcome::LineFailure(line);
  if (written != bytes.size()) return SnpOutcome::Failure(SnpFault::kWriteShort);
  return {};
}

void TracePortMessage(std::string_view port_name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VTracePortMessage(port_name, format, args);
  va_end(args);
}

const char* SnpFaultText(SnpFault fault) {
  // Without a default label a compiler can warn when a new fault has no text; the return after the
  // switch covers values outside the enum.
  switch (fault) {
    case SnpFault::kNone:
      return "ok";
    case SnpFault::kTimeout:
      return "timeout";
    case SnpFault::kLineError:
      return "line error";
    case SnpFault::kWriteShort:
      return "write incomplete";
    case SnpFault::kBcc:
      return "BCC error";
    case SnpFault::kNak:
      return "NAK";
    case SnpFault::kUnknownReply:
      return "unknown reply";
    case SnpFault::kFraming:
      return "framing error";
    case SnpFault::kOverflow:
      return "frame too long";
    case SnpFault::kBadRequest:
      return "bad request";
    case SnpFault::kShortReply:
      return "reply shorter than requested";
    case SnpFault::kPlcError:
      return "PLC error";
  }
  return "unknown";
}

SnpOutcome WaitForByte(SerialPort& line, std::uint8_t wanted, ExchangeTimer* timer) {
  // ReadFrame announces its full length itself and then calls SkipUntil, because coming through
  // here would announce a second wait.
  if (timer != nullptr) timer->Await(1);
  return SkipUntil(line, wanted, timer);
}

// length includes the leading Esc. After a fault midway, frame holds the bytes read so far, so its
// content counts only when the outcome is ok.
SnpOutcome ReadFrame(SerialPort& line, std::size_t length, Bytes* frame, ExchangeTimer* timer) {
  frame->clear();
  if (length == 0 || length > kFrameBufferSize) return SnpOutcome::Failure(SnpFault::kOverflow);
  if (timer != nullptr) timer->Await(length);
  if (auto out = SkipUntil(line, kEsc, timer); !out.ok()) return out;
  frame->reserve(length);
  // SkipUntil consumed the Esc, and the parsers index from the frame's first byte, so it is put
  // back.
  frame->push_back(kEsc);
  // Later Esc bytes are stored like any other, since only the count ends the frame.
  while (frame->size() < length) {
    std::uint8_t b = 0;
    if (auto out = ReadByte(line, timer, &b); !out.ok()) return out;
    frame->push_back(b);
  }
  return {};
}

// reply.data is a view into frame, so the frame must outlive the reply and stay unchanged. A frame
// that is too short or of no known type returns the reply as constructed.
SnpReply ParseSnpReply(std::span<const std::uint8_t> frame) {
  SnpReply reply;
  if (frame.size() < 2) return reply;
  if (frame[1] == kFrameMailbox && frame.size() >= kMailboxSize) {
    switch (frame[kMbxType]) {
      case kMbxReplyShort:
        reply.data = frame.subspan(kMbxReplyData, kShortReplyData);
        // A nonzero byte here means another frame follows, and the length field read below is then
        // the size of that frame.
        reply.kind =
            frame[frame.size() - 5] != 0 ? SnpReplyKind::kTextFollows : SnpReplyKind::kData;
        reply.text_length = GetLe16(&frame[kMbxNextLength]);
        break;
      case kMbxReplyTextFollows:
        reply.kind = SnpReplyKind::kTextFollows;
        reply.text_length = GetLe16(&frame[kMbxNextLength]);
        break;
      case kMbxNegative:
        reply.kind = SnpReplyKind::kNegative;
        break;
      default:
        break;
    }
  } else if (frame[1] == kFrameText && frame.size() >= kTextOverhead) {
    reply.kind = SnpReplyKind::kData;
    // A frame of exactly kTextOverhead bytes is accepted and gives empty data.
    reply.data = frame.subspan(kTextData, frame.size() - kTextOverhead);
  }
  return reply;
}

SnpOutcome ReceiveSnpReply(SerialPort& line, std::string_view port_name, Bytes* data,
                           ExchangeTimer* timer) {
  data->clear();
  if (auto out = WaitForByte(line, kAck, timer); !out.ok()) return out;
  std::size_t expected = kMailboxSize;
  Bytes frame;
  // One turn per frame. A frame that announces a text sets expected for the next turn, and the
  // bound stops a chain of announcements that brings no data.
  for (int frames = 0; frames < kMaxReplyFrames; ++frames) {
    if (auto out = ReadFrame(line, expected, &frame, timer); !out.ok()) return out;
    // Must come before the acknowledgement: a damaged frame is not acknowledged, but an intact one
    // is, even if its content is refused afterwards.
    if (!CheckBcc(frame)) {
      TracePortMessage(port_name, "BCC error");
      return SnpOutcome::Failure(SnpFault::kBcc);
    }
    if (auto out = WriteFrame(line, kAckReply, timer); !out.ok()) return out;
    const SnpReply reply = ParseSnpReply(frame);
    switch (reply.kind) {
      case SnpReplyKind::kData:
        // Copied because reply.data points into the local frame.
        data->assign(reply.data.begin(), reply.data.end());
        return {};
      case SnpReplyKind::kTextFollows:
        // A Text Buffer is at least its 8 framing bytes and must fit the frame buffer.
        if (reply.text_length > kFrameBufferSize) {
          TracePortMessage(port_name, "reply too long (%u bytes)", reply.text_length);
          return SnpOutcome::Failure(SnpFault::kOverflow);
        }
        if (reply.text_length < kTextOverhead) {
          TracePortMessage(port_name, "unknown mailbox type");
          return SnpOutcome::Failure(SnpFault::kFraming);
        }
        expected = reply.text_length;
        break;
      case SnpReplyKind::kNegative: {
        TracePortMessage(port_name, "recv. NAK message");
        SnpOutcome out = SnpOutcome::Failure(SnpFault::kNak);
        // kNegative arises only for a frame of at least kMailboxSize bytes, so these reads rely on
        // that check in ParseSnpReply.
        out.plc_major = frame[kMbxReplyMajor];
        out.plc_minor = frame[kMbxReplyMinor];
        if (out.plc_major != 0 || out.plc_minor != 0) {
          TracePortMessage(port_name, "PLC error code=0x%02X 0x%02X", out.plc_major, out.plc_minor);
        }
        return out;
      }
      case SnpReplyKind::kOther:
        TracePortMessage(port_name, "unknown mailbox type");
        return SnpOutcome::Failure(SnpFault::kUnknownReply);
    }
  }
  // Reached when kMaxReplyFrames frames in a row have each announced another.
  TracePortMessage(port_name, "unknown mailbox type");
  return SnpOutcome::Failure(SnpFault::kFraming);
}

SnpOutcome ReceiveXReply(SerialPort& line, std::string_view port_name, std::size_t total_length,
                         Bytes* data, ExchangeTimer* timer) {
  data->clear();
  // Keeps the subtraction of kXResponseOverhead further down from wrapping below zero.
  if (total_length < kXResponseOverhead) return SnpOutcome::Failure(SnpFault::kBadRequest);
  if (total_length > kFrameBufferSize) {
    TracePortMessage(port_name, "reply too long (%zu bytes)", total_length);
    return SnpOutcome::Failure(SnpFault::kOverflow);
  }
  Bytes frame;
  if (auto out = ReadFrame(line, total_length, &frame, timer); !out.ok()) return out;
  if (!CheckBcc(frame)) {
    TracePortMessage(port_name, "BCC error");
    return SnpOutcome::Failure(SnpFault::kBcc);
  }
  // The error bytes are judged before the reply code, so a nonzero one wins whatever kind of reply
  // it is.
  if (frame[kXRespMajor] != 0 || frame[kXRespMinor] != 0) {
    TracePortMessage(port_name, "PLC error code=0x%02X 0x%02X", frame[kXRespMajor],
                     frame[kXRespMinor]);
    SnpOutcome out = SnpOutcome::Failure(SnpFault::kPlcError);
    out.plc_major = frame[kXRespMajor];
    out.plc_minor = frame[kXRespMinor];
    return out;
  }
  switch (frame[kXRespCode]) {
    case kXReadReply: {
      const std::size_t n = GetLe16(&frame[kXRespLength]);
      // With 4 bytes asked for, a length of 6 is a framing error, 2 is a short reply, and only 4
      // reaches the copy.
      const std::size_t asked = total_length - kXResponseOverhead;
      // The data fill the frame we read between its header and its 6 closing bytes.
      if (n > asked) {
        TracePortMessage(port_name, "reply length %zu exceeds the frame", n);
        return SnpOutcome::Failure(SnpFault::kFraming);
      }
      // Bytes the reply does not carry are no values, whatever the frame holds in their place.
      if (n < asked) {
        TracePortMessage(port_name, "reply carries %zu of %zu data bytes", n, asked);
        return SnpOutcome::Failure(SnpFault::kShortReply);
      }
      data->assign(frame.begin() + kXRespData,
                   frame.begin() + static_cast<std::ptrdiff_t>(kXRespData + n));
      return {};
    }
    // A write reply carries no values, so data stays empty from the clear at the top.
    case kXWriteReply:
      return {};
    default:
      return SnpOutcome::Failure(SnpFault::kUnknownReply);
  }
}

}  // namespace t35

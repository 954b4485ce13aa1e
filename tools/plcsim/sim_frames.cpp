/*
 * Reads the master's frames and builds the simulator's replies, working on whole frames at fixed
 * offsets. A received frame first goes through the check for its type, and only then may the
 * readers pick out the service, lengths and data, because they index without testing the frame
 * size. Checks and Mailbox readers return an empty string for success or the problem text. The
 * reply builders then turn the outcome of the service into a Mailbox, with a Text Buffer when the
 * data are too long for it.
 */
#include "tools/plcsim/sim_frames.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace t35::plcsim {
namespace {

// The caller must make sure that both bytes, `at` and `at + 1`, lie inside the frame.
std::uint16_t U16(FrameView f, std::size_t at) { return GetLe16(&f[at]); }

bool AllZero(FrameView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

template <std::size_t N>
bool Equal(FrameView bytes, const std::array<std::uint8_t, N>& want) {
  // The size test has to come first, because std::equal reads N bytes from `bytes` without knowing
  // where they end.
  return bytes.size() == N && std::equal(want.begin(), want.end(), bytes.begin());
}

FrameView MailboxBody(FrameView f) { return f.subspan(kMbxBody, kMbxBodySize); }

}  // namespace

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string IdText(const SnpId& id) {
  std::string s;
  for (std::uint8_t b : id) {
    if (b == 0) break;
    // An ID of 'A', 0x01, 0x00, 'B' becomes "A?": the control byte is replaced, and nothing after
    // the zero is read.
    s.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
  }
  return s;
}

SnpId FrameSnpId(FrameView frame, std::size_t at) {
  SnpId id;
  std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
  return id;
}

const char* FrameName(std::uint8_t type) {
  static constexpr std::pair<std::uint8_t, const char*> kNames[] = {{kFrameAttach, "Attach"},
                                                                    {kFrameMailbox, "Mailbox"},
                                                                    {kFrameX, "X-Request"},
                                                                    {kFrameText, "Text Buffer"}};
  const char* name = "frame";
  for (const auto& [t, n] : kNames) {
    if (t == type) name = n;
  }
  return name;
}

std::string CheckAttach(FrameView f) {
  // The BCC is tested before the layout, so a frame damaged on the line is reported as a BCC error
  // and not as a wrong layout.
  if (!CheckAttachBcc(f)) return "Attach BCC error";
  if (!Equal(f.subspan(kAttachTail, 8), kAttachTailBytes) || f[kAttachEtb] != kEtb ||
      !AllZero(f.subspan(kAttachEtb + 1, 3))) {
    return "Attach layout error";
  }
  return "";
}

std::string CheckMailbox(FrameView f) {
  if (!CheckBcc(f)) return "Mailbox BCC error";
  if (!AllZero(f.subspan(2, 6)) || !Equal(f.subspan(kMbxSource, 4), kMbxSourceAddress) ||
      f[kMbxEtb] != kEtb || f[kMbxBcc - 1] != 0) {
    return "Mailbox layout error";
  }
  return "";
}

std::string CheckXRequest(FrameView f) {
  if (!CheckBcc(f)) return "X-Request BCC error";
  if (f[kXEtb] != kEtb || f[kXBcc - 1] != 0) return "X-Request layout error";
  return "";
}

std::string CheckTextBuffer(FrameView f) {
  const std::size_t n = f.size();
  if (!CheckBcc(f)) return "Text Buffer BCC error";
  // The data length varies, so the trailer is located from the end: ETB at n - 6 and zeros from n
  // - 5 to n - 2. The unsigned subtraction would wrap for a frame shorter than six bytes.
  if (f[n - 6] != kEtb || !AllZero(f.subspan(n - 5, 4))) return "Text Buffer layout error";
  return "";
}

FrameView TextBufferData(FrameView f) { return f.subspan(kTextData, f.size() - kTextOverhead); }

// The three zero bytes from kMbxNextType say that no further frame follows. `link` selects
// destination and body together, so one request's body sent to the other's destination does not
// match.
bool IsSetupMailbox(FrameView f, bool link) {
  const auto dest = f.subspan(kMbxDestination, 4);
  const auto body = MailboxBody(f);
  return f[kMbxType] == kMbxRequest && AllZero(f.subspan(kMbxNextType, 3)) &&
         (link ? Equal(dest, kMbxLinkDestination) && Equal(body, kLinkParameterBody)
               : Equal(dest, kMbxServiceDestination) && Equal(body, kPrivilegeBody));
}

bool IsToServiceDestination(FrameView f) {
  return Equal(f.subspan(kMbxDestination, 4), kMbxServiceDestination);
}

std::string ReadRequestMailbox(FrameView f, Service* service) {
  const auto body = MailboxBody(f);
  // Tested ahead of the rest so that a Mailbox announcing another frame gets its own problem text.
  if (!AllZero(f.subspan(kMbxNextType, 3))) {
    return "complete request Mailbox announces a next frame";
  }
  const std::uint8_t code = body[kBodyService];
  if (body[0] != kBodyPacketNumber || body[1] != kBodyPacketCount ||
      (code != kServiceReadMemory && code != kServiceWriteMemory)) {
    return "request Mailbox layout error";
  }
  const Service svc{code == kServiceWriteMemory, body[kBodySelector], U16(body, kBodyOffset),
                    U16(body, kBodyLength)};
  // A read has nothing after its request fields, so those bytes must be zero. A write may carry
  // its data there and is exempt.
  if (!svc.write && !AllZero(body.subspan(kServiceRequestSize))) return "read Mailbox layout error";
  *service = svc;
  return "";
}

std::string ReadLongWriteMailbox(FrameView f, Service* service, std::size_t* data_length,
                                 std::size_t* text_length) {
  const auto body = MailboxBody(f);
  const std::size_t data = U16(body, kLongWriteDataLength);
  const std::size_t text = U16(f, kMbxNextLength);
  // The request is nested deeper in the body here, and this subspan lets the same kBody offsets as
  // in a short request apply to it.
  const auto request = body.subspan(kLongWriteRequest);
  const bool layout =
      body[0] == kLongWritePacketNumber && body[1] == kBodyPacketCount &&
      AllZero(body.subspan(kLongWriteReserved, kLongWriteRequest - kLongWriteReserved)) &&
      request[0] == kBodyPacketNumber && request[1] == kBodyPacketCount &&
      request[kBodyService] == kServiceWriteMemory && f[kMbxNextType] == kFrameText &&
      text == data + kTextOverhead;
  if (!layout) return "long write Mailbox layout error";
  *service =
      Service{true, request[kBodySelector], U16(request, kBodyOffset), U16(request, kBodyLength)};
  *data_length = data;
  *text_length = text;
  return "";
}

XRequest ReadXRequest(FrameView f) {
  const std::uint8_t code = f[kXRequestCode];
  // Any code other than kXCodeWrite leaves `write` false, unknown ones included, so the caller
  // must look at `code` before treating the service as a read.
  return XRequest{
      code, Service{code == kXCodeWrite, f[kXSelector], U16(f, kXOffset), U16(f, kXLength)},
      f[kXNextType], U16(f, kXNextLength), AllZero(f.subspan(kXInlineData, kXInlineDataSize))};
}

bool IsXAttachLayout(FrameView f) {
  // The range stops just before the ETB, which is not zero; CheckXRequest has already tested that
  // byte.
  return AllZero(f.subspan(kXRequestCode, kXEtb - kXRequestCode)) &&
         AllZero(f.subspan(kXNextType, 3));
}

Bytes BuildSetupReply(std::uint8_t sequence, bool link, bool refused, std::uint8_t major,
                      std::uint8_t minor) {
  // A reply names as its source the destination the request was sent to.
  const auto& source = link ? kMbxLinkDestination : kMbxServiceDestination;
  return refused ? BuildReplyMailbox(sequence, kMbxNegative, source, major, minor, {})
                 : BuildReplyMailbox(sequence, kMbxReplyShort, source, 0, 0, {});
}

SnpReply BuildSnpServiceReply(std::uint8_t sequence, bool refused, const ServiceAnswer& answer) {
  if (refused) {
    return {BuildReplyMailbox(sequence, kMbxNegative, kMbxServiceDestination, answer.major,
                              answer.minor, {}),
            {}};
  }
  // Data of exactly kShortReplyData bytes still travel in the Mailbox; one byte more moves all of
  // them to the Text Buffer.
  if (answer.data.size() > kShortReplyData) {
    // The announced length covers the whole Text Buffer, not just its data, and the sum must fit
    // 16 bits.
    const auto text_length = static_cast<std::uint16_t>(answer.data.size() + kTextOverhead);
    return {BuildReplyMailbox(sequence, kMbxReplyTextFollows, kMbxServiceDestination, 0, 0, {},
                              kFrameText, text_length),
            BuildTextBuffer(answer.data)};
  }
  return {BuildReplyMailbox(sequence, kMbxReplyShort, kMbxServiceDestination, 0, 0, answer.data),
          {}};
}

}  // namespace t35::plcsim

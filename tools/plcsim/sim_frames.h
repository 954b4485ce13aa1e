// The simulated PLC's own reading of the master's frames and the reply frames it answers with.
// plcsim referees the driver, so its checks of layout and BCC are its own; only the layout names
// and the builders come from the shared frame library. A check names the first fault it finds in
// the words a problem event reports. Pure functions on bytes: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "server/snp/snp_frames.h"
#include "tools/plcsim/memory_service.h"

namespace t35::plcsim {

using FrameView = std::span<const std::uint8_t>;

// A byte as problem texts write it: "0x0A".
std::string Hex(unsigned v);
// An SNP ID as text: up to its first zero byte, unprintable bytes as '?'.
std::string IdText(const SnpId& id);
// The 8 SNP ID bytes of `frame` from `at`.
SnpId FrameSnpId(FrameView frame, std::size_t at);
// "Attach", "Mailbox", "X-Request" or "Text Buffer" by the type byte; "frame" for any other.
const char* FrameName(std::uint8_t type);

// Checks of a whole received frame: "" when its BCC and fixed bytes are right, else the problem
// ("Attach BCC error", "Mailbox layout error"...).
std::string CheckAttach(FrameView frame);
std::string CheckMailbox(FrameView frame);
std::string CheckXRequest(FrameView frame);
std::string CheckTextBuffer(FrameView frame);
// The data of a checked Text Buffer.
FrameView TextBufferData(FrameView frame);

// A checked Mailbox: true when it is the link-parameter request (`link`) or the privilege request
// of the attachment, complete in itself.
bool IsSetupMailbox(FrameView frame, bool link);
// A checked Mailbox: true when it is addressed to the service destination.
bool IsToServiceDestination(FrameView frame);
// A checked request Mailbox (type kMbxRequest) to the service destination: "" and *service set
// when it is a read or a short write, else the problem.
std::string ReadRequestMailbox(FrameView frame, Service* service);
// A checked long-write Mailbox (type kMbxRequestTextFollows) to the service destination: "" and
// the outputs set when its layout is right, else the problem. `data_length` is what the Mailbox
// says the data are, `text_length` the full length of the Text Buffer it announces.
std::string ReadLongWriteMailbox(FrameView frame, Service* service, std::size_t* data_length,
                                 std::size_t* text_length);

// The fields of a checked X-Request.
struct XRequest {
  std::uint8_t code;
  Service service;          // `write` set for kXCodeWrite
  std::uint8_t next_type;   // kFrameText when a Text Buffer follows, else 0
  std::size_t text_length;  // full length of the Text Buffer announced
  bool inline_data_zero;    // the 2 inline data bytes are both 0
};
XRequest ReadXRequest(FrameView frame);
// A checked X-Request to the broadcast ID: true when everything but the ID is zero, as an
// X-Attach is.
bool IsXAttachLayout(FrameView frame);

// The reply Mailbox to a setup Mailbox: a positive short reply, or the negative one with the
// status bytes when `refused`.
Bytes BuildSetupReply(std::uint8_t sequence, bool link, bool refused, std::uint8_t major,
                      std::uint8_t minor);
// The SNP reply to a service: the Mailbox and, when the data do not fit it, the Text Buffer to
// send after the master's ACK (else empty). `refused`: the negative Mailbox with the status.
struct SnpReply {
  Bytes mailbox;
  Bytes text;
};
SnpReply BuildSnpServiceReply(std::uint8_t sequence, bool refused, const ServiceAnswer& answer);

}  // namespace t35::plcsim

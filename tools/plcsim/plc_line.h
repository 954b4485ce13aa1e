// The PLCs on one serial line as a pure state machine: bytes from the master go in, the frames
// the PLCs answer with come out as events, in the order they are to be sent. It checks the
// master's frames strictly (layout, BCC, sequence numbers, attachment state) and reports every
// departure as a problem event; a frame with a problem gets no reply. The line keeps the
// attachments, sequence numbers, pending writes and faults; the framing of the bytes is
// frame_receiver.h's, the layout checks and reply frames sim_frames.h's, and what a request does
// to memory memory_service.h's. No I/O, no clock, no threads: the owner serialises all calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/snp/snp_frames.h"
#include "server/snp/snp_link.h"
#include "tools/plcsim/frame_receiver.h"
#include "tools/plcsim/memory_service.h"
#include "tools/plcsim/plc_memory.h"
#include "tools/plcsim/sim_fault.h"

namespace t35::plcsim {

// One simulated PLC.
struct PlcConfig {
  std::string snp_id;  // at most 8 characters; matched against the 8 zero-padded ID bytes
  SnpDialect dialect = SnpDialect::kSnp;
  MemorySizes sizes = DefaultMemorySizes();
};

struct LineEvent {
  enum class Kind : std::uint8_t {
    kReceived,  // a complete frame or ACK from the master
    kSent,      // bytes to send to the master, in order
    kProblem,   // the master broke the protocol; `text` says how
    kNote,      // something worth logging that is not the master's fault (a fault applied...)
  };
  Kind kind = Kind::kNote;
  std::string plc;  // SNP ID of the PLC concerned, "" when none
  Bytes bytes;
  std::string text;
};

struct LineCounters {
  std::uint64_t bytes_received = 0;
  std::uint64_t frames_received = 0;  // frames and ACKs that were complete
  std::uint64_t bytes_sent = 0;       // handed out in kSent events
  std::uint64_t frames_sent = 0;      // kSent events
  std::uint64_t reads = 0;            // read requests served
  std::uint64_t writes = 0;           // write requests served
  std::uint64_t refusals = 0;         // requests answered with a PLC error (bad address...)
  std::uint64_t problems = 0;         // protocol problems of the master
  std::uint64_t faults_applied = 0;
};

class PlcLine {
 public:
  // IDs must be distinct in their first 8 characters (see Validate).
  explicit PlcLine(const std::vector<PlcConfig>& plcs);

  // "" when the PLCs can share a line, else why not.
  static std::string Validate(const std::vector<PlcConfig>& plcs);

  // Feeds bytes from the master; appends the resulting events.
  void Feed(std::span<const std::uint8_t> bytes, std::vector<LineEvent>* events);
  // True while a frame is partly received.
  bool frame_in_progress() const { return receiver_.in_progress(); }
  // True while an SNP reply frame waits for the master's 06 00.
  bool awaiting_ack() const { return await_ack_; }
  // The master fell silent inside a frame: the partial frame is dropped (a problem event).
  void AbandonFrame(std::vector<LineEvent>* events);
  // The master closed the line: partial frames, pending writes and every attachment are gone.
  void Reset();

  std::size_t plc_count() const { return plcs_.size(); }
  // Index of the PLC with this SNP ID (first 8 characters); "" names the first PLC.
  std::optional<std::size_t> Find(std::string_view snp_id) const;
  const PlcConfig& config(std::size_t plc) const { return plcs_[plc].config; }
  PlcMemory& memory(std::size_t plc) { return plcs_[plc].memory; }
  const PlcMemory& memory(std::size_t plc) const { return plcs_[plc].memory; }
  FaultPlan& faults(std::size_t plc) { return plcs_[plc].faults; }
  const LineCounters& counters() const { return counters_; }

 private:
  struct Plc {
    PlcConfig config;
    SnpId id;
    PlcMemory memory;
    FaultPlan faults;
    bool x_attached = false;
  };
  enum class Phase : std::uint8_t { kLinkParameters, kPrivilege, kReady };
  struct Session {  // the SNP attachment of one PLC on the line
    std::size_t plc;
    Phase phase;
    std::optional<std::uint8_t> last_sequence;
  };
  // A write whose data follow in a Text Buffer.
  struct PendingWrite {
    std::size_t plc;
    Service service;
    std::size_t text_length;
    bool snpx;
    std::uint8_t sequence;  // SNP: of the announcing Mailbox
  };
  enum class Delivery : std::uint8_t { kWhole, kDamaged, kNothing };

  void StartFrame(std::vector<LineEvent>* ev);
  void OnAck(std::vector<LineEvent>* ev);
  void OnFrame(std::vector<LineEvent>* ev);
  void OnAttach(std::vector<LineEvent>* ev);
  void OnMailbox(std::vector<LineEvent>* ev);
  void OnXRequest(std::vector<LineEvent>* ev);
  void OnText(std::vector<LineEvent>* ev);

  // The PLC a frame addresses in `dialect`, if it is on this line and speaks that dialect.
  std::optional<std::size_t> Addressed(const SnpId& id, SnpDialect dialect,
                                       std::vector<LineEvent>* ev);
  // The size of a service's data on the PLC's memory, when the service fits it.
  std::optional<std::size_t> DataBytes(std::size_t plc, const Service& s) const;
  // Runs a service on the PLC's memory and counts it.
  ServiceAnswer Run(std::size_t plc, const Service& s, std::span<const std::uint8_t> data);
  // Runs a service and answers it: SNP (with the request's sequence number) or SNP-X.
  void Serve(std::size_t plc, const Service& s, std::span<const std::uint8_t> data,
             std::optional<std::uint8_t> snp_sequence, std::vector<LineEvent>* ev);
  // Sends an SNP reply: ACK, the Mailbox, and `text` once the master acknowledged it.
  void SendSnp(std::size_t plc, Bytes mailbox, Bytes text, const std::optional<Fault>& fault,
               const std::string& what, std::vector<LineEvent>* ev);
  // Sends one frame (after an ACK when `ack_first`), damaged as `fault` says.
  Delivery Deliver(std::size_t plc, Bytes frame, bool ack_first, const std::optional<Fault>& fault,
                   const std::string& what, std::vector<LineEvent>* ev);
  void Emit(std::size_t plc, Bytes bytes, std::string what, std::vector<LineEvent>* ev);
  void Problem(std::string text, std::vector<LineEvent>* ev);

  std::vector<Plc> plcs_;
  LineCounters counters_;

  FrameReceiver receiver_;
  std::optional<Session> session_;
  std::optional<PendingWrite> pending_write_;
  // SNP: our last frame awaits the master's 06 00; `after_ack_` is a Text Buffer to send then.
  bool await_ack_ = false;
  bool ack_excused_ = false;  // the frame was damaged on purpose: the master will not ack it
  Bytes after_ack_;
};

}  // namespace t35::plcsim

// tolvane35ctl snp: one read or write of PLC memory over a serial line, through the driver's own
// batch path (device request, item access, item codec), so it runs what the server runs.
//   snp read|write --port PATH --baud N [--parity none|odd|even] [--stop 1|2] [--snpx]
//       --id SNPID ADDRESS [COUNT|VALUES...] [--type TYPE] [--json]
// COUNT is a number of elements (default 1); for STRING it is the number of characters. Without
// --type, word memory is INT and bit memory BOOL. A write takes one value per element (one text
// for STRING) and prints what it wrote, as the PLC received it. SNPID has at most 8 characters
// (all the wire carries). Exit status: 0 done, 1 the exchange failed, 2 usage.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/change_type.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/text.h"
#include "server/app/serial_device_names.h"
#include "server/snp/device_request.h"
#include "server/snp/item_access.h"
#include "server/snp/item_codec.h"
#include "server/snp/memory_model.h"
#include "server/snp/snp_scanner.h"
#include "toolkit/data_value.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {

namespace {

// Each single-byte read and each write of an exchange is bounded by this.
constexpr std::uint32_t kExchangeTimeoutMs = 1000;

struct Request {
  bool write = false;
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t parity = kParityNone;
  std::uint8_t stop_bits = kStopBitsOne;
  bool snpx = false;
  std::string id;
  std::string address_text;
  int memory = 0;
  std::uint16_t address = 0;
  int type = 0;
  bool json = false;
  std::vector<std::string> operands;  // COUNT, or the values to write
};

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "tolvane35ctl snp: %s\nusage: tolvane35ctl snp read|write --port PATH --baud N "
               "[--parity none|odd|even] [--stop 1|2] [--snpx] --id SNPID ADDRESS "
               "[COUNT|VALUES...] [--type INT|DINT|UINT|UDINT|REAL|BOOL|STRING] [--json]\n",
               why.c_str());
  return 2;
}

bool ParseNumber(const std::string& text, std::uint32_t* value) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, *value);
  return r.ec == std::errc() && r.ptr == end;
}

// Fills `req`; returns an error text, or "" when the arguments are good.
std::string ParseArgs(const Args& args, Request* req) {
  if (args.empty()) return "read or write expected";
  if (args[0] != "read" && args[0] != "write") return "read or write expected";
  req->write = args[0] == "write";
  std::string type_text;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--snpx") {
      req->snpx = true;
    } else if (a == "--json") {
      req->json = true;
    } else if (a == "--port" || a == "--baud" || a == "--parity" || a == "--stop" || a == "--id" ||
               a == "--type") {
      const std::string* v = value();
      if (v == nullptr) return "an option lacks its value";
      if (a == "--port") {
        req->port = *v;
      } else if (a == "--baud") {
        if (!ParseNumber(*v, &req->baud) || req->baud == 0) return "bad --baud";
      } else if (a == "--parity") {
        if (*v == "none") {
          req->parity = kParityNone;
        } else if (*v == "odd") {
          req->parity = kParityOdd;
        } else if (*v == "even") {
          req->parity = kParityEven;
        } else {
          return "bad --parity";
        }
      } else if (a == "--stop") {
        if (*v == "1") {
          req->stop_bits = kStopBitsOne;
        } else if (*v == "2") {
          req->stop_bits = kStopBitsTwo;
        } else {
          return "bad --stop";
        }
      } else if (a == "--id") {
        // The wire carries 8 characters: a longer ID would silently address another PLC.
        if (v->size() > kSnpIdLength) {
          return "--id " + *v + " is " + std::to_string(v->size()) +
                 " characters long; an SNP ID has at most " + std::to_string(kSnpIdLength);
        }
        req->id = *v;
      } else {
        type_text = *v;
      }
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return "unknown option";
    } else {
      positional.push_back(a);
    }
  }
  if (req->port.empty()) return "--port is required";
  if (req->baud == 0) return "--baud is required";
  if (req->id.empty()) return "--id is required";
  if (positional.empty()) return "ADDRESS expected";
  req->address_text = positional[0];
  if (Failed(ParseAddress(positional[0], &req->memory, &req->address))) return "bad ADDRESS";
  req->operands.assign(positional.begin() + 1, positional.end());
  req->type = IsBitMemory(req->memory) ? kTypeBool : kTypeInt;
  if (!type_text.empty() && Failed(ParseDataTypeName(type_text, &req->type))) {
    return "bad --type";
  }
  if (IsBitMemory(req->memory) && req->type != kTypeBool) return "bit memory holds BOOL only";
  if (req->write && req->operands.empty()) return "VALUES expected";
  if (req->write && req->type == kTypeString && req->operands.size() != 1) {
    return "STRING takes one value";
  }
  if (!req->write && req->operands.size() > 1) return "one COUNT expected";
  return "";
}

// A value as JSON (and plain) output shows it.
std::string ValueText(const Variant& v, bool json) {
  switch (v.vt()) {
    case VT_BOOL:
      return v.boolean() ? "true" : "false";
    case VT_BSTR:
      return json ? JsonString(v.bstr_utf8()) : v.bstr_utf8();
    case VT_R4:
    case VT_R8: {
      const double d = v.vt() == VT_R4 ? static_cast<double>(v.r4()) : v.r8();
      if (!std::isfinite(d)) return json ? "null" : std::to_string(d);
      char buf[40];
      const auto r = v.vt() == VT_R4 ? std::to_chars(buf, buf + sizeof buf, v.r4())
                                     : std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return std::to_string(v.uint_value());
    default:
      return std::to_string(v.int_value());
  }
}

// The failed exchange as the user reads it: the link fault, or the PLC's status bytes.
std::string OutcomeText(const SnpOutcome& outcome) {
  std::string why = SnpFaultText(outcome.fault);
  char code[40];
  std::snprintf(code, sizeof code, "PLC error code=0x%02X 0x%02X", outcome.plc_major,
                outcome.plc_minor);
  if (outcome.fault == SnpFault::kPlcError) {
    why = code;
  } else if (outcome.fault == SnpFault::kNak &&
             (outcome.plc_major != 0 || outcome.plc_minor != 0)) {
    why += std::string(", ") + code;
  } else if (outcome.os_error != 0) {
    why += std::string(": ") + std::strerror(outcome.os_error);
  }
  return why;
}

// Runs the request through the driver's batch path, as the server's polling engine does: each
// element is one item of the device request, whose blocks (split at the limits every PLC model
// accepts) carry the bits and registers to and from the PLC.
class SnpCommand {
 public:
  explicit SnpCommand(Request req)
      : req_(std::move(req)),
        request_(req_.write ? RequestKind::kWrite : RequestKind::kRead, scanner_, nullptr) {}

  int Run() {
    if (const int rc = Layout(); rc != 0) return rc;
    // The command's one port and one device, known to the scanner by these IDs.
    port_record_.id = kLinePortId;
    device_.id = kLineDeviceId;
    device_.port_id = kLinePortId;
    port_record_.serial.file_name = req_.port;
    port_record_.serial.baud_rate = req_.baud;
    port_record_.serial.parity_scheme = req_.parity;
    port_record_.serial.parity_checking = req_.parity != kParityNone;
    port_record_.serial.stop_bits = req_.stop_bits;
    port_record_.protocol_mode = req_.snpx ? 1 : 0;
    device_.snp_id = req_.id;
    device_.read_timeout_ms = kExchangeTimeoutMs;
    device_.write_timeout_ms = kExchangeTimeoutMs;
    // No model is known: plan with the limits every PLC accepts (a code with no row of its own),
    // not lowered further by a model row.
    device_.model_code = kAnyModel;
    device_.model_row.fill(kNoRowLimit);
    // The first failed exchange suspends the device for the rest of the run, so that a silent
    // PLC costs one timeout rather than one per block.
    device_.failure_limit = 1;
    device_.suspend_ms = kSuspendForTheRunMs;
    if (const int rc = Plan(); rc != 0) return rc;
    if (req_.write) {
      if (const int rc = Encode(); rc != 0) return rc;
    }
    // Opened here, before the run takes it, so that a failure can say why.
    std::shared_ptr<SerialPort> serial;
    PortOpenError open_error;
    if (Failed(scanner_.GetPort(port_record_, &serial, &open_error))) {
      std::string why = "open error";
      if (!open_error.detail.empty()) {
        why += ": " + open_error.detail;
      } else if (open_error.os_error != 0) {
        why += std::string(": ") + std::strerror(open_error.os_error);
      }
      return Fail(why);
    }
    if (Failed(request_.Run())) return Fail("the request could not be run");
    if (const std::string why = RunFailure(); !why.empty()) return Fail(why);
    return req_.write ? Print(values_) : Read();
  }

 private:
  static constexpr std::int32_t kAnyModel = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t kNoRowLimit = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t kSuspendForTheRunMs = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t kLinePortId = 1;
  static constexpr std::int32_t kLineDeviceId = 1;

  // The element layout and the addresses the elements span.
  int Layout() {
    element_.memory_type = req_.memory;
    element_.data_type = req_.type;
    std::uint32_t count = 1;
    if (req_.write) {
      count = static_cast<std::uint32_t>(req_.operands.size());
    } else if (!req_.operands.empty() && (!ParseNumber(req_.operands[0], &count) || count == 0)) {
      return Usage("bad COUNT");
    }
    if (req_.type == kTypeString) {
      const std::size_t length =
          req_.write ? Utf8ToUtf16(req_.operands[0]).size() : static_cast<std::size_t>(count);
      if (length == 0 || length > 2 * kMaxItemRegisters) return Usage("bad STRING length");
      element_.string_length = static_cast<std::uint16_t>(length);
      count = 1;
    }
    std::uint32_t per_element = 1;
    if (Failed(ItemCount(element_, &per_element))) return Usage("bad --type for ADDRESS");
    const std::uint64_t total = std::uint64_t{per_element} * count;
    if (req_.address + total - 1 > 0xFFFF) return Usage("COUNT runs past the end of memory");
    for (std::uint32_t e = 0; e < count; ++e) {
      SnpItem item;
      item.device = SnpDeviceRef{&port_record_, &device_};
      item.address = static_cast<std::uint16_t>(req_.address + e * per_element);
      item.layout = element_;
      items_.push_back(item);
    }
    return 0;
  }

  // The blocks and their frames, built before the port is touched.
  int Plan() {
    for (const SnpItem& item : items_) {
      if (Failed(RegisterItem(request_, item))) return Usage("bad ADDRESS");
    }
    if (Failed(request_.Plan())) {
      return Usage(req_.write ? "too many values for one request"
                              : "COUNT too large for one request");
    }
    request_.ClearResults();
    return 0;
  }

  // Why the run failed: the first block without its data, or a block that was never sent.
  std::string RunFailure() const {
    const std::vector<BlockResult>* results = request_.Results(device_);
    const std::size_t ran = results != nullptr ? results->size() : 0;
    for (std::size_t i = 0; i < ran; ++i) {
      const BlockResult& r = (*results)[i];
      if (r.status == BlockStatus::kSuspended) return "device suspended";
      if (r.status != BlockStatus::kData) return OutcomeText(r.outcome);
    }
    if (ran < request_.PlannedBlocks().size()) return "the request could not be sent";
    return "";
  }

  int Read() {
    std::vector<Variant> values;
    for (const SnpItem& item : items_) {
      DataValue read;
      const HResult hr = ReadItem(request_, item, &read);
      // Every block has its data here (RunFailure): a failure is the codec's.
      if (Failed(hr) || read.quality != kQualityGood) {
        return Fail("cannot decode the reply: " + HResultName(hr));
      }
      Variant v = std::move(read.value);
      if (IsBitMemory(req_.memory)) v = Variant::Bool(v.int_value() != 0);
      values.push_back(std::move(v));
    }
    return Print(values);
  }

  // The values to write, checked and given to the request's blocks before the port is touched.
  int Encode() {
    for (std::size_t e = 0; e < items_.size(); ++e) {
      Variant v;
      const std::string& operand = req_.operands[e];
      // Text to number conversion skips commas, so "1,5" would be 15 and "1,2,3" 123: a user
      // who means a decimal comma or a list gets neither. Elements are separate arguments.
      if (req_.type != kTypeString && operand.find(',') != std::string::npos) {
        std::fprintf(stderr,
                     "tolvane35ctl snp: '%s': a number takes no comma; give one value per "
                     "element, separated by spaces, with '.' as the decimal point\n",
                     operand.c_str());
        return 2;
      }
      const Variant text = Variant::StrUtf8(operand);
      if (Failed(ChangeType(&text, DataTypeValueType(req_.type), &v))) {
        std::fprintf(stderr, "tolvane35ctl snp: '%s' is no %s value\n", operand.c_str(),
                     std::string(DataTypeName(req_.type)).c_str());
        return 2;
      }
      if (Failed(WriteItem(request_, items_[e], v))) return Usage("cannot encode the value");
      if (req_.type == kTypeString) {
        // A STRING carries 8-bit characters: show what the PLC gets, not what was typed.
        std::vector<std::uint16_t> regs;
        Variant sent;
        if (Failed(EncodeRegisters(element_, v, &regs)) ||
            Failed(DecodeRegisters(element_, regs, &sent))) {
          return Usage("cannot encode the value");
        }
        if (sent.bstr() != v.bstr()) {
          std::fprintf(stderr,
                       "tolvane35ctl snp: warning: characters above U+00FF cannot be sent and "
                       "go as 0xFF: '%s' is written as '%s'\n",
                       operand.c_str(), sent.bstr_utf8().c_str());
        }
        v = std::move(sent);
      }
      values_.push_back(std::move(v));
    }
    return 0;
  }

  int Fail(const std::string& why) {
    std::fprintf(stderr, "tolvane35ctl snp: %s: %s\n", req_.port.c_str(), why.c_str());
    return 1;
  }

  int Print(const std::vector<Variant>& values) {
    const std::string type(DataTypeName(req_.type));
    std::string address(MemoryTypeName(req_.memory));
    address += std::to_string(req_.address);
    if (req_.json) {
      std::string out = "{\"address\": " + JsonString(address) + ", \"type\": " + JsonString(type) +
                        ", \"values\": [";
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += ValueText(values[i], true);
      }
      std::printf("%s]}\n", out.c_str());
      return 0;
    }
    std::printf("%s %s:", address.c_str(), type.c_str());
    for (const auto& v : values) std::printf(" %s", ValueText(v, false).c_str());
    std::printf("\n");
    return 0;
  }

  Request req_;
  ItemLayout element_;           // one element: the codec decodes element by element
  std::vector<SnpItem> items_;   // the elements in address order
  std::vector<Variant> values_;  // a write's values as written
  SnpPortRecord port_record_;
  SnpDeviceRecord device_;
  // Owns the open port; outlives the request that runs on it. `COMn:` names map as the
  // server maps them.
  SnpScanner scanner_{SnpScannerOptions{.make_line = MakeServerSerialLine}};
  DeviceRequest request_;
};

}  // namespace

int RunSnp(const Args& args) {
  Request req;
  if (const std::string why = ParseArgs(args, &req); !why.empty()) return Usage(why);
  return SnpCommand(std::move(req)).Run();
}

}  // namespace t35::ctl

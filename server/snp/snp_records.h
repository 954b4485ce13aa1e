// Port and device records of the address space as the SNP driver reads them: the settings of
// their configuration rows plus the link state the driver keeps per port and per device.
// Lock rule: settings are written only while the configuration is loaded, before the records
// are published. The link state (x_attached, sequence, attached) is read and written only by an
// exchange, that is while the exchange lock of the record's serial port is held
// (SerialPort::Lock); it is reset with the settings when a row is applied.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial_port.h"

namespace t35 {

// Ports columns 0..14.
struct SnpPortRecord {
  std::int32_t id = 0;
  std::string name;  // node name
  std::int32_t node_value = 0;
  bool simulated = false;
  SerialPortConfig serial;          // columns 5..13: timing mode, device name, line settings
  std::uint16_t protocol_mode = 0;  // 0 SNP, anything else SNP-X

  // Link state, guarded by the port's exchange lock.
  std::uint16_t x_attached = 0;  // 1 once the X-Attach was broadcast and nothing failed since
  // SNP: advanced by every Attach and every failed exchange on this line. An Attach to one PLC
  // ends any other PLC's attachment on a multi-drop line, so a device's attached flag holds
  // only while its snp_epoch equals the port's.
  std::uint32_t snp_epoch = 0;

  bool snpx() const { return protocol_mode != 0; }
  void ResetLink() {
    x_attached = 0;
    ++snp_epoch;
  }
};

// A device's PLC model rows (from the fixed model tables or its parameter set): the first holds
// 14 values (value 0 is the model code; the block limits are values 1, 3, 9 and 10), the second
// 22 (the code and 21 flags).
using ModelRow = std::array<std::int32_t, 14>;
using ModelFlags = std::array<std::int32_t, 22>;

// Devices columns 0..19 and the rows and flags taken from the model or a parameter set.
struct SnpDeviceRecord {
  std::int32_t id = 0;
  std::int32_t port_id = 0;
  std::string name;  // node name
  std::int32_t node_value = 0;
  bool simulated = false;
  std::uint8_t unused5 = 0;  // column 5, read and kept
  std::int32_t model_code = 0;
  std::int32_t parameters_id = 0;      // column 7 as given (0 means set 2)
  std::uint32_t read_timeout_ms = 0;   // bound of every single-byte read of an exchange
  std::uint32_t write_timeout_ms = 0;  // bound of every write of an exchange
  std::int32_t failure_limit = 0;      // consecutive failures before suspension
  std::int32_t suspend_ms = 0;         // suspension time, 0 never suspended
  std::uint16_t bit_gap = 0;           // largest gap merged into one bit read block
  std::uint16_t word_gap = 0;          // largest gap merged into one word read block
  std::uint16_t base_address = 0;      // added to bound template-2 item addresses
  std::string snp_id;                  // only the first 8 characters are sent
  ModelRow model_row{};
  ModelFlags model_flags{};
  bool word_swap = false;     // the two registers of a 32-bit value are exchanged
  bool bit_reversal = false;  // registers read from word memory have their bits reversed

  // Link state, guarded by the exchange lock of the device's port.
  std::uint16_t sequence = 0;   // next Mailbox sequence number; frames carry its low byte
  std::uint16_t attached = 0;   // 1 once the SNP attachment succeeded and nothing failed since
  std::uint32_t snp_epoch = 0;  // the port's snp_epoch when this device's attachment succeeded

  void ResetLink() {
    sequence = 0;
    attached = 0;
  }
};

}  // namespace t35

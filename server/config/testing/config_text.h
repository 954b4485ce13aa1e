// Configuration texts for tests: rows of each address-space layout with the columns a test
// cares about, the rest zero, and sections made of them. Tests only; pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "server/config/table_rows.h"

namespace t35::config_text {

// "#NAME" (upper case), a caption line, then the rows.
inline std::string Section(std::string_view table, std::initializer_list<std::string> rows) {
  std::string text = "#";
  for (char c : table) text += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  text += "\nCaption\n";
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

inline std::string N(std::int64_t v) { return std::to_string(v); }
// Appended, not prefixed: gcc -O3 warns falsely on a literal prefixed to a std::string.
inline std::string Q(std::string_view s) {
  std::string quoted(1, '"');
  quoted.append(s).append(1, '"');
  return quoted;
}

// The fields joined by commas.
inline std::string Join(std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty() || &field != fields.begin()) row.append(1, ',');
    row.append(field);
  }
  return row;
}

inline std::string TemplateRoot(int id, std::string_view name) {
  return Join({N(id), "0", Q(name), "0", Q("")});
}

inline std::string TemplateFolder(int id, int root, int parent, std::string_view name,
                                  bool simulated = false) {
  return Join({N(id), N(root), N(parent), Q(name), "0", N(simulated)});
}

struct PortSpec {
  int id = 1;
  std::string name = "Line1";
  bool simulated = false;
  std::string device = "COM1";
  int baud = 19200;
  int byte_size = 8;
  bool cts = false;
  bool parity_checking = false;
  int parity = 0;
  int rts = 1;
  int stop_bits = 0;
  int node_value = 0;
};
inline std::string Port(const PortSpec& p) {
  return Join({N(p.id), "0", Q(p.name), N(p.node_value), N(p.simulated), "0", Q(p.device),
               N(p.baud), N(p.byte_size), N(p.cts), N(p.parity_checking), N(p.parity), N(p.rts),
               N(p.stop_bits), "0"});
}

struct DeviceSpec {
  int id = 1;
  int port = 1;
  std::string name = "PLC1";
  bool simulated = false;
  int model = 1;
  int parameters = 0;
  bool t1 = false;
  int t1_root = 0;
  bool t2 = false;
  int t2_root = 0;
  int base = 0;
  std::string snp_id = "PLC1";
};
inline std::string Device(const DeviceSpec& d) {
  return Join({N(d.id),
               N(d.port),
               Q(d.name),
               "0",
               N(d.simulated),
               "0",
               N(d.model),
               N(d.parameters),
               "500",
               "500",
               "3",
               "0",
               "0",
               "0",
               N(d.t1),
               N(d.t1_root),
               N(d.t2),
               N(d.t2_root),
               N(d.base),
               Q(d.snp_id)});
}

struct FolderSpec {
  int id = 1;
  int device = 1;
  int parent = 0;
  std::string name = "Tank";
  bool simulated = false;
  bool t1 = false;
  int t1_root = 0;
  bool t2 = false;
  int t2_root = 0;
  int base = 0;
  int node_value = 0;
};
inline std::string Folder(const FolderSpec& f) {
  return Join({N(f.id), N(f.device), N(f.parent), Q(f.name), N(f.node_value), N(f.simulated),
               N(f.t1), N(f.t1_root), N(f.t2), N(f.t2_root), N(f.base)});
}

struct ItemSpec {
  int id = 1;
  int parent = 1;
  std::string name = "Level";
  bool simulated = false;
  int signal = 0;
  bool array = false;
  int lower_bound = 0;
  int count = 0;
  bool local = false;
  std::string initial = "";
  bool conversion_on = false;
  int conversion = 0;
  int memory = 11;  // R
  int address = 1;
  bool bit_field = false;
  int data_type = 3;  // INT
  int string_length = 0;
  int read_only = 0;
  int node_value = 0;
};
inline std::string Item(const ItemSpec& i) {
  const std::string text = Q("");
  return Join({N(i.id), N(i.parent), Q(i.name), N(i.node_value), "0", N(i.simulated), N(i.signal),
               N(i.array), N(i.lower_bound), N(i.count), N(i.local), Q(i.initial),
               N(i.conversion_on), N(i.conversion),
               // columns 14..25, read and not used
               text, text, text, text, text, "0", "0", "0", text, text, text, text, N(i.memory),
               N(i.address), N(i.bit_field), "0", "0", N(i.data_type), N(i.string_length), "0",
               text, "0", "0", N(i.read_only)});
}

// DeviceParameters: values 1..12 of the first row are first+1 .. first+12, the 21 flags all 1,
// then the two device flags.
inline std::string Parameters(int id, int first, bool word_swap, bool bit_reversal) {
  std::string row = Join({N(id), "0", Q("Set"), "0"});
  for (int v = 1; v <= 12; ++v) row.append(1, ',').append(N(first + v));
  for (int f = 0; f < 21; ++f) row.append(",1");
  row.append(1, ',').append(N(word_swap)).append(1, ',').append(N(bit_reversal));
  return row;
}

// A whole configuration file: every table's section in the server's order with the rows given
// for it (keyed by table name), except the tables named in `missing`.
struct File {
  std::map<std::string, std::vector<std::string>> rows;
  std::set<std::string> missing;

  std::string Text() const {
    std::string text = "Test configuration\n";
    for (const ConfigTable& table : kConfigTables) {
      const std::string name = Utf16ToUtf8(table.name);
      if (missing.contains(name)) continue;
      text += Section(name, {});
      if (const auto it = rows.find(name); it != rows.end()) {
        for (const std::string& row : it->second) text += row + "\n";
      }
    }
    return text;
  }
};

}  // namespace t35::config_text

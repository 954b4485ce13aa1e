// The registry stand-in: typed values under backslash-separated keys, kept in one text file in
// the .reg export format. Separate processes see each other's writes: every call looks at the
// file anew, and parses it again only when it has changed since this store (or a copy of it)
// last read it (same device, inode, size, modification and change times), so a command or a
// server reads it once per change. Writes are serialised with an exclusive flock on
// "<file>.lock" beside the store, then re-read, change and replace the file atomically (temp
// file in the same directory, fsync, rename), so a reader never sees a half-written file and
// needs no lock. The file is written as UTF-8; UTF-8 and UTF-16LE files (with a byte-order mark)
// written by hand or other tools are read. Values that a write does not change keep their bytes
// exactly, even bytes that are not UTF-8. A store that is not a regular file (a FIFO, a device,
// a directory) is refused at once, never waited on.
// A RegistryStore object, and its copies, are safe to use from several threads and processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace t35 {

namespace regfile {
struct Document;
}
struct RegistryCache;

enum class RegType : std::uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

// A value as the registry holds it: its type and its raw bytes (texts are UTF-16LE and normally
// end with a NUL code unit; a DWORD is 4 little-endian bytes). Readers apply their own length
// and terminator rules to the bytes.
struct RegValue {
  RegType type = RegType::kNone;
  std::vector<std::uint8_t> data;

  static RegValue Dword(std::uint32_t v);
  static RegValue Text(std::u16string_view text, RegType type = RegType::kSz);  // adds the NUL
};

// The one rule by which every reader takes a stored text: the value must be REG_SZ or
// REG_EXPAND_SZ (never expanded) of even length ending in a NUL unit, or empty (the empty text),
// and hold at most `capacity` units with that NUL (0: any length); the text ends at its first NUL.
// nullopt when the value is not such a text, which readers treat as absent.
std::optional<std::u16string> StoredText(const RegValue& value, std::size_t capacity = 0);

// Where a store failed: the file and, for a parse error, the 1-based line.
struct RegError {
  std::string file;
  int line = 0;
  std::string message;
  std::string ToString() const;  // "registry.reg:12: bad dword value"
};

class RegistryStore {
 public:
  // The environment variable that overrides the default path.
  static constexpr const char* kPathVariable = "TOLVANE35_REGISTRY";
  // Used when the variable is unset or empty.
  static constexpr const char* kDefaultPath = "/var/lib/tolvane35/registry.reg";
  // Files larger than this are refused (E_FAIL) rather than read into memory.
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  explicit RegistryStore(std::filesystem::path file);
  // The store that every program of the system uses (the path rule above).
  static RegistryStore Default();
  static std::filesystem::path DefaultPath();

  const std::filesystem::path& path() const { return path_; }
  // How often this store and its copies have parsed the file: once per change of the file.
  std::uint64_t files_parsed() const;

  // Key paths are full, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35
  // AE"; key and value names compare without regard to ASCII case, as the registry does. Get: S_OK
  // and the value; S_FALSE when the key or value is absent (a missing file is an empty store);
  // E_FAIL with `error` filled when the file cannot be read or parsed, or is not a regular file.
  // Texts hold what Parse made of them: a byte that is not UTF-8 is a lone U+DC80..U+DCFF (show
  // texts with Utf16ToDisplay, open file names with Utf16ToFileBytes; platform/text.h).
  HResult Get(std::string_view key, std::u16string_view name, RegValue* value,
              RegError* error = nullptr) const;
  bool KeyExists(std::string_view key, RegError* error = nullptr) const;

  // Writes create missing keys, the file and its directory. A file that does not parse is never
  // rewritten: the write fails with E_FAIL and `error` names the file and line. A key path with
  // empty components, control characters or a leading '-', or a value name with control
  // characters or unpaired surrogates, gives E_INVALIDARG.
  // DeleteValue and DeleteKey give S_FALSE when there was nothing to delete.
  HResult Set(std::string_view key, std::u16string_view name, const RegValue& value,
              RegError* error = nullptr);
  HResult DeleteValue(std::string_view key, std::u16string_view name, RegError* error = nullptr);
  HResult DeleteKey(std::string_view key, RegError* error = nullptr);  // with its subkeys
  // Writes `key` as a key of its own, so that it stays when its subkeys and values go (an empty
  // registration key, a parent that removal must leave). S_FALSE when it already is one.
  HResult CreateKey(std::string_view key, RegError* error = nullptr);

 private:
  // Locks, re-reads, applies `change` to the document (with the normalised key path) and
  // replaces the file when `change` returns S_OK.
  using Change = std::function<HResult(regfile::Document& doc, const std::string& key)>;
  HResult Modify(std::string_view key, const Change& change, RegError* error);

  std::filesystem::path path_;
  // The last file read and what it parsed to; shared by copies, guarded by its own mutex.
  std::shared_ptr<RegistryCache> cache_;
};

}  // namespace t35

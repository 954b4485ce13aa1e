/*
 * Keeps registry values in one text file: every call opens that file, and reads share a parsed,
 * immutable snapshot that is rebuilt only when the file differs from what the cache holds. Reads
 * take no file lock; they go through Load, which compares the file's stamp, and near a recent
 * change its bytes too, under the cache mutex. Writes all go through Modify, which takes the lock
 * file first, then loads, edits a private copy and hands the formatted text to Replace. That order
 * is essential: loading before locking would let two writers start from the same state and lose
 * one change. Failures travel as an HResult plus an optional RegError.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/reg_file.h"

namespace t35 {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  // A negative descriptor means none is held, so the result of a failed open can be wrapped first
  // and tested afterwards with get().
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // meanwhile by another thread.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands ownership to the caller, who must close the descriptor; the destructor then does
  // nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

HResult Fail(const std::filesystem::path& file, int line, std::string message, RegError* error) {
  if (error) *error = RegError{file.string(), line, std::move(message)};
  return E_FAIL;
}

// What tells one version of the store file from another: an atomic replace gives a new inode,
// an edit in place a new size or new times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Seconds and nanoseconds are folded into one count, so 1 s and 5 ns become 1000000005 and times
// compare as plain integers.
FileStamp StampOf(const struct stat& st) {
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// Meant for modes that have already failed S_ISREG; a regular file would get the last text as
// well.
const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// One immutable instance is shared by all callers; Modify copies it before changing anything, so
// it stays empty.
const std::shared_ptr<const regfile::Document>& EmptyDocument() {
  static const auto empty = std::make_shared<const regfile::Document>();
  return empty;
}

// Uses the wall clock because the result is compared with file times, which a monotonic clock
// could not be.
std::int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// File times advance in clock ticks, so an edit in place within a tick of a read can leave the
// stamp as it was: a file changed this close to the read that cached it is compared byte by byte.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// Reads up to end of file, retrying when a signal interrupts. On failure `bytes` may hold a
// partial text, so callers must not use it.
HResult ReadAll(int fd, const std::filesystem::path& file, std::string* bytes, RegError* error) {
  bytes->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(file, 0, "cannot read: " + ErrnoText(errno), error);
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<std::size_t>(n));
    // The size was checked by fstat, but the file can grow afterwards; checking after each block
    // bounds the excess to one buffer of 65536 bytes.
    if (bytes->size() > RegistryStore::kMaxFileBytes) {
      return Fail(file, 0, "file grew past the size limit while reading", error);
    }
  }
  return S_OK;
}

}  // namespace

// Declared in the header by name only, so it must stay outside the unnamed namespace. The mutex
// guards all the other fields, which change together.
struct RegistryCache {
  std::mutex mutex;
  bool valid = false;  // the fields below describe a file read before
  FileStamp stamp;
  std::int64_t read_at_ns = 0;                   // when it was read
  std::string bytes;                             // what it held
  std::shared_ptr<const regfile::Document> doc;  // null when it did not parse
  // Meaningful only while `valid` is set and `doc` is null; it is handed out again for as long as
  // the same broken file stands.
  RegError error;
  // Counts failed parses too, since it goes up before Parse runs.
  std::uint64_t parses = 0;
};

namespace {

// The store as it is now; a missing file is an empty store. The file is parsed again only when
// it has changed since `cache` was filled.
HResult Load(const std::filesystem::path& file, RegistryCache& cache,
             std::shared_ptr<const regfile::Document>* doc, RegError* error) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as an empty store. Were a permission error treated the same way, the next
    // write would replace an existing store with one holding a single value.
    if (errno == ENOENT) {
      *doc = EmptyDocument();
      return S_OK;
    }
    return Fail(file, 0, "cannot open: " + ErrnoText(errno), error);
  }
  // Checks the open descriptor, not the path, so the checks and the later read concern the same
  // file even if a writer renames a new one into place.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(file, 0, "cannot stat: " + ErrnoText(errno), error);
  if (!S_ISREG(st.st_mode)) {
    std::string message = "the store must be a regular file, this is ";
    message += FileKind(st.st_mode);
    return Fail(file, 0, std::move(message), error);
  }
  if (static_cast<std::uint64_t>(st.st_size) > RegistryStore::kMaxFileBytes) {
    return Fail(file, 0,
                "file larger than " + std::to_string(RegistryStore::kMaxFileBytes) + " bytes",
                error);
  }
  // Stamp and clock are both taken before the read. If the file changes while it is being read,
  // the cache keeps the older stamp and time, and the next call looks again instead of trusting
  // it.
  const FileStamp stamp = StampOf(st);
  const std::int64_t now = NowNs();
  // One lock for the whole load: readers of one store wait for one parse, not parse in turn.
  std::scoped_lock lock(cache.mutex);
  // Answers from the cache, success or parse error alike; the mutex must be held. Handing out a
  // shared_ptr keeps a reader's document alive when another thread refills the cache.
  const auto result = [&]() -> HResult {
    if (cache.doc) {
      *doc = cache.doc;
      return S_OK;
    }
    if (error) *error = cache.error;
    return E_FAIL;
  };
  const bool same_stamp = cache.valid && cache.stamp == stamp;
  // Skips the read only when the cached read came more than two seconds after the last change. For
  // a change at 10 s and a read at 11 s, 12 < 11 is false, so the bytes are compared; if that
  // happens at 13 s, read_at_ns becomes 13 s and the next call passes with 12 < 13. The change
  // time is used because, unlike the modification time, programs cannot set it back at will.
  if (same_stamp && stamp.changed_ns + kRacyWindowNs < cache.read_at_ns) return result();
  std::string bytes;
  if (const HResult hr = ReadAll(fd.get(), file, &bytes, error); Failed(hr)) return hr;
  // Equal bytes move the read time forward, so later calls can leave the racy window without
  // another parse.
  if (same_stamp && bytes == cache.bytes) {
    cache.read_at_ns = now;
    return result();
  }
  cache.valid = true;
  cache.stamp = stamp;
  cache.read_at_ns = now;
  cache.bytes = std::move(bytes);
  ++cache.parses;
  auto parsed = std::make_shared<regfile::Document>();
  regfile::ParseError perr;
  if (regfile::Parse(cache.bytes, parsed.get(), &perr)) {
    cache.doc = std::move(parsed);
  } else {
    // A null document with `valid` set records the failure, so a broken file is not parsed again
    // on every call.
    cache.doc = nullptr;
    cache.error = RegError{file.string(), perr.line, perr.message};
  }
  return result();
}

// write may take only part of the data, so the rest is sent again until nothing is left. On false,
// errno still holds the cause for the caller.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `file` with `text`: temp file in the same directory, fsync, rename, fsync directory.
HResult Replace(const std::filesystem::path& file, const std::string& text, RegError* error) {
  // A bare file name has no parent, so the temporary file goes to the current directory. It must
  // share the store's directory because rename cannot cross file systems.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (dir / name).string();
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0)
    return Fail(file, 0, "cannot create a temporary file: " + ErrnoText(errno), error);
  struct stat st {};
  // mkstemp creates the file readable by its owner alone; without this the first write would shut
  // out other users. An existing store passes on its permission bits, a new one gets 0644.
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  int err = 0;
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file. errno is saved at once, because the close below can overwrite it.
  if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    err = errno;
  }
  // close can report a late write error, so it is checked before the rename; release keeps the
  // destructor from closing again.
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return Fail(file, 0, "cannot write: " + ErrnoText(err), error);
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return S_OK;
}

// The separator check stops a shared prefix from matching: for key A\B, A\B\C is a subkey, but
// A\BC is not, as its character at index 3 is C.
bool IsSameOrSubkey(std::string_view path, std::string_view key) {
  if (path.size() == key.size()) return regfile::EqualsIgnoreCase(path, key);
  return path.size() > key.size() && path[key.size()] == '\\' &&
         regfile::EqualsIgnoreCase(path.substr(0, key.size()), key);
}

}  // namespace

// Low byte first: 300 is 0x12C and becomes 2C 01 00 00.
RegValue RegValue::Dword(std::uint32_t v) {
  return RegValue{RegType::kDword,
                  {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

RegValue RegValue::Text(std::u16string_view text, RegType type) {
  RegValue v{type, {}};
  v.data.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    v.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

std::optional<std::u16string> StoredText(const RegValue& value, std::size_t capacity) {
  if (value.type != RegType::kSz && value.type != RegType::kExpandSz) return std::nullopt;
  const std::vector<std::uint8_t>& data = value.data;
  if (data.empty()) return std::u16string();
  // A capacity of 4 units allows 8 bytes, so three characters and their NUL fit and four do not.
  if (data.size() % 2 != 0 || (capacity != 0 && data.size() > capacity * 2)) return std::nullopt;
  // The data is neither empty nor odd here, so there are at least two bytes and the index cannot
  // wrap.
  if (data[data.size() - 2] != 0 || data.back() != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string RegError::ToString() const {
  std::string s = file;
  if (line > 0) {
    s += ':';
    s += std::to_string(line);
  }
  s += ": ";
  s += message;
  return s;
}

RegistryStore::RegistryStore(std::filesystem::path file)
    : path_(std::move(file)), cache_(std::make_shared<RegistryCache>()) {}

std::filesystem::path RegistryStore::DefaultPath() {
  const char* env = std::getenv(kPathVariable);
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(kDefaultPath);
}

RegistryStore RegistryStore::Default() { return RegistryStore(DefaultPath()); }

// Takes the mutex because another thread may be inside Load with the counter changing.
std::uint64_t RegistryStore::files_parsed() const {
  std::scoped_lock lock(cache_->mutex);
  return cache_->parses;
}

// `value` is written only on S_OK. A key path that cannot be stored cannot be present either, so
// it gives S_FALSE without opening the file.
HResult RegistryStore::Get(std::string_view key, std::u16string_view name, RegValue* value,
                           RegError* error) const {
  std::string k;
  if (!regfile::NormalizeKeyPath(key, &k)) return S_FALSE;
  std::shared_ptr<const regfile::Document> doc;
  if (const HResult hr = Load(path_, *cache_, &doc, error); Failed(hr)) return hr;
  const regfile::Key* found = regfile::FindKey(*doc, k);
  const regfile::Value* v = found ? regfile::FindValue(*found, name) : nullptr;
  if (!v) return S_FALSE;
  *value = v->value;
  return S_OK;
}

// Also true for a parent that has no header of its own, since any stored subkey matches. False
// covers failure as well; a caller who must tell them apart passes an empty `error` and checks
// whether it was filled.
bool RegistryStore::KeyExists(std::string_view key, RegError* error) const {
  std::string k;
  if (!regfile::NormalizeKeyPath(key, &k)) return false;
  std::shared_ptr<const regfile::Document> doc;
  if (Failed(Load(path_, *cache_, &doc, error))) return false;
  for (const regfile::Key& each : doc->keys) {
    if (IsSameOrSubkey(each.path, k)) return true;
  }
  return false;
}

HResult RegistryStore::Modify(std::string_view key, const Change& change, RegError* error) {
  std::string k;
  if (!regfile::NormalizeKeyPath(key, &k)) {
    if (error) *error = RegError{path_.string(), 0, "key path cannot be stored"};
    return E_INVALIDARG;
  }
  // The directory must exist before the lock file can be created in it. Both remain even when the
  // change turns out to have nothing to do.
  const std::filesystem::path dir = path_.has_parent_path() ? path_.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return Fail(path_, 0, "cannot create directory " + dir.string() + ": " + ec.message(), error);

  // The lock sits on a separate file because Replace swaps the store's inode: a lock on the store
  // itself would stay with the old file, and a later writer could lock the new one at the same
  // time.
  const std::string lock_path = path_.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0)
    return Fail(path_, 0, "cannot open lock " + lock_path + ": " + ErrnoText(errno), error);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return Fail(path_, 0, "cannot lock " + lock_path + ": " + ErrnoText(errno), error);
  }
  // The lock is released when `lock` closes.
  std::shared_ptr<const regfile::Document> current;
  if (const HResult hr = Load(path_, *cache_, &current, error); Failed(hr)) return hr;
  // The loaded document is shared with readers through the cache, so the change works on a copy.
  regfile::Document doc = *current;
  const HResult hr = change(doc, k);
  // S_FALSE stops here as well as errors, so a change with nothing to do leaves the file
  // untouched.
  if (hr != S_OK) return hr;
  return Replace(path_, regfile::Format(doc), error);
}

HResult RegistryStore::Set(std::string_view key, std::u16string_view name, const RegValue& value,
                           RegError* error) {
  if (!regfile::IsStorableName(name)) {
    if (error) *error = RegError{path_.string(), 0, "value name cannot be stored"};
    return E_INVALIDARG;
  }
  return Modify(
      key,
      [&](regfile::Document& doc, const std::string& k) {
        regfile::Key* found = regfile::FindKey(doc, k);
        if (!found) {
          // push_back may move the keys, so the pointer is taken from back() afterwards.
          doc.keys.push_back(regfile::Key{k, {}});
          found = &doc.keys.back();
        }
        regfile::SetValue(*found, name, value);
        return S_OK;
      },
      error);
}

HResult RegistryStore::DeleteValue(std::string_view key, std::u16string_view name,
                                   RegError* error) {
  return Modify(
      key,
      [&](regfile::Document& doc, const std::string& k) -> HResult {
        regfile::Key* found = regfile::FindKey(doc, k);
        if (!found) return S_FALSE;
        const regfile::Value* v = regfile::FindValue(*found, name);
        if (!v) return S_FALSE;
        // The pointer's distance from the start of the vector gives the index to erase. The key
        // itself stays in the document even when this was its last value.
        found->values.erase(found->values.begin() + (v - found->values.data()));
        return S_OK;
      },
      error);
}

HResult RegistryStore::DeleteKey(std::string_view key, RegError* error) {
  return Modify(
      key,
      [&](regfile::Document& doc, const std::string& k) -> HResult {
        const auto before = doc.keys.size();
        std::erase_if(doc.keys,
                      [&](const regfile::Key& each) { return IsSameOrSubkey(each.path, k); });
        return doc.keys.size() == before ? S_FALSE : S_OK;
      },
      error);
}

HResult RegistryStore::CreateKey(std::string_view key, RegError* error) {
  return Modify(
      key,
      [&](regfile::Document& doc, const std::string& k) -> HResult {
        // Looks for the key itself, not its subkeys: a parent that KeyExists reports only because
        // of a subkey is still added.
        if (regfile::FindKey(doc, k)) return S_FALSE;
        doc.keys.push_back(regfile::Key{k, {}});
        return S_OK;
      },
      error);
}

}  // namespace t35

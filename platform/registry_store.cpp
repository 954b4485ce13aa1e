#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/reg_file.h"

namespace t35 {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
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

// Reads and parses the store; a missing file is an empty store.
HResult Load(const std::filesystem::path& file, regfile::Document* doc, RegError* error) {
  doc->keys.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return S_OK;
    return Fail(file, 0, "cannot open: " + ErrnoText(errno), error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(file, 0, "cannot stat: " + ErrnoText(errno), error);
  if (!S_ISREG(st.st_mode)) return Fail(file, 0, "not a regular file", error);
  if (static_cast<std::uint64_t>(st.st_size) > RegistryStore::kMaxFileBytes) {
    return Fail(file, 0,
                "file larger than " + std::to_string(RegistryStore::kMaxFileBytes) + " bytes",
                error);
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(file, 0, "cannot read: " + ErrnoText(errno), error);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > RegistryStore::kMaxFileBytes) {
      return Fail(file, 0, "file grew past the size limit while reading", error);
    }
  }
  regfile::ParseError perr;
  if (!regfile::Parse(bytes, doc, &perr)) return Fail(file, perr.line, perr.message, error);
  return S_OK;
}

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
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0)
    return Fail(file, 0, "cannot create a temporary file: " + ErrnoText(errno), error);
  struct stat st {};
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  int err = 0;
  if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    err = errno;
  }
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

bool IsSameOrSubkey(std::string_view path, std::string_view key) {
  if (path.size() == key.size()) return regfile::EqualsIgnoreCase(path, key);
  return path.size() > key.size() && path[key.size()] == '\\' &&
         regfile::EqualsIgnoreCase(path.substr(0, key.size()), key);
}

}  // namespace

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

std::string RegError::ToString() const {
  std::string s = file;
  if (line > 0) s += ":" + std::to_string(line);
  return s + ": " + message;
}

RegistryStore::RegistryStore(std::filesystem::path file) : path_(std::move(file)) {}

std::filesystem::path RegistryStore::DefaultPath() {
  const char* env = std::getenv(kPathVariable);
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(kDefaultPath);
}

RegistryStore RegistryStore::Default() { return RegistryStore(DefaultPath()); }

HResult RegistryStore::Get(std::string_view key, std::u16string_view name, RegValue* value,
                           RegError* error) const {
  std::string k;
  if (!regfile::NormalizeKeyPath(key, &k)) return S_FALSE;
  regfile::Document doc;
  if (const HResult hr = Load(path_, &doc, error); Failed(hr)) return hr;
  const regfile::Key* found = regfile::FindKey(doc, k);
  const regfile::Value* v = found ? regfile::FindValue(*found, name) : nullptr;
  if (!v) return S_FALSE;
  *value = v->value;
  return S_OK;
}

bool RegistryStore::KeyExists(std::string_view key, RegError* error) const {
  std::string k;
  if (!regfile::NormalizeKeyPath(key, &k)) return false;
  regfile::Document doc;
  if (Failed(Load(path_, &doc, error))) return false;
  for (const regfile::Key& each : doc.keys) {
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
  const std::filesystem::path dir = path_.has_parent_path() ? path_.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return Fail(path_, 0, "cannot create directory " + dir.string() + ": " + ec.message(), error);

  const std::string lock_path = path_.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0)
    return Fail(path_, 0, "cannot open lock " + lock_path + ": " + ErrnoText(errno), error);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return Fail(path_, 0, "cannot lock " + lock_path + ": " + ErrnoText(errno), error);
  }
  // The lock is released when `lock` closes.
  regfile::Document doc;
  if (const HResult hr = Load(path_, &doc, error); Failed(hr)) return hr;
  const HResult hr = change(doc, k);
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
          doc.keys.push_back(regfile::Key{k, {}});
          found = &doc.keys.back();
        }
        if (regfile::Value* v = regfile::FindValue(*found, name)) {
          v->value = value;
        } else {
          found->values.push_back(regfile::Value{std::u16string(name), value});
        }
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

}  // namespace t35

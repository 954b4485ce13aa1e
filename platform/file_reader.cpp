/*
 * Opens files and reads them piece by piece, from the system or from memory. The POSIX opener
 * hands a checked descriptor to a reader that owns it. The fake opener shares its stored bytes
 * with its readers, which call back into it to count reads and learn which one must fail.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace t35 {
namespace {

class PosixFileReader final : public FileReader {
 public:
  explicit PosixFileReader(int fd) : fd_(fd) {}
  ~PosixFileReader() override { ::close(fd_); }
  // Not copyable, since two owners would close the same descriptor twice.
  PosixFileReader(const PosixFileReader&) = delete;
  PosixFileReader& operator=(const PosixFileReader&) = delete;

  HResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return S_OK;
      }
      // A read interrupted by a signal is retried, not reported as a failure.
      if (errno != EINTR) {
        *got = 0;
        return E_FAIL;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

HResult PosixFileOpener::OpenForRead(const std::string& path, std::unique_ptr<FileReader>* out) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return E_HANDLE;
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return E_HANDLE;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return E_HANDLE;
  }
  *out = std::make_unique<PosixFileReader>(fd);
  return S_OK;
}

PosixFileOpener& PosixFileOpener::Instance() {
  static PosixFileOpener opener;
  return opener;
}

// Holds a plain pointer to its opener, which must outlive it. The shared bytes stay valid even if
// Add replaces the path meanwhile.
class FakeFileReader final : public FileReader {
 public:
  FakeFileReader(FakeFileOpener* owner, std::shared_ptr<const std::string> bytes)
      : owner_(owner), bytes_(std::move(bytes)) {}

  HResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    // A failed read leaves the position alone, so the next one continues from the same byte.
    if (!owner_->CountRead()) return E_FAIL;
    const std::size_t n = std::min({size, owner_->max_read_, bytes_->size() - pos_});
    std::memcpy(buffer, bytes_->data() + pos_, n);
    pos_ += n;
    *got = n;
    return S_OK;
  }

 private:
  FakeFileOpener* owner_;
  std::shared_ptr<const std::string> bytes_;
  std::size_t pos_ = 0;
};

void FakeFileOpener::Add(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(mu_);
  files_[path] = std::make_shared<const std::string>(bytes);
}

std::uint64_t FakeFileOpener::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::vector<std::string> FakeFileOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

bool FakeFileOpener::CountRead() {
  std::lock_guard lock(mu_);
  // Counting starts at 1, so a fail_read_at_ of 0 never matches.
  return ++reads_ != fail_read_at_;
}

HResult FakeFileOpener::OpenForRead(const std::string& path, std::unique_ptr<FileReader>* out) {
  std::lock_guard lock(mu_);
  // Recorded before the lookup, so missing paths are listed too.
  opened_.push_back(path);
  const auto it = files_.find(path);
  if (it == files_.end()) return E_HANDLE;
  *out = std::make_unique<FakeFileReader>(this, it->second);
  return S_OK;
}

}  // namespace t35

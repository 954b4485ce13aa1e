// Sequential reading of whole files in small pieces, behind an interface with a real (POSIX) and
// a fake (in-memory, with injected read faults) implementation. A reader is used by one thread
// at a time; an opener may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace t35 {

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to `size` bytes into `buffer`; `*got` is 0 at the end of the file. A failed read
  // returns E_FAIL.
  virtual HResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got) = 0;
};

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Opens an existing file for reading. E_HANDLE when it is missing, unreadable or not a
  // regular file (a FIFO or a device would block or never end).
  virtual HResult OpenForRead(const std::string& path, std::unique_ptr<FileReader>* out) = 0;
};

class PosixFileOpener final : public FileOpener {
 public:
  HResult OpenForRead(const std::string& path, std::unique_ptr<FileReader>* out) override;
  static PosixFileOpener& Instance();
};

// Files held in memory. Reads return at most `max_read` bytes each (to exercise short reads);
// the read numbered `fail_read_at` (1-based, counted over all files opened) fails with E_FAIL.
class FakeFileOpener final : public FileOpener {
 public:
  void Add(const std::string& path, std::string_view bytes);
  void set_max_read(std::size_t n) { max_read_ = n; }
  void set_fail_read_at(std::uint64_t n) { fail_read_at_ = n; }
  std::uint64_t reads() const;
  std::vector<std::string> opened() const;  // paths asked for, in order

  HResult OpenForRead(const std::string& path, std::unique_ptr<FileReader>* out) override;

 private:
  friend class FakeFileReader;
  bool CountRead();  // false when this read is the one to fail

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;  // guarded by mu_
  std::vector<std::string> opened_;                                  // guarded by mu_
  std::uint64_t reads_ = 0;                                          // guarded by mu_
  std::size_t max_read_ = static_cast<std::size_t>(-1);
  std::uint64_t fail_read_at_ = 0;  // 0: never
};

}  // namespace t35

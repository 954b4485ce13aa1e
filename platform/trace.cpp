/*
 * Turns messages into single time-stamped lines and appends them to a file or, with no file open,
 * to stderr. The C-style calls share one process-wide writer, whose mutex covers the size check,
 * the rotation and the write as one step. The directory for relative file names is worked out
 * separately, under its own mutex, when a name is set.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>


namespace t35 {

namespace {

// Loops because write may take just part of the data or be interrupted by a signal.
void WriteFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses trace lines, never the caller's work
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::mutex g_directory_mu;
std::function<std::string()>& DirectoryResolver() {
  // Allocated and never freed, so it stays usable while static objects are destroyed at exit.
  static auto* resolve = new std::function<std::string()>();  // guarded by g_directory_mu
  return *resolve;
}

TraceWriter& GlobalWriter() {
  // Never destroyed: threads may still trace while the process exits.
  static TraceWriter* writer = new TraceWriter(SystemClock::Instance());
  return *writer;
}

}  // namespace

void SetTraceDirectoryResolver(std::function<std::string()> resolve) {
  std::scoped_lock lock(g_directory_mu);
  DirectoryResolver() = std::move(resolve);
}

std::filesystem::path TraceDirectory() {
  if (const char* env = std::getenv(kTraceDirVariable); env && *env) return env;
  // The resolver is copied under the lock and called outside it: a resolver that itself calls
  // SetTraceDirectoryResolver would otherwise deadlock on the non-recursive mutex.
  std::function<std::string()> resolve;
  {
    std::scoped_lock lock(g_directory_mu);
    resolve = DirectoryResolver();
  }
  if (resolve) {
    if (std::string dir = resolve(); !dir.empty()) return dir;
  }
  return ".";
}

std::string FormatTraceLine(FileTime now, std::string_view message) {
  std::string line = FormatUtcTime(now) + " ";
  // A zero-filled buffer handed whole: its padding is not part of the message.
  while (!message.empty() && message.back() == '\0') message.remove_suffix(1);
  // Counted after the padding is gone and before escaping: 4106 bytes give a cut of 10. Escaping
  // can make the written line up to four times as long as the kept message.
  const std::size_t cut = message.size() > TraceWriter::kMaxMessageBytes
                              ? message.size() - TraceWriter::kMaxMessageBytes
                              : 0;
  message = message.substr(0, message.size() - cut);
  line.reserve(line.size() + message.size() + 32);
  for (char c : message) {
    // Without the cast, a signed char such as 0xE9 would be negative and pass for a control byte.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      line += esc;
    } else if (c == '\\') {
      // Doubled so that a literal \x0A in a message can be told from an escaped newline.
      line += "\\\\";
    } else {
      line += c;
    }
  }
  if (cut > 0) line += " ...(" + std::to_string(cut) + " bytes cut)";
  line += '\n';
  return line;
}

TraceWriter::TraceWriter(Clock& clock, std::size_t max_file_bytes)
    : clock_(clock), max_file_bytes_(max_file_bytes) {}

// Takes no lock, so no thread may still be using the writer.
TraceWriter::~TraceWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool TraceWriter::Open(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  // The old file is closed and the state reset before the new one is tried, so a failed open leads
  // to stderr and not back to the previous file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  rotatable_ = false;
  file_ = file;
  if (file.has_parent_path()) {
    std::error_code ec;
    // The error is dropped here because a missing directory shows up in the open below, which
    // reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    std::fprintf(stderr, "trace: cannot open %s: %s; tracing to stderr\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    rotatable_ = true;
    // Existing content counts towards the limit, as new lines are appended to it.
    size_ = static_cast<std::size_t>(st.st_size);
  }
  return true;
}

void TraceWriter::Write(std::string_view message) {
  // Formatted before the lock to keep it short; lines of different threads may therefore land
  // slightly out of time order.
  const std::string line = FormatTraceLine(clock_.Now(), message);
  std::lock_guard lock(mu_);
  // With size_ at 0 there is nothing to move away: a line longer than the limit goes into the
  // empty file whole.
  if (fd_ >= 0 && rotatable_ && size_ > 0 && size_ + line.size() > max_file_bytes_) {
    RotateLocked();
  }
  WriteFd(fd_ >= 0 ? fd_ : STDERR_FILENO, line);
  if (fd_ >= 0) size_ += line.size();
}

std::filesystem::path TraceWriter::file() const {
  std::lock_guard lock(mu_);
  return file_;
}

// The caller holds mu_. The rename replaces an earlier backup, and O_TRUNC empties the file even
// when the rename fails, so the limit still holds. If the reopening fails, fd_ is -1 and later
// lines go to stderr.
void TraceWriter::RotateLocked() {
  ::close(fd_);
  const std::string backup = file_.string() + ".1";
  ::rename(file_.c_str(), backup.c_str());
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  size_ = 0;
}

void set_trace_file_name_new(const char* file_name) {
  if (!file_name || !*file_name) return;
  std::filesystem::path file(file_name);
  if (file.is_relative()) file = TraceDirectory() / file;
  GlobalWriter().Open(file);
}

void save_trace_msg(const char* text, int length) {
  if (!text || length < 0) return;
  GlobalWriter().Write(std::string_view(text, static_cast<std::size_t>(length)));
}

void TraceF(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n leaves out the terminator: 255 characters fit in the buffer, 256 take the longer way.
  if (static_cast<std::size_t>(n) < sizeof buf) {
    va_end(copy);
    GlobalWriter().Write(std::string_view(buf, static_cast<std::size_t>(n)));
    return;
  }
  // One byte more for the terminator vsnprintf writes, removed again by the resize.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<std::size_t>(n));
  GlobalWriter().Write(big);
}

}  // namespace t35

// The termios serial line: exclusive open, raw 8-bit transfer, and the serial timeouts
// emulated with poll() on a non-blocking descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/serial_port.h"
#include "platform/termios_speed.h"
#include "platform/trace.h"

namespace t35 {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Modem-control ioctls fail on pseudo-terminals, which have no such lines: not an error.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL || error == ENOTSUP; }

// Milliseconds left until `deadline`, clamped to what poll() takes.
int MsUntil(SteadyClock::time_point deadline) {
  // A deadline already past gives a negative difference, which poll() would take as waiting
  // without limit, so it becomes 0. Fractions are cut: 0.9 ms left also gives 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The total timeout as one fixed point in time, taken once per transfer so that retries and
// partial transfers do not extend it. Multiplier 2, constant 50 and 10 bytes give 70 ms from now;
// both zero mean no limit. The product is formed in 64 bits because two 32-bit factors could
// overflow a narrower type.
std::optional<SteadyClock::time_point> Deadline(std::uint32_t multiplier, std::uint32_t constant,
                                                std::size_t count) {
  if (multiplier == 0 && constant == 0) return std::nullopt;
  const auto ms = static_cast<long long>(multiplier) * static_cast<long long>(count) +
                  static_cast<long long>(constant);
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

// `fd_` carries the open state: only a fully successful Open sets it, and the settings and
// transfer methods that need the device answer EBADF without it. Results are 0 or an errno value.
// Line settings live in the kernel and are read back from there, while the timeouts live in the
// object and are applied by Read and Write. There is no locking here.
class TermiosSerialLine final : public SerialLine {
 public:
  explicit TermiosSerialLine(DeviceNameResolver resolve) : resolve_(std::move(resolve)) {}
  ~TermiosSerialLine() override {
    if (fd_ >= 0) Close();
  }

  int Open(const std::string& device) override {
    error_detail_.clear();
    // Checked before `path_` changes, so that traces keep naming the device that is open.
    if (fd_ >= 0) return EBUSY;
    path_ = device;
    if (resolve_) {
      std::string detail;
      if (Failed(resolve_(device, &path_, &detail))) {
        error_detail_ = "cannot map ";
        error_detail_ += device;
        error_detail_ += " to a device: ";
        error_detail_ += detail;
        return EINVAL;
      }
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and leaves the waiting to poll();
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // The steps below stop at the first failure. TIOCEXCL turns away later opens except those of
    // privileged processes; the lock also stops such a process if it takes the same lock. The code
    // is kept in `error` because close() may change errno.
    int error = 0;
    if (!::isatty(fd)) {
      error = ENOTTY;  // only serial devices: a path to anything else is refused
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
      error = errno;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else {
      error = MakeRaw(fd);
    }
    if (error != 0) {
      ::close(fd);
      return error;
    }
    // Stored last, so that after a failure the object is still closed and Open can be called
    // again.
    fd_ = fd;
    return 0;
  }

  int Close() override {
    if (fd_ < 0) return EBADF;
    // Linux releases the descriptor even when close() reports an error.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

  bool IsOpen() const override { return fd_ >= 0; }

  int GetSettings(LineSettings* s) override {
    if (fd_ < 0) return EBADF;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    // A speed outside the table leaves the caller's baud rate as it was.
    if (auto baud = BaudOfTermiosSpeed(::cfgetospeed(&tio))) s->baud_rate = *baud;
    switch (tio.c_cflag & CSIZE) {
      case CS5:
        s->byte_size = 5;
        break;
      case CS6:
        s->byte_size = 6;
        break;
      case CS7:
        s->byte_size = 7;
        break;
      default:
        s->byte_size = 8;
        break;
    }
    if (!(tio.c_cflag & PARENB)) {
      s->parity_scheme = kParityNone;
    } else if (tio.c_cflag & CMSPAR) {
      // CMSPAR makes the parity bit constant: PARODD then selects mark instead of odd, and its
      // absence space instead of even.
      s->parity_scheme = (tio.c_cflag & PARODD) ? kParityMark : kParitySpace;
    } else {
      s->parity_scheme = (tio.c_cflag & PARODD) ? kParityOdd : kParityEven;
    }
    s->parity_checking = (tio.c_iflag & INPCK) != 0;
    s->stop_bits = (tio.c_cflag & CSTOPB) ? kStopBitsTwo : kStopBitsOne;
    s->outx_cts_flow = (tio.c_cflag & CRTSCTS) != 0;
    s->raw_mode = (tio.c_lflag & ICANON) == 0;
    // On a device without modem lines both control fields keep the caller's values and the call
    // still succeeds.
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
      s->dtr_control = (lines & TIOCM_DTR) ? kLineControlOn : kLineControlOff;
      s->rts_control = (lines & TIOCM_RTS) ? kLineControlOn : kLineControlOff;
    } else if (!NoModemLines(errno)) {
      return errno;
    }
    return 0;
  }

  // Edits a copy of the current termios state, so flags not covered here, such as CLOCAL from
  // MakeRaw, survive. A refusal before tcsetattr leaves the device untouched. The modem lines are
  // set after it, so an error from them is returned with the new termios settings already in
  // force.
  int SetSettings(const LineSettings& s) override {
    error_detail_.clear();
    if (fd_ < 0) return EBADF;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    const auto speed = TermiosSpeed(s.baud_rate);
    if (!speed) return Refuse("baud rate " + std::to_string(s.baud_rate) + " has no termios form");
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);

    // The sizes are values of one field, not separate flags: without this clearing, CS7 ORed onto
    // CS8 would stay CS8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (s.byte_size) {
      case 5:
        tio.c_cflag |= CS5;
        break;
      case 6:
        tio.c_cflag |= CS6;
        break;
      case 7:
        tio.c_cflag |= CS7;
        break;
      case 8:
        tio.c_cflag |= CS8;
        break;
      default:
        return Refuse(std::to_string(s.byte_size) + " data bits cannot be set");
    }

    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (s.parity_scheme) {
      case kParityNone:
        break;
      case kParityOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
      case kParityEven:
        tio.c_cflag |= PARENB;
        break;
      case kParityMark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case kParitySpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        return Refuse("parity scheme " + std::to_string(s.parity_scheme) + " is unknown");
    }
    // Parity errors are checked only when asked; a bad byte then reads as NUL.
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | PARMRK | IGNPAR);
    if (s.parity_checking) tio.c_iflag |= INPCK;

    switch (s.stop_bits) {
      case kStopBitsOne:
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        break;
      case kStopBitsTwo:
        tio.c_cflag |= CSTOPB;
        break;
      case kStopBitsOneAndHalf:
        return Refuse("one and a half stop bits cannot be set");
      default:
        return Refuse("stop bits code " + std::to_string(s.stop_bits) + " is unknown");
    }
    if (s.outx_cts_flow) {
      tio.c_cflag |= CRTSCTS;
    } else {
      tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    // The line always stays raw; NUL bytes cannot be dropped by termios.
    if (s.discard_null) return Refuse("discarding NUL bytes is not supported");
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      const int error = errno;
      // The C library reports a parity that the device did not take (a pseudo-terminal takes
      // none) as EINVAL: say so, or the port fails without a word of why.
      if (error == EINVAL && (tio.c_cflag & PARENB) != 0) {
        return Refuse("parity cannot be set on this device");
      }
      return error;
    }
    if (const int error = SetModemLine(TIOCM_DTR, s.dtr_control)) return error;
    return SetModemLine(TIOCM_RTS, s.rts_control);
  }

  // The values are only stored: they take effect with the next Read or Write and can be set on a
  // closed line too.
  int SetTimeouts(const Timeouts& t) override {
    timeouts_ = t;
    return 0;
  }

  // Collects bytes until `count` is reached or a limit ends the wait. A timeout returns 0 with a
  // short `*read`, so callers must look at the count; after an error `*read` still tells how many
  // bytes were stored. With a total constant of 100 and an interval of 20, bytes arriving at 10 ms
  // followed by silence end the read at about 30 ms, not 100. Without limits it waits until the
  // buffer is full.
  int Read(std::uint8_t* buffer, std::size_t count, std::size_t* read) override {
    *read = 0;
    if (fd_ < 0) return EBADF;
    const Timeouts& t = timeouts_;
    const bool return_now = t.read_interval == kReadIntervalReturnNow &&
                            t.read_total_multiplier == 0 && t.read_total_constant == 0;
    const auto deadline = Deadline(t.read_total_multiplier, t.read_total_constant, count);
    const bool interval_bound = t.read_interval != 0 && t.read_interval != kReadIntervalReturnNow;
    while (*read < count) {
      // -1 waits without limit. `return_now` and a deadline exclude each other, since the first
      // needs both totals to be zero.
      int wait = -1;
      if (return_now) wait = 0;
      if (deadline) wait = MsUntil(*deadline);
      // The gap limit applies once a first byte has arrived and starts anew with each poll; the
      // shorter of it and the remaining total wins.
      if (interval_bound && *read > 0) {
        // Without the cap, a value above INT_MAX would turn negative and mean no limit.
        const int interval = static_cast<int>(std::min<std::uint32_t>(t.read_interval, INT_MAX));
        wait = wait < 0 ? interval : std::min(wait, interval);
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (ready == 0) break;  // a timeout: what arrived so far is the result
      // POLLHUP is not treated as an error here, because bytes received before the hang-up may
      // still be waiting; the read below meets the end once they are gone.
      if (p.revents & (POLLERR | POLLNVAL)) return EIO;
      const ssize_t n = ::read(fd_, buffer + *read, count - *read);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) return EIO;  // readable but empty: the line hung up
      *read += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Works like Read without the gap limit: a timeout returns 0 with `*written` below `count`. The
  // count covers bytes the kernel has accepted, which may not have left the port yet.
  int Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written) override {
    *written = 0;
    if (fd_ < 0) return EBADF;
    const auto deadline =
        Deadline(timeouts_.write_total_multiplier, timeouts_.write_total_constant, count);
    while (*written < count) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, deadline ? MsUntil(*deadline) : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (ready == 0) break;  // the write timeout cut it short
      if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) return EIO;
      const ssize_t n = ::write(fd_, buffer + *written, count - *written);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      *written += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int Purge(bool rx, bool tx) override {
    if (fd_ < 0) return EBADF;
    if (!rx && !tx) return 0;
    const int which = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    return ::tcflush(fd_, which) == 0 ? 0 : errno;
  }

  std::string ErrorDetail() const override { return error_detail_; }

 private:
  // Raw 8-bit transfer without software flow control or any character processing; reads never
  // block in the kernel (poll() does the waiting).
  static int MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return errno;
    ::cfmakeraw(&tio);
    // cfmakeraw leaves IXOFF and IXANY alone; with IXOFF set the kernel could send stop and start
    // bytes of its own between the data.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : errno;
  }

  // The ioctls change just the named bit and leave the other modem lines alone. A control value
  // other than kLineControlOff raises the line.
  int SetModemLine(int line, std::uint8_t control) {
    const int bits = line;
    const int rc = ::ioctl(fd_, control == kLineControlOff ? TIOCMBIC : TIOCMBIS, &bits);
    if (rc != 0 && !NoModemLines(errno)) return errno;
    return 0;
  }

  // A setting this line cannot take: traced with the port name, refused as EINVAL.
  int Refuse(const std::string& what) {
    TraceF("%s %s", PortNameForTrace(path_).c_str(), what.c_str());
    error_detail_ = what;
    return EINVAL;
  }

  int fd_ = -1;
  std::string path_;
  std::string error_detail_;  // of the last failed Open or SetSettings
  const DeviceNameResolver resolve_;  // null: names are paths
  // Close does not reset them, so a reopened line keeps its timeouts.
  Timeouts timeouts_;
};

}  // namespace

std::unique_ptr<SerialLine> MakeTermiosSerialLine() {
  return std::make_unique<TermiosSerialLine>(nullptr);
}

std::unique_ptr<SerialLine> MakeMappedTermiosSerialLine(DeviceNameResolver resolve) {
  return std::make_unique<TermiosSerialLine>(std::move(resolve));
}

}  // namespace t35

#include "tools/plcsim/plc_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/termios_speed.h"

namespace t35::plcsim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// While no master has the slave open the pty reports a hangup at once; it is checked again
// this often.
constexpr milliseconds kHangupRecheck{20};
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kLogLimit = 100000;  // events kept in memory; the oldest go first

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

timespec ToTimespec(nanoseconds d) {
  d = std::max(d, nanoseconds(0));
  return timespec{static_cast<time_t>(d.count() / 1000000000),
                  static_cast<long>(d.count() % 1000000000)};
}

}  // namespace

PlcSimulator::PlcSimulator(SimulatorOptions options)
    : options_(std::move(options)), line_(options_.plcs) {}

PlcSimulator::~PlcSimulator() { Stop(); }

HResult PlcSimulator::Start(std::string* error) {
  std::string scratch;
  std::string& err = error ? *error : scratch;
  if (running()) {
    err = "already running";
    return E_FAIL;
  }
  if (std::string why = PlcLine::Validate(options_.plcs); !why.empty()) {
    err = why;
    return E_INVALIDARG;
  }
  pty_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty_fd_ < 0 || grantpt(pty_fd_) != 0 || unlockpt(pty_fd_) != 0) {
    err = Errno("pseudo-terminal");
    Stop();
    return E_FAIL;
  }
  std::array<char, 128> name{};
  if (ptsname_r(pty_fd_, name.data(), name.size()) != 0) {
    err = Errno("ptsname");
    Stop();
    return E_FAIL;
  }
  slave_path_ = name.data();
  // Raw 8-bit until the master sets its own line: no echo, no CR/LF mapping, no signals.
  termios tio{};
  if (tcgetattr(pty_fd_, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&tio, TermiosSpeed(options_.baud).value_or(B9600));
    tcsetattr(pty_fd_, TCSANOW, &tio);
  }
  if (!options_.link_path.empty()) {
    struct stat st {};
    if (lstat(options_.link_path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        err = options_.link_path + " exists and is not a symlink; not replaced";
        Stop();
        return E_FAIL;
      }
      unlink(options_.link_path.c_str());
    }
    if (symlink(slave_path_.c_str(), options_.link_path.c_str()) != 0) {
      err = Errno(("symlink " + options_.link_path).c_str());
      Stop();
      return E_FAIL;
    }
    made_link_ = true;
  }
  // A driver that opened the slave exclusively (TIOCEXCL) leaves that flag on the terminal when
  // it closes, for as long as the terminal exists, so the next driver's open fails with EBUSY
  // unless it runs as root. So the simulator keeps the slave open itself, sees drivers come
  // and go through inotify, and clears the flag when the last one has gone. Without inotify
  // it falls back to the hangup the pty reports while nobody has the slave open.
  hold_fd_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  watch_fd_ = hold_fd_ < 0 ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ >= 0 && inotify_add_watch(watch_fd_, slave_path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(watch_fd_);
    watch_fd_ = -1;
  }
  if (watch_fd_ < 0 && hold_fd_ >= 0) {
    close(hold_fd_);
    hold_fd_ = -1;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    err = Errno("eventfd");
    Stop();
    return E_FAIL;
  }
  started_ = Clock::now();
  thread_ = std::thread([this] { Run(); });
  return S_OK;
}

void PlcSimulator::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // The eventfd counter cannot overflow from one write; the thread reads nothing from it.
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (made_link_) {
    std::array<char, 256> target{};
    const ssize_t n = readlink(options_.link_path.c_str(), target.data(), target.size() - 1);
    if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == slave_path_) {
      unlink(options_.link_path.c_str());
    }
    made_link_ = false;
  }
  for (int* fd : {&stop_fd_, &watch_fd_, &hold_fd_, &pty_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

nanoseconds PlcSimulator::ByteTime() const {
  termios tio{};
  std::uint32_t baud = options_.baud;
  std::uint32_t bits = options_.bits_per_byte;
  if (tcgetattr(pty_fd_, &tio) == 0) {
    if (baud == 0) baud = BaudOfTermiosSpeed(cfgetospeed(&tio)).value_or(0);
    if (bits == 0) {
      const tcflag_t size = tio.c_cflag & CSIZE;
      const std::uint32_t data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
      bits = 1 + data + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
    }
  }
  if (baud == 0) baud = 9600;
  if (bits == 0) bits = 10;
  return nanoseconds(std::uint64_t{bits} * 1000000000ull / baud);
}

void PlcSimulator::Run() {
  std::deque<Outgoing> queue;
  std::size_t sent_of_front = 0;               // bytes of queue.front() already written
  Clock::time_point line_free = Clock::now();  // pacing: when the next byte may leave
  nanoseconds byte_time{0};
  Clock::time_point last_rx = Clock::now();
  const bool watched = watch_fd_ >= 0;
  int opens = 0;         // watched: opens of the slave minus closes, ours excluded
  bool hung = true;      // no master has the slave open
  bool blocked = false;  // the pty took no more bytes: wait for POLLOUT
  std::vector<LineEvent> events;
  std::vector<Outgoing> produced;
  std::array<std::uint8_t, kReadChunk> buf{};
  Bytes carried;  // bytes read when the last driver left, fed once a new driver's open is seen

  auto feed = [&](std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::lock_guard lock(mu_);
    if (bytes.empty()) {
      line_.AbandonFrame(&events);
    } else {
      line_.Feed(bytes, &events);
    }
    TakeEvents(events, now, &produced);
    for (Outgoing& o : produced) queue.push_back(std::move(o));
    produced.clear();
    changed_.notify_all();
  };
  auto master_came = [&] {
    hung = false;
    std::lock_guard lock(mu_);
    ++pty_counters_.master_opens;
    line_.Reset();  // a new driver starts on a clean line: nothing of the last one's frames
    changed_.notify_all();
  };
  // `alone`: no open of the slave is known to follow. The bytes the driver wrote before it went
  // away may still be on their way through the pty when its close is seen; reading collects
  // them. They belong to no one and are dropped, so that they never start a frame that the next
  // driver's first bytes would complete. Only a driver that opened the line meanwhile (its open
  // then waits in the watch) may have written some of them: they are kept for it.
  auto master_left = [&](bool alone) {
    hung = true;
    blocked = false;
    queue.clear();
    sent_of_front = 0;
    if (hold_fd_ >= 0) {
      // Let the next driver in, and give it none of the replies meant for the last one.
      ioctl(hold_fd_, TIOCNXCL);
      tcflush(hold_fd_, TCIFLUSH);
    }
    if (alone) {
      Bytes held;
      for (ssize_t got; (got = read(pty_fd_, buf.data(), buf.size())) > 0;) {
        held.insert(held.end(), buf.begin(), buf.begin() + got);
      }
      pollfd next{watch_fd_, POLLIN, 0};
      if (poll(&next, 1, 0) == 1) carried = std::move(held);
    }
    std::lock_guard lock(mu_);
    ++pty_counters_.master_closes;
    line_.Reset();
    changed_.notify_all();
  };
  // Opens and closes of the slave, in order; handled before any byte read after them.
  auto watch = [&] {
    alignas(inotify_event) std::array<char, 1024> ev{};
    for (;;) {
      const ssize_t got = read(watch_fd_, ev.data(), ev.size());
      if (got <= 0) break;
      auto event_at = [&](ssize_t at) {
        return reinterpret_cast<const inotify_event*>(ev.data() + at);
      };
      auto next_event = [&](ssize_t at) {
        return at + static_cast<ssize_t>(sizeof(inotify_event) + event_at(at)->len);
      };
      for (ssize_t at = 0; at < got; at = next_event(at)) {
        const inotify_event* e = event_at(at);
        if ((e->mask & IN_OPEN) && opens++ == 0) master_came();
        if ((e->mask & IN_CLOSE) && opens > 0 && --opens == 0) {
          bool alone = true;
          for (ssize_t later = next_event(at); later < got; later = next_event(later)) {
            if (event_at(later)->mask & IN_OPEN) alone = false;
          }
          master_left(alone);
        }
      }
    }
    if (!hung && !carried.empty()) {
      last_rx = Clock::now();
      feed(carried, last_rx);
    }
    carried.clear();
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    if (hung && !watched) {
      // A pty master reports a hangup for as long as nobody has the slave open, so it is
      // left out of the wait and looked at again every kHangupRecheck.
      pollfd p{pty_fd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) == 0) {
        master_came();
      } else if (p.revents & POLLIN) {
        // Bytes of a master that closed before we saw them: no one is left to answer.
        [[maybe_unused]] const ssize_t stale = read(pty_fd_, buf.data(), buf.size());
      }
    }

    std::optional<Clock::time_point> wake;
    auto wake_at = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
    const bool want_write = !hung && !queue.empty();
    if (want_write && !blocked) {
      wake_at(std::max(queue.front().due, options_.pace ? line_free : now));
    }
    {
      std::lock_guard lock(mu_);
      if (line_.frame_in_progress()) wake_at(last_rx + milliseconds(options_.frame_gap_ms));
    }
    if (hung && !watched) wake_at(now + kHangupRecheck);

    std::array<pollfd, 3> fds = {pollfd{stop_fd_, POLLIN, 0},
                                 pollfd{hung && !watched ? -1 : pty_fd_, POLLIN, 0},
                                 pollfd{watch_fd_, POLLIN, 0}};
    if (want_write && blocked) fds[1].events |= POLLOUT;
    timespec ts = ToTimespec(wake ? *wake - now : nanoseconds(0));
    const int n = ppoll(fds.data(), fds.size(), wake ? &ts : nullptr, nullptr);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    now = Clock::now();
    if (fds[2].revents & POLLIN) watch();

    const short rev = fds[1].revents;
    if (rev & POLLOUT) blocked = false;
    if (rev & POLLIN) {
      const ssize_t got = read(pty_fd_, buf.data(), buf.size());
      // Bytes of a driver that has gone, read after its close: they belong to no one and must
      // not start a frame that the next driver's first bytes would complete.
      if (got > 0 && hung) continue;
      if (got > 0) {
        last_rx = now;
        feed(std::span(buf.data(), static_cast<std::size_t>(got)), now);
        continue;  // drain the input before sending
      }
    }
    if ((rev & POLLHUP) && !hung && !watched) {
      master_left(false);
      continue;
    }
    {
      std::unique_lock lock(mu_);
      const bool stale =
          line_.frame_in_progress() && now - last_rx >= milliseconds(options_.frame_gap_ms);
      lock.unlock();
      if (stale) feed({}, now);
    }

    // Send what is due; with pacing, one byte per byte time.
    while (!hung && !blocked && !queue.empty() && queue.front().due <= now) {
      Outgoing& front = queue.front();
      std::size_t allowed = front.bytes.size() - sent_of_front;
      if (options_.pace) {
        if (sent_of_front == 0) byte_time = ByteTime();
        if (line_free < now - byte_time) line_free = now - byte_time;  // the line was idle
        if (line_free > now) break;
        const auto slots = static_cast<std::size_t>((now - line_free) / byte_time) + 1;
        allowed = std::min(allowed, slots);
      }
      const ssize_t w = write(pty_fd_, front.bytes.data() + sent_of_front, allowed);
      if (w <= 0) {
        // Full: POLLOUT says when it drains. Gone: the next poll reports the hangup.
        blocked = w < 0 && errno == EAGAIN;
        break;
      }
      sent_of_front += static_cast<std::size_t>(w);
      if (options_.pace) line_free += byte_time * w;
      {
        std::lock_guard lock(mu_);
        pty_counters_.bytes_written += static_cast<std::uint64_t>(w);
        changed_.notify_all();
      }
      if (sent_of_front == front.bytes.size()) {
        queue.pop_front();
        sent_of_front = 0;
      }
    }
  }
}

void PlcSimulator::TakeEvents(std::vector<LineEvent>& events, Clock::time_point now,
                              std::vector<Outgoing>* out) {
  const double seconds = std::chrono::duration<double>(now - started_).count();
  for (LineEvent& e : events) {
    if (options_.log_file) {
      std::fputs((FormatEvent(e, seconds) + "\n").c_str(), options_.log_file);
    }
    if (e.kind == LineEvent::Kind::kSent) {
      out->push_back({e.bytes, now + milliseconds(options_.turnaround_ms)});
    }
    if (options_.keep_log) {
      if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 10);
      log_.push_back(std::move(e));
    }
  }
  if (options_.log_file) std::fflush(options_.log_file);
  events.clear();
}

std::string PlcSimulator::FormatEvent(const LineEvent& event, double seconds) {
  static constexpr std::array<const char*, 4> kDirection = {"rx", "tx", "PROBLEM", "note"};
  char head[48];
  std::snprintf(head, sizeof head, "%10.4f %-7s ", seconds,
                kDirection[static_cast<std::size_t>(event.kind)]);
  std::string line = head;
  if (!event.plc.empty()) line += "[" + event.plc + "] ";
  line += event.text;
  if (!event.bytes.empty()) {
    line += ":";
    for (std::uint8_t b : event.bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      line += hex;
    }
  }
  return line;
}

std::optional<std::size_t> PlcSimulator::FindLocked(std::string_view plc, int memory_type,
                                                    std::uint32_t address, bool bits) const {
  const auto index = line_.Find(plc);
  if (!index || !IsValidMemoryType(memory_type) || IsBitMemory(memory_type) != bits) {
    return std::nullopt;
  }
  if (!line_.memory(*index).Contains(memory_type, address)) {
    return std::nullopt;
  }
  return index;
}

HResult PlcSimulator::SetWord(std::string_view plc, int memory_type, std::uint32_t address,
                              std::uint16_t value) {
  std::lock_guard lock(mu_);
  const auto i = FindLocked(plc, memory_type, address, false);
  if (!i) return E_INVALIDARG;
  line_.memory(*i).SetWord(memory_type, address, value);
  return S_OK;
}

HResult PlcSimulator::GetWord(std::string_view plc, int memory_type, std::uint32_t address,
                              std::uint16_t* value) const {
  std::lock_guard lock(mu_);
  const auto i = FindLocked(plc, memory_type, address, false);
  if (!i) return E_INVALIDARG;
  *value = line_.memory(*i).GetWord(memory_type, address);
  return S_OK;
}

HResult PlcSimulator::SetBit(std::string_view plc, int memory_type, std::uint32_t address,
                             bool value) {
  std::lock_guard lock(mu_);
  const auto i = FindLocked(plc, memory_type, address, true);
  if (!i) return E_INVALIDARG;
  line_.memory(*i).SetBit(memory_type, address, value);
  return S_OK;
}

HResult PlcSimulator::GetBit(std::string_view plc, int memory_type, std::uint32_t address,
                             bool* value) const {
  std::lock_guard lock(mu_);
  const auto i = FindLocked(plc, memory_type, address, true);
  if (!i) return E_INVALIDARG;
  *value = line_.memory(*i).GetBit(memory_type, address);
  return S_OK;
}

HResult PlcSimulator::InjectFault(std::string_view plc, const Fault& fault) {
  std::lock_guard lock(mu_);
  if (plc.empty()) {
    for (std::size_t i = 0; i < line_.plc_count(); ++i) line_.faults(i).Add(fault);
    return S_OK;
  }
  const auto i = line_.Find(plc);
  if (!i) return E_INVALIDARG;
  line_.faults(*i).Add(fault);
  return S_OK;
}

void PlcSimulator::ClearFaults() {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < line_.plc_count(); ++i) line_.faults(i).Clear();
}

SimCounters PlcSimulator::Counters() const {
  std::lock_guard lock(mu_);
  return CountersLocked();
}

SimCounters PlcSimulator::CountersLocked() const {
  SimCounters c = pty_counters_;
  static_cast<LineCounters&>(c) = line_.counters();
  c.awaiting_ack = line_.awaiting_ack();
  return c;
}

std::vector<LineEvent> PlcSimulator::FrameLog() const {
  std::lock_guard lock(mu_);
  return log_;
}

void PlcSimulator::ClearFrameLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

bool PlcSimulator::WaitFor(const std::function<bool(const SimCounters&)>& done,
                           milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return done(CountersLocked()); });
}

}  // namespace t35::plcsim

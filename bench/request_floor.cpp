/*
 * Measures the CPU time that echoing a message over loopback TCP costs the answering process. The
 * parent binds a listener and opens a pipe, then forks; the child accepts one connection and
 * echoes, while the parent sends and waits for each reply until the time is up. Closing the client
 * socket ends the child's loop, and the child then writes its CPU seconds, or -1 if its set-up
 * failed, into the pipe. The parent reads that figure, reaps the child and divides by its own
 * count of completed exchanges.
 */
#include "bench/request_floor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace t35::bench {
namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // Two copies would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string Failure(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The echo side, in a child process of its own as a server is: one wait, one receive and one
// send per request, until the client closes; then its CPU time goes to `result_fd`. Only
// system calls (no allocation), as a child forked from a process with threads must.
[[noreturn]] void EchoChild(int listener, int result_fd) {
  const int peer = accept(listener, nullptr, nullptr);
  double cpu = -1;
  const int poll = peer >= 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLET;
  interest.data.fd = peer;
  if (poll >= 0 && epoll_ctl(poll, EPOLL_CTL_ADD, peer, &interest) == 0) {
    NoDelay(peer);
    static char buffer[65536];
    // Taken after accept and the epoll set-up, so that only the echo loop is counted.
    const double start = ProcessCpuSeconds();
    for (;;) {
      epoll_event ready{};
      if (epoll_wait(poll, &ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      if (send(peer, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    cpu = ProcessCpuSeconds() - start;
  }
  const ssize_t written = write(result_fd, &cpu, sizeof cpu);
  // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
  // otherwise run in both processes.
  _exit(written == sizeof cpu ? 0 : 1);
}

}  // namespace

bool MeasureRequestFloor(double seconds, std::size_t message_bytes, RequestFloor* out,
                         std::string* error) {
  const Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port stays 0, so the kernel picks a free port, which getsockname writes back into address
  // for the client's connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener.get() < 0 ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = Failure("listen");
    return false;
  }
  int result_pipe[2];
  if (pipe2(result_pipe, O_CLOEXEC) != 0) {
    *error = Failure("pipe");
    return false;
  }
  const Fd result_read(result_pipe[0]);
  const pid_t child = fork();
  if (child < 0) {
    close(result_pipe[1]);
    *error = Failure("fork");
    return false;
  }
  if (child == 0) EchoChild(listener.get(), result_pipe[1]);
  // With the parent's copy of the write end closed, a child that dies without reporting makes the
  // read below return 0 instead of blocking forever.
  close(result_pipe[1]);
  double requests = 0;
  bool ok = true;
  {
    // Scoped to this block so that its close comes before the pipe read: the child reports only
    // once it sees the connection end.
    const Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0 ||
        connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      *error = Failure("connect");
      ok = false;
      // Ends the child's wait in accept.
      shutdown(listener.get(), SHUT_RDWR);
    } else {
      NoDelay(client.get());
      std::vector<char> message(message_bytes, 'r');
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (std::chrono::steady_clock::now() < end) {
        // One request is outstanding at a time: MSG_WAITALL holds recv until the whole echo is
        // back, even if it comes in pieces.
        if (send(client.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(message.size()) ||
            recv(client.get(), message.data(), message.size(), MSG_WAITALL) !=
                static_cast<ssize_t>(message.size())) {
          *error = Failure("echo exchange");
          ok = false;
          break;
        }
        ++requests;
      }
    }
  }
  double echo_cpu = -1;
  const bool reported = read(result_read.get(), &echo_cpu, sizeof echo_cpu) == sizeof echo_cpu;
  waitpid(child, nullptr, 0);
  // Tested only after the child is reaped, so a failed exchange leaves no zombie.
  if (!ok) return false;
  if (!reported || echo_cpu < 0) {
    *error = "the echo process did not report its CPU time";
    return false;
  }
  if (requests == 0) {
    *error = "no request completed";
    return false;
  }
  out->requests = requests;
  // For example, 0.5 s of CPU over 100,000 requests gives 5 us each.
  out->server_cpu_us_per_request = echo_cpu * 1e6 / requests;
  return true;
}

}  // namespace t35::bench

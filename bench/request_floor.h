// What one request and its response cost a server on this machine before it does any work: an
// echo server on 127.0.0.1 that only waits (epoll), receives and sends, driven back to back by
// a blocking client. Its CPU time per request is the floor under any server's
// per-request figure here, since the system calls and the TCP path are the same; on a virtual
// machine it moves with the host's load, so it is measured in the same run as what it bounds.
// Processes: the echo server is a child process (forked; it makes only system calls), waited
// for before MeasureRequestFloor returns.
#pragma once

#include <cstddef>
#include <string>

namespace t35::bench {

struct RequestFloor {
  double requests = 0;
  double server_cpu_us_per_request = 0;  // user + system time of the echo process
};

// Sends `message_bytes`-byte requests back to back for `seconds`. False (with the reason in
// `error`) when a socket call failed.
bool MeasureRequestFloor(double seconds, std::size_t message_bytes, RequestFloor* out,
                         std::string* error);

}  // namespace t35::bench

// The host and port of an opc.tcp endpoint URL: "opc.tcp://host:port" with an optional path
// ("/UA/Server"). The host is a name, an IPv4 address or a bracketed IPv6 address; the port is
// required (0 asks the system for a free one, for tests).
// Threads: a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace t35::ua {

struct EndpointAddress {
  std::string host;  // IPv6 without its brackets
  std::uint16_t port = 0;
};

// True with `*address` set, or false with `*error` saying what is wrong and quoting the URL:
// a scheme other than opc.tcp (any case), no host, a host with characters a host name or
// address cannot hold, no port, or a port that is not a number of 0..65535.
bool ParseEndpointUrl(std::string_view url, EndpointAddress* address, std::string* error);

}  // namespace t35::ua

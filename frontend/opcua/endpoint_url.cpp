/*
 * Cuts the URL from left to right as views: the scheme, the rest up to the first slash, then host
 * and port, checked character by character. The first problem found ends the parse through Refuse,
 * and `*address` is written only after all checks have passed.
 */
#include "frontend/opcua/endpoint_url.h"

#include <cctype>

namespace t35::ua {
namespace {

constexpr std::string_view kScheme = "opc.tcp://";

bool SchemeMatches(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // The cast matters where char is signed: tolower on a negative value other than EOF is
    // undefined. kScheme is already lower case, so only the URL's side is lowered.
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

bool IsHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool Refuse(std::string_view url, const char* why, std::string* error) {
  *error = "endpoint URL \"" + std::string(url) + "\" " + why;
  return false;
}

}  // namespace

bool ParseEndpointUrl(std::string_view url, EndpointAddress* address, std::string* error) {
  if (!SchemeMatches(url)) return Refuse(url, "does not start with opc.tcp://", error);
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));  // the path does not matter to the socket
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return Refuse(url, "has an unclosed [", error);
    host = rest.substr(1, close - 1);
    if (host.empty()) return Refuse(url, "has no host", error);
    for (char c : host) {
      if (!IsIpv6Char(c)) return Refuse(url, "has a malformed IPv6 address", error);
    }
    rest = rest.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return Refuse(url, "has no port", error);
    port = rest.substr(1);
  } else {
    // Splits at the last colon, so an unbracketed "::1:4840" yields the host "::1", which
    // IsHostNameChar refuses. Without a colon the whole rest is the host, and it is checked before
    // the port is reported missing.
    const std::size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    if (host.empty()) return Refuse(url, "has no host", error);
    for (char c : host) {
      if (!IsHostNameChar(c)) return Refuse(url, "has a malformed host", error);
    }
    if (colon == std::string_view::npos) return Refuse(url, "has no port", error);
    port = rest.substr(colon + 1);
  }
  if (port.empty()) return Refuse(url, "has no port", error);
  std::uint32_t value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return Refuse(url, "has a port that is not a number", error);
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 655359 or less, so a long run of digits cannot
    // overflow it.
    if (value > 65535) return Refuse(url, "has a port above 65535", error);
  }
  address->host = std::string(host);
  address->port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace t35::ua

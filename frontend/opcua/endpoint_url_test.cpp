/*
 * Runs ParseEndpointUrl over two tables: URLs it accepts, with the host and port expected, and
 * URLs it refuses, with the words the error must contain.
 */
#include "frontend/opcua/endpoint_url.h"

#include <gtest/gtest.h>

namespace t35::ua {
namespace {

TEST(EndpointUrl, HostAndPort) {
  const struct {
    const char* url;
    const char* host;
    std::uint16_t port;
  } rows[] = {
      {"opc.tcp://127.0.0.1:4840", "127.0.0.1", 4840},
      {"opc.tcp://localhost:0", "localhost", 0},
      {"OPC.TCP://plant-server.example_1:65535/UA/Server", "plant-server.example_1", 65535},
      {"opc.tcp://[::1]:4841", "::1", 4841},
      {"opc.tcp://[fe80::1:2]:4842/", "fe80::1:2", 4842},
  };
  for (const auto& row : rows) {
    EndpointAddress address;
    std::string error;
    // ASSERT ends the test here, because after a refusal address holds nothing worth comparing.
    ASSERT_TRUE(ParseEndpointUrl(row.url, &address, &error)) << row.url << ": " << error;
    EXPECT_EQ(address.host, row.host) << row.url;
    EXPECT_EQ(address.port, row.port) << row.url;
  }
}

TEST(EndpointUrl, Refusals) {
  const struct {
    const char* url;
    const char* says;
  } rows[] = {
      {"http://127.0.0.1:4840", "does not start with opc.tcp://"},
      {"opc.tcp:/127.0.0.1:4840", "does not start with opc.tcp://"},
      {"", "does not start with opc.tcp://"},
      {"opc.tcp://127.0.0.1", "has no port"},
      {"opc.tcp://127.0.0.1:", "has no port"},
      {"opc.tcp://127.0.0.1/UA", "has no port"},
      {"opc.tcp://:4840", "has no host"},
      {"opc.tcp://", "has no host"},
      {"opc.tcp://host name:4840", "has a malformed host"},
      {"opc.tcp://user@host:4840", "has a malformed host"},
      {"opc.tcp://::1:4840", "has a malformed host"},
      {"opc.tcp://[::1:4840", "has an unclosed ["},
      {"opc.tcp://[]:4840", "has no host"},
      {"opc.tcp://[::g]:4840", "has a malformed IPv6 address"},
      {"opc.tcp://[::1]4840", "has no port"},
      {"opc.tcp://host:48a0", "has a port that is not a number"},
      {"opc.tcp://host:-1", "has a port that is not a number"},
      {"opc.tcp://host:65536", "has a port above 65535"},
      {"opc.tcp://host:99999999999999999999", "has a port above 65535"},
  };
  for (const auto& row : rows) {
    EndpointAddress address;
    std::string error;
    EXPECT_FALSE(ParseEndpointUrl(row.url, &address, &error)) << row.url;
    EXPECT_NE(error.find(row.says), std::string::npos) << row.url << ": " << error;
    // The error must also carry the whole URL as given, in double quotes, not just the part that
    // failed.
    EXPECT_NE(error.find(std::string("\"") + row.url + "\""), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace t35::ua

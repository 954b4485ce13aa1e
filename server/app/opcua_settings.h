// The OPC UA server's settings in the registry store, under the OpcUa subkey of the settings key
// (product_identity.h): "EndpointUrl" (text) and one 32-bit number per limit of ua::ServerLimits
// (kOpcUaLimitSettings). An absent value leaves the limit at its default; a value of the wrong
// type, or a number below the least that makes sense (no channel, a chunk smaller than the 8192
// bytes every OPC UA stack must take), also leaves the default and is reported, naming it. Also
// the identity the OPC UA server announces.
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/opcua/opcua_server.h"
#include "platform/hresult.h"
#include "platform/registry_store.h"

namespace t35 {

inline constexpr std::u16string_view kEndpointUrlName = u"EndpointUrl";
inline constexpr std::string_view kDefaultEndpointUrl = "opc.tcp://127.0.0.1:4840";

struct OpcUaLimitSetting {
  std::u16string_view name;
  std::uint32_t ua::ServerLimits::*field;
  std::uint32_t minimum;  // a stored number below it is refused
};

inline constexpr std::array<OpcUaLimitSetting, 12> kOpcUaLimitSettings = {{
    {u"MaxChannels", &ua::ServerLimits::max_channels, 1},
    {u"MaxSessions", &ua::ServerLimits::max_sessions, 1},
    {u"MaxSubscriptionsPerSession", &ua::ServerLimits::max_subscriptions_per_session, 1},
    {u"MaxMonitoredItemsPerSubscription", &ua::ServerLimits::max_monitored_items_per_subscription,
     1},
    {u"MaxPublishRequestsPerSession", &ua::ServerLimits::max_publish_requests_per_session, 1},
    {u"MaxChunkSize", &ua::ServerLimits::max_chunk_size, 8192},
    {u"MaxMessageSize", &ua::ServerLimits::max_message_size, 8192},
    {u"MaxChunkCount", &ua::ServerLimits::max_chunk_count, 0},
    {u"MaxNodesPerRead", &ua::ServerLimits::max_nodes_per_read, 0},
    {u"MaxNodesPerWrite", &ua::ServerLimits::max_nodes_per_write, 0},
    {u"MaxNodesPerBrowse", &ua::ServerLimits::max_nodes_per_browse, 0},
    {u"MaxMonitoredItemsPerCall", &ua::ServerLimits::max_monitored_items_per_call, 0},
}};

struct OpcUaSettings {
  std::string endpoint_url;
  ua::ServerLimits limits;
};

// One line per stored value that was not used, naming it and saying why.
using SettingWarning = std::function<void(const std::string& line)>;

// Reads the settings. The endpoint is `endpoint_override` when given, else "EndpointUrl" when it
// is a non-empty text, else kDefaultEndpointUrl.
//   S_OK    `settings` filled (unusable values reported through `warn`, which may be empty)
//   E_FAIL  the store cannot be read or does not parse (`error` names the file and line);
//           `settings` holds the defaults
HResult ReadOpcUaSettings(const RegistryStore& store,
                          const std::optional<std::string>& endpoint_override,
                          OpcUaSettings* settings, const SettingWarning& warn,
                          RegError* error = nullptr);

// What the OPC UA server tells clients about itself: the application URI (also the namespace
// URI of the items), the application name, "Tolvane35" by "Calvarin", version 3.50.00.00.
ua::ServerIdentity ServerUaIdentity();

}  // namespace t35

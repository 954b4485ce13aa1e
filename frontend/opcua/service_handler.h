// Where the secure channel layer hands complete service requests to the services, and how the
// services answer. The channel layer (transport, chunks, secure channel) knows nothing of the
// services; the services know nothing of chunks, sequence numbers or sockets.
//
// A request body is the decoded message of one MSG exchange, starting at its type NodeId (the
// binary encoding id of the request, e.g. i=631 for ReadRequest). A response body likewise
// starts at the response's encoding NodeId. The channel layer adds the sequence header, splits
// it into chunks within the negotiated limits, and sends it.
//
// Threads: HandleRequest and ChannelClosed are called on the network thread and must not
// block (no device exchange, no waiting on a lock held across one). A ResponseSink may be
// called from any thread, once; calling it after the channel closed does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// What the services know of the channel a request came on.
struct ChannelContext {
  std::uint32_t channel_id = 0;
  // The endpoint URL the client sent in its Hello (what it dialled).
  std::string endpoint_url;
  // "host:port" of the peer, for logs.
  std::string peer;
  // The security of the channel: policy URI and mode (1 None, 2 Sign, 3 SignAndEncrypt).
  std::string security_policy_uri;
  std::uint32_t security_mode = 1;
};

// Sends one response body on the channel the request came on, with the request's id.
using ResponseSink = std::function<void(std::vector<std::uint8_t> body)>;

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // One request of a channel whose OpenSecureChannel succeeded. `body` is valid only during
  // the call. The handler answers through `respond`, now or later (a Publish waits for a
  // notification). A body that cannot be decoded is answered with a ServiceFault
  // (BadDecodingError); an unknown request type with BadServiceUnsupported.
  virtual void HandleRequest(const ChannelContext& channel, std::span<const std::uint8_t> body,
                             ResponseSink respond) = 0;
  // The channel closed (CloseSecureChannel, a socket error, a time-out): sessions bound to it
  // lose their channel (they live on until their own time-out, for a client that comes back
  // on a new channel) and its queued Publish requests are dropped.
  virtual void ChannelClosed(std::uint32_t channel_id) = 0;
};

}  // namespace t35::ua

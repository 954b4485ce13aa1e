// The sessions of the OPC UA front end: CreateSession, ActivateSession and CloseSession, the
// check that every other session service makes, time-outs, and each session's browse
// continuation points.
//
// A session is created on a channel, activated (anonymous identity only) on the channel the
// client then uses, and may be activated again from a new channel after a reconnect (the
// authentication token is the client's proof). Session ids and authentication tokens are random
// from the kernel's CSPRNG (getrandom); every Create and Activate gives a new 32-byte server
// nonce. A session that receives no request within its revised timeout is freed.
//
// Each session also has a small number key (never 0, never reused while the manager lives)
// that the subscription service names it by.
//
// Threads: every call is thread-safe (one lock, never held while a callback runs). The
// count callback is called with no lock held, from the thread that made the change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/service_handler.h"
#include "frontend/opcua/ua_services.h"
#include "platform/clock.h"

namespace t35::ua {

// The user token policy id this server announces for the anonymous identity.
inline constexpr std::string_view kAnonymousPolicyId = "anonymous";

// What a browse continuation point holds: the references still to send and how many go at a
// time.
struct BrowseContinuation {
  std::vector<ReferenceDescription> remaining;
  std::size_t max_per_result = 0;
};

class SessionManager {
 public:
  // Revised session timeouts lie in kMinSessionTimeoutMs .. limits.max_session_timeout_ms; a
  // request of 0 or less (or NaN) gets kDefaultSessionTimeoutMs.
  static constexpr double kMinSessionTimeoutMs = 10000;
  static constexpr double kDefaultSessionTimeoutMs = 60000;
  static constexpr std::size_t kNonceLength = 32;

  // `count_changed` (may be empty) gets +1 per session created and -1 per session freed.
  SessionManager(const ServerLimits& limits, std::uint16_t max_continuation_points, Clock& clock,
                 std::function<void(int delta)> count_changed);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Fills the session fields of `response` (id, token, revised timeout, nonce, empty
  // certificate and signature, max request message size); the caller adds the endpoints.
  //   Good                 a new session, not yet activated, bound to `channel`
  //   BadTooManySessions   limits.max_sessions are open
  StatusCode Create(const ChannelContext& channel, const CreateSessionRequest& request,
                    CreateSessionResponse* response);
  // Binds the session of the request's token to `channel` and activates it with a new nonce.
  //   Good
  //   BadSessionIdInvalid        no session has that token
  //   BadIdentityTokenRejected   a user name token (only the anonymous identity is served)
  //   BadIdentityTokenInvalid    another token type, an undecodable token, or an anonymous
  //                              token whose policy id is not kAnonymousPolicyId (a null token
  //                              counts as anonymous)
  StatusCode Activate(const ChannelContext& channel, const ActivateSessionRequest& request,
                      ActivateSessionResponse* response);
  // Frees the session of the token (activated or not) when it is bound to `channel`; `*key`
  // gets its key.
  //   Good, or BadSessionIdInvalid (no such session, or another channel's)
  StatusCode Close(std::uint32_t channel_id, const NodeId& token, std::uint32_t* key);
  // The check before every other session service; refreshes the session's time-out.
  //   Good                     `*key` is the session's key
  //   BadSessionIdInvalid      no session has that token, or it is bound to another channel
  //   BadSessionNotActivated   the session was never activated
  StatusCode Check(std::uint32_t channel_id, const NodeId& token, std::uint32_t* key);

  // Frees the sessions idle beyond their timeout; returns their keys.
  std::vector<std::uint32_t> ExpireIdle();
  // Unbinds the channel's sessions (they wait for a new channel until their time-out); returns
  // their keys.
  std::vector<std::uint32_t> ChannelClosed(std::uint32_t channel_id);
  // Frees every session; returns their keys.
  std::vector<std::uint32_t> CloseAll();

  // Continuation points of the session `key`:
  //   Store: Good with `*point` its id, or BadNoContinuationPoints (the session holds its
  //   limit) or BadSessionIdInvalid.
  //   Take: Good and the continuation (removed), or BadContinuationPointInvalid.
  StatusCode StoreContinuation(std::uint32_t key, BrowseContinuation continuation,
                               std::string* point);
  StatusCode TakeContinuation(std::uint32_t key, const std::string& point,
                              BrowseContinuation* continuation);

  // The name the client gave the session `key` (empty when it gave none or there is no such
  // session).
  std::string Name(std::uint32_t key) const;

  std::size_t count() const;

 private:
  struct Session {
    std::uint32_t key = 0;
    NodeId session_id;
    std::string name;
    std::uint32_t channel_id = 0;  // 0: no channel (it closed)
    bool activated = false;
    double timeout_ms = 0;
    std::int64_t last_used_ms = 0;
    std::map<std::string, BrowseContinuation> continuations;
    std::uint32_t next_continuation = 1;
  };

  std::string NewNonce();
  void Changed(int delta);
  Session* FindLocked(const NodeId& token);

  const ServerLimits limits_;
  const std::uint16_t max_continuation_points_;
  Clock& clock_;
  const std::function<void(int)> count_changed_;

  mutable std::mutex mu_;
  std::unordered_map<NodeId, Session, NodeIdHash> sessions_;  // by token; guarded by mu_
  std::uint32_t next_key_ = 1;                                // guarded by mu_
};

// `n` bytes from the kernel's CSPRNG.
std::string RandomBytes(std::size_t n);

}  // namespace t35::ua

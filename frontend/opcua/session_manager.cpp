/*
 * Keeps the table of client sessions, keyed by a random authentication token, and ties each one to
 * a secure channel. A session is made by Create, bound and enabled by Activate, and then passes
 * Check on the channel it was activated on. Callers get back a small numeric key, which they use
 * for browse continuations and the session name. A lost channel only unbinds a session; Close,
 * ExpireIdle and CloseAll remove it. The table is guarded by mu_, and the count callback runs
 * after that lock is released.
 */
#include "frontend/opcua/session_manager.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"

namespace t35::ua {
namespace {

constexpr std::size_t kTokenLength = 32;
// Continuation point ids: the session's counter as text, prefixed so that a point of one
// session is never taken for a point of another by accident.
constexpr std::string_view kContinuationPrefix = "cp";

}  // namespace

// Loops because getrandom may deliver fewer bytes than asked for or be interrupted by a signal;
// each pass fills only the remainder. With n of 0 it returns an empty string without a system
// call.
std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No CSPRNG means no unguessable token: a session must not be made with a weak one.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

SessionManager::SessionManager(const ServerLimits& limits, std::uint16_t max_continuation_points,
                               Clock& clock, std::function<void(int)> count_changed)
    : limits_(limits),
      max_continuation_points_(max_continuation_points),
      clock_(clock),
      count_changed_(std::move(count_changed)) {}

std::string SessionManager::NewNonce() { return RandomBytes(kNonceLength); }

// Call this without mu_ held: the callback may then ask for count(), which takes the same lock. An
// empty callback is allowed.
void SessionManager::Changed(int delta) {
  if (count_changed_) count_changed_(delta);
}

// The caller must hold mu_ and keep it for as long as it uses the pointer, since another thread
// could otherwise erase the session.
SessionManager::Session* SessionManager::FindLocked(const NodeId& token) {
  const auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : &it->second;
}

StatusCode SessionManager::Create(const ChannelContext& channel,
                                  const CreateSessionRequest& request,
                                  CreateSessionResponse* response) {
  double timeout = request.requested_session_timeout;
  // Written as a negation so that NaN, for which every comparison is false, gets the default along
  // with zero and negative values.
  if (!(timeout > 0)) timeout = kDefaultSessionTimeoutMs;
  // The inner max keeps the upper bound from falling below the lower one, for which std::clamp is
  // undefined. A configured maximum under the minimum therefore yields the minimum.
  timeout = std::clamp(
      timeout, kMinSessionTimeoutMs,
      std::max(kMinSessionTimeoutMs, static_cast<double>(limits_.max_session_timeout_ms)));
  NodeId token;
  token.type = NodeId::Type::kByteString;
  token.text = RandomBytes(kTokenLength);
  NodeId session_id;
  session_id.ns = 1;
  session_id.type = NodeId::Type::kGuid;
  const std::string guid = RandomBytes(sizeof(Guid));
  // The 16 random bytes are split 4 + 2 + 2 + 8 over the fields; byte order does not matter for
  // random data.
  std::memcpy(&session_id.guid.data1, guid.data(), 4);
  std::memcpy(&session_id.guid.data2, guid.data() + 4, 2);
  std::memcpy(&session_id.guid.data3, guid.data() + 6, 2);
  std::memcpy(session_id.guid.data4.data(), guid.data() + 8, 8);
  {
    std::scoped_lock lock(mu_);
    // Checked under the same lock as the insertion, so two concurrent requests cannot both take
    // the last free place.
    if (sessions_.size() >= limits_.max_sessions) return kBadTooManySessions;
    Session s;
    s.key = next_key_++;
    s.session_id = session_id;
    s.name = request.session_name;
    s.channel_id = channel.channel_id;
    s.timeout_ms = timeout;
    s.last_used_ms = clock_.SteadyMs();
    sessions_.emplace(token, std::move(s));
  }
  response->session_id = session_id;
  response->authentication_token = token;
  response->revised_session_timeout = timeout;
  response->server_nonce = NewNonce();
  response->server_certificate.clear();
  response->server_signature = SignatureData{};
  response->max_request_message_size = limits_.max_message_size;
  Changed(+1);
  return kGood;
}

StatusCode SessionManager::Activate(const ChannelContext& channel,
                                    const ActivateSessionRequest& request,
                                    ActivateSessionResponse* response) {
  const ExtensionObject& token = request.user_identity_token;
  if (Holds<UserNameIdentityToken>(token)) return kBadIdentityTokenRejected;
  // A null token with no body skips these checks and counts as anonymous; anything else must
  // decode as an anonymous token with the expected policy id.
  if (!(token.type_id.IsNull() && token.encoding == ExtensionObject::Encoding::kNone)) {
    AnonymousIdentityToken anonymous;
    if (FromExtensionObject(token, &anonymous) != kGood) return kBadIdentityTokenInvalid;
    if (anonymous.policy_id != kAnonymousPolicyId) return kBadIdentityTokenInvalid;
  }
  std::scoped_lock lock(mu_);
  Session* s = FindLocked(request.request_header.authentication_token);
  if (s == nullptr) return kBadSessionIdInvalid;
  // Rebinding here is what lets a session continue on a new channel after ChannelClosed has
  // unbound it.
  s->channel_id = channel.channel_id;
  s->activated = true;
  s->last_used_ms = clock_.SteadyMs();
  response->server_nonce = NewNonce();
  response->results.clear();
  return kGood;
}

// Succeeds only on the channel the session is bound to. The key is written on success alone, and
// stored continuations go with the session.
StatusCode SessionManager::Close(std::uint32_t channel_id, const NodeId& token,
                                 std::uint32_t* key) {
  {
    std::scoped_lock lock(mu_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second.channel_id != channel_id) return kBadSessionIdInvalid;
    *key = it->second.key;
    sessions_.erase(it);
  }
  Changed(-1);
  return kGood;
}

StatusCode SessionManager::Check(std::uint32_t channel_id, const NodeId& token,
                                 std::uint32_t* key) {
  std::scoped_lock lock(mu_);
  Session* s = FindLocked(token);
  if (s == nullptr || s->channel_id != channel_id) return kBadSessionIdInvalid;
  if (!s->activated) return kBadSessionNotActivated;
  // Only a request that passed both checks restarts the idle time, so refused ones do not keep a
  // session alive.
  s->last_used_ms = clock_.SteadyMs();
  *key = s->key;
  return kGood;
}

std::vector<std::uint32_t> SessionManager::ExpireIdle() {
  std::vector<std::uint32_t> keys;
  {
    const std::int64_t now = clock_.SteadyMs();
    std::scoped_lock lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // With a timeout of 60000 ms and last use at 5000, the session goes at 65000. A use stamped
      // after `now` was read gives a negative difference, which keeps the session.
      if (static_cast<double>(now - it->second.last_used_ms) >= it->second.timeout_ms) {
        keys.push_back(it->second.key);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) Changed(-1);
  return keys;
}

// Returns the keys of the sessions it unbound. They stay in the table, so the count is not
// reported as changed, and their idle time keeps running.
std::vector<std::uint32_t> SessionManager::ChannelClosed(std::uint32_t channel_id) {
  std::vector<std::uint32_t> keys;
  std::scoped_lock lock(mu_);
  for (auto& [token, s] : sessions_) {
    if (s.channel_id != channel_id) continue;
    s.channel_id = 0;
    keys.push_back(s.key);
  }
  return keys;
}

std::vector<std::uint32_t> SessionManager::CloseAll() {
  std::vector<std::uint32_t> keys;
  {
    std::scoped_lock lock(mu_);
    for (const auto& [token, s] : sessions_) keys.push_back(s.key);
    sessions_.clear();
  }
  // One callback per removed session, so a listener adding up the deltas arrives at the right
  // total.
  for (std::size_t i = 0; i < keys.size(); ++i) Changed(-1);
  return keys;
}

// Scans the table because it is ordered by token, not by key. A full session is refused before its
// counter advances, so a refusal uses up no id.
StatusCode SessionManager::StoreContinuation(std::uint32_t key, BrowseContinuation continuation,
                                             std::string* point) {
  std::scoped_lock lock(mu_);
  for (auto& [token, s] : sessions_) {
    if (s.key != key) continue;
    if (s.continuations.size() >= max_continuation_points_) return kBadNoContinuationPoints;
    *point = std::string(kContinuationPrefix) + std::to_string(s.next_continuation++);
    s.continuations.emplace(*point, std::move(continuation));
    return kGood;
  }
  return kBadSessionIdInvalid;
}

StatusCode SessionManager::TakeContinuation(std::uint32_t key, const std::string& point,
                                            BrowseContinuation* continuation) {
  std::scoped_lock lock(mu_);
  for (auto& [token, s] : sessions_) {
    if (s.key != key) continue;
    const auto it = s.continuations.find(point);
    if (it == s.continuations.end()) return kBadContinuationPointInvalid;
    *continuation = std::move(it->second);
    // A point works once: taking it frees its place under the limit, and a second take gets
    // kBadContinuationPointInvalid.
    s.continuations.erase(it);
    return kGood;
  }
  return kBadContinuationPointInvalid;
}

// An unknown key gives an empty string, the same as a session created without a name.
std::string SessionManager::Name(std::uint32_t key) const {
  std::scoped_lock lock(mu_);
  for (const auto& [token, s] : sessions_) {
    if (s.key == key) return s.name;
  }
  return {};
}

std::size_t SessionManager::count() const {
  std::scoped_lock lock(mu_);
  return sessions_.size();
}

}  // namespace t35::ua

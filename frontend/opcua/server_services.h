// The services of the OPC UA server behind the channel layer (the ServiceHandler): decodes each
// request, checks its session, dispatches it, and encodes the answer.
//
//   GetEndpoints, FindServers             no session
//   CreateSession, ActivateSession        the session manager (the token is the proof)
//   CloseSession                          frees the session; its subscriptions go when asked
//   Browse, BrowseNext, Translate..., RegisterNodes, UnregisterNodes   the View services
//   Read, Write                           the Attribute services (device work on the worker)
//   the subscription and monitored-item services, Publish, Republish  the subscription
//                                         service, when one is attached
//   Call                                  the method service (conditions' Acknowledge and
//                                         AddComment, ConditionRefresh through the
//                                         subscription service)
// Every service but the first five needs an activated session bound to the calling channel
// (BadSessionIdInvalid, BadSessionNotActivated). A body that cannot be decoded is answered
// with a ServiceFault BadDecodingError (with the request handle when the header was read); a
// Bad service result with a ServiceFault; an unknown request with BadServiceUnsupported.
//
// The worker thread runs device reads and writes in the order they came, and frees sessions
// idle beyond their timeout (checked every kSweepMs).
//
// Threads: HandleRequest and ChannelClosed are called on the network thread and never wait on
// a device. Responses go out on the network thread or the worker (or the subscription
// service's thread). Shutdown must not be called from a response sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "frontend/opcua/attribute_service.h"
#include "frontend/opcua/engine_event_source.h"
#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/event_source.h"
#include "frontend/opcua/item_access.h"
#include "frontend/opcua/method_service.h"
#include "frontend/opcua/node_model.h"
#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/service_handler.h"
#include "frontend/opcua/session_manager.h"
#include "frontend/opcua/subscription_service.h"
#include "frontend/opcua/view_service.h"
#include "platform/clock.h"
#include "toolkit/da_server.h"
#include "toolkit/event_server.h"

namespace t35::ua {

class ServerServices final : public ServiceHandler {
 public:
  static constexpr std::int64_t kSweepMs = 1000;
  // Engine items the Read and Write services keep in their group at most.
  static constexpr std::size_t kMaxMappedItems = 100000;

  // `da_server` and `clock` must outlive the services. Starts the worker thread. Uses
  // config.endpoint_url when a channel did not say which URL it dialled.
  ServerServices(const ServerConfig& config, DaServer& da_server,
                 Clock& clock = SystemClock::Instance());
  ~ServerServices() override;  // Shutdown
  ServerServices(const ServerServices&) = delete;
  ServerServices& operator=(const ServerServices&) = delete;

  // The subscription service the subscription requests go to (null: they answer
  // BadServiceUnsupported); it must outlive these services' use of it (until Shutdown). Call
  // before the first request.
  void AttachSubscriptions(SubscriptionService* subscriptions);
  // What the subscription service samples nodes other than engine items' values with.
  NodeSampler Sampler();
  // Serves the engine's events: makes the event catalog, the mapper (ServerId: the identity's
  // application URI) and the event source, shows them in the node model, and answers the
  // conditions' methods through `events`. `events` must outlive the services and their
  // subscription service's streams. Call once, before the first request; without it the
  // server has no events and the condition methods answer BadNodeIdUnknown.
  void AttachEvents(EventServer& events);
  // The source of event items' events, for the subscription service; null without events.
  EventSource* event_source() { return event_source_.get(); }

  void HandleRequest(const ChannelContext& channel, std::span<const std::uint8_t> body,
                     ResponseSink respond) override;
  void ChannelClosed(std::uint32_t channel_id) override;

  // Runs the queued device work, stops the worker, and frees every session (their
  // subscriptions are deleted). Requests after it answer BadShutdown. Idempotent.
  void Shutdown();
  // Frees the sessions idle beyond their timeout now (the worker does it every kSweepMs).
  void ExpireSessions();

  std::size_t session_count() const { return sessions_.count(); }
  NodeModel& model() { return model_; }

 private:
  void Post(std::function<void()> work);
  void RunWorker();
  void SessionsGone(const std::vector<std::uint32_t>& keys, bool delete_subscriptions);

  const ServerConfig config_;
  Clock& clock_;
  NodeModel model_;
  SessionManager sessions_;
  ItemAccess items_;
  ViewService view_;
  AttributeService attributes_;
  // Set once by AttachEvents, before the first request.
  std::unique_ptr<EventCatalog> catalog_;
  std::unique_ptr<EventMapper> mapper_;
  std::unique_ptr<EngineEventSource> event_source_;
  MethodService methods_{nullptr};
  // Set once before the first request; read by the network thread and the worker.
  std::atomic<SubscriptionService*> subscriptions_{nullptr};

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> work_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  bool shut_down_ = false;                  // guarded by mu_
  std::thread worker_;
};

}  // namespace t35::ua

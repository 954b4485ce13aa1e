/*
 * Turns an encoded request body into a call on one of the member services, and the result into an
 * encoded response or a ServiceFault. HandleRequest reads the type id, decodes the request with
 * the same reader, checks the session where one is needed and passes on the response sink, which
 * may be called later on another thread. Attribute work goes through Post into a queue guarded by
 * mu_, which RunWorker empties in order; the same thread sweeps idle sessions. Sessions that end
 * by close, expiry or shutdown are reported through SessionsGone. Shutdown drains the queue before
 * it closes the remaining sessions.
 */
#include "frontend/opcua/server_services.h"

#include <chrono>
#include <utility>

#include "frontend/opcua/discovery.h"
#include "frontend/opcua/method_service.h"
#include "frontend/opcua/ua_encoding_ids.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/value_mapping.h"

namespace t35::ua {
namespace {

// Takes a plain handle instead of a request header, so that a fault can be built for a body whose
// header could not be read (handle 0).
std::vector<std::uint8_t> Fault(Clock& clock, std::uint32_t request_handle, StatusCode status) {
  ServiceFault fault;
  fault.response_header.request_handle = request_handle;
  fault.response_header.timestamp = ToUaDateTime(clock.Now());
  fault.response_header.service_result = status;
  return EncodeMessage(fault);
}

// Answers `response` for the request of `header`: a ServiceFault when its service result is
// Bad. Needs nothing of the services, so that late completions (a Publish) may call it.
template <typename Response>
void Answer(Clock& clock, const ResponseSink& respond, const RequestHeader& header,
            Response response) {
  // A Bad result discards the rest of the response. A CreateSession refused with
  // kBadTooManySessions, for instance, has its endpoints filled in, but the client gets only the
  // fault.
  if (IsBad(response.response_header.service_result)) {
    respond(Fault(clock, header.request_handle, response.response_header.service_result));
    return;
  }
  // Handle and time are stamped last, so the services need not fill them in and the timestamp is
  // that of the answer, not of the request.
  response.response_header.request_handle = header.request_handle;
  response.response_header.timestamp = ToUaDateTime(clock.Now());
  respond(EncodeMessage(response));
}

// The request handle of an undecodable body, when at least its header can be read.
std::uint32_t HandleOf(std::span<const std::uint8_t> fields) {
  // Uses a reader of its own from the start of the fields, because the caller's reader may have
  // stopped in the middle of the request. A body cut in its last element still gives its handle
  // this way.
  BinaryReader r(fields);
  RequestHeader header;
  Decode(r, header);
  return r.ok() ? header.request_handle : 0;
}

}  // namespace

// Members are built in the order of their declaration: sessions_ reads the options of model_, and
// view_ and attributes_ take the members before them. worker_ is declared last, so the mutex, the
// queue and the flags exist when its thread starts.
ServerServices::ServerServices(const ServerConfig& config, DaServer& da_server, Clock& clock)
    : config_(config),
      clock_(clock),
      model_(da_server, config.identity, config.limits, clock),
      sessions_(config.limits, model_.options().max_browse_continuation_points, clock,
                config.session_count_changed),
      items_(da_server, kMaxMappedItems),
      view_(model_, sessions_, config.limits.max_nodes_per_browse),
      attributes_(model_, items_, config.limits, clock, config.logger),
      worker_([this] { RunWorker(); }) {}

// The worker must be joined before the members it uses go away; destroying a joinable std::thread
// would also end the process.
ServerServices::~ServerServices() { Shutdown(); }

// The worker already runs and may load the pointer in a sweep, which is why the member is atomic.
// The pointer is not owned.
void ServerServices::AttachSubscriptions(SubscriptionService* subscriptions) {
  subscriptions_ = subscriptions;
}

// The order matters: the mapper takes the catalog, the event source takes the mapper, and the
// model is given the finished catalog.
void ServerServices::AttachEvents(EventServer& events) {
  catalog_ = std::make_unique<EventCatalog>(events);
  mapper_ = std::make_unique<EventMapper>(events, *catalog_, config_.identity.application_uri);
  event_source_ = std::make_unique<EngineEventSource>(events, *mapper_, clock_);
  methods_ = MethodService(&events);
  model_.AttachEvents(events, *catalog_);
}

// The returned function captures `this`, so it must not be called after the services are gone. It
// resolves the id on each call, so a node that has disappeared yields a Bad status instead of a
// stale handle.
NodeSampler ServerServices::Sampler() {
  return [this](const NodeId& id, std::uint32_t attribute_id) {
    NodeHandle node;
    const StatusCode resolved = model_.Resolve(id, &node);
    if (resolved != kGood) {
      DataValue d;
      d.status = resolved;
      d.has_status = true;
      return d;
    }
    return model_.ReadAttribute(node, attribute_id);
  };
}

// Once stopping_ is set the worker may have ended, so the work runs on the caller's thread. That
// happens after the lock is released; otherwise work that posts again would deadlock on mu_.
void ServerServices::Post(std::function<void()> work) {
  {
    std::scoped_lock lock(mu_);
    if (!stopping_) {
      work_.push_back(std::move(work));
      work_cv_.notify_one();
      return;
    }
  }
  work();
}

// The queue is looked at before stopping_, so work queued ahead of a shutdown still runs before
// the thread ends.
void ServerServices::RunWorker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!work_.empty()) {
      // Moved out and popped before the unlock, because Post may change the deque while the work
      // runs.
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    // wait_for returns false only when the full 1000 ms passed without work or a stop. The sweep
    // runs unlocked, so that Post is not held up by it.
    if (!work_cv_.wait_for(lock, std::chrono::milliseconds(kSweepMs),
                           [this] { return stopping_ || !work_.empty(); })) {
      lock.unlock();
      ExpireSessions();
      lock.lock();
    }
  }
}

void ServerServices::ExpireSessions() { SessionsGone(sessions_.ExpireIdle(), true); }

// The pointer is loaded once, so the null test and the loop see the same service. The keys belong
// to sessions the manager has already given up.
void ServerServices::SessionsGone(const std::vector<std::uint32_t>& keys,
                                  bool delete_subscriptions) {
  SubscriptionService* subscriptions = subscriptions_.load();
  if (subscriptions == nullptr) return;
  for (const std::uint32_t key : keys) subscriptions->SessionClosed(key, delete_subscriptions);
}

// The flags change under mu_, so the worker cannot miss the wake-up between testing its condition
// and waiting. A second caller returns at once, even while the first still joins.
void ServerServices::Shutdown() {
  {
    std::scoped_lock lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
    stopping_ = true;
    work_cv_.notify_all();
  }
  // Joins outside the lock, since the worker needs mu_ to drain the queue. Sessions close only
  // afterwards, so that queued work finishes first.
  if (worker_.joinable()) worker_.join();
  SessionsGone(sessions_.CloseAll(), true);
}

// Reports ChannelLost, not SessionClosed: an activated session survives its channel, and the
// client may activate it again on a new one.
void ServerServices::ChannelClosed(std::uint32_t channel_id) {
  const std::vector<std::uint32_t> keys = sessions_.ChannelClosed(channel_id);
  SubscriptionService* subscriptions = subscriptions_.load();
  if (subscriptions == nullptr) return;
  for (const std::uint32_t key : keys) subscriptions->ChannelLost(key);
}

void ServerServices::HandleRequest(const ChannelContext& channel,
                                   std::span<const std::uint8_t> body, ResponseSink respond) {
  BinaryReader r(body);
  const RequestType type = ReadRequestType(r);
  // Without a type id the start of the request header is unknown, hence handle 0.
  if (!r.ok()) {
    respond(Fault(clock_, 0, kBadDecodingError));
    return;
  }
  // Taken before the typed decode moves the reader on, so HandleOf can read the header again from
  // its first byte.
  const std::span<const std::uint8_t> fields = body.subspan(r.position());
  {
    std::scoped_lock lock(mu_);
    if (shut_down_) {
      respond(Fault(clock_, HandleOf(fields), kBadShutdown));
      return;
    }
  }
  const std::string& url =
      channel.endpoint_url.empty() ? config_.endpoint_url : channel.endpoint_url;

  SubscriptionService* const subscriptions = subscriptions_.load();
  // Decodes the request of type T; answers BadDecodingError itself when it cannot.
  const auto decode = [&](auto& request) {
    Decode(r, request);
    if (r.ok()) return true;
    respond(Fault(clock_, HandleOf(fields), kBadDecodingError));
    return false;
  };
  // Checks the session of a decoded request; answers the failure itself.
  const auto session_of = [&](const RequestHeader& header, std::uint32_t* key) {
    const StatusCode status = sessions_.Check(channel.channel_id, header.authentication_token, key);
    if (status == kGood) return true;
    respond(Fault(clock_, header.request_handle, status));
    return false;
  };
  // Read and Write are handed the response sink and may finish on the worker, so they get a
  // prepared header instead of going through Answer.
  const auto header_for = [&](const RequestHeader& header) {
    ResponseHeader h;
    h.request_handle = header.request_handle;
    h.timestamp = model_.Now();
    return h;
  };
  // A subscription service call: its completion answers, from whichever thread it comes.
  const auto subscribe = [&](auto request, auto call) {
    // `request` arrives empty and only names the type to decode. The session is checked before the
    // null test, so a bad session gets its own error even when no service is attached.
    if (!decode(request)) return;
    std::uint32_t key = 0;
    if (!session_of(request.request_header, &key)) return;
    if (subscriptions == nullptr) {
      respond(Fault(clock_, request.request_header.request_handle, kBadServiceUnsupported));
      return;
    }
    // The completion may run after HandleRequest has returned, so it holds copies of the header
    // and the sink and a pointer to the clock, but no reference to a local.
    Clock* clock = &clock_;
    const RequestHeader header = request.request_header;
    call(key, request, [clock, header, respond](auto response) {
      Answer(*clock, respond, header, std::move(response));
    });
  };

  switch (type) {
    case RequestType::kGetEndpoints: {
      GetEndpointsRequest q;
      if (!decode(q)) return;
      GetEndpointsResponse p;
      p.endpoints = GetEndpoints(config_.identity, url, q);
      Answer(clock_, respond, q.request_header, std::move(p));
      return;
    }
    case RequestType::kFindServers: {
      FindServersRequest q;
      if (!decode(q)) return;
      FindServersResponse p;
      p.servers = FindServers(config_.identity, url, q);
      Answer(clock_, respond, q.request_header, std::move(p));
      return;
    }
    case RequestType::kCreateSession: {
      CreateSessionRequest q;
      if (!decode(q)) return;
      CreateSessionResponse p;
      p.response_header.service_result = sessions_.Create(channel, q, &p);
      p.server_endpoints = {ServerEndpoint(config_.identity, url)};
      Answer(clock_, respond, q.request_header, std::move(p));
      return;
    }
    case RequestType::kActivateSession: {
      ActivateSessionRequest q;
      if (!decode(q)) return;
      ActivateSessionResponse p;
      // session_of is not used here, because it would refuse the very sessions this call is for:
      // those not yet activated, or last bound to another channel.
      p.response_header.service_result = sessions_.Activate(channel, q, &p);
      Answer(clock_, respond, q.request_header, std::move(p));
      return;
    }
    case RequestType::kCloseSession: {
      CloseSessionRequest q;
      if (!decode(q)) return;
      CloseSessionResponse p;
      std::uint32_t key = 0;
      p.response_header.service_result =
          sessions_.Close(channel.channel_id, q.request_header.authentication_token, &key);
      // The key is used only after a successful close. Here the client chooses whether its
      // subscriptions go; expiry and shutdown always delete them.
      if (p.response_header.service_result == kGood) {
        SessionsGone({key}, q.delete_subscriptions);
      }
      Answer(clock_, respond, q.request_header, std::move(p));
      return;
    }
    case RequestType::kBrowse: {
      BrowseRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      // The key goes along because continuation points belong to a session. Translate, Register
      // and Unregister need the session check but not the key.
      Answer(clock_, respond, q.request_header, view_.Browse(key, q));
      return;
    }
    case RequestType::kBrowseNext: {
      BrowseNextRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      Answer(clock_, respond, q.request_header, view_.BrowseNext(key, q));
      return;
    }
    case RequestType::kTranslateBrowsePathsToNodeIds: {
      TranslateBrowsePathsToNodeIdsRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      Answer(clock_, respond, q.request_header, view_.Translate(q));
      return;
    }
    case RequestType::kRegisterNodes: {
      RegisterNodesRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      Answer(clock_, respond, q.request_header, view_.Register(q));
      return;
    }
    case RequestType::kUnregisterNodes: {
      UnregisterNodesRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      Answer(clock_, respond, q.request_header, view_.Unregister(q));
      return;
    }
    case RequestType::kRead: {
      ReadRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      // On kGood the service has taken over the answer. Any other status means that it has not
      // responded, so the fault is sent here, for example kBadNothingToDo for an empty list.
      const StatusCode status = attributes_.Read(
          q, header_for(q.request_header), [this](std::function<void()> w) { Post(std::move(w)); },
          respond);
      if (status != kGood) respond(Fault(clock_, q.request_header.request_handle, status));
      return;
    }
    case RequestType::kWrite: {
      WriteRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      // Shares the contract and the queue of Read, so device work runs in the order it was posted,
      // across both services.
      const StatusCode status = attributes_.Write(
          q, header_for(q.request_header), [this](std::function<void()> w) { Post(std::move(w)); },
          respond);
      if (status != kGood) respond(Fault(clock_, q.request_header.request_handle, status));
      return;
    }
    case RequestType::kCall: {
      CallRequest q;
      std::uint32_t key = 0;
      if (!decode(q) || !session_of(q.request_header, &key)) return;
      // Stays empty when no subscription service is attached. The captured key limits a refresh to
      // the calling session's own subscriptions.
      MethodService::Refresh refresh;
      if (subscriptions != nullptr) {
        refresh = [subscriptions, key](std::uint32_t subscription, std::uint32_t item) {
          return subscriptions->ConditionRefresh(key, subscription, item);
        };
      }
      Answer(clock_, respond, q.request_header,
             methods_.Call(q, SessionUser(sessions_.Name(key), key), refresh));
      return;
    }
    // These lambdas may capture a null pointer; subscribe tests it before it calls them.
    case RequestType::kCreateSubscription:
      subscribe(CreateSubscriptionRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->CreateSubscription(key, q, std::move(done));
                });
      return;
    case RequestType::kModifySubscription:
      subscribe(ModifySubscriptionRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->ModifySubscription(key, q, std::move(done));
                });
      return;
    case RequestType::kDeleteSubscriptions:
      subscribe(DeleteSubscriptionsRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->DeleteSubscriptions(key, q, std::move(done));
                });
      return;
    case RequestType::kSetPublishingMode:
      subscribe(SetPublishingModeRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->SetPublishingMode(key, q, std::move(done));
                });
      return;
    case RequestType::kCreateMonitoredItems:
      subscribe(CreateMonitoredItemsRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->CreateMonitoredItems(key, q, std::move(done));
                });
      return;
    case RequestType::kModifyMonitoredItems:
      subscribe(ModifyMonitoredItemsRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->ModifyMonitoredItems(key, q, std::move(done));
                });
      return;
    case RequestType::kSetMonitoringMode:
      subscribe(SetMonitoringModeRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->SetMonitoringMode(key, q, std::move(done));
                });
      return;
    case RequestType::kDeleteMonitoredItems:
      subscribe(DeleteMonitoredItemsRequest{},
                [subscriptions](std::uint32_t key, const auto& q, auto done) {
                  subscriptions->DeleteMonitoredItems(key, q, std::move(done));
                });
      return;
    case RequestType::kPublish:
      subscribe(PublishRequest{}, [subscriptions](std::uint32_t key, const auto& q, auto done) {
        subscriptions->Publish(key, q, std::move(done));
      });
      return;
    case RequestType::kRepublish:
      subscribe(RepublishRequest{}, [subscriptions](std::uint32_t key, const auto& q, auto done) {
        subscriptions->Republish(key, q, std::move(done));
      });
      return;
    // No typed decode took place for these requests, so the handle is read from the raw fields.
    default:
      respond(Fault(clock_, HandleOf(fields), kBadServiceUnsupported));
      return;
  }
}

}  // namespace t35::ua

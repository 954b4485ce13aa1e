// OPC UA subscriptions over the engine's groups: the services CreateSubscription,
// ModifySubscription, DeleteSubscriptions, SetPublishingMode, CreateMonitoredItems,
// ModifyMonitoredItems, DeleteMonitoredItems, SetMonitoringMode, Publish and Republish for the
// sessions of the front end, each session named by the key its owner gives.
//
// Monitored items on engine items (NodeId ns=<item namespace>;s=<item ID>, attribute Value)
// live in engine groups, one group per (subscription, sampling interval, percent deadband): the
// sampling interval is the group's update rate, a percent DataChangeFilter its deadband, the
// monitoring mode the item's active flag. The group's data-change callback (on the DA task
// pool) filters each change by the item's trigger and deadband and queues it in the item's
// queue. Monitored items on any other node or attribute (namespace 0 server variables,
// attributes other than Value) are read through the sampler at their sampling interval and
// queued when the value or status changed. A percent deadband is measured against the item's
// engineering range (the engine's EU properties, read once when the filter is set) and the last
// value reported for the monitored item; the group's own percent deadband is only a pre-filter,
// since with the engine's "AlwaysUpdateTimestamp" on it also delivers a change inside the band
// whose timestamp moved.
//
// Event items: a monitored item on a node's EventNotifier attribute, with an EventFilter, opens
// a stream of the node's events from the attached EventSource (event_source.h). Each event the
// filter's where clause lets through (RefreshStart and RefreshEnd events always pass) is queued
// as its selected fields in the item's event queue (monitored_item.h: EventQueue) and published
// in an EventNotificationList. Streams are closed outside the service's lock, after their item
// left the subscription: the sink holds the subscription weakly and finds its item by ID under
// mu_, so a late event for a removed item is dropped.
//
// Publishing: each subscription has a publishing cycle run by the service's publishing thread (or
// by the caller of RunDue with Timing::kManual). At a cycle, queued notifications answer the
// session's oldest queued Publish request; with nothing to send, a keep-alive answers one after
// max_keep_alive_count empty cycles (and at the first cycle). A subscription whose session sent
// no Publish for lifetime_count cycles expires; the session's next Publish then carries a
// StatusChangeNotification BadTimeout for it.
//
// Completions: every service answers through its completion exactly once (a Publish possibly
// much later, from the service's publishing thread; a Publish dropped by ChannelLost or
// Shutdown never).
// The service sets response_header.service_result and the body; the caller fills the request
// handle and timestamp and answers a Bad service result with a ServiceFault.
//
// Threads: every call is thread-safe and none waits on a device: calls from the network thread
// take short locks (a percent deadband reads the item's EU properties, which come from the
// engine's state, never from a device); groups are removed (which waits for their update in
// progress, perhaps in a device exchange) on a reaper thread of the service, so that the publishing
// thread never waits for a device either. Completions and the sampler are called with no lock of
// this service held, on the calling thread or the publishing thread; a completion may call back
// into the service. The caller must not hold a lock that its sampler or completions take while it
// calls in.
// Lock order: config_mu_ (one monitored-item configuration at a time; held across AddGroup,
// AddItems, RemoveItems and SetItemsActive, never across RemoveGroup or Group::Update) -> mu_
// (sessions, subscriptions, items, queues). No engine call is made with mu_ held; a group's
// data-change callback takes mu_ only, as does an event stream's sink; no stream is opened,
// refreshed or closed with mu_ held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "frontend/opcua/event_source.h"
#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"
#include "toolkit/da_server.h"

namespace t35::ua {

// Reads one attribute of a node that is not an engine item's value (the node model's Read): a
// DataValue whose status is BadNodeIdUnknown or BadAttributeIdInvalid when the node or
// attribute does not exist. Must be quick (no device exchange) and thread-safe: it is called
// from CreateMonitoredItems' caller and from the publishing thread.
using NodeSampler = std::function<DataValue(const NodeId& node, std::uint32_t attribute_id)>;

template <typename Response>
using Completion = std::function<void(Response)>;

class SubscriptionService {
 public:
  // kOwnThread: a thread of the service runs the publishing cycles and the sampling by the clock
  // (which must then be a real one), another removes groups. kManual: nothing runs until the
  // caller calls RunDue, which also removes the groups (tests, with a FakeClock).
  enum class Timing { kOwnThread, kManual };

  // `da_server` and `clock` must outlive the service. `item_namespace` is the namespace index
  // of the engine's items.
  SubscriptionService(DaServer& da_server, const ServerLimits& limits, Clock& clock,
                      ServerLogger logger, NodeSampler sampler, Timing timing = Timing::kOwnThread,
                      std::uint16_t item_namespace = 1);
  ~SubscriptionService();  // Shutdown
  SubscriptionService(const SubscriptionService&) = delete;
  SubscriptionService& operator=(const SubscriptionService&) = delete;

  // The source of event items' events (null: none, the default; then an EventFilter is
  // refused with BadMonitoredItemFilterUnsupported as any filter that is no DataChangeFilter).
  // It must outlive the service's streams (until Shutdown). Call before the first request.
  void AttachEvents(EventSource* events);

  // Revised: publishing interval 50 ms .. 1 h (NaN or less: 50 ms); max keep-alive count at
  // least 1 (0: 10) and at most what keeps a keep-alive within 1 h; lifetime count at least
  // 3 x the keep-alive count; max notifications per publish 0 (no limit) or more is capped by
  // the server's own bound.
  //   BadTooManySubscriptions  the session holds max_subscriptions_per_session
  //   BadShutdown              after Shutdown
  void CreateSubscription(std::uint32_t session, const CreateSubscriptionRequest& request,
                          Completion<CreateSubscriptionResponse> done);
  // As CreateSubscription's revision; the next cycle runs at the new interval.
  //   BadSubscriptionIdInvalid  no such subscription in this session
  void ModifySubscription(std::uint32_t session, const ModifySubscriptionRequest& request,
                          Completion<ModifySubscriptionResponse> done);
  // Per ID: Good, or BadSubscriptionIdInvalid. Its groups leave the DA server on the reaper
  // thread. Service result BadNothingToDo for no IDs.
  void DeleteSubscriptions(std::uint32_t session, const DeleteSubscriptionsRequest& request,
                           Completion<DeleteSubscriptionsResponse> done);
  // Per ID: Good, or BadSubscriptionIdInvalid. BadNothingToDo for no IDs.
  void SetPublishingMode(std::uint32_t session, const SetPublishingModeRequest& request,
                         Completion<SetPublishingModeResponse> done);

  // Service result: BadSubscriptionIdInvalid, BadTimestampsToReturnInvalid, BadNothingToDo (no
  // items), BadTooManyOperations (more than max_monitored_items_per_call). Per item:
  //   Good                                the item exists; its first value is reported
  //   BadNodeIdUnknown                    no such item or node
  //   BadAttributeIdInvalid               the node has no such attribute
  //   BadMonitoringModeInvalid            a mode other than 0, 1, 2
  //   BadMonitoredItemFilterUnsupported   a filter other than DataChangeFilter, a deadband on
  //                                       a node that is not an engine item, a percent deadband
  //                                       on an engine item without an engineering range (its
  //                                       EU type is not analog)
  //   BadDeadbandFilterInvalid            a deadband type other than 0..2, a negative deadband,
  //                                       a percent above 100
  //   BadMonitoredItemFilterInvalid       a trigger other than 0..2, an undecodable filter
  //   BadIndexRangeInvalid                an index range (not supported on monitored items)
  //   BadTooManyMonitoredItems            the subscription holds its limit
  //   the engine's result as ReadResultToStatus otherwise (e.g. BadTypeMismatch)
  // Revised sampling interval: the group's update rate (-1 or NaN: the publishing interval;
  // 0: the engine's fastest; at most 1 h). Revised queue size: at least 1, at most 10000.
  // Items for one group are added by one AddItems call.
  // Event items (attribute EventNotifier, with events attached), per item instead:
  //   Good                                the stream is open; filter_result holds the
  //                                       EventFilterResult when some clause is not Good
  //   BadEventFilterInvalid               no filter, an undecodable EventFilter, or the
  //                                       filter's own result (CompileEventFilter), which then
  //                                       comes in filter_result, as with
  //   BadContentFilterInvalid             a bad where clause
  //   BadMonitoredItemFilterUnsupported   a DataChangeFilter or another filter type
  //   BadNodeIdUnknown                    the node is unknown or no event notifier
  //   BadAttributeIdInvalid               the node has no EventNotifier attribute (the sampler
  //                                       says so)
  //   BadMonitoringModeInvalid, BadIndexRangeInvalid, BadTooManyMonitoredItems as above
  // Revised sampling interval 0; revised queue size ReviseEventQueueSize (0 or 1: 1000).
  // Modify may change an event item's filter (a Bad one leaves the item as it was) and queue
  // size.
  void CreateMonitoredItems(std::uint32_t session, const CreateMonitoredItemsRequest& request,
                            Completion<CreateMonitoredItemsResponse> done);
  // As CreateMonitoredItems per item, plus BadMonitoredItemIdInvalid. An item whose sampling
  // interval or percent deadband changes moves to another group (it reports its value again).
  void ModifyMonitoredItems(std::uint32_t session, const ModifyMonitoredItemsRequest& request,
                            Completion<ModifyMonitoredItemsResponse> done);
  // Per item Good or BadMonitoredItemIdInvalid; service result as CreateMonitoredItems.
  // Disabled stops sampling (an event item queues no events) and drops the item's queue;
  // Sampling queues without reporting; Reporting reports (from Disabled: the current value
  // again; an event item reports the events that come from then on).
  void SetMonitoringMode(std::uint32_t session, const SetMonitoringModeRequest& request,
                         Completion<SetMonitoringModeResponse> done);
  // Per item Good or BadMonitoredItemIdInvalid; an event item's stream is closed before the
  // call answers.
  void DeleteMonitoredItems(std::uint32_t session, const DeleteMonitoredItemsRequest& request,
                            Completion<DeleteMonitoredItemsResponse> done);

  // Replays the retained conditions to the subscription's event item `monitored_item_id` (0:
  // to every event item of the subscription), each framed by a RefreshStartEvent and a
  // RefreshEndEvent that pass any where clause. The events follow through the items' queues.
  //   Good
  //   BadSubscriptionIdInvalid      no such subscription in this session
  //   BadMonitoredItemIdInvalid     no such item, or it is no event item
  //   BadRefreshInProgress          a refresh of (one of) the item(s) is still running
  //   BadShutdown                   after Shutdown
  StatusCode ConditionRefresh(std::uint32_t session, std::uint32_t subscription_id,
                              std::uint32_t monitored_item_id);

  // Acknowledgements are applied at once (per ack: Good, BadSubscriptionIdInvalid,
  // BadSequenceNumberUnknown), then the request waits for a subscription of the session to
  // answer it. More than max_publish_requests_per_session waiting: the oldest is answered
  // BadTooManyPublishRequests; one that waits past its request header's timeout hint is
  // answered BadTimeout. Answered at once: BadNoSubscription when the session has none; a
  // subscription that is late (something to send, no request waited) answers with it.
  void Publish(std::uint32_t session, const PublishRequest& request,
               Completion<PublishResponse> done);
  // The message from the subscription's retransmission queue (it holds the last
  // kRetransmissionQueueSize messages sent and not acknowledged), or BadMessageNotAvailable;
  // BadSubscriptionIdInvalid for no such subscription in this session.
  void Republish(std::uint32_t session, const RepublishRequest& request,
                 Completion<RepublishResponse> done);

  // The session ends: its waiting Publish requests are answered BadSessionClosed; with
  // `delete_subscriptions` its subscriptions are deleted, otherwise they live until their
  // lifetime runs out.
  void SessionClosed(std::uint32_t session, bool delete_subscriptions);
  // The session's channel is gone: its waiting Publish requests are dropped unanswered.
  void ChannelLost(std::uint32_t session);
  // Drops every waiting Publish request unanswered, removes every subscription, its groups and
  // its event streams (waiting for their callbacks), and stops the service's threads; later calls answer
  // BadShutdown. Must not be called from a group callback or a completion. Idempotent.
  void Shutdown();

  // Runs what is due by the clock: publishing cycles, sampling and (kManual) group removals.
  // Returns the ms until the next cycle or sampling is due (at most 1000). The publishing thread
  // calls it; with Timing::kManual the caller does.
  std::int64_t RunDue();
  // One update of every group and one sampling of every sampled item now, on the calling
  // thread, as their timers would (changes are queued for the next publishing cycle). It waits
  // on the groups' device reads: for tests and tools, never from the network thread nor from a
  // group callback.
  void SampleNow();

  std::size_t subscription_count() const;
  std::size_t monitored_item_count() const;

  // Messages kept per subscription for Republish.
  static constexpr std::size_t kRetransmissionQueueSize = 64;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace t35::ua

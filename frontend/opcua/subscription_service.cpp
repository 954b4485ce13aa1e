/*
 * Serves the OPC UA subscription and monitored-item services on top of a DA server. Values reach
 * an item by three paths: engine items are fed by callbacks of DA groups, other nodes by a sampler
 * read on a schedule, and event items by event streams. Each path ends in the queue of an item
 * under the lock `mu`, and a publishing cycle or a Publish request then turns queued notifications
 * into responses. RunDue drives both the sampling schedule and the cycles, either on a thread of
 * the service or when called by the owner. Calls into the engine, the sampler, the streams and the
 * completions are made with `mu` released, so code that resumes after one must look up its
 * subscription or item again.
 */
#include "frontend/opcua/subscription_service.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/monitored_item.h"
#include "frontend/opcua/status_mapping.h"
#include "frontend/opcua/subscription.h"
#include "frontend/opcua/ua_event_filter.h"
#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/value_mapping.h"
#include "platform/text.h"
#include "toolkit/tag.h"

namespace t35::ua {

namespace {

inline constexpr std::uint32_t kMaxSamplingIntervalMs = 3600000;
// Nodes read through the sampler are read no more often than this.
inline constexpr std::uint32_t kMinNodeSamplingMs = 50;
// The service's thread looks at its schedule at least this often.
inline constexpr std::int64_t kMaxWaitMs = 1000;

std::int64_t IntervalMs(double interval_ms) {
  return static_cast<std::int64_t>(std::ceil(interval_ms));
}

// A sampling interval as asked: negative or NaN takes the publishing interval, 0 the fastest.
std::uint32_t ReviseSamplingMs(double requested, double publishing_interval_ms,
                               std::uint32_t fastest) {
  // The comparison is false for NaN as well as for negatives, so both fall through to the
  // publishing interval. With a fastest rate of 50, a request of 120.3 gives 121, one of 10 gives
  // 50, and -1 with a publishing interval of 1000 gives 1000.
  double ms = requested >= 0 ? requested : publishing_interval_ms;
  if (ms == 0) ms = static_cast<double>(fastest);
  // std::clamp needs its lower bound not to exceed the upper one, so `fastest` must stay at or
  // below kMaxSamplingIntervalMs.
  ms = std::clamp(std::ceil(ms), static_cast<double>(fastest),
                  static_cast<double>(kMaxSamplingIntervalMs));
  return static_cast<std::uint32_t>(ms);
}

// Whether a sampled node's status says that the node or attribute is not there.
bool IsMissingNode(StatusCode status) {
  // The low 16 bits of a status code hold flags and not the code itself, so they are masked off
  // before the comparison.
  const StatusCode code = status & 0xFFFF0000u;
  return code == kBadNodeIdUnknown || code == kBadNodeIdInvalid || code == kBadAttributeIdInvalid;
}

// A sampled value with the timestamps the item asked for.
DataValue WithTimestamps(DataValue value, TimestampChoice choice, DateTime now) {
  // Flag and value are cleared together, picoseconds included, so nothing of an unrequested
  // timestamp remains in the value.
  if (!choice.source) {
    value.has_source_timestamp = false;
    value.source_timestamp = 0;
    value.has_source_picoseconds = false;
    value.source_picoseconds = 0;
  }
  if (choice.server) {
    // A server timestamp set by the sampler is kept; `now` only fills in where there is none.
    if (!value.has_server_timestamp) {
      value.has_server_timestamp = true;
      value.server_timestamp = now;
    }
  } else {
    value.has_server_timestamp = false;
    value.server_timestamp = 0;
    value.has_server_picoseconds = false;
    value.server_picoseconds = 0;
  }
  return value;
}

// Whether the filter's result says something: a clause that is not Good.
bool HasNews(const EventFilterResult& result) {
  // Anything other than kGood counts, so an uncertain clause is reported to the client too, not
  // only a bad one. Select clauses, where-clause elements and the operands of each element are all
  // looked at.
  const auto bad = [](StatusCode code) { return code != kGood; };
  if (std::any_of(result.select_clause_results.begin(), result.select_clause_results.end(), bad)) {
    return true;
  }
  for (const ContentFilterElementResult& e : result.where_clause_result.element_results) {
    if (bad(e.status_code) ||
        std::any_of(e.operand_status_codes.begin(), e.operand_status_codes.end(), bad)) {
      return true;
    }
  }
  return false;
}

// The events that frame a ConditionRefresh reach the client whatever its where clause says.
bool IsRefreshFrame(const UaEvent& event) {
  return event.event_type == NodeId::Numeric(0, EventNs0::kRefreshStartEventType) ||
         event.event_type == NodeId::Numeric(0, EventNs0::kRefreshEndEventType);
}

// A failed read result takes precedence, and the quality is only consulted when the item was read
// successfully.
StatusCode EngineStatus(const ItemState& state) {
  return Failed(state.result) ? ReadResultToStatus(state.result)
                              : QualityToStatus(state.data.quality);
}

}  // namespace

// All that the service shares between its callers and its threads. Methods ending in `Locked`
// expect `mu` to be held by the caller and never take it themselves, since it is not recursive.
// Subscriptions are held by shared_ptr, so a caller that released `mu` still has a valid object,
// but it must check `deleted` before using it.
struct SubscriptionService::State {
  State(DaServer& da_server, const ServerLimits& server_limits, Clock& service_clock,
        ServerLogger service_logger, NodeSampler node_sampler, Timing service_timing,
        std::uint16_t items_ns)
      : da(da_server),
        limits(server_limits),
        clock(service_clock),
        logger(std::move(service_logger)),
        sampler(std::move(node_sampler)),
        timing(service_timing),
        item_namespace(items_ns) {}

  // A Publish request parked until there is something to send. The results of its acknowledgements
  // are worked out on arrival and carried here, so whichever response finally answers it, a fault
  // included, can return them.
  struct WaitingPublish {
    Completion<PublishResponse> done;
    std::vector<StatusCode> ack_results;
    std::int64_t received_ms = 0;
    std::uint32_t timeout_hint_ms = 0;  // 0: none
  };
  // A subscription that expired, told to its session's next Publish.
  struct Expired {
    // Holds copies of the two numbers because the subscription itself is already gone from the
    // maps when the client is told.
    std::uint32_t subscription_id = 0;
    std::uint32_t sequence_number = 0;
  };
  // `waiting` is served oldest first. Each id in `subscriptions` must also be in
  // State::subscriptions, because the code looks them up with at(), which throws otherwise;
  // DeleteLocked removes an id from both under one hold of `mu`.
  struct Session {
    std::deque<WaitingPublish> waiting;
    std::vector<std::uint32_t> subscriptions;
    std::deque<Expired> expired;
  };
  // Answers collected under the lock and given after it; dropped requests are destroyed there
  // too (their completions may own the caller's state).
  struct Outbox {
    // Must be declared outside the scope that holds `mu`, so that whatever is left in it is also
    // destroyed after the lock is released.
    std::vector<std::pair<Completion<PublishResponse>, PublishResponse>> answers;
    std::vector<Completion<PublishResponse>> dropped;
    std::vector<std::shared_ptr<Group>> retired;  // removed after the lock (Shutdown)
    std::vector<std::shared_ptr<EventStream>> closing;  // event streams closed after the lock
    // Queues a fault for a parked request without losing the acknowledgement results, which were
    // already applied to the subscriptions.
    void Fault(WaitingPublish w, StatusCode status) {
      PublishResponse r;
      r.response_header.service_result = status;
      r.results = std::move(w.ack_results);
      answers.emplace_back(std::move(w.done), std::move(r));
    }
    void CloseStreams() {
      for (const std::shared_ptr<EventStream>& stream : closing) stream->Close();
      closing.clear();
    }
    // Call with `mu` released: a completion may call straight back into the service, for instance
    // with the next Publish, and would block on the lock. Streams are closed before any answer
    // goes out.
    void Deliver() {
      CloseStreams();
      for (auto& [done, response] : answers) {
        if (done) done(std::move(response));
      }
      answers.clear();
      dropped.clear();
    }
  };
  // A sampled node to read outside the lock.
  struct SampleJob {
    // Owning the subscription keeps it alive while the node is read without the lock. `due_ms`
    // remembers the schedule slot the job was made for, which lets ApplySamplesLocked notice that
    // the item was rescheduled during the read.
    std::shared_ptr<Subscription> subscription;
    std::uint32_t item_id = 0;
    std::int64_t due_ms = 0;
    NodeId node;
    std::uint32_t attribute_id = 0;
    DataValue value;
  };
  // What one item of a CreateMonitoredItems or ModifyMonitoredItems call needs from the engine.
  struct ItemPlan {
    // Carries one item through the phases of the call: filled in under `mu`, completed by the
    // engine or the event source without it, and settled under `mu` again. Plans stand at the same
    // index as the request's items, and results are written back by that index.
    StatusCode status = kGood;
    std::uint32_t id = 0;  // 0: the item was refused before reaching the engine
    bool engine = false;
    bool event = false;         // an event item (attribute EventNotifier)
    bool add = false;           // added to the group of `key`
    bool active = true;         // as added
    bool sample_first = false;  // a sampled node read once now
    std::u16string item_id;
    NodeId node;
    std::uint32_t attribute_id = 0;
    GroupKey key;
    GroupKey old_key;  // Modify: the group it leaves
    std::uint32_t old_handle = 0;
    std::shared_ptr<Group> group;
    // Starts as success. CreateMonitoredItems may preset it to a failure, which makes AddToEngine
    // pass the item over and the last phase refuse it.
    HResult added = S_OK;
    std::uint32_t handle = 0;
    DataValue first;  // sampled nodes: the first sample
    ExtensionObject filter_result;  // event items: the EventFilterResult to answer
    StatusCode opened = kGood;      // event items: what opening the stream answered
    std::shared_ptr<EventStream> stream;
  };

  // --- Helpers under mu ---

  void Log(const std::string& line) const {
    if (logger) logger(line);
  }
  void WakeLocked() {
    // The flag keeps a wake-up that comes while the thread is busy in RunDue and not yet waiting;
    // the notification alone would be lost and the new schedule noticed only after the old wait
    // ran out.
    wake_pending = true;
    wake.notify_all();
  }
  // The group leaves the DA server on the reaper thread (kManual: in RunDue).
  void RetireLocked(std::shared_ptr<Group> group) {
    // Null is accepted because groups that the engine refused to make also pass through here.
    if (group == nullptr) return;
    retired.push_back(std::move(group));
    reap.notify_all();
  }
  std::int64_t NowMs() const { return clock.SteadyMs(); }
  DateTime NowUa() const { return ToUaDateTime(clock.Now()); }

  // The session's subscription, or null.
  std::shared_ptr<Subscription> FindLocked(std::uint32_t session, std::uint32_t id) const {
    // A subscription of another session is treated exactly like an id that does not exist, so one
    // session cannot reach or detect those of another.
    const auto it = subscriptions.find(id);
    if (it == subscriptions.end() || it->second->session() != session) return nullptr;
    return it->second;
  }
  std::uint32_t NewSubscriptionIdLocked() {
    // Zero is skipped, as are ids still in use. After 4294967295 the counter wraps to 0, the loop
    // moves it on to 1, and it goes on until it meets a free id.
    while (next_subscription_id == 0 || subscriptions.contains(next_subscription_id)) {
      ++next_subscription_id;
    }
    return next_subscription_id++;
  }
  void ScheduleLocked(Subscription& sub, std::int64_t due) {
    // The set is ordered by the due time, so the old entry has to be erased with the old
    // `next_due_ms` before that field changes. In the other order the stale entry would stay
    // behind and point to a subscription with a different schedule.
    cycles.erase({sub.next_due_ms, sub.id()});
    sub.next_due_ms = due;
    cycles.insert({due, sub.id()});
  }

  // Answers the session's waiting requests with what its late subscriptions and expiries hold.
  void ServeSessionLocked(Session& s, Outbox& out) {
    const DateTime now = NowUa();
    // Expiries go first and each uses up one request. With two expiries and three requests
    // waiting, one request is left for the late subscriptions below.
    while (!s.waiting.empty() && !s.expired.empty()) {
      const Expired e = s.expired.front();
      s.expired.pop_front();
      WaitingPublish w = std::move(s.waiting.front());
      s.waiting.pop_front();
      PublishResponse r;
      r.results = std::move(w.ack_results);
      r.subscription_id = e.subscription_id;
      r.notification_message.sequence_number = e.sequence_number;
      r.notification_message.publish_time = now;
      r.notification_message.notification_data.push_back(
          ToExtensionObject(StatusChangeNotification{kBadTimeout, {}}));
      out.answers.emplace_back(std::move(w.done), std::move(r));
    }
    while (!s.waiting.empty()) {
      Subscription* best = nullptr;
      for (std::uint32_t id : s.subscriptions) {
        Subscription& sub = *subscriptions.at(id);
        // The strict comparison leaves a tie to the subscription that stands earlier in the
        // session's list. The choice is made afresh after each answer, because answering changes
        // which subscriptions are late.
        if (sub.late() &&
            (best == nullptr || sub.settings().priority > best->settings().priority)) {
          best = &sub;
        }
      }
      if (best == nullptr) break;
      // Uses up at least one waiting request each time, which is what brings the surrounding loop
      // to an end.
      AnswerLocked(s, *best, best->OnLatePublish(), out);
    }
    // With no subscription and no expiry left, nothing could ever answer the remaining requests,
    // so they are faulted now and not left hanging.
    if (s.subscriptions.empty() && s.expired.empty()) {
      while (!s.waiting.empty()) {
        out.Fault(std::move(s.waiting.front()), kBadNoSubscription);
        s.waiting.pop_front();
      }
    }
  }

  // Answers waiting requests of the session with the subscription's message; a notification
  // goes on while more is queued and requests wait.
  void AnswerLocked(Session& s, Subscription& sub, Subscription::Send what, Outbox& out) {
    // At least one request must be waiting, since the loop takes one before it tests anything.
    // Three requests and notifications that fill two messages use two requests and leave one. A
    // keep-alive uses exactly one.
    const DateTime now = NowUa();
    do {
      WaitingPublish w = std::move(s.waiting.front());
      s.waiting.pop_front();
      PublishResponse r;
      r.results = std::move(w.ack_results);
      if (what == Subscription::Send::kNotification) {
        sub.TakeNotification(now, &r);
      } else {
        sub.KeepAlive(now, &r);
      }
      out.answers.emplace_back(std::move(w.done), std::move(r));
    } while (what == Subscription::Send::kNotification && sub.HasNotifications() &&
             !s.waiting.empty());
  }

  // Removes the subscription; its groups are retired.
  // Takes `sub` by value: the map's pointer it may come from is erased here.
  void DeleteLocked(std::shared_ptr<Subscription> sub, Outbox& out) {
    // Set first and under `mu`: callbacks, sample jobs and service calls that still hold a pointer
    // test it after locking and then leave the subscription alone.
    sub->deleted = true;
    for (auto& [key, entry] : sub->groups) RetireLocked(std::move(entry.group));
    sub->groups.clear();
    // The schedule entries and the streams are found through the items, so both are collected
    // before the items are cleared. The streams are only handed to the outbox here and closed once
    // `mu` is free.
    for (const auto& [id, item] : sub->items) {
      if (item.sampled) samples.erase({item.sampled->next_due_ms, sub->id(), id});
      if (item.events && item.events->stream) out.closing.push_back(item.events->stream);
    }
    sub->items.clear();
    cycles.erase({sub->next_due_ms, sub->id()});
    subscriptions.erase(sub->id());
    const auto s = sessions.find(sub->session());
    // The session may already be gone when it was closed without deleting its subscriptions.
    // Otherwise its requests are served again, because this may have been its last subscription,
    // in which case they are answered with kBadNoSubscription.
    if (s != sessions.end()) {
      std::erase(s->second.subscriptions, sub->id());
      ServeSessionLocked(s->second, out);
    }
    WakeLocked();
  }

  // Retires the groups left without items.
  void PruneGroupsLocked(Subscription& sub) {
    // Run this only after the item counts have been brought up to date: new groups are adopted
    // with a count of 0 and would be retired at once if pruned before their items are counted.
    for (auto it = sub.groups.begin(); it != sub.groups.end();) {
      if (it->second.items == 0) {
        RetireLocked(std::move(it->second.group));
        it = sub.groups.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Answers the Publish requests that waited past their timeout hint.
  void ExpireWaitingLocked(std::int64_t now_ms, Outbox& out) {
    for (auto& [key, s] : sessions) {
      for (auto it = s.waiting.begin(); it != s.waiting.end();) {
        // A hint of 0 means that the request waits without limit. One received at 1000 with a hint
        // of 500 is answered by the first pass at 1500 or later; the hints do not shorten the wait
        // that RunDue returns.
        if (it->timeout_hint_ms != 0 && now_ms - it->received_ms >= it->timeout_hint_ms) {
          out.Fault(std::move(*it), kBadTimeout);
          it = s.waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  // One publishing cycle of the subscription.
  void CycleLocked(std::shared_ptr<Subscription> sub, std::int64_t due, std::int64_t now_ms,
                   Outbox& out) {
    // A subscription outlives its session when that was closed without deleting it. Its cycles
    // then go on with no request waiting, until its lifetime runs out.
    const auto s = sessions.find(sub->session());
    Session* session = s == sessions.end() ? nullptr : &s->second;
    const bool waiting = session != nullptr && !session->waiting.empty();
    const Subscription::Send what = sub->OnCycle(waiting);
    // The session pointer may be null here, so this relies on OnCycle answering kNothing whenever
    // it is told that no request waits.
    if (what != Subscription::Send::kNothing) AnswerLocked(*session, *sub, what, out);
    if (sub->expired()) {
      Log("subscription " + std::to_string(sub->id()) + " of session " +
          std::to_string(sub->session()) + " expired: no Publish for " +
          std::to_string(sub->settings().lifetime_count) + " publishing cycles");
      // Recorded before the deletion, because DeleteLocked serves the session: a request waiting
      // there can then carry the expiry to the client and is not faulted for want of a
      // subscription.
      if (session != nullptr) {
        session->expired.push_back({sub->id(), sub->next_sequence_number()});
      }
      DeleteLocked(sub, out);
      return;
    }
    const std::int64_t interval = IntervalMs(sub->settings().publishing_interval_ms);
    // Counting from the due time and not from now keeps the cycles from drifting. Due at 1000 with
    // an interval of 100, a pass at 1050 schedules 1100, while one at 1350 gives up the lost slots
    // and schedules 1450.
    std::int64_t next = due + interval;
    if (next <= now_ms) next = now_ms + interval;  // fell behind: no burst of cycles
    ScheduleLocked(*sub, next);
  }

  // --- Sampling ---

  void CollectSamplesLocked(std::int64_t now_ms, bool all, std::vector<SampleJob>* jobs) {
    // The due entries are copied first, because RescheduleSampleLocked erases and inserts in
    // `samples` and would disturb the iteration.
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> due;
    for (auto it = samples.begin(); it != samples.end();) {
      // The set is ordered by due time, so the first entry in the future ends the search.
      if (!all && std::get<0>(*it) > now_ms) break;
      due.push_back(*it);
      ++it;
    }
    for (const auto& [when, sub_id, item_id] : due) {
      const auto sub = subscriptions.find(sub_id);
      if (sub == subscriptions.end()) continue;
      const auto item = sub->second->items.find(item_id);
      if (item == sub->second->items.end() || !item->second.sampled) continue;
      // A disabled item is not read but still moves on to its next slot. If it stayed due, RunDue
      // would find it at the front of the schedule each time and return its shortest wait over and
      // over.
      if (item->second.mode == kMonitoringModeDisabled) {
        if (!all) RescheduleSampleLocked(*sub->second, item_id, item->second, now_ms);
        continue;
      }
      jobs->push_back(SampleJob{sub->second,
                                item_id,
                                when,
                                item->second.sampled->node,
                                item->second.sampled->attribute_id,
                                {}});
    }
  }

  void RescheduleSampleLocked(Subscription& sub, std::uint32_t item_id, MonitoredItem& item,
                              std::int64_t now_ms) {
    // Keeps to the item's own grid in the way CycleLocked does. Due at 1000 with a rate of 250, a
    // pass at 1100 gives 1250 and one at 1600 gives 1850. The entry is erased under its old due
    // time before the field is changed.
    SampledNode& node = *item.sampled;
    samples.erase({node.next_due_ms, sub.id(), item_id});
    std::int64_t next = node.next_due_ms + item.sampling_ms;
    if (next <= now_ms) next = now_ms + item.sampling_ms;
    node.next_due_ms = next;
    samples.insert({next, sub.id(), item_id});
  }

  void ApplySamplesLocked(std::vector<SampleJob>& jobs, bool reschedule, std::int64_t now_ms) {
    const DateTime now = NowUa();
    // The nodes were read without the lock, so nothing seen when the jobs were collected can be
    // relied on: the subscription may be deleted, the item removed, or its mode changed.
    for (SampleJob& job : jobs) {
      Subscription& sub = *job.subscription;
      if (sub.deleted) continue;
      const auto it = sub.items.find(job.item_id);
      if (it == sub.items.end() || !it->second.sampled) continue;
      MonitoredItem& item = it->second;
      // A modified item was rescheduled meanwhile: its new schedule stands.
      if (reschedule && item.sampled->next_due_ms != job.due_ms) continue;
      // The mode is tested first, so a disabled item's stored sample is not touched. Only a value
      // that TakeSample accepts is queued.
      if (item.mode != kMonitoringModeDisabled && TakeSample(item, job.value)) {
        sub.Enqueue(job.item_id, item, WithTimestamps(job.value, item.timestamps, now));
      }
      if (reschedule) RescheduleSampleLocked(sub, job.item_id, item, now_ms);
    }
  }

  // Called with `mu` released, since the sampler is outside code that may take its time. Without a
  // sampler each node reads as kBadNodeIdUnknown, which IsMissingNode recognises, so creating a
  // sampled item is then refused.
  void Sample(std::vector<SampleJob>& jobs) const {
    for (SampleJob& job : jobs) {
      if (sampler) {
        job.value = sampler(job.node, job.attribute_id);
      } else {
        job.value.status = kBadNodeIdUnknown;
        job.value.has_status = true;
      }
    }
  }

  // --- Engine values ---

  void OnDataChange(const std::weak_ptr<Subscription>& weak, const DataChange& change) {
    // The callback holds only a weak pointer: the subscription owns its groups, and a strong one
    // in a group's callback could keep both alive for good.
    const std::shared_ptr<Subscription> sub = weak.lock();
    if (sub == nullptr) return;
    const DateTime now = NowUa();
    std::scoped_lock lock(mu);
    if (sub->deleted) return;
    for (const ItemState& state : change.items) {
      // The client handle of an engine item is its monitored item id, because AddToEngine passes
      // the plan's id as the handle. A value that arrives after the item was deleted finds nothing
      // and is dropped.
      const auto it = sub->items.find(state.client_handle);
      if (it == sub->items.end()) continue;
      MonitoredItem& item = it->second;
      // TakeEngineChange stands last on purpose: it is not consulted for an item that is disabled
      // or fed by the sampler.
      if (item.mode == kMonitoringModeDisabled || item.sampled || !TakeEngineChange(item, state)) {
        continue;
      }
      sub->Enqueue(it->first, item,
                   ToUaDataValue(state.data, EngineStatus(state), item.timestamps, now));
    }
  }

  // --- Events ---

  void OnEvents(const std::weak_ptr<Subscription>& weak, std::uint32_t item_id,
                const std::vector<UaEvent>& batch) {
    const std::shared_ptr<Subscription> sub = weak.lock();
    if (sub == nullptr || event_source == nullptr) return;
    // `event_source` is read without the lock, which holds because it is set once before requests
    // begin and not changed afterwards.
    const EventTypes& types = event_source->types();
    std::scoped_lock lock(mu);
    if (sub->deleted) return;
    const auto it = sub->items.find(item_id);
    if (it == sub->items.end() || !it->second.events) return;
    MonitoredItem& item = it->second;
    if (item.mode == kMonitoringModeDisabled) return;
    const CompiledEventFilter& filter = *item.events->filter;
    for (const UaEvent& event : batch) {
      if (!IsRefreshFrame(event) && !Matches(filter, event, types)) continue;
      // The lambda supplies the fields of an overflow event and takes a fresh serial number
      // through NewOverflowIdLocked, so EnqueueEvent must call it, if at all, while `mu` is held
      // here.
      sub->EnqueueEvent(item_id, item, SelectFields(filter, event), [&] {
        return SelectFields(filter, EventQueueOverflowEvent(NowUa(), NewOverflowIdLocked()));
      });
    }
  }

  // A unique EventId for an overflow event (serial numbers of their own, cookie 0, which no
  // condition's activation has).
  std::string NewOverflowIdLocked() { return MakeEventId(clock.Now(), 0, ++overflow_serial); }

  // The item owns the stream and the subscription owns the item, so the sink holds a weak pointer,
  // as the group callbacks do. It also takes the item id and not a reference, since the item may
  // be erased while a batch is on its way.
  EventSink SinkFor(const std::shared_ptr<Subscription>& sub, std::uint32_t item_id) {
    return [this, weak = std::weak_ptr<Subscription>(sub), item_id](std::vector<UaEvent> batch) {
      OnEvents(weak, item_id, batch);
    };
  }

  // Applies an event item's parameters to `item` (all or nothing); `filter_result` gets the
  // EventFilterResult when it is to be answered.
  StatusCode ConfigureEvents(const MonitoringParameters& p, MonitoredItem* item,
                             ExtensionObject* filter_result) const {
    // The two refusals differ: no filter at all is an invalid event filter, while a filter of
    // another type is one that this kind of item does not support.
    if (!Holds<EventFilter>(p.filter)) {
      const bool none = p.filter.type_id.IsNull() && p.filter.body.empty();
      return none ? kBadEventFilterInvalid : kBadMonitoredItemFilterUnsupported;
    }
    EventFilter decoded;
    if (IsBad(FromExtensionObject(p.filter, &decoded))) return kBadEventFilterInvalid;
    auto compiled = std::make_shared<CompiledEventFilter>();
    EventFilterResult result;
    const StatusCode status = CompileEventFilter(decoded, event_source->types(), compiled.get(), &result);
    // The result goes back with a refusal, so that the client sees which clause failed, and also
    // with an accepted filter when some clause was not Good. A wholly good filter leaves
    // `filter_result` untouched.
    if (IsBad(status) || HasNews(result)) *filter_result = ToExtensionObject(result);
    if (IsBad(status)) return status;
    // Nothing is written to the item before this point, so a refused filter leaves it as it was.
    // The sampling interval is 0 because events are delivered as they come and not sampled.
    item->client_handle = p.client_handle;
    item->sampling_ms = 0;
    item->events = std::make_unique<EventMonitor>();
    item->events->filter = std::move(compiled);
    item->events->queue.Configure(ReviseEventQueueSize(p.queue_size), p.discard_oldest);
    return kGood;
  }

  // Opens the streams of the event items of `plans`. Called with config_mu held and mu not.
  void OpenStreams(const std::shared_ptr<Subscription>& sub, std::vector<ItemPlan>& plans) {
    for (ItemPlan& p : plans) {
      if (p.id == 0 || !p.event) continue;
      std::unique_ptr<EventStream> stream;
      // The sink takes `mu`, so opening a stream with that lock held would block as soon as the
      // stream delivered an event from within the call.
      p.opened = event_source->Open(p.node, SinkFor(sub, p.id), &stream);
      if (IsGood(p.opened)) {
        p.stream = std::move(stream);
        continue;
      }
      // The node model tells a node without the attribute from a node that is not there.
      std::vector<SampleJob> job(1);
      // The stream's refusal does not say whether the node exists. The attribute is therefore read
      // through the sampler, and a status that names an absent node or attribute replaces the
      // answer of Open; any other outcome leaves that answer standing.
      job[0].node = p.node;
      job[0].attribute_id = kAttributeEventNotifier;
      Sample(job);
      if (IsMissingNode(job[0].value.status)) p.opened = job[0].value.status;
    }
  }

  DataChangeCallback CallbackFor(const std::shared_ptr<Subscription>& sub) {
    return [this, weak = std::weak_ptr<Subscription>(sub)](const DataChange& change) {
      OnDataChange(weak, change);
    };
  }

  // Whether the target is an engine item's value.
  bool IsEngineValue(const ReadValueId& target) const {
    // All three conditions must hold. Other attributes of an engine item's node, and nodes of
    // other namespaces, go through the sampler, or through the event source for EventNotifier.
    return target.node_id.ns == item_namespace && target.node_id.type == NodeId::Type::kString &&
           target.attribute_id == kAttributeValue;
  }

  // Applies the parameters to `item` (all or nothing).
  StatusCode Configure(const MonitoringParameters& p, bool engine, double publishing_interval_ms,
                       MonitoredItem* item) const {
    // Everything that can fail comes before the first write to the item. Callers that change an
    // existing item still pass a temporary one and copy from it what they need.
    ItemFilter filter;
    const StatusCode status = DecodeItemFilter(p.filter, &filter);
    if (IsBad(status)) return status;
    // Deadbands are supported for engine items only; a sampled node that asks for one is refused.
    if (!engine && filter.deadband_type != kDeadbandTypeNone) {
      return kBadMonitoredItemFilterUnsupported;
    }
    const std::uint32_t fastest = engine ? da.da_settings().min_update_rate : kMinNodeSamplingMs;
    item->client_handle = p.client_handle;
    item->sampling_ms = ReviseSamplingMs(p.sampling_interval, publishing_interval_ms, fastest);
    item->filter = filter;
    // Only a percent deadband becomes part of the group key. An absolute one stays in the item's
    // filter and gives 0 here, so it does not split items of equal rate into separate groups.
    item->percent_deadband = filter.deadband_type == kDeadbandTypePercent
                                 ? static_cast<float>(filter.deadband_value)
                                 : 0.0f;
    // A requested queue size of 0 becomes 1, and anything above kMaxQueueSize is cut down to it.
    item->queue.Configure(std::clamp<std::uint32_t>(p.queue_size, 1, kMaxQueueSize),
                          p.discard_oldest);
    return kGood;
  }

  // The request-level checks of the monitored-item services.
  StatusCode CheckItemsCallLocked(std::uint32_t session, std::uint32_t subscription_id,
                                  std::size_t count, std::shared_ptr<Subscription>* sub) const {
    // The order of the tests decides which fault the client sees: shutdown, then an unknown
    // subscription, then an empty call, then one that is too large. A per-call limit of 0 means no
    // limit. `sub` may be filled in even when a fault is returned, so go by the status.
    if (shut_down) return kBadShutdown;
    *sub = FindLocked(session, subscription_id);
    if (*sub == nullptr) return kBadSubscriptionIdInvalid;
    if (count == 0) return kBadNothingToDo;
    if (limits.max_monitored_items_per_call != 0 && count > limits.max_monitored_items_per_call) {
      return kBadTooManyOperations;
    }
    return kGood;
  }

  // The request-level checks of the services that create or modify monitored items, which also
  // name the timestamps their items report.
  StatusCode CheckItemsCallLocked(std::uint32_t session, std::uint32_t subscription_id,
                                  std::size_t count, std::uint32_t timestamps_to_return,
                                  std::shared_ptr<Subscription>* sub) const {
    const StatusCode fault = CheckItemsCallLocked(session, subscription_id, count, sub);
    // Relies on kTimestampsNeither being the highest valid choice. The test comes last, so the
    // other faults take precedence over it.
    if (IsGood(fault) && timestamps_to_return > kTimestampsNeither) {
      return kBadTimestampsToReturnInvalid;
    }
    return fault;
  }

  // Takes in the groups the engine made for a call: false (and they are retired) when the
  // subscription was deleted while the engine was asked.
  bool AdoptNewGroupsLocked(Subscription& sub,
                            std::map<GroupKey, std::shared_ptr<Group>>& new_groups) {
    // Possible because deleting a subscription does not take config_mu: a client's request, a
    // closed session or an expiry can remove it while the engine is being asked.
    if (sub.deleted) {
      for (auto& [key, group] : new_groups) RetireLocked(std::move(group));
      return false;
    }
    for (auto& [key, group] : new_groups) {
      // A group the engine refused is null and is not entered. The others start with 0 items,
      // which the caller then raises for each item the engine took.
      if (group != nullptr) sub.groups[key] = GroupEntry{std::move(group), 0};
    }
    return true;
  }

  // Makes the groups `plans` still need and adds their items, one AddItems per group, and
  // reads the first sample of sampled nodes. Called with config_mu held and mu not.
  void AddToEngine(const std::shared_ptr<Subscription>& sub, std::vector<ItemPlan>& plans,
                   std::map<GroupKey, std::shared_ptr<Group>>& new_groups) {
    // The groups come first because the items need them. AddGroup writes into the map's own slot,
    // where the loop below finds the group again by its key.
    for (auto& [key, group] : new_groups) {
      GroupSpec spec;
      spec.requested_update_rate_ms = key.rate_ms;
      spec.percent_deadband = key.percent_deadband;
      const HResult hr = da.AddGroup(spec, CallbackFor(sub), &group, nullptr);
      if (Failed(hr)) {
        Log("a group for subscription " + std::to_string(sub->id()) +
            " was refused: " + FormatHResult(hr));
        group = nullptr;
      }
    }
    // Raw pointers serve as keys for the length of this call only; the plans hold the shared_ptr
    // that keeps each group alive.
    std::map<Group*, std::vector<std::size_t>> by_group;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      ItemPlan& p = plans[i];
      if (p.id == 0 || !p.engine || !p.add || Failed(p.added)) continue;
      if (p.group == nullptr) p.group = new_groups[p.key];
      if (p.group == nullptr) {
        // E_FAIL doubles as the mark for an item that could get no group or no handle. The last
        // loop then asks the node model about it, and RefusedStatus turns that answer into the
        // status for the client.
        p.added = E_FAIL;
        continue;
      }
      by_group[p.group.get()].push_back(i);
    }
    for (auto& [group, members] : by_group) {
      std::vector<ItemDef> defs;
      defs.reserve(members.size());
      for (std::size_t i : members) {
        const ItemPlan& p = plans[i];
        // VT_EMPTY asks for the item's own data type. The plan's id goes in as the client handle,
        // which is how OnDataChange finds the item again.
        defs.push_back(ItemDef{p.item_id, VT_EMPTY, p.active, p.id});
      }
      std::vector<ItemResult> results;
      const HResult hr = group->AddItems(defs, &results);
      for (std::size_t k = 0; k < members.size(); ++k) {
        ItemPlan& p = plans[members[k]];
        // When the engine returns fewer results than items, those without one share the result of
        // the whole call. A success without a handle is then turned into a failure, because the
        // item could later be neither switched nor removed.
        p.added = k < results.size() ? results[k].result : hr;
        p.handle = k < results.size() ? results[k].server_handle : 0;
        if (Succeeded(p.added) && p.handle == 0) p.added = E_FAIL;
      }
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
      ItemPlan& p = plans[i];
      if (p.id == 0) continue;
      // A branch or a leaf that is no item has no value to monitor: the node model tells.
      if (!p.sample_first && !(p.engine && p.added == E_FAIL)) continue;
      std::vector<SampleJob> job(1);
      job[0].node = p.node;
      job[0].attribute_id = p.attribute_id;
      Sample(job);
      p.first = std::move(job[0].value);
    }
  }

  // The engineering range of an engine item, which a percent deadband is measured against.
  struct EuRange {
    // Three outcomes matter to the callers: the item as a whole failed, the item is known but has
    // no usable range, or the range is there and `span` can be used.
    HResult item_result = S_OK;  // the engine's answer for the item as a whole
    bool analog = false;         // it has a range
    double span = 0;             // |high EU - low EU|
  };

  // Whether a request's filter is a percent deadband (an undecodable one is refused later).
  static bool WantsPercent(const MonitoringParameters& p) {
    // Used only to decide whether the range is worth reading. An undecodable filter answers false
    // here and is refused by Configure later.
    ItemFilter filter;
    return IsGood(DecodeItemFilter(p.filter, &filter)) &&
           filter.deadband_type == kDeadbandTypePercent;
  }

  // Reads the EU type, high EU and low EU properties of the item: these never reach a device,
  // so any thread may ask. Called with mu not held.
  EuRange ReadEuRange(std::u16string_view item_id) const {
    static constexpr std::array<std::uint32_t, 3> kRangeProperties = {
        kPropertyEuType, kPropertyHighEu, kPropertyLowEu};
    std::vector<t35::DataValue> values;
    std::vector<HResult> results;
    EuRange range;
    range.item_result = da.GetItemProperties(item_id, kRangeProperties, &values, &results);
    // A failure is handed on as it came. A wrong number of values leaves a successful result with
    // `analog` false, so the percent deadband is refused as unsupported.
    if (Failed(range.item_result) || values.size() != kRangeProperties.size()) return range;
    // Other success codes are folded into S_OK, since the results of the single properties are
    // checked one by one below.
    range.item_result = S_OK;
    const t35::Variant& type = values[0].value;
    const t35::Variant& high = values[1].value;
    const t35::Variant& low = values[2].value;
    if (Failed(results[0]) || type.vt() != VT_I4 || type.int_value() != kEuTypeAnalog ||
        Failed(results[1]) || Failed(results[2]) || high.vt() != VT_R8 || low.vt() != VT_R8) {
      return range;
    }
    // The absolute value admits a range stated upside down: high -20 and low 100 give a span of
    // 120. A span that is infinite or NaN does not count as a range.
    range.span = std::fabs(high.r8() - low.r8());
    range.analog = std::isfinite(range.span);
    return range;
  }

  // The status of an engine item that the engine refused.
  static StatusCode RefusedStatus(const ItemPlan& p) {
    // For E_FAIL the node was read through the sampler. A bad status there explains the refusal;
    // if the node reads well, the refusal is put down to the limit of tags. Other failures
    // translate directly.
    if (p.added == E_FAIL) {
      // The node model's answer for the node, or the engine's limit of tags.
      return IsBad(p.first.status) ? p.first.status : kBadTooManyMonitoredItems;
    }
    return ReadResultToStatus(p.added);
  }

  DaServer& da;
  const ServerLimits limits;
  Clock& clock;
  const ServerLogger logger;
  const NodeSampler sampler;
  const Timing timing;
  const std::uint16_t item_namespace;
  EventSource* event_source = nullptr;  // set once by AttachEvents, before the first request

  // Serializes the services that create, modify, delete or switch monitored items, and is held
  // across their engine calls, so the items they planned stay in place when `mu` is released in
  // between. Always take it before `mu`. Shutdown takes it as well and so waits for such a call to
  // finish.
  std::mutex config_mu;
  // Guards the schedules, sessions and subscriptions. Do not hold it during calls into the engine,
  // the streams or the sampler, because the data and event callbacks take it themselves.
  mutable std::mutex mu;
  std::condition_variable wake;
  bool wake_pending = false;                                                       // guarded by mu
  bool shut_down = false;                                                          // guarded by mu
  std::unordered_map<std::uint32_t, Session> sessions;                             // guarded by mu
  std::unordered_map<std::uint32_t, std::shared_ptr<Subscription>> subscriptions;  // guarded by mu
  std::set<std::pair<std::int64_t, std::uint32_t>> cycles;  // guarded by mu: (due, subscription)
  // guarded by mu: (due, subscription, item) of sampled nodes
  std::set<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> samples;
  // guarded by mu: groups to remove. RemoveGroup waits for an update in progress, which may be
  // in a device exchange: a thread of their own keeps that wait out of the publishing cycles.
  std::vector<std::shared_ptr<Group>> retired;
  std::condition_variable reap;
  std::uint32_t next_subscription_id = 1;  // guarded by mu
  std::uint64_t overflow_serial = 0;       // guarded by mu
  std::thread thread;
  std::thread reaper;
};

SubscriptionService::SubscriptionService(DaServer& da_server, const ServerLimits& limits,
                                         Clock& clock, ServerLogger logger, NodeSampler sampler,
                                         Timing timing, std::uint16_t item_namespace)
    : state_(std::make_unique<State>(da_server, limits, clock, std::move(logger),
                                     std::move(sampler), timing, item_namespace)) {
  // With Timing::kManual no thread is started: the owner calls RunDue, which then also removes the
  // retired groups that the reaper would otherwise take care of.
  if (timing == Timing::kOwnThread) {
    state_->thread = std::thread([this] {
      State& st = *state_;
      for (;;) {
        const std::int64_t wait = RunDue();
        std::unique_lock lock(st.mu);
        // Ends early on shutdown or on a wake-up. The predicate also catches one that was
        // signalled while RunDue was running, and the flag is cleared under the same lock so that
        // the next one counts anew.
        st.wake.wait_for(lock, std::chrono::milliseconds(wait),
                         [&] { return st.shut_down || st.wake_pending; });
        st.wake_pending = false;
        if (st.shut_down) return;
      }
    });
    state_->reaper = std::thread([this] {
      State& st = *state_;
      std::unique_lock lock(st.mu);
      for (;;) {
        st.reap.wait(lock, [&] { return st.shut_down || !st.retired.empty(); });
        if (st.shut_down) return;  // Shutdown removes what is left
        std::vector<std::shared_ptr<Group>> groups;
        // The list is taken over in one step and the lock released, so that the wait inside
        // RemoveGroup holds up neither the publishing cycles nor the callbacks. Groups retired
        // meanwhile are found by the next test of the predicate.
        groups.swap(st.retired);
        lock.unlock();
        for (const std::shared_ptr<Group>& group : groups) st.da.RemoveGroup(group);
        lock.lock();
      }
    });
  }
}

// Shutdown may have been called before; a second call finds `shut_down` set, has no thread left to
// join and removes only what is still in the list.
SubscriptionService::~SubscriptionService() { Shutdown(); }

void SubscriptionService::AttachEvents(EventSource* events) { state_->event_source = events; }

void SubscriptionService::CreateSubscription(std::uint32_t session,
                                             const CreateSubscriptionRequest& request,
                                             Completion<CreateSubscriptionResponse> done) {
  State& st = *state_;
  CreateSubscriptionResponse r;
  {
    std::scoped_lock lock(st.mu);
    // Creates the session's record on first use; there is no separate step that opens a session
    // here.
    State::Session& s = st.sessions[session];
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else if (s.subscriptions.size() >= st.limits.max_subscriptions_per_session) {
      r.response_header.service_result = kBadTooManySubscriptions;
    } else {
      const SubscriptionSettings settings =
          ReviseSettings(request.requested_publishing_interval, request.requested_lifetime_count,
                         request.requested_max_keep_alive_count,
                         request.max_notifications_per_publish, request.priority);
      const std::uint32_t id = st.NewSubscriptionIdLocked();
      auto sub = std::make_shared<Subscription>(id, session, settings, request.publishing_enabled);
      st.subscriptions.emplace(id, sub);
      s.subscriptions.push_back(id);
      // The first cycle comes one full interval after creation. The wake-up below is needed
      // because the thread may be in a wait that was worked out before this cycle existed.
      st.ScheduleLocked(*sub, st.NowMs() + IntervalMs(settings.publishing_interval_ms));
      r.subscription_id = id;
      r.revised_publishing_interval = settings.publishing_interval_ms;
      r.revised_lifetime_count = settings.lifetime_count;
      r.revised_max_keep_alive_count = settings.max_keep_alive_count;
      st.WakeLocked();
    }
  }
  done(std::move(r));
}

void SubscriptionService::ModifySubscription(std::uint32_t session,
                                             const ModifySubscriptionRequest& request,
                                             Completion<ModifySubscriptionResponse> done) {
  State& st = *state_;
  ModifySubscriptionResponse r;
  {
    std::scoped_lock lock(st.mu);
    const std::shared_ptr<Subscription> sub =
        st.shut_down ? nullptr : st.FindLocked(session, request.subscription_id);
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else if (sub == nullptr) {
      r.response_header.service_result = kBadSubscriptionIdInvalid;
    } else {
      const SubscriptionSettings settings =
          ReviseSettings(request.requested_publishing_interval, request.requested_lifetime_count,
                         request.requested_max_keep_alive_count,
                         request.max_notifications_per_publish, request.priority);
      // Compared before the new settings replace the old. If the interval stays the same the
      // running schedule is kept, so repeated calls cannot push the next cycle further and further
      // away.
      const bool new_interval =
          settings.publishing_interval_ms != sub->settings().publishing_interval_ms;
      sub->set_settings(settings);
      if (new_interval) {
        st.ScheduleLocked(*sub, st.NowMs() + IntervalMs(settings.publishing_interval_ms));
      }
      r.revised_publishing_interval = settings.publishing_interval_ms;
      r.revised_lifetime_count = settings.lifetime_count;
      r.revised_max_keep_alive_count = settings.max_keep_alive_count;
      st.WakeLocked();
    }
  }
  done(std::move(r));
}

void SubscriptionService::DeleteSubscriptions(std::uint32_t session,
                                              const DeleteSubscriptionsRequest& request,
                                              Completion<DeleteSubscriptionsResponse> done) {
  State& st = *state_;
  DeleteSubscriptionsResponse r;
  State::Outbox out;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else if (request.subscription_ids.empty()) {
      r.response_header.service_result = kBadNothingToDo;
    } else {
      for (std::uint32_t id : request.subscription_ids) {
        // Each id is looked up when its turn comes, so an id listed twice yields kGood the first
        // time and kBadSubscriptionIdInvalid the second.
        const std::shared_ptr<Subscription> sub = st.FindLocked(session, id);
        r.results.push_back(sub == nullptr ? kBadSubscriptionIdInvalid : kGood);
        if (sub != nullptr) st.DeleteLocked(sub, out);
      }
    }
  }
  // Closes the event streams and answers any Publish requests that lost their last subscription,
  // before the deletion itself is confirmed.
  out.Deliver();
  done(std::move(r));
}

void SubscriptionService::SetPublishingMode(std::uint32_t session,
                                            const SetPublishingModeRequest& request,
                                            Completion<SetPublishingModeResponse> done) {
  State& st = *state_;
  SetPublishingModeResponse r;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else if (request.subscription_ids.empty()) {
      r.response_header.service_result = kBadNothingToDo;
    } else {
      for (std::uint32_t id : request.subscription_ids) {
        const std::shared_ptr<Subscription> sub = st.FindLocked(session, id);
        r.results.push_back(sub == nullptr ? kBadSubscriptionIdInvalid : kGood);
        if (sub != nullptr) sub->set_publishing_enabled(request.publishing_enabled);
      }
    }
  }
  done(std::move(r));
}

// Works in four steps: read the ranges for percent deadbands, check and list the items under `mu`,
// add them to the engine or open their streams without it, then settle each item under `mu` again.
// Items that were refused on the way are taken out in the last step, so the client gets ids only
// for those that stay.
void SubscriptionService::CreateMonitoredItems(std::uint32_t session,
                                               const CreateMonitoredItemsRequest& request,
                                               Completion<CreateMonitoredItemsResponse> done) {
  State& st = *state_;
  CreateMonitoredItemsResponse r;
  std::scoped_lock config(st.config_mu);
  std::shared_ptr<Subscription> sub;
  const std::size_t n = request.items_to_create.size();
  std::vector<State::ItemPlan> plans(n);
  std::map<GroupKey, std::shared_ptr<Group>> new_groups;
  // The ranges of the engine items asked with a percent deadband, read before the lock (not for
  // a call refused as too large).
  std::vector<State::EuRange> ranges(n);
  const std::size_t most = st.limits.max_monitored_items_per_call;
  for (std::size_t i = 0; (most == 0 || n <= most) && i < n; ++i) {
    const MonitoredItemCreateRequest& c = request.items_to_create[i];
    if (st.IsEngineValue(c.item_to_monitor) && State::WantsPercent(c.requested_parameters)) {
      ranges[i] = st.ReadEuRange(Utf8ToUtf16(c.item_to_monitor.node_id.text));
    }
  }
  {
    std::scoped_lock lock(st.mu);
    const StatusCode fault = st.CheckItemsCallLocked(session, request.subscription_id, n,
                                                     request.timestamps_to_return, &sub);
    if (IsBad(fault)) {
      r.response_header.service_result = fault;
    } else {
      const TimestampChoice choice = TimestampChoice::FromRequest(request.timestamps_to_return);
      // Counts accepted items as the loop goes on, including those the engine may still refuse.
      // With a limit of 10 and 8 items present, a call with four valid ones gets two through and
      // kBadTooManyMonitoredItems for the rest.
      std::size_t count = sub->items.size();
      for (std::size_t i = 0; i < n; ++i) {
        const MonitoredItemCreateRequest& c = request.items_to_create[i];
        State::ItemPlan& p = plans[i];
        p.node = c.item_to_monitor.node_id;
        p.attribute_id = c.item_to_monitor.attribute_id;
        p.engine = st.IsEngineValue(c.item_to_monitor);
        // Without an event source, an EventNotifier target is treated like any other attribute and
        // read through the sampler.
        p.event = st.event_source != nullptr &&
                  c.item_to_monitor.attribute_id == kAttributeEventNotifier;
        MonitoredItem item;
        if (c.monitoring_mode > kMonitoringModeReporting) {
          p.status = kBadMonitoringModeInvalid;
        } else if (!c.item_to_monitor.index_range.empty()) {
          p.status = kBadIndexRangeInvalid;
        } else if (p.event) {
          p.status = st.ConfigureEvents(c.requested_parameters, &item, &p.filter_result);
        } else {
          p.status = st.Configure(c.requested_parameters, p.engine,
                                  sub->settings().publishing_interval_ms, &item);
        }
        const bool percent = item.filter.deadband_type == kDeadbandTypePercent;
        // Only an engine item can arrive here with a percent deadband, since Configure refuses it
        // for the others. If the range read failed as a whole, that failure goes into `added`
        // further down and is translated there.
        if (IsGood(p.status) && percent && Succeeded(ranges[i].item_result)) {
          if (!ranges[i].analog) p.status = kBadMonitoredItemFilterUnsupported;
          item.eu_span = ranges[i].span;
        }
        if (IsGood(p.status) && count >= st.limits.max_monitored_items_per_subscription) {
          p.status = kBadTooManyMonitoredItems;
        }
        if (IsBad(p.status)) continue;
        item.mode = c.monitoring_mode;
        item.timestamps = choice;
        // From here on the plan counts as accepted, since 0 is the mark for a refused one. The id
        // must therefore never be 0.
        p.id = sub->next_item_id++;
        ++count;
        if (p.engine) {
          p.add = true;
          // An item the engine did not know while its range was read is refused as AddItems
          // would refuse it.
          if (percent) p.added = ranges[i].item_result;
          p.active = item.mode != kMonitoringModeDisabled;
          p.item_id = Utf8ToUtf16(p.node.text);
          item.item_id = p.item_id;
          // Items of equal rate and percent deadband share a group. Two items at 1000 ms, one
          // without a deadband and one with 5 percent, need two groups. A new group is only noted
          // here and made later, outside the lock.
          p.key = GroupKey{item.sampling_ms, item.percent_deadband};
          const auto g = sub->groups.find(p.key);
          if (g != sub->groups.end()) {
            p.group = g->second.group;
          } else if (Succeeded(p.added)) {
            new_groups.try_emplace(p.key);
          }
        } else if (!p.event) {
          p.sample_first = true;
          item.sampled = std::make_unique<SampledNode>();
          item.sampled->node = c.item_to_monitor.node_id;
          item.sampled->attribute_id = c.item_to_monitor.attribute_id;
        }
        // Listed before the engine has it, so that its first value finds it.
        sub->items.emplace(p.id, std::move(item));
      }
    }
  }
  // Streams that found no item to feed: the subscription went meanwhile.
  std::vector<std::shared_ptr<EventStream>> unused;
  if (IsGood(r.response_header.service_result)) {
    // `mu` is free here, so first values and events may arrive before the call is finished. They
    // find their items already listed and are queued.
    st.AddToEngine(sub, plans, new_groups);
    st.OpenStreams(sub, plans);
    std::scoped_lock lock(st.mu);
    const std::int64_t now_ms = st.NowMs();
    const DateTime now = st.NowUa();
    if (!st.AdoptNewGroupsLocked(*sub, new_groups)) {
      r.response_header.service_result = kBadSubscriptionIdInvalid;
      for (State::ItemPlan& p : plans) {
        if (p.stream) unused.push_back(std::move(p.stream));
      }
    } else {
      r.results.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        State::ItemPlan& p = plans[i];
        MonitoredItemCreateResult& result = r.results[i];
        result.status_code = p.status;
        result.filter_result = p.filter_result;
        if (p.id == 0) continue;
        // The item is certain to be there: config_mu keeps DeleteMonitoredItems out, and a
        // deletion of the whole subscription was caught by AdoptNewGroupsLocked.
        const auto it = sub->items.find(p.id);
        MonitoredItem& item = it->second;
        if (p.engine && Failed(p.added)) {
          result.status_code = State::RefusedStatus(p);
        } else if (p.event) {
          result.status_code = p.opened;
        } else if (!p.engine && IsMissingNode(p.first.status)) {
          result.status_code = p.first.status;
        }
        if (IsBad(result.status_code)) {
          sub->items.erase(it);
          continue;
        }
        if (p.event) {
          item.events->stream = std::move(p.stream);
        } else if (p.engine) {
          item.server_handle = p.handle;
          // Counted only now that the engine has taken the item, which is what protects the group
          // from the pruning below.
          ++sub->groups[p.key].items;
        } else {
          // The first sample was already taken by AddToEngine, so the schedule starts one interval
          // from now and that sample is queued here.
          item.sampled->next_due_ms = now_ms + item.sampling_ms;
          st.samples.insert({item.sampled->next_due_ms, sub->id(), p.id});
          if (item.mode != kMonitoringModeDisabled && TakeSample(item, p.first)) {
            sub->Enqueue(p.id, item, WithTimestamps(p.first, item.timestamps, now));
          }
        }
        result.monitored_item_id = p.id;
        result.revised_sampling_interval = item.sampling_ms;
        result.revised_queue_size = item.QueueSize();
      }
      // A new group none of whose items the engine took.
      st.PruneGroupsLocked(*sub);
    }
    st.WakeLocked();
  }
  for (const std::shared_ptr<EventStream>& stream : unused) stream->Close();
  done(std::move(r));
}

// Checks and applies what it can under `mu`, then moves engine items whose rate or percent
// deadband changed by adding them to another group. The old membership is given up last, so an
// item whose move fails still has the one it had.
void SubscriptionService::ModifyMonitoredItems(std::uint32_t session,
                                               const ModifyMonitoredItemsRequest& request,
                                               Completion<ModifyMonitoredItemsResponse> done) {
  State& st = *state_;
  ModifyMonitoredItemsResponse r;
  std::scoped_lock config(st.config_mu);
  std::shared_ptr<Subscription> sub;
  const std::size_t n = request.items_to_modify.size();
  std::vector<State::ItemPlan> plans(n);
  std::map<GroupKey, std::shared_ptr<Group>> new_groups;
  // The ranges of the engine items that get a percent deadband, read outside the lock (config_mu
  // keeps the items as they are meanwhile).
  std::vector<State::EuRange> ranges(n);
  std::vector<std::pair<std::size_t, std::u16string>> to_range;
  {
    std::scoped_lock lock(st.mu);
    // Only a preliminary look to find the items worth a range read. The same checks are made again
    // below, with faults, because the subscription may go while `mu` is released.
    const std::shared_ptr<Subscription> found =
        st.shut_down ? nullptr : st.FindLocked(session, request.subscription_id);
    for (std::size_t i = 0; found != nullptr && i < n; ++i) {
      const MonitoredItemModifyRequest& m = request.items_to_modify[i];
      const auto it = found->items.find(m.monitored_item_id);
      if (it != found->items.end() && !it->second.sampled && !it->second.events &&
          State::WantsPercent(m.requested_parameters)) {
        to_range.emplace_back(i, it->second.item_id);
      }
    }
  }
  for (const auto& [i, item_id] : to_range) ranges[i] = st.ReadEuRange(item_id);
  {
    std::scoped_lock lock(st.mu);
    const StatusCode fault = st.CheckItemsCallLocked(session, request.subscription_id, n,
                                                     request.timestamps_to_return, &sub);
    if (IsBad(fault)) {
      r.response_header.service_result = fault;
    } else {
      const TimestampChoice choice = TimestampChoice::FromRequest(request.timestamps_to_return);
      const std::int64_t now_ms = st.NowMs();
      for (std::size_t i = 0; i < n; ++i) {
        const MonitoredItemModifyRequest& m = request.items_to_modify[i];
        State::ItemPlan& p = plans[i];
        const auto it = sub->items.find(m.monitored_item_id);
        if (it == sub->items.end()) {
          p.status = kBadMonitoredItemIdInvalid;
          continue;
        }
        MonitoredItem& item = it->second;
        if (item.events) {
          // The parameters are compiled into a temporary item, so a refused filter leaves the
          // running one in place. The stream stays open, since the node does not change, and later
          // events are matched against the new filter.
          MonitoredItem revised;
          p.status = st.ConfigureEvents(m.requested_parameters, &revised, &p.filter_result);
          if (IsBad(p.status)) continue;
          p.id = it->first;
          item.client_handle = revised.client_handle;
          item.timestamps = choice;
          item.events->filter = std::move(revised.events->filter);
          item.events->queue.Configure(revised.events->queue.capacity(),
                                       m.requested_parameters.discard_oldest);
          continue;
        }
        p.engine = !item.sampled;
        MonitoredItem revised;
        p.status = st.Configure(m.requested_parameters, p.engine,
                                sub->settings().publishing_interval_ms, &revised);
        if (IsGood(p.status) && p.engine && revised.filter.deadband_type == kDeadbandTypePercent) {
          if (Failed(ranges[i].item_result)) {
            p.status = ReadResultToStatus(ranges[i].item_result);
          } else if (!ranges[i].analog) {
            p.status = kBadMonitoredItemFilterUnsupported;
          }
        }
        if (IsBad(p.status)) continue;
        p.id = it->first;
        item.client_handle = revised.client_handle;
        item.filter = revised.filter;
        // The range was read only for a percent deadband; for any other filter the span is 0.
        item.eu_span = ranges[i].span;
        item.timestamps = choice;
        item.queue.Configure(revised.queue.capacity(), m.requested_parameters.discard_oldest);
        if (!p.engine) {
          item.sampling_ms = revised.sampling_ms;
          // The old entry is erased before the due time changes. The changed time also tells a
          // sample read that is under way that its slot no longer applies, so ApplySamplesLocked
          // drops that value.
          st.samples.erase({item.sampled->next_due_ms, sub->id(), p.id});
          item.sampled->next_due_ms = now_ms + item.sampling_ms;
          st.samples.insert({item.sampled->next_due_ms, sub->id(), p.id});
          continue;
        }
        // The item keeps its old rate and deadband until the engine has taken it in the new group,
        // so its fields still name the group it leaves.
        p.old_key = GroupKey{item.sampling_ms, item.percent_deadband};
        p.key = GroupKey{revised.sampling_ms, revised.percent_deadband};
        // The new parameters lead to the same group, so what was applied above is enough and the
        // engine is not asked.
        if (p.key == p.old_key) continue;
        // Moves to the group of its new rate and deadband.
        p.add = true;
        p.active = item.mode != kMonitoringModeDisabled;
        p.item_id = item.item_id;
        // Rebuilt from the engine's item id, because the request names only the monitored item and
        // AddToEngine needs a node to ask about when the engine refuses.
        p.node = NodeId::String(st.item_namespace, Utf16ToUtf8(item.item_id));
        p.attribute_id = kAttributeValue;
        p.old_handle = item.server_handle;
        const auto g = sub->groups.find(p.key);
        if (g != sub->groups.end()) {
          p.group = g->second.group;
        } else {
          new_groups.try_emplace(p.key);
        }
      }
    }
  }
  std::vector<std::pair<std::shared_ptr<Group>, std::vector<std::uint32_t>>> leaving;
  if (IsGood(r.response_header.service_result)) {
    st.AddToEngine(sub, plans, new_groups);
    std::scoped_lock lock(st.mu);
    if (!st.AdoptNewGroupsLocked(*sub, new_groups)) {
      r.response_header.service_result = kBadSubscriptionIdInvalid;
    } else {
      std::map<GroupKey, std::vector<std::uint32_t>> left;
      r.results.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        State::ItemPlan& p = plans[i];
        MonitoredItemModifyResult& result = r.results[i];
        result.status_code = p.status;
        result.filter_result = p.filter_result;
        if (p.id == 0) continue;
        MonitoredItem& item = sub->items.at(p.id);
        if (p.add && Failed(p.added)) {
          // It stays in its group, at its rate and deadband.
          result.status_code = State::RefusedStatus(p);
        } else if (p.add) {
          // The handle in the old group was saved in the plan, since the item's own is overwritten
          // here. Clearing `has_last` drops the value kept from the old group.
          left[p.old_key].push_back(p.old_handle);
          sub->LeaveGroup(p.old_key);
          ++sub->groups[p.key].items;
          item.server_handle = p.handle;
          item.sampling_ms = p.key.rate_ms;
          item.percent_deadband = p.key.percent_deadband;
          item.has_last = false;
        }
        result.revised_sampling_interval = item.sampling_ms;
        result.revised_queue_size = item.QueueSize();
      }
      st.PruneGroupsLocked(*sub);
      for (auto& [key, handles] : left) {
        // Handles are removed one by one only where the old group lives on. A group that was just
        // pruned takes its items with it when the engine removes it.
        const auto g = sub->groups.find(key);
        if (g != sub->groups.end()) leaving.emplace_back(g->second.group, std::move(handles));
      }
    }
    st.WakeLocked();
  }
  // Done after `mu` is released, as with the other engine calls. The local list shares ownership
  // of the groups, so they last until the removal is done even if the subscription is deleted
  // meanwhile.
  for (auto& [group, handles] : leaving) {
    std::vector<HResult> results;
    group->RemoveItems(handles, &results);
  }
  done(std::move(r));
}

// The mode changes under `mu` at once, so values still on their way for a disabled item are
// dropped by the callbacks; the engine is told afterwards, with one call per group.
void SubscriptionService::SetMonitoringMode(std::uint32_t session,
                                            const SetMonitoringModeRequest& request,
                                            Completion<SetMonitoringModeResponse> done) {
  State& st = *state_;
  SetMonitoringModeResponse r;
  std::scoped_lock config(st.config_mu);
  std::vector<std::pair<std::shared_ptr<Group>, std::vector<std::uint32_t>>> toggled;
  const bool active = request.monitoring_mode != kMonitoringModeDisabled;
  {
    std::scoped_lock lock(st.mu);
    std::shared_ptr<Subscription> sub;
    StatusCode fault = st.CheckItemsCallLocked(session, request.subscription_id,
                                               request.monitored_item_ids.size(), &sub);
    if (IsGood(fault) && request.monitoring_mode > kMonitoringModeReporting) {
      fault = kBadMonitoringModeInvalid;
    }
    r.response_header.service_result = fault;
    std::map<GroupKey, std::vector<std::uint32_t>> by_group;
    for (std::uint32_t id :
         IsGood(fault) ? request.monitored_item_ids : std::vector<std::uint32_t>{}) {
      const auto it = sub->items.find(id);
      if (it == sub->items.end()) {
        r.results.push_back(kBadMonitoredItemIdInvalid);
        continue;
      }
      r.results.push_back(kGood);
      MonitoredItem& item = it->second;
      const bool was_active = item.mode != kMonitoringModeDisabled;
      item.mode = request.monitoring_mode;
      // Disabling discards what is queued and forgets the last values. Sampling only takes the
      // item off the ready list and keeps its queue, so going back to Reporting can list it again.
      if (!active) {
        item.queue.Clear();
        item.has_last = false;
        if (item.sampled) item.sampled->has_last = false;
        if (item.events) item.events->queue.Clear();
      }
      if (item.mode == kMonitoringModeReporting) {
        sub->ListIfReady(id, item);
      } else {
        Subscription::Unlist(item);
      }
      // The engine knows only active and inactive, so a change between Sampling and Reporting
      // needs no call. Sampled and event items belong to no group and are governed by their mode
      // alone.
      if (!item.sampled && !item.events && was_active != active) {
        by_group[GroupKey{item.sampling_ms, item.percent_deadband}].push_back(item.server_handle);
      }
    }
    for (auto& [key, handles] : by_group) {
      const auto g = sub->groups.find(key);
      if (g != sub->groups.end()) toggled.emplace_back(g->second.group, std::move(handles));
    }
  }
  for (auto& [group, handles] : toggled) {
    std::vector<HResult> results;
    group->SetItemsActive(handles, active, &results);
  }
  done(std::move(r));
}

// Items are unlisted under `mu`, and the engine handles and streams are released after it. An id
// given twice succeeds once and is then reported as invalid.
void SubscriptionService::DeleteMonitoredItems(std::uint32_t session,
                                               const DeleteMonitoredItemsRequest& request,
                                               Completion<DeleteMonitoredItemsResponse> done) {
  State& st = *state_;
  DeleteMonitoredItemsResponse r;
  std::scoped_lock config(st.config_mu);
  std::vector<std::pair<std::shared_ptr<Group>, std::vector<std::uint32_t>>> leaving;
  std::vector<std::shared_ptr<EventStream>> closing;
  {
    std::scoped_lock lock(st.mu);
    std::shared_ptr<Subscription> sub;
    r.response_header.service_result = st.CheckItemsCallLocked(
        session, request.subscription_id, request.monitored_item_ids.size(), &sub);
    if (IsGood(r.response_header.service_result)) {
      std::map<GroupKey, std::vector<std::uint32_t>> left;
      for (std::uint32_t id : request.monitored_item_ids) {
        const auto it = sub->items.find(id);
        if (it == sub->items.end()) {
          r.results.push_back(kBadMonitoredItemIdInvalid);
          continue;
        }
        r.results.push_back(kGood);
        const MonitoredItem& item = it->second;
        // The three kinds are undone differently: a sampled node leaves the schedule, an event
        // item gives up its stream, and an engine item leaves its group. All of this needs the
        // item's fields and so comes before the erase.
        if (item.sampled) {
          st.samples.erase({item.sampled->next_due_ms, sub->id(), id});
        } else if (item.events) {
          if (item.events->stream) closing.push_back(item.events->stream);
        } else {
          const GroupKey key{item.sampling_ms, item.percent_deadband};
          left[key].push_back(item.server_handle);
          sub->LeaveGroup(key);
        }
        sub->items.erase(it);
      }
      // A group left empty goes as a whole.
      st.PruneGroupsLocked(*sub);
      for (auto& [key, handles] : left) {
        const auto g = sub->groups.find(key);
        if (g != sub->groups.end()) leaving.emplace_back(g->second.group, std::move(handles));
      }
      st.WakeLocked();
    }
  }
  for (const std::shared_ptr<EventStream>& stream : closing) stream->Close();
  for (auto& [group, handles] : leaving) {
    std::vector<HResult> results;
    group->RemoveItems(handles, &results);
  }
  done(std::move(r));
}

// Collects the streams under `mu` and refreshes them without it, because the events of a refresh
// come back through sinks that take the lock. Sharing ownership keeps a stream alive if its item
// is deleted meanwhile.
StatusCode SubscriptionService::ConditionRefresh(std::uint32_t session,
                                                 std::uint32_t subscription_id,
                                                 std::uint32_t monitored_item_id) {
  State& st = *state_;
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) return kBadShutdown;
    const std::shared_ptr<Subscription> sub = st.FindLocked(session, subscription_id);
    if (sub == nullptr) return kBadSubscriptionIdInvalid;
    // Id 0 stands for all event items of the subscription. If it has none, the call succeeds
    // without doing anything; a named item that is not an event item is refused.
    if (monitored_item_id != 0) {
      const auto it = sub->items.find(monitored_item_id);
      if (it == sub->items.end() || !it->second.events) return kBadMonitoredItemIdInvalid;
      if (it->second.events->stream) streams.push_back(it->second.events->stream);
    } else {
      for (const auto& [id, item] : sub->items) {
        if (item.events && item.events->stream) streams.push_back(item.events->stream);
      }
    }
  }
  // Every stream is refreshed even when one is busy; the first failure is the answer.
  StatusCode result = kGood;
  for (const std::shared_ptr<EventStream>& stream : streams) {
    const StatusCode status = stream->Refresh();
    if (IsBad(status) && IsGood(result)) result = status;
  }
  return result;
}

void SubscriptionService::Publish(std::uint32_t session, const PublishRequest& request,
                                  Completion<PublishResponse> done) {
  State& st = *state_;
  State::Outbox out;
  PublishResponse r;
  // Cleared as soon as `done` is moved into the queue; from then on the answer comes through the
  // outbox or from a later cycle, and calling `done` here would use a moved-from object.
  bool answer_now = true;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else {
      State::Session& s = st.sessions[session];
      std::vector<StatusCode> acks;
      acks.reserve(request.subscription_acknowledgements.size());
      for (const SubscriptionAcknowledgement& ack : request.subscription_acknowledgements) {
        const std::shared_ptr<Subscription> sub = st.FindLocked(session, ack.subscription_id);
        acks.push_back(sub == nullptr ? kBadSubscriptionIdInvalid
                                      : sub->Acknowledge(ack.sequence_number));
      }
      // A pending expiry is enough to let the request in, since it has something to tell even when
      // no subscription is left.
      if (s.subscriptions.empty() && s.expired.empty()) {
        r.response_header.service_result = kBadNoSubscription;
        r.results = std::move(acks);
      } else {
        answer_now = false;
        // A Publish names no subscription, so it proves the client alive to all those of its
        // session.
        for (std::uint32_t id : s.subscriptions) st.subscriptions.at(id)->ResetLifetime();
        s.waiting.push_back(State::WaitingPublish{std::move(done), std::move(acks), st.NowMs(),
                                                  request.request_header.timeout_hint});
        // At least one request may wait even if the limit is set to 0, otherwise each would be
        // refused on arrival. With a limit of 5 and five waiting, a sixth is taken in and the
        // oldest is answered with kBadTooManyPublishRequests.
        const std::size_t most =
            std::max<std::size_t>(1, st.limits.max_publish_requests_per_session);
        while (s.waiting.size() > most) {
          out.Fault(std::move(s.waiting.front()), kBadTooManyPublishRequests);
          s.waiting.pop_front();
        }
        // A subscription that fell due while no request was there is late and is answered at once,
        // without waiting for its next cycle.
        st.ServeSessionLocked(s, out);
      }
    }
  }
  out.Deliver();
  if (answer_now) done(std::move(r));
}

void SubscriptionService::Republish(std::uint32_t session, const RepublishRequest& request,
                                    Completion<RepublishResponse> done) {
  State& st = *state_;
  RepublishResponse r;
  {
    std::scoped_lock lock(st.mu);
    const std::shared_ptr<Subscription> sub =
        st.shut_down ? nullptr : st.FindLocked(session, request.subscription_id);
    const NotificationMessage* message =
        sub == nullptr ? nullptr : sub->Retransmission(request.retransmit_sequence_number);
    if (st.shut_down) {
      r.response_header.service_result = kBadShutdown;
    } else if (sub == nullptr) {
      r.response_header.service_result = kBadSubscriptionIdInvalid;
    } else if (message == nullptr) {
      r.response_header.service_result = kBadMessageNotAvailable;
    } else {
      // Copied under the lock, because the pointer leads into the subscription, which an
      // acknowledgement or a deletion may change as soon as `mu` is free.
      r.notification_message = *message;
    }
  }
  done(std::move(r));
}

// Without `delete_subscriptions` the subscriptions remain scheduled with no session to answer,
// until their lifetime ends them.
void SubscriptionService::SessionClosed(std::uint32_t session, bool delete_subscriptions) {
  State& st = *state_;
  State::Outbox out;
  {
    std::scoped_lock lock(st.mu);
    const auto s = st.sessions.find(session);
    if (s == st.sessions.end()) return;
    // Emptied before the subscriptions are deleted, so that the requests are answered with
    // kBadSessionClosed and not with the kBadNoSubscription that deleting the last one would give
    // them.
    for (State::WaitingPublish& w : s->second.waiting) out.Fault(std::move(w), kBadSessionClosed);
    s->second.waiting.clear();
    if (delete_subscriptions) {
      // A copy, because DeleteLocked erases each id from the session's own list.
      const std::vector<std::uint32_t> ids = s->second.subscriptions;
      for (std::uint32_t id : ids) st.DeleteLocked(st.subscriptions.at(id), out);
    }
    st.sessions.erase(session);
  }
  out.Deliver();
}

// The requests cannot be answered any more, so their completions are dropped without being called.
// They are destroyed with `out`, after the lock is released. The session and its subscriptions
// stay as they are.
void SubscriptionService::ChannelLost(std::uint32_t session) {
  State& st = *state_;
  State::Outbox out;
  {
    std::scoped_lock lock(st.mu);
    const auto s = st.sessions.find(session);
    if (s == st.sessions.end()) return;
    for (State::WaitingPublish& w : s->second.waiting) out.dropped.push_back(std::move(w.done));
    s->second.waiting.clear();
  }
}

// May be called repeatedly. The order matters: requests are dropped first, then the subscriptions
// deleted, then the threads told to stop and joined, and only then the remaining groups removed.
void SubscriptionService::Shutdown() {
  State& st = *state_;
  State::Outbox out;
  {
    std::scoped_lock config(st.config_mu);
    std::scoped_lock lock(st.mu);
    if (!st.shut_down) {
      for (auto& [key, s] : st.sessions) {
        // Dropped and not answered; with the queues empty, the deletions below find no request to
        // serve.
        for (State::WaitingPublish& w : s.waiting) out.dropped.push_back(std::move(w.done));
        s.waiting.clear();
      }
      std::vector<std::shared_ptr<Subscription>> all;
      for (auto& [id, sub] : st.subscriptions) all.push_back(sub);
      for (const auto& sub : all) st.DeleteLocked(sub, out);
      st.sessions.clear();
      st.shut_down = true;
    }
    st.wake.notify_all();
    st.reap.notify_all();
  }
  out.CloseStreams();
  for (std::thread* t : {&st.thread, &st.reaper}) {
    // Guards against a second join and against a thread joining itself, should Shutdown be called
    // from one of the two.
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  }
  {
    // The reaper leaves its list untouched on shutdown, so the groups it had not taken yet, and
    // those retired above, are picked up here and removed without the lock.
    std::scoped_lock lock(st.mu);
    out.retired.swap(st.retired);
  }
  for (const std::shared_ptr<Group>& group : out.retired) st.da.RemoveGroup(group);
}

// One pass of the schedule, returning how many milliseconds the caller may wait before the next.
// Samples are applied before the cycles run, so a value read in this pass can go out in the same
// pass.
std::int64_t SubscriptionService::RunDue() {
  State& st = *state_;
  std::vector<State::SampleJob> jobs;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) return kMaxWaitMs;
    st.CollectSamplesLocked(st.NowMs(), false, &jobs);
  }
  st.Sample(jobs);
  State::Outbox out;
  std::int64_t wait = kMaxWaitMs;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) return kMaxWaitMs;
    const std::int64_t now_ms = st.NowMs();
    st.ApplySamplesLocked(jobs, true, now_ms);
    // Ends because each cycle either schedules the subscription later than now or deletes it. The
    // entry is copied before the call, since CycleLocked erases it from the set.
    while (!st.cycles.empty() && st.cycles.begin()->first <= now_ms) {
      const auto [due, id] = *st.cycles.begin();
      st.CycleLocked(st.subscriptions.at(id), due, now_ms, out);
    }
    st.ExpireWaitingLocked(now_ms, out);
    if (st.timing == Timing::kManual) out.retired.swap(st.retired);
    // The nearest due time sets the wait. At 5000, with a cycle due at 5300 and a sample at 5050,
    // it is 50. An entry that has meanwhile fallen due would give 0 or less, hence the lower bound
    // of 1.
    if (!st.cycles.empty()) wait = std::min(wait, st.cycles.begin()->first - now_ms);
    if (!st.samples.empty()) wait = std::min(wait, std::get<0>(*st.samples.begin()) - now_ms);
    wait = std::max<std::int64_t>(wait, 1);
  }
  for (const std::shared_ptr<Group>& group : out.retired) st.da.RemoveGroup(group);
  out.Deliver();
  return wait;
}

// Reads all enabled items at once, whether due or not, and leaves the schedule alone: the jobs are
// applied with `reschedule` false.
void SubscriptionService::SampleNow() {
  State& st = *state_;
  std::vector<std::shared_ptr<Group>> groups;
  std::vector<State::SampleJob> jobs;
  {
    std::scoped_lock lock(st.mu);
    if (st.shut_down) return;
    for (const auto& [id, sub] : st.subscriptions) {
      for (const auto& [key, entry] : sub->groups) groups.push_back(entry.group);
    }
    st.CollectSamplesLocked(st.NowMs(), true, &jobs);
  }
  // Runs without `mu`, because values reported by the update come in through OnDataChange, which
  // takes it.
  for (const std::shared_ptr<Group>& group : groups) group->Update();
  st.Sample(jobs);
  std::scoped_lock lock(st.mu);
  st.ApplySamplesLocked(jobs, false, st.NowMs());
}

std::size_t SubscriptionService::subscription_count() const {
  std::scoped_lock lock(state_->mu);
  return state_->subscriptions.size();
}

std::size_t SubscriptionService::monitored_item_count() const {
  std::scoped_lock lock(state_->mu);
  std::size_t count = 0;
  // Includes items that a running CreateMonitoredItems has listed but not yet settled, so the
  // number can fall again if the engine refuses them.
  for (const auto& [id, sub] : state_->subscriptions) count += sub->items.size();
  return count;
}

}  // namespace t35::ua

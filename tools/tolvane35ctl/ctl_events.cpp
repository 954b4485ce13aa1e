// tolvane35ctl events [--config FILE] [--seconds N] [--json]: loads the configuration as the
// server would, starts its alarms and prints every event and condition transition as the event
// server delivers it, for N seconds or until SIGINT/SIGTERM. One line per notification; with
// --json one object per line (attributes by name; the fields that do not apply to the kind of
// event are left out). The exit status is 1 when the load or the alarm start failed.
//
// tolvane35ctl events --endpoint opc.tcp://HOST:PORT [--seconds N] [--json]: follows a running
// server over OPC UA instead: an event monitored item on its Server object, every field of its
// own event types selected, and the same lines (event_line.h) from the events it publishes, so
// that an acknowledgement by any OPC UA client shows too. Qualities are OPC UA StatusCodes there.
// The exit status is 1 when the connection fails or is lost.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/ua_client.h"
#include "frontend/opcua/ua_event_filter.h"
#include "frontend/opcua/ua_event_structures.h"
#include "platform/text.h"
#include "toolkit/event_server.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/ctl_engine.h"
#include "tools/tolvane35ctl/event_line.h"
#include "tools/tolvane35ctl/ua_event_line.h"

namespace t35::ctl {
namespace {

constexpr const char* kUsage =
    "usage: tolvane35ctl events [--config FILE] [--seconds N] [--json]\n"
    "       tolvane35ctl events --endpoint opc.tcp://HOST:PORT [--seconds N] [--json]\n"
    "  (with --endpoint: the events a running server publishes over OPC UA; quality is then\n"
    "   the OPC UA StatusCode)\n";
// Beyond this a run is "until interrupted" anyway; it keeps the timespec arithmetic in range.
constexpr unsigned long kMaxSeconds = 100UL * 365 * 24 * 3600;

// Splits off --seconds N; the rest goes to ParseEngineCommand. False (message printed) for a
// missing or malformed N.
bool TakeSeconds(const Args& args, Args* rest, std::optional<unsigned long>* seconds) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--seconds") {
      rest->push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "tolvane35ctl events: --seconds needs a number\n");
      return false;
    }
    const std::string& text = args[++i];
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n > kMaxSeconds) {
      std::fprintf(stderr,
                   "tolvane35ctl events: --seconds takes a whole number of seconds, not %s\n",
                   text.c_str());
      return false;
    }
    *seconds = n;
  }
  return true;
}

// Waits for SIGINT or SIGTERM, or `seconds` when given. The signals must be blocked in every
// thread (they are, from before the engine's threads start), so that they arrive here.
void WaitForEnd(const sigset_t& signals, std::optional<unsigned long> seconds) {
  if (!seconds) {
    int signal = 0;
    sigwait(&signals, &signal);
    return;
  }
  timespec left{static_cast<std::time_t>(*seconds), 0};
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (sigtimedwait(&signals, nullptr, &left) < 0 && errno == EINTR) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto elapsed = static_cast<unsigned long>(now.tv_sec - start.tv_sec);
    if (elapsed >= *seconds) return;
    left = timespec{static_cast<std::time_t>(*seconds - elapsed), 0};
  }
}

// Blocks SIGINT and SIGTERM in this thread (and the threads it starts later); they are then
// taken by sigwait / sigtimedwait on the returned set.
sigset_t BlockEndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// ---- The endpoint mode ----

constexpr const char* kName = "tolvane35ctl events";
constexpr auto kCallTimeout = std::chrono::seconds(10);
// What the follower asks of the server's subscription.
constexpr double kPublishingIntervalMs = 100;
constexpr std::uint32_t kLifetimeCount = 600;    // 60 s without a Publish ends it
constexpr std::uint32_t kMaxKeepAliveCount = 10;  // a keep-alive every second when quiet
constexpr std::uint32_t kEventQueueSize = 1000;
constexpr std::uint32_t kEventItemHandle = 1;
constexpr int kOutstandingPublishes = 2;
// How often the loop looks at the signals and the end of the run.
constexpr auto kPollStep = std::chrono::milliseconds(200);
// The namespace-0 references and the Guid field marker the browse follows (event_catalog.h).
constexpr std::uint32_t kHasProperty = 46;
constexpr std::uint16_t kCategoryFieldMarker = 1;  // data2 of the 1:Category field's Guid
constexpr std::size_t kBrowseBatch = 100;

// Splits off --endpoint URL. False (message printed) when the URL is missing.
bool TakeEndpoint(const Args& args, Args* rest, std::optional<std::string>* endpoint) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--endpoint") {
      rest->push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "%s: --endpoint needs an opc.tcp URL\n", kName);
      return false;
    }
    *endpoint = args[++i];
  }
  return true;
}

// The references of each node (one BrowseResult per node, continuation points followed).
ua::StatusCode BrowseAll(ua::UaClient& client, const std::vector<ua::NodeId>& nodes,
                         std::uint32_t reference_type,
                         std::vector<std::vector<ua::ReferenceDescription>>* out) {
  out->assign(nodes.size(), {});
  for (std::size_t from = 0; from < nodes.size(); from += kBrowseBatch) {
    ua::BrowseRequest request;
    const std::size_t to = std::min(nodes.size(), from + kBrowseBatch);
    for (std::size_t i = from; i < to; ++i) {
      ua::BrowseDescription d;
      d.node_id = nodes[i];
      d.browse_direction = ua::kBrowseDirectionForward;
      d.reference_type_id = ua::NodeId::Numeric(0, reference_type);
      d.include_subtypes = false;
      d.result_mask = ua::kBrowseResultAll;
      request.nodes_to_browse.push_back(std::move(d));
    }
    ua::BrowseResponse response;
    ua::StatusCode s = client.Call(request, &response);
    if (s != ua::kGood) return s;
    if (response.results.size() != to - from) return ua::kBadUnexpectedError;
    for (std::size_t i = from; i < to; ++i) {
      ua::BrowseResult result = std::move(response.results[i - from]);
      for (;;) {
        if (ua::IsBad(result.status_code)) return result.status_code;
        auto& refs = (*out)[i];
        refs.insert(refs.end(), result.references.begin(), result.references.end());
        if (result.continuation_point.empty()) break;
        ua::BrowseNextRequest next;
        next.continuation_points.push_back(result.continuation_point);
        ua::BrowseNextResponse next_response;
        s = client.Call(next, &next_response);
        if (s != ua::kGood) return s;
        if (next_response.results.size() != 1) return ua::kBadUnexpectedError;
        result = std::move(next_response.results.front());
      }
    }
  }
  return ua::kGood;
}

// The own event types below BaseEventType and their attribute fields (ua_event_line.h).
ua::StatusCode DiscoverSelection(ua::UaClient& client, UaEventSelection* selection) {
  std::vector<ua::NodeId> level = {ua::NodeId::Numeric(0, ua::EventNs0::kBaseEventType)};
  std::vector<ua::NodeId> own;
  while (!level.empty()) {
    std::vector<std::vector<ua::ReferenceDescription>> refs;
    const ua::StatusCode s = BrowseAll(client, level, ua::EventNs0::kHasSubtype, &refs);
    if (s != ua::kGood) return s;
    std::vector<ua::NodeId> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      for (const ua::ReferenceDescription& r : refs[i]) {
        const ua::NodeId& target = r.node_id.node_id;
        if (!r.is_forward || !r.node_id.namespace_uri.empty() || r.node_id.server_index != 0) continue;
        if (target.ns == 0) {
          next.push_back(target);
        } else if (target.ns == 1 && target.type == ua::NodeId::Type::kNumeric &&
                   !selection->own_types.contains(target.numeric)) {
          selection->own_types[target.numeric] = UaOwnType{target.numeric, level[i].numeric, {}};
          own.push_back(target);
        }
      }
    }
    level = std::move(next);
  }
  std::sort(own.begin(), own.end(),
            [](const ua::NodeId& a, const ua::NodeId& b) { return a.numeric < b.numeric; });
  std::vector<std::vector<ua::ReferenceDescription>> fields;
  const ua::StatusCode s = BrowseAll(client, own, kHasProperty, &fields);
  if (s != ua::kGood) return s;
  for (std::size_t i = 0; i < own.size(); ++i) {
    UaOwnType& type = selection->own_types[own[i].numeric];
    for (const ua::ReferenceDescription& r : fields[i]) {
      const ua::NodeId& id = r.node_id.node_id;
      if (r.browse_name.ns != 1) continue;
      if (id.type == ua::NodeId::Type::kGuid && id.guid.data2 == kCategoryFieldMarker) continue;
      selection->AddAttribute(&type, r.browse_name.name);
    }
  }
  return ua::kGood;
}

std::string StatusText(ua::StatusCode s) { return Hex(s, 8); }

// Connects, subscribes and prints until the end of the run. The exit status.
int FollowEndpoint(const std::string& url, const sigset_t& signals,
                   std::optional<unsigned long> seconds, bool json) {
  ua::UaClient client;
  ua::StatusCode s = client.Connect(url, kCallTimeout, kName);
  if (s != ua::kGood) {
    std::fprintf(stderr, "%s: %s\n", kName, client.error().c_str());
    return kExitFailed;
  }
  auto fail = [&client, &url](const char* what, ua::StatusCode status) {
    if (!client.connected()) {
      std::fprintf(stderr, "%s: %s\n", kName, client.error().c_str());
    } else {
      std::fprintf(stderr, "%s: %s: %s answered %s\n", kName, url.c_str(), what,
                   StatusText(status).c_str());
    }
    client.Close();
    return kExitFailed;
  };

  UaEventSelection selection;
  s = DiscoverSelection(client, &selection);
  if (s != ua::kGood) return fail("Browse of the event types", s);
  const std::size_t room = ua::kMaxSelectClauses - kStandardFieldCount;
  if (selection.attributes.size() > room) {
    std::fprintf(stderr, "%s: %s: %zu event attributes, only the first %zu are shown\n", kName,
                 url.c_str(), selection.attributes.size(), room);
    selection.attributes.resize(room);
  }

  ua::CreateSubscriptionRequest create;
  create.requested_publishing_interval = kPublishingIntervalMs;
  create.requested_lifetime_count = kLifetimeCount;
  create.requested_max_keep_alive_count = kMaxKeepAliveCount;
  create.publishing_enabled = true;
  ua::CreateSubscriptionResponse subscription;
  s = client.Call(create, &subscription);
  if (s != ua::kGood) return fail("CreateSubscription", s);

  ua::EventFilter filter;
  filter.select_clauses = selection.SelectClauses();
  ua::MonitoredItemCreateRequest item;
  item.item_to_monitor.node_id = ua::NodeId::Numeric(0, ua::EventNs0::kServer);
  item.item_to_monitor.attribute_id = ua::kAttributeEventNotifier;
  item.monitoring_mode = ua::kMonitoringModeReporting;
  item.requested_parameters.client_handle = kEventItemHandle;
  item.requested_parameters.sampling_interval = 0;
  item.requested_parameters.filter = ua::ToExtensionObject(filter);
  item.requested_parameters.queue_size = kEventQueueSize;
  item.requested_parameters.discard_oldest = true;
  ua::CreateMonitoredItemsRequest items;
  items.subscription_id = subscription.subscription_id;
  items.timestamps_to_return = ua::kTimestampsNeither;
  items.items_to_create.push_back(std::move(item));
  ua::CreateMonitoredItemsResponse created;
  s = client.Call(items, &created);
  if (s == ua::kGood && created.results.size() != 1) s = ua::kBadUnexpectedError;
  if (s == ua::kGood) s = created.results.front().status_code;
  if (ua::IsBad(s)) return fail("CreateMonitoredItems on the Server object", s);

  std::fprintf(stderr, "%s: watching %s%s\n", kName, url.c_str(),
               seconds ? "" : " until interrupted");
  std::vector<ua::SubscriptionAcknowledgement> acks;
  auto publish = [&client, &acks]() {
    ua::PublishRequest request;
    request.subscription_acknowledgements = std::move(acks);
    acks.clear();
    std::uint32_t handle = 0;
    return client.Send(request, &handle);
  };
  for (int i = 0; i < kOutstandingPublishes && s == ua::kGood; ++i) s = publish();
  if (s != ua::kGood) return fail("Publish", s);

  const auto end = seconds ? std::optional(std::chrono::steady_clock::now() +
                                           std::chrono::seconds(*seconds))
                           : std::nullopt;
  for (;;) {
    const timespec now{0, 0};
    if (sigtimedwait(&signals, nullptr, &now) >= 0) break;
    if (end && std::chrono::steady_clock::now() >= *end) break;
    ua::ClientResponse answer;
    s = client.Receive(kPollStep, &answer);
    if (s == ua::kBadTimeout && client.connected()) continue;
    if (s != ua::kGood) return fail("Publish", s);
    ua::PublishResponse response;
    s = ua::UaClient::Decode(answer, &response);
    if (s == ua::kBadTooManyPublishRequests) continue;  // one fewer outstanding
    if (s != ua::kGood) return fail("Publish", s);
    const ua::NotificationMessage& message = response.notification_message;
    if (!message.notification_data.empty()) {
      acks.push_back({response.subscription_id, message.sequence_number});
    }
    for (const ua::ExtensionObject& data : message.notification_data) {
      if (ua::Holds<ua::StatusChangeNotification>(data)) {
        ua::StatusChangeNotification change;
        ua::FromExtensionObject(data, &change);
        return fail("the subscription", change.status);
      }
      ua::EventNotificationList list;
      if (ua::FromExtensionObject(data, &list) != ua::kGood) continue;
      for (const ua::EventFieldList& event : list.events) {
        if (IsQueueOverflow(event.event_fields)) {
          std::fprintf(stderr, "%s: %s: the server's event queue overflowed, events were lost\n",
                       kName, url.c_str());
          continue;
        }
        EventLine line;
        if (!EventLineOfFields(selection, event.event_fields, &line)) continue;
        const std::string text = json ? JsonLine(line) : TextLine(line);
        std::fprintf(stdout, "%s\n", text.c_str());
      }
    }
    std::fflush(stdout);
    s = publish();
    if (s != ua::kGood) return fail("Publish", s);
  }
  s = client.Close();
  if (s != ua::kGood) std::fprintf(stderr, "%s: %s\n", kName, client.error().c_str());
  return kExitOk;
}

}  // namespace

int RunEvents(const Args& args) {
  Args rest;
  std::optional<unsigned long> seconds;
  if (!TakeSeconds(args, &rest, &seconds)) return kExitUsage;
  std::optional<std::string> endpoint;
  Args args_left;
  if (!TakeEndpoint(rest, &args_left, &endpoint)) return kExitUsage;
  if (endpoint) {
    bool json = false;
    for (const std::string& a : args_left) {
      if (a != "--json") {
        std::fprintf(stderr, "%s: %s does not go with --endpoint\n%s", kName, a.c_str(), kUsage);
        return kExitUsage;
      }
      json = true;
    }
    return FollowEndpoint(*endpoint, BlockEndSignals(), seconds, json);
  }
  rest = std::move(args_left);
  EngineCommand command;
  if (!ParseEngineCommand("events", rest, &command)) return kExitUsage;
  if (!command.operands.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // Blocked before any engine thread exists, so that every thread inherits the mask and the
  // signals wait for WaitForEnd instead of ending the process mid-write.
  const sigset_t signals = BlockEndSignals();

  LoadedEngine engine;
  LoadEngine(command, &engine);
  if (engine.manager == nullptr) return kExitFailed;
  if (Failed(engine.load)) return kExitFailed;

  EventServer& server = engine.manager->event_server();
  std::mutex out_mu;
  const bool json = command.json;
  auto print = [&server, &out_mu, json](const EventBatch& batch) {
    const std::scoped_lock lock(out_mu);
    for (const EventNotification& n : batch.events) {
      const EventLine line_fields = EventLineOf(server, n);
      const std::string line = json ? JsonLine(line_fields) : TextLine(line_fields);
      std::fprintf(stdout, "%s\n", line.c_str());
    }
    std::fflush(stdout);
  };
  std::shared_ptr<EventSubscription> subscription;
  HResult hr = server.CreateSubscription(true, 0, 0, print, &subscription, nullptr, nullptr);
  if (Failed(hr)) {
    std::fprintf(stderr, "tolvane35ctl events: no event subscription (%s)\n",
                 FormatHResult(hr).c_str());
    return kExitFailed;
  }
  // Subscribed before the alarms start, so that the first transitions are seen.
  hr = engine.manager->StartAlarms();
  if (Failed(hr)) {
    std::fprintf(stderr, "tolvane35ctl events: the alarms did not start (%s %s)\n",
                 HResultName(hr).c_str(), FormatHResult(hr).c_str());
    server.RemoveSubscription(subscription);
    return kExitFailed;
  }
  std::fprintf(stderr, "tolvane35ctl events: watching %s%s\n", engine.path.c_str(),
               seconds ? "" : " until interrupted");
  WaitForEnd(signals, seconds);
  engine.manager->StopAlarms();
  server.RemoveSubscription(subscription);
  return kExitOk;
}

}  // namespace t35::ctl

// tolvane35ctl events [--config FILE] [--seconds N] [--json]: loads the configuration as the
// server would, starts its alarms and prints every event and condition transition as the event
// server delivers it, for N seconds or until SIGINT/SIGTERM. One line per notification; with
// --json one object per line (attributes by name; the fields that do not apply to the kind of
// event are left out). The exit status is 1 when the load or the alarm start failed.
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

#include "platform/clock.h"
#include "platform/text.h"
#include "toolkit/event_server.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/ctl_engine.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

constexpr const char* kUsage =
    "usage: tolvane35ctl events [--config FILE] [--seconds N] [--json]\n";
// Beyond this a run is "until interrupted" anyway; it keeps the timespec arithmetic in range.
constexpr unsigned long kMaxSeconds = 100UL * 365 * 24 * 3600;

std::string Hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

const char* KindName(std::uint32_t event_type) {
  switch (event_type) {
    case kConditionEvent:
      return "condition";
    case kTrackingEvent:
      return "tracking";
    default:
      return "simple";
  }
}

// The attribute's name in its category, or its ID when the category does not list it.
std::string AttributeName(const EventCategory* category, std::uint32_t id) {
  if (category != nullptr) {
    for (const EventAttribute& a : category->attributes) {
      if (a.id == id) return Utf16ToUtf8(a.name);
    }
  }
  return Hex(id, 8);
}

std::string JsonLine(const EventServer& server, const EventNotification& n) {
  const bool condition = n.event_type == kConditionEvent;
  std::string out = "{\"time\": ";
  out += JsonString(FormatUtcTime(n.time));
  out += ", \"kind\": ";
  out += JsonString(KindName(n.event_type));
  out += ", \"source\": ";
  out += JsonString(Utf16ToUtf8(n.source));
  if (condition) {
    out += ", \"condition\": ";
    out += JsonString(Utf16ToUtf8(n.condition));
    if (!n.sub_condition.empty()) {
      out += ", \"subCondition\": ";
      out += JsonString(Utf16ToUtf8(n.sub_condition));
    }
  }
  out += ", \"category\": ";
  out += JsonString(Hex(n.category, 8));
  out += ", \"severity\": ";
  out += std::to_string(n.severity);
  out += ", \"message\": ";
  out += JsonString(Utf16ToUtf8(n.message));
  if (condition) {
    out += ", \"ackRequired\": ";
    out += n.ack_required ? "true" : "false";
    out += ", \"active\": ";
    out += (n.new_state & kConditionActive) != 0 ? "true" : "false";
    out += ", \"acked\": ";
    out += (n.new_state & kConditionAcked) != 0 ? "true" : "false";
    out += ", \"quality\": ";
    out += JsonString(Hex(n.quality, 2));
  }
  if (!n.attributes.empty()) {
    const EventCategory* category = server.FindCategory(n.category);
    out += ", \"attributes\": {";
    bool first = true;
    for (const auto& [id, value] : n.attributes) {
      if (!first) out += ", ";
      first = false;
      out += JsonString(AttributeName(category, id));
      out += ": ";
      out += JsonValue(value);
    }
    out += "}";
  }
  out += "}";
  return out;
}

std::string TextLine(const EventServer& server, const EventNotification& n) {
  std::string out = FormatUtcTime(n.time);
  out += " ";
  out += KindName(n.event_type);
  out += " ";
  out += Utf16ToUtf8(n.source);
  if (n.event_type == kConditionEvent) {
    out += " ";
    out += Utf16ToUtf8(n.condition);
    if (!n.sub_condition.empty()) {
      out += "/";
      out += Utf16ToUtf8(n.sub_condition);
    }
    out += (n.new_state & kConditionActive) != 0 ? " active" : " inactive";
    out += (n.new_state & kConditionAcked) != 0 ? " acked" : " unacked";
    if (n.ack_required) out += " ack-required";
    out += " quality ";
    out += Hex(n.quality, 2);
  }
  out += " category ";
  out += Hex(n.category, 8);
  out += " severity ";
  out += std::to_string(n.severity);
  out += " ";
  out += JsonString(Utf16ToUtf8(n.message));
  const EventCategory* category = server.FindCategory(n.category);
  for (const auto& [id, value] : n.attributes) {
    out += " ";
    out += JsonString(AttributeName(category, id));
    out += "=";
    out += JsonValue(value);
  }
  return out;
}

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

}  // namespace

int RunEvents(const Args& args) {
  Args rest;
  std::optional<unsigned long> seconds;
  if (!TakeSeconds(args, &rest, &seconds)) return kExitUsage;
  EngineCommand command;
  if (!ParseEngineCommand("events", rest, &command)) return kExitUsage;
  if (!command.operands.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // Blocked before any engine thread exists, so that every thread inherits the mask and the
  // signals wait for WaitForEnd instead of ending the process mid-write.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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
      const std::string line = json ? JsonLine(server, n) : TextLine(server, n);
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

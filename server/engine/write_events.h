// Write events: the events a device write raises when "TrackingWrites" asks for them. Every write
// message of the engine's write path (toolkit/operation.h) becomes a tracking event in the
// "Advanced Control" category, a simple event in the "System Message" category, or both, with
// the item ID as the source and a severity that follows the request's result.
// Threads: the reporter is called by write operations on any thread, with no engine lock held;
// it only raises events, which the event server takes from any thread.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "toolkit/event_server.h"
#include "toolkit/operation.h"

namespace t35 {

// "TrackingWrites": which events a write message raises.
inline constexpr std::uint32_t kTrackWritesNone = 0;
inline constexpr std::uint32_t kTrackWritesTracking = 1;
inline constexpr std::uint32_t kTrackWritesSimple = 2;
inline constexpr std::uint32_t kTrackWritesBoth = 3;

// Severity of a write event by the request's result.
inline constexpr std::uint32_t kWriteSeveritySucceeded = 100;  // S_OK
inline constexpr std::uint32_t kWriteSeverityPartly = 200;     // any other success code
inline constexpr std::uint32_t kWriteSeverityFailed = 500;     // a failure

// The reporter for the write operations, by `tracking_writes`:
//   1  a tracking event per write message, category 0xEC00000A, empty actor
//   2  a simple event per write message, category 0xEC000007
//   3  both, the tracking event first
//   0, or any other value: an empty reporter (no events)
// Each event: source = the tag's item ID, time = `clock`'s now, message = the write message,
// severity by the request's result (above). The event server's results are ignored: a write's
// result never depends on its events. `events` and `clock` must outlive the reporter.
WriteReporter MakeWriteEventReporter(EventServer& events, std::uint32_t tracking_writes,
                                     Clock& clock);

}  // namespace t35

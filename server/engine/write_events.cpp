/*
 * Decides once, when the reporter is made, which events a write message raises, and captures that
 * as two flags, so each later call only fills in time, text and severity.
 */
#include "server/engine/write_events.h"

#include <string>

#include "platform/text.h"
#include "server/engine/event_space.h"

namespace t35 {

namespace {

// S_OK is tested first because S_FALSE is no failure either: it gives 200, while E_FAIL gives 500.
std::uint32_t SeverityOf(HResult result) {
  if (result == S_OK) return kWriteSeveritySucceeded;
  return Failed(result) ? kWriteSeverityFailed : kWriteSeverityPartly;
}

}  // namespace

WriteReporter MakeWriteEventReporter(EventServer& events, std::uint32_t tracking_writes,
                                     Clock& clock) {
  const bool tracking =
      tracking_writes == kTrackWritesTracking || tracking_writes == kTrackWritesBoth;
  const bool simple = tracking_writes == kTrackWritesSimple || tracking_writes == kTrackWritesBoth;
  if (!tracking && !simple) return {};
  return [&events, &clock, tracking, simple](const Tag& tag, const ItemRequest& request) {
    const std::u16string message = Utf8ToUtf16(request.message);
    // Read once, so both events of a message carry the same time.
    const FileTime now = clock.Now();
    const std::uint32_t severity = SeverityOf(request.result);
    if (tracking) {
      events.TrackingEvent(tag.item_id(), now, message, kAdvancedControlCategoryId, severity,
                           std::u16string());
    }
    if (simple) {
      events.SimpleEvent(tag.item_id(), now, message, kSystemMessageCategoryId, severity);
    }
  };
}

}  // namespace t35

// The checks of an event subscription's filter (event_subscription.h): whether a filter is well
// formed, and whether a notification passes it. Patterns are OPC AE's simple wildcards: '*'
// matches any run of characters (also none), '?' exactly one; other characters match
// themselves, compared by the names case flag (NamesEqual's fold).
// Threads: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "toolkit/event_subscription.h"
#include "toolkit/event_types.h"

namespace t35 {

inline constexpr char16_t kWildcardAny = u'*';
inline constexpr char16_t kWildcardOne = u'?';

bool MatchesPattern(std::u16string_view pattern, std::u16string_view text);

// S_OK; E_INVALIDARG for event types with a bit outside kAllEvents, a severity outside
// kMinSeverity..kMaxSeverity, or a low severity above the high one. Categories are not checked
// here (the server knows which are registered).
HResult CheckFilter(const EventFilter& filter);

// Whether `n` passes: its event type among the filter's bits, its category listed (or no list),
// its severity within the range, its source matching a source pattern (or no patterns), and one
// of `areas` (the qualified names of the source's area and those above it) matching an area
// pattern (or no patterns).
bool FilterPasses(const EventFilter& filter, const EventNotification& n,
                  std::span<const std::u16string> areas);

}  // namespace t35

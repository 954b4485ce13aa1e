/*
 * Decides whether a notification passes a subscription's filter. FilterPasses applies the criteria
 * in turn and leaves at the first that fails, with the number checks ahead of the pattern matches,
 * which fold strings through NameKey. CheckFilter tests only the form of a filter, and
 * FilterPasses does not repeat that test.
 */
#include "toolkit/event_filter.h"

#include <algorithm>

#include "toolkit/settings_record.h"

namespace t35 {

namespace {

// Greedy wildcard match with one back-track point: the last '*' seen. Linear in practice and
// never recursive, so a hostile pattern cannot exhaust the stack.
bool MatchFolded(std::u16string_view pattern, std::u16string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    // A '*' is a wildcard even where the text holds a '*'.
    if (p < pattern.size() && pattern[p] == kWildcardAny) {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == kWildcardOne || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::u16string_view::npos) {
      // Let the last '*' take one more character and retry after it. With "*ab" on "aab", b fails
      // against the second a, so the match restarts at text position 1 and succeeds.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kWildcardAny) ++p;
  // The text is used up here, so the pattern may have nothing left but '*'; a '?' still needs a
  // character.
  return p == pattern.size();
}

bool AnyMatches(std::span<const std::u16string> patterns, std::u16string_view text) {
  // The text is folded once for the whole list.
  const std::u16string folded = NameKey(text);
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::u16string& pattern) {
    return MatchFolded(NameKey(pattern), folded);
  });
}

}  // namespace

bool MatchesPattern(std::u16string_view pattern, std::u16string_view text) {
  return MatchFolded(NameKey(pattern), NameKey(text));
}

HResult CheckFilter(const EventFilter& filter) {
  if ((filter.event_types & ~kAllEvents) != 0) return E_INVALIDARG;
  if (filter.low_severity < kMinSeverity || filter.high_severity > kMaxSeverity ||
      filter.low_severity > filter.high_severity) {
    return E_INVALIDARG;
  }
  return S_OK;
}

bool FilterPasses(const EventFilter& filter, const EventNotification& n,
                  std::span<const std::u16string> areas) {
  if ((filter.event_types & n.event_type) == 0) return false;
  if (!filter.categories.empty() && std::find(filter.categories.begin(), filter.categories.end(),
                                              n.category) == filter.categories.end()) {
    return false;
  }
  if (n.severity < filter.low_severity || n.severity > filter.high_severity) return false;
  if (!filter.sources.empty() && !AnyMatches(filter.sources, n.source)) return false;
  // A source in the root, or an unknown one, has no areas. none_of is true for the empty span, so
  // a filter with area patterns rejects it, even with the pattern "*".
  if (!filter.areas.empty() &&
      std::none_of(areas.begin(), areas.end(),
                   [&](const std::u16string& area) { return AnyMatches(filter.areas, area); })) {
    return false;
  }
  return true;
}

}  // namespace t35

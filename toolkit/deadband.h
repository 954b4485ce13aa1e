// The deadband measure of an engine value: whether a new value moved far enough from the last
// reported one to be reported again. Used by the Data Access groups and by the OPC UA monitored
// items alike, so both filter by the same rule. Pure functions; callable from any thread.
#pragma once

#include "platform/variant.h"

namespace t35 {

// Whether `now` differs from `before` by more than `band` (an absolute width in the item's
// units) in some element. Both values are measured as reals (a scalar is one element):
// - both convert and have the same number of elements: true when some element moved by more
//   than `band`, false otherwise (a NaN element never counts as moved);
// - either has no numbers (a text) or the lengths differ: true, since such a
//   change cannot be measured and must not be filtered out.
// An empty value measures as zero, as the engine's conversion makes it.
bool BeyondBand(const Variant& before, const Variant& now, double band);

}  // namespace t35

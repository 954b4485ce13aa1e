// The server's trace directory setting: the "TraceDirectory" text under the settings key, used
// when the environment names no trace directory. Programs of the server install it once at
// start, before they name their trace file. Thread-safe.
#pragma once

#include <string>

namespace t35 {

// The "TraceDirectory" text of the registry store; empty when absent or not a usable text. A
// store that cannot be read is named on stderr and counts as no setting.
std::string TraceDirectoryFromSettings();
// Makes TraceDirectoryFromSettings the trace's directory resolver (platform/trace.h).
void UseTraceDirectorySetting();

}  // namespace t35

// The engine's settings record: the 26 values the manager reads at start, with their defaults,
// the two values the Data Access server reads when it is set up, and the process-wide name case
// flag that every address-space name comparison consults. Reading them is the product's
// business (it knows the settings key); the engine only holds them. The record is written once,
// before the engine starts, and is read-only afterwards: it needs no lock. The case flag is
// atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace t35 {

// Filled with the defaults on construction.
struct EngineSettings {
  std::uint32_t always_force_update = 0;
  std::uint32_t always_update_timestamp = 1;
  std::uint32_t show_property_nodes = 0;
  std::u16string default_alarm_message_format = u"%s %s";
  std::uint32_t dormant_time = 600000;
  std::uint32_t dormant_collection_rate = 10000;
  std::uint32_t scanner_stop_delay = 15000;
  std::uint32_t max_tags = 2147483647;
  std::uint32_t scan_rate = 50;
  std::uint32_t background_min_idle = 200;
  std::uint32_t background_poll = 0;
  std::uint32_t background_poll_rate = 500;
  std::uint32_t background_poll_delay = 1000;
  // The number as read, for display; name comparisons consult NamesCaseSensitive().
  std::uint32_t names_case_sensitive = 0;
  std::uint32_t conversion_strictness = 5;
  std::uint32_t component_num_threads = 2;
  std::uint32_t da_component_num_threads = 2;
  std::uint32_t ae_component_num_threads = 2;
  std::uint32_t channel_max_tags = 1000;
  std::uint32_t subscription_update_method = 0;
  std::uint32_t debug_watch_enable = 0;
  std::uint32_t write_auto_update_cache = 1;
  std::uint32_t tracking_writes = 0;  // 0 none, 1 tracking event, 2 simple event, 3 both
  std::uint32_t create_counters = 0;
  std::uint32_t show_counters = 0;
  std::uint32_t initial_update_delay = 0;
};

// Read by the engine's Data Access server object when it is set up.
inline constexpr std::u16string_view kMinUpdateRateName = u"MinUpdateRate";
inline constexpr std::u16string_view kDefaultUpdateRateName = u"DefaultUpdateRate";
struct DaServerSettings {
  std::uint32_t min_update_rate = 2;
  std::uint32_t default_update_rate = 50;
};

// Address-space names compare with case only when "NamesCaseSensitive" is on (default off).
bool NamesCaseSensitive();
void SetNamesCaseSensitive(bool on);

// Address-space names compared by the case flag: without case, ASCII and Latin-1 letters match
// their other case.
bool NamesEqual(std::u16string_view a, std::u16string_view b);
// The form under which a name or item ID is kept in a map: the text itself when case counts,
// else its lower-case fold (the same fold NamesEqual uses). A map keyed this way must be rebuilt
// if the flag changes; the flag is set once, before anything is loaded.
std::u16string NameKey(std::u16string_view name);
// A hash of the name's lower-case fold, whatever the flag: names that NamesEqual finds equal
// under either setting hash equal, so an index built under one setting stays usable.
std::size_t NameHash(std::u16string_view name);

}  // namespace t35

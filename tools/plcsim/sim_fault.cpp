/*
 * Translates fault kinds to and from their text names through one table, and chooses the fault for
 * each reply. The plan scans its pending faults in the order they were added, so the earliest one
 * due wins.
 */
#include "tools/plcsim/sim_fault.h"

#include <array>
#include <utility>

namespace t35::plcsim {
namespace {

constexpr std::array<std::pair<FaultKind, std::string_view>, 6> kKindNames = {{
    {FaultKind::kNoise, "noise"},
    {FaultKind::kBadBcc, "bcc"},
    {FaultKind::kNak, "nak"},
    {FaultKind::kPlcError, "plc-error"},
    {FaultKind::kSilence, "silence"},
    {FaultKind::kDropByte, "drop"},
}};

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "?";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
  for (const auto& [k, n] : kKindNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

std::optional<Fault> FaultPlan::Next(bool service_reply) {
  std::optional<Fault> fired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!service_reply && !it->fault.attach_replies) {
      ++it;
      continue;
    }
    // Not counting this reply keeps `seen` at nth - 1. Two faults with nth 1 therefore fire on the
    // first and second eligible replies.
    if (fired && it->fault.nth != 0 && it->seen + 1 == it->fault.nth) {
      ++it;  // due now but another fault took this reply: it takes the next one
      continue;
    }
    ++it->seen;
    if (!fired && (it->fault.nth == 0 || it->seen == it->fault.nth)) {
      fired = it->fault;
      if (it->fault.nth != 0) {
        // erase returns the following element, so the increment below must be skipped.
        it = pending_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return fired;
}

}  // namespace t35::plcsim

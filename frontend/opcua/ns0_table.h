// The tables behind ns0.h, defined by the source that gen_ns0.py generates at build time:
// every namespace-0 node sorted by id and one reference array in which each node's references
// are the run [first_reference, first_reference + reference_count).
// Threads: constant data; safe from any thread.
#pragma once

#include <span>

#include "frontend/opcua/ns0.h"

namespace t35::ua {

// Every node, sorted by id, ids unique.
std::span<const Ns0Node> Ns0NodeTable();
// Every reference; each node's run is contiguous and within the table.
std::span<const Ns0Reference> Ns0ReferenceTable();

}  // namespace t35::ua

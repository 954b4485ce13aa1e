#!/usr/bin/env bash
# Installs what is needed, builds and runs on the bundled demo configuration. The registry store
# and the trace go to build/demo, so nothing outside the checkout is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release

demo=build/demo
mkdir -p "$demo"
# The demo registry points at the demo configuration by an absolute path.
sed "s|@EXAMPLES@|$(pwd)/examples|g" examples/registry.reg.in > "$demo/registry.reg"
export TOLVANE35_REGISTRY="$demo/registry.reg"
export TOLVANE35_TRACE_DIR="$demo"

ctl=build/release/tools/tolvane35ctl/tolvane35ctl
echo "== settings (registry: $TOLVANE35_REGISTRY)"
"$ctl" settings
echo "== the demo's DataItems"
"$ctl" rows examples/plant.mdb DataItems

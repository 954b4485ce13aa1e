#!/usr/bin/env bash
# Installs what is needed, builds and runs on the bundled demo configuration. The registry store,
# the trace and the simulated PLC line go to build/demo, so nothing outside the checkout is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target tolvane35ctl plcsim

demo="$(pwd)/build/demo"
mkdir -p "$demo"
# The demo registry points at the demo configuration by an absolute path.
sed "s|@EXAMPLES@|$(pwd)/examples|g" examples/registry.reg.in > "$demo/registry.reg"
export TOLVANE35_REGISTRY="$demo/registry.reg"
export TOLVANE35_TRACE_DIR="$demo"

bin=build/release/tools
ctl="$bin/tolvane35ctl/tolvane35ctl"
echo "== settings (registry: $TOLVANE35_REGISTRY)"
"$ctl" settings
echo
echo "== the demo's devices and data items"
"$ctl" rows examples/plant.mdb Devices
"$ctl" rows examples/plant.mdb DataItemsRoot

# Two simulated PLCs of the demo's boiler line on one pseudo-terminal.
line="$demo/boiler-line"
"$bin/plcsim/plcsim" --plc BOILER1 --plc PACK01 --link "$line" \
  --set BOILER1@%R1=720,65,1013 --set BOILER1@%M1=1,0,1 --set PACK01@%R10=350 > "$demo/plcsim.out" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$line" ] && break; sleep 0.1; done

snp() { "$ctl" snp "$@" --port "$line" --baud 19200; }
echo
echo "== SNP exchanges with the simulated PLCs on $line"
snp read --id BOILER1 %R1 3 --json
snp read --id BOILER1 %M1 3 --json
snp read --id PACK01 %R10 --json
snp write --id BOILER1 %R2 --type REAL 72.5 --json
snp read --id BOILER1 %R2 --type REAL --json

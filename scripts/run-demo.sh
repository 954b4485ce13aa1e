#!/usr/bin/env bash
# Installs what is needed, builds, starts two simulated PLC lines and runs the server on the
# bundled demo configuration, so that any OPC UA client can connect at once (opc.tcp on
# 127.0.0.1:4840, or T35_DEMO_ENDPOINT). The registry store, the trace and the simulated lines go
# to build/demo, so nothing outside the checkout is touched. Ctrl-C stops it all.
#   --tour      instead of the server: a walk through tolvane35ctl on the same plant (settings,
#               check, read, write, the SNP link, 15 s of alarms and events)
#   --seconds N stop the server after N seconds (default: run until Ctrl-C)
set -euo pipefail
cd "$(dirname "$0")/.."

tour=0
seconds=0
while (($#)); do
  case "$1" in
    --tour) tour=1 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift ;;
    *) echo "usage: scripts/run-demo.sh [--tour] [--seconds N]" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh
cmake --preset release
if ((tour)); then
  cmake --build --preset release --target tolvane35ctl plcsim
else
  cmake --build --preset release --target tolvane35 plcsim
fi

demo="$(pwd)/build/demo"
mkdir -p "$demo"
# The demo registry points at the demo configuration by an absolute path, and maps the
# configuration's COM1: and COM2: to the simulated lines below.
sed -e "s|@EXAMPLES@|$(pwd)/examples|g" -e "s|@DEMO@|$demo|g" examples/registry.reg.in \
  > "$demo/registry.reg"
export TOLVANE35_REGISTRY="$demo/registry.reg"
export TOLVANE35_TRACE_DIR="$demo"

bin=build/release/tools
ctl="$bin/tolvane35ctl/tolvane35ctl"
if ((tour)); then
  echo "== settings (registry: $TOLVANE35_REGISTRY)"
  "$ctl" settings
fi

# The boiler line: two PLCs on SNP (COM1:); the tank line: one PLC on SNP-X (COM2:).
"$bin/plcsim/plcsim" --plc BOILER1 --plc PACK01 --link "$demo/boiler-line" \
  --set BOILER1@%R40=1,2 --set BOILER1@%I9=1 --set BOILER1@%AI5=0,16968 \
  --set PACK01@%R10=350 --set PACK01@%R1=4464,1 > "$demo/plcsim-boiler.out" &
sim1=$!
"$bin/plcsim/plcsim" --plc TANKS:snpx --link "$demo/tank-line" \
  --set TANKS@%AI1=12800 --set TANKS@%R900=21569,20043,17985,21069 --set TANKS@%R303=240 \
  --set TANKS@%R100=215,220,218,224 > "$demo/plcsim-tank.out" &
sim2=$!
trap 'kill $sim1 $sim2 2>/dev/null || true' EXIT
for line in boiler-line tank-line; do
  for _ in $(seq 50); do [ -e "$demo/$line" ] && break; sleep 0.1; done
done

if ((!tour)); then
  endpoint="${T35_DEMO_ENDPOINT:-opc.tcp://127.0.0.1:4840}"
  echo
  echo "== the server on examples/plant.txt: connect any OPC UA client to $endpoint"
  echo "   (SecurityPolicy None, anonymous). To browse and read it with the test client:"
  echo "     npm ci --prefix tests/opcua && node tests/opcua/browse.js $endpoint"
  echo "   The trace is in $demo; Ctrl-C stops the server and the simulated PLCs."
  # --service: the server stays up with no client connected.
  build/release/server/app/tolvane35 --service --endpoint "$endpoint" &
  server=$!
  trap 'kill $server $sim1 $sim2 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  if ((seconds)); then
    sleep "$seconds"
    kill -TERM "$server"
  fi
  wait "$server"
  exit $?
fi

echo
echo "== the address space of examples/plant.txt, loaded as the server loads it"
"$ctl" check

echo
echo "== reading through the engine: PLC memory over SNP and SNP-X, port settings, local values"
"$ctl" read BoilerLine.Boiler.Burner.Flame.FlameDetected BoilerLine.Boiler.Burner.Flame.FlameSignal \
  BoilerLine.Boiler.Burner.SteamPressure BoilerLine.Packer.Drives.Conveyor.Speed \
  BoilerLine.Packer.BatchCount TankLine.TankFarm.Tank1.Level TankLine.TankFarm.Tank1.Temperatures \
  TankLine.TankFarm.Name TankLine.TankFarm.Pump1.Motor.Overload TankLine.TankFarm.Recipe \
  TankLine.TankFarm.Operator BoilerLine.BaudRate TankLine.FileName

echo
echo "== simulated items: a signal of every kind and a memory signal, no PLC involved"
sim=BoilerLine.Boiler.Simulation
"$ctl" read $sim.ReadCount $sim.WriteCount $sim.Noise $sim.TankRamp $sim.LevelSine $sim.ValveSquare \
  $sim.MixerTriangle $sim.BatchStaircase $sim.Scratch

echo
echo "== writing through the engine's write path, then reading back"
"$ctl" write BoilerLine.Packer.Drives.Conveyor.SpeedSetpoint=1200 \
  "TankLine.TankFarm.Tank1.Temperatures=[200;201;202;203]" BoilerLine.Boiler.Burner.FuelValve=True \
  BoilerLine.Boiler.CpuRunning=1 || echo "(CpuRunning is read-only: the write is refused)"
"$ctl" read --json BoilerLine.Packer.Drives.Conveyor.SpeedSetpoint \
  TankLine.TankFarm.Tank1.Temperatures BoilerLine.Boiler.Burner.FuelValve

echo
echo "== tolvane35ctl snp: the same PLC memory without the engine"
snp() { "$ctl" snp "$@" --port "$demo/boiler-line" --baud 19200; }
snp read --id BOILER1 %R40 2 --json
snp write --id BOILER1 %R2 --type REAL 72.5 --json
snp read --id BOILER1 %R2 --type REAL --json

echo
echo "== alarms and events for 15 s: the simulated tank ramp and valve raise alarms on their own"
"$ctl" events --seconds 15

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev xvfb xauth
  python3 libasio-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The standard NodeSet2 XML that the OPC UA front end generates its namespace 0 from, at the
# version that frontend/opcua/nodesets/package-lock.json pins.
nodesets="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/frontend/opcua/nodesets"
if [ ! -f "$nodesets/node_modules/node-opcua-nodesets/nodesets/Opc.Ua.NodeSet2.xml" ]; then
  if ! command -v npm >/dev/null; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  (cd "$nodesets" && npm ci --silent --no-audit --no-fund --ignore-scripts)
fi

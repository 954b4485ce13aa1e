#!/usr/bin/env bash
# Takes docs/chooser.png: the chooser on a virtual X display (Xvfb), started on a sample registry
# with a chosen file and a short history. Usage: chooser/make-screenshot.sh [chooser binary]
set -euo pipefail
cd "$(dirname "$0")/.."

chooser="${1:-build/release/chooser/tolvane35-chooser}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The history separator U+0001 cannot be quoted in a .reg text, so the value is written as hex(1).
python3 - "$work/registry.reg" <<'EOF'
import sys

def hex1(text):
    data = (text + "\0").encode("utf-16-le")
    return "hex(1):" + ",".join(f"{b:02x}" for b in data)

history = ["/srv/tolvane35/line1.txt", "/srv/tolvane35/line2.txt", "/srv/tolvane35/test-bench.txt"]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("Windows Registry Editor Version 5.00\n\n")
    f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\Configuration]\n")
    f.write('"FileName"="/srv/tolvane35/line2.txt"\n')
    f.write('"RecentFileNames"=' + hex1("".join(p + "\x01" for p in history)) + "\n")
EOF

mkdir -p docs
TOLVANE35_REGISTRY="$work/registry.reg" xvfb-run -a -s "-screen 0 1024x768x24" \
  "$chooser" --screenshot docs/chooser.png
echo "wrote docs/chooser.png"

#!/usr/bin/env bash
# Takes docs/chooser.png: the chooser framed by a window manager (openbox, which shows the window
# icon in the title bar) on a virtual X display (Xvfb), started on a sample registry with a chosen
# file and a short history. Usage: chooser/make-screenshot.sh [chooser binary]
# Needs the Debian packages xvfb, xauth and openbox; installs the missing ones with apt-get (as
# root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

chooser="${1:-build/release/chooser/tolvane35-chooser}"
if [[ ! -x "$chooser" ]]; then
  echo "make-screenshot.sh: no chooser at $chooser; build it with" \
    "cmake --build --preset release --target tolvane35-chooser" >&2
  exit 1
fi

missing=()
for package in xvfb xauth openbox; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "make-screenshot.sh: needs the Debian packages ${missing[*]}; install them as root" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "make-screenshot.sh: installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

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

# Inside the X session openbox starts on its default settings (an empty configuration folder, so
# the user's own openbox setup does not change the picture) and, once it manages the screen, runs
# the chooser, which waits until its window is framed and focused, captures it and quits; then
# openbox is told to exit.
mkdir -p docs
cat >"$work/shoot.sh" <<'EOF'
"$T35_CHOOSER" --screenshot "$T35_SHOT"
echo $? >"$T35_WORK/status"
openbox --exit
EOF
TOLVANE35_REGISTRY="$work/registry.reg" T35_CHOOSER="$(realpath "$chooser")" \
  T35_SHOT="$PWD/docs/chooser.png" T35_WORK="$work" \
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  xvfb-run -a -s "-screen 0 1024x768x24 -wr" \
  openbox --sm-disable --startup "bash $(printf %q "$work/shoot.sh")"
status="$(cat "$work/status" 2>/dev/null || echo 2)"
if ((status != 0)); then
  echo "make-screenshot.sh: the chooser could not take the screenshot (status $status)" >&2
  exit 1
fi
echo "wrote docs/chooser.png"

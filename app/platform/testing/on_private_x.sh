#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb, no window manager),
# for tests of what only a real X server does: another program's clipboard.
#
#   on_private_x.sh PROGRAM [ARGS...]
set -euo pipefail
folder=$(mktemp -d /tmp/tarvel-x-XXXXXX)
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" \
  >"$folder/xvfb.log" 2>&1 &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$folder"
}
trap stop EXIT
if ! read -r number <"$folder/display"; then
  echo "on_private_x.sh: Xvfb did not start:" >&2
  cat "$folder/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XAUTHORITY
# No session bus: given a display and no bus address, D-Bus would start a
# bus for that display, which outlives the test.
export DBUS_SESSION_BUS_ADDRESS=disabled:
"$@"

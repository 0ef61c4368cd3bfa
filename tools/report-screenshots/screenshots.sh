#!/usr/bin/env bash
# Renders every golden HTML report in headless Chromium, takes a screenshot
# of each and fails when the browser reports a console message or error for
# a document (the reports hold no scripts and load nothing, so there should
# be none). Not part of the test suite: Chromium is large and is installed by
# hand for this check (apt-get install chromium).
#
#   tools/report-screenshots/screenshots.sh [OUTPUT_DIR]
#
# Look at the PNG files it writes; the script only checks that the browser
# rendered them cleanly.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
golden="$here/engine/report/tests/golden"
out=${1:-$(mktemp -d)}
mkdir -p "$out"
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "screenshots: chromium is not installed" >&2; exit 2; }

status=0
for page in "$golden"/*.html; do
  name=$(basename "$page" .html)
  profile=$(mktemp -d)
  log="$out/$name.log"
  # --enable-logging=stderr prints the page's console messages as
  # "CONSOLE(...)" lines.
  if ! "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
      --disable-component-update --disable-sync --no-first-run --user-data-dir="$profile" \
      --enable-logging=stderr --v=0 --hide-scrollbars --window-size=1280,1100 \
      --screenshot="$out/$name.png" "file://$page" >"$log" 2>&1; then
    echo "screenshots: $name: the browser failed (see $log)" >&2
    status=1
  fi
  rm -rf "$profile"
  if grep -E 'CONSOLE|Uncaught|Failed to load|ERR_' "$log" >/dev/null; then
    echo "screenshots: $name: console messages:" >&2
    grep -E 'CONSOLE|Uncaught|Failed to load|ERR_' "$log" >&2
    status=1
  fi
  if [ ! -s "$out/$name.png" ]; then
    echo "screenshots: $name: no screenshot" >&2
    status=1
  else
    echo "$out/$name.png"
  fi
done
exit $status

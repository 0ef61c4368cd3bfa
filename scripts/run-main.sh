#!/usr/bin/env bash
# Sets up the machine, builds the release configuration, then: with no
# arguments, starts the application on two example files when a display is
# available (else prints trv's report on them and says how to start the
# application); with arguments, runs the command-line tool trv with them.
#
# Each step prints one line; everything the tools print goes to the log file
# (build/run-main.log), and a failed step shows its errors and points there.
# Adding a step is adding one `step` line below.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
log="$here/build/run-main.log"
mkdir -p "$here/build"
: >"$log"

# The line number where the current step's output begins in the log.
step_start=1

# fail CODE [compiler]: shows what went wrong in the current step (the
# compiler's errors, or else the step's last lines) and ends the script.
fail() {
  local code=$1 output shown=""
  echo "failed (exit code $code)"
  output=$(tail -n "+$step_start" "$log")
  if [ "${2:-}" = compiler ]; then
    shown=$(grep -E -A3 '^FAILED: |(^|[: ])(error|fatal error): ' <<<"$output" | head -n 40 || true)
  fi
  echo "${shown:-$(tail -n 20 <<<"$output")}" | sed 's/^/  /'
  echo "The whole output is in $log"
  exit "$code"
}

# step TITLE COMMAND...: runs COMMAND with its output in the log.
step() {
  local title=$1
  shift
  printf '%s... ' "$title"
  echo "== $title: $*" >>"$log"
  step_start=$(($(wc -l <"$log") + 1))
  local code=0
  "$@" >>"$log" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then fail "$code"; fi
  echo "done"
}

# Reads ninja's "[done/total] ..." lines and shows the count: in place on a
# terminal, else one line at every tenth. "[0/N]" lines announce checks
# before the build proper and are not counted.
progress() {
  local n total shown=-1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]] || continue
    n=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
    if [ -t 1 ]; then
      printf '\r\033[KBuilding... %d/%d' "$n" "$total"
    elif [ $((n * 10 / total)) -ne "$shown" ]; then
      shown=$((n * 10 / total))
      printf 'Building... %d/%d\n' "$n" "$total"
    fi
  done
}

build_release() {
  echo "== Building: cmake --build $build" >>"$log"
  step_start=$(($(wc -l <"$log") + 1))
  if [ -t 1 ]; then printf 'Building... '; fi
  local code=0
  cmake --build "$build" -j "$(nproc)" 2>&1 | progress || code=$?
  if [ -t 1 ]; then printf '\r\033[K'; fi
  printf 'Building... '
  if [ "$code" -ne 0 ]; then fail "$code" compiler; fi
  local warnings
  warnings=$(tail -n "+$step_start" "$log" | grep -c 'warning:' || true)
  if [ "$warnings" -eq 1 ]; then
    echo "done, with 1 warning (see $log)"
  elif [ "$warnings" -gt 1 ]; then
    echo "done, with $warnings warnings (see $log)"
  else
    echo "done"
  fi
}

step "Setting up (packages and sources, scripts/setup.sh)" bash "$here/scripts/setup.sh"
step "Configuring the release build in build/release" \
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF
build_release

app="$build/bin/TarvelCompare"
no_display=""
if [ $# -eq 0 ]; then
  left="$here/examples/left.txt"
  right="$here/examples/right.txt"
  if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$app" ]; then
    echo "Starting Tarvel Compare on examples/left.txt and examples/right.txt"
    # Detached, so the application outlives this script; its output goes to
    # the log. A running instance takes the two files and this one ends.
    setsid "$app" "$left" "$right" </dev/null >>"$log" 2>&1 &
    echo "Tarvel Compare is running; quit it with Ctrl+Q."
    exit 0
  fi
  no_display=yes
  set -- --report "$left" "$right"
fi
main="$build/bin/trv"
echo "Running trv $*"
# trv exits 1 when it found differences: an outcome, not a failure.
code=0
"$main" "$@" || code=$?
echo "trv exit code: $code (0 no differences, 1 differences, 2 error)"
if [ -n "$no_display" ]; then
  echo "No display here. On a desktop, $app LEFT RIGHT opens a comparison window."
fi
if [ "$code" -le 1 ]; then exit 0; fi
exit "$code"

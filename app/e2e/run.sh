#!/usr/bin/env bash
# Runs the application's end-to-end tests: every test_*.py here, or the
# modules named as arguments (e.g. "test_launch" or
# "test_launch.LaunchTest.test_ctrl_q_quits_with_status_zero").
# Each test module starts its own private X display, window manager and buses.
#
#   TARVEL_BIN      folder with TarvelCompare and trv (default: build/test/bin)
#   TARVEL_E2E_OUT  where failing tests leave screenshots (optional)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TARVEL_BIN=${TARVEL_BIN:-$here/../../build/test/bin}
if [ ! -x "$TARVEL_BIN/TarvelCompare" ]; then
  echo "run.sh: no TarvelCompare in $TARVEL_BIN (set TARVEL_BIN)" >&2
  exit 1
fi
# Debian's interpreter, for which python3-pyatspi is installed (a python3
# found first on PATH may be another one). -B: no bytecode in the source tree.
python=/usr/bin/python3
if [ ! -x "$python" ]; then
  echo "run.sh: $python is missing: it comes with the Debian package python3" \
    "(bash scripts/setup.sh installs every package the tests need)" >&2
  exit 2
fi
cd "$here"
# Names any program, library or module the harness needs that is not
# installed, with its package, before a test starts.
"$python" -B "$here/requirements.py"
if [ $# -eq 0 ]; then
  exec "$python" -B -m unittest discover -v -s "$here" -p 'test_*.py'
fi
exec "$python" -B -m unittest -v "$@"

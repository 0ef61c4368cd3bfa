#!/usr/bin/env bash
# Installs a build into a temporary staging folder (DESTDIR) and checks the
# layout: both programs side by side in bin/ (trv finds the application
# beside itself), the desktop entry and the scalable icon under share/.
#   check_install.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/tarvel-compare
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root=$stage$prefix
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for program in bin/TarvelCompare bin/trv; do
  [ -f "$root/$program" ] && [ -x "$root/$program" ] || fail "$program missing or not executable"
done
entry=$root/share/applications/tarvelcompare.desktop
icons=$root/share/icons/hicolor/scalable/apps
[ -f "$entry" ] || fail "share/applications/tarvelcompare.desktop missing"
[ -f "$icons/tarvelcompare.svg" ] || fail "the icon is not in share/icons/hicolor/scalable/apps"
[ $status -eq 0 ] || exit $status

bash "$source/app/e2e/check_desktop_entry.sh" "$entry" "$icons" || fail "installed desktop entry"
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as et
root = et.parse(sys.argv[1]).getroot()
sys.exit(root.tag != "{http://www.w3.org/2000/svg}svg")' "$icons/tarvelcompare.svg" ||
  fail "the icon is not an SVG document"
# The installed tool runs from its new place.
version=$("$root/bin/trv" --version) || fail "installed trv does not run"
case "$version" in trv\ *) ;; *) fail "installed trv --version printed '$version'" ;; esac
exit $status

#!/usr/bin/env bash
# Installs a build into a staging folder and checks where the file-manager
# integration lands: the helper beside the programs, the Nemo actions, the
# Dolphin service menu, and the Nautilus module in its extension folder.
#   check_install.sh <build dir> <nautilus extension folder below the prefix or "">
set -euo pipefail
build=$1
nautilus=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --component file_manager >/dev/null
root=$stage$prefix
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
[ -x "$root/bin/tarvel-compare-menu" ] || fail "bin/tarvel-compare-menu missing"
for action in tarvel-compare tarvel-compare-left tarvel-compare-with-left; do
  file=$root/share/nemo/actions/$action.nemo_action
  [ -f "$file" ] || { fail "$action.nemo_action missing"; continue; }
  grep -q '^Exec=tarvel-compare-menu ' "$file" || fail "$action.nemo_action does not run the helper"
done
menu=$root/share/kio/servicemenus/tarvelcompare-servicemenu.desktop
[ -x "$menu" ] || fail "the Dolphin service menu is missing or not executable"
if [ -n "$nautilus" ]; then
  [ -f "$root/$nautilus/libtarvel-nautilus.so" ] || fail "the Nautilus module is not in $nautilus"
fi
exit $status

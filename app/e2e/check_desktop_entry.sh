#!/usr/bin/env bash
# Checks a desktop entry: desktop-file-validate has nothing to say about it
# (no error, warning or hint), it starts TarvelCompare with the links it is
# given, handles tarvelcompare: links, and names an icon that exists.
#   check_desktop_entry.sh <file.desktop> <folder holding <Icon>.svg>
set -euo pipefail
entry=$1
icons=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
[ -z "$report" ] || fail "desktop-file-validate reports: $report"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = "TarvelCompare %U" ] || fail "Exec is '$(value Exec)'"
[ "$(value Name)" = "Tarvel Compare" ] || fail "Name is '$(value Name)'"
case ";$(value MimeType);" in
  *";x-scheme-handler/tarvelcompare;"*) ;;
  *) fail "MimeType '$(value MimeType)' lacks x-scheme-handler/tarvelcompare" ;;
esac
icon=$(value Icon)
[ -f "$icons/$icon.svg" ] || fail "no icon $icons/$icon.svg for Icon=$icon"
exit $status

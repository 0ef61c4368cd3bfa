#!/usr/bin/env bash
# Checks the folder scan on two versions of a real tree against `diff -rq`.
# Both versions of an npm package are fetched with `npm pack` at run time and
# unpacked side by side (nothing is kept in the repository); the driver scans
# them with the default excludes turned off, by content and by the quick rule.
#
#   bench/folder/real_tree.sh FOLDER_SCAN [PACKAGE] [OLD] [NEW] [WORKDIR]
#
# FOLDER_SCAN is the folder_scan program of a build with -DTARVEL_BENCH=ON.
# By content, the differing, left-only and right-only paths must equal what
# `diff -rq` reports. By the quick rule (size and time) the one-sided paths
# must be equal and every pair it calls different must be one that `diff`
# finds different; pairs whose bytes changed but whose size and time did not
# are, by design, the same for the quick rule, and are counted.
set -euo pipefail

driver=$(realpath "${1:?usage: real_tree.sh FOLDER_SCAN [PACKAGE] [OLD] [NEW] [WORKDIR]}")
pkg=${2:-@mui/icons-material}
old=${3:-5.11.0}
new=${4:-5.16.0}
work=${5:-/tmp/tarvel-folder-real}
export LC_ALL=C

rm -rf "$work"
mkdir -p "$work/a" "$work/b"
cd "$work"
npm pack --silent "$pkg@$old" "$pkg@$new" >/dev/null
tarballs=(*.tgz)
tar -xzf "${tarballs[0]}" -C a --strip-components=1
tar -xzf "${tarballs[1]}" -C b --strip-components=1
echo "$pkg $old: $(find a -type f | wc -l) files; $new: $(find b -type f | wc -l) files"

# diff -rq's report in the driver's form.
set +e
diff -rq a b >diff.raw
set -e
awk '
  /^Files a\/.* and b\/.* differ$/ {
    s = $0; sub(/^Files a\//, "", s); sub(/ and b\/.*$/, "", s); print "differ " s; next }
  /^Only in a/ {
    s = $0; sub(/^Only in a\/?/, "", s); i = index(s, ": ");
    d = substr(s, 1, i - 1); n = substr(s, i + 2); print "left " (d == "" ? n : d "/" n); next }
  /^Only in b/ {
    s = $0; sub(/^Only in b\/?/, "", s); i = index(s, ": ");
    d = substr(s, 1, i - 1); n = substr(s, i + 2); print "right " (d == "" ? n : d "/" n); next }
  /^File a\/.* is a .* while file b\/.* is a .*$/ {
    s = $0; sub(/^File a\//, "", s); sub(/ is a .*$/, "", s); print "left " s; print "right " s; next }
  { print "unparsed " $0 }
' diff.raw | sort >diff.txt

"$driver" --no-excludes --content --list a b >content.raw 2>content.stats
sort content.raw >content.txt
"$driver" --no-excludes --list a b >quick.raw 2>quick.stats
sort quick.raw >quick.txt

count() { grep -c "^$1 " "$2" || true; }
for f in diff.txt content.txt quick.txt; do
  printf '%-12s differ %6s  left %6s  right %6s  error %4s\n' "$f" \
    "$(count differ $f)" "$(count left $f)" "$(count right $f)" "$(count error $f)"
done

status=0
if cmp -s diff.txt content.txt; then
  echo "content: equal to diff -rq"
else
  echo "content: DIFFERS from diff -rq:"; diff diff.txt content.txt | head -20; status=1
fi
if cmp -s <(grep -v '^differ ' diff.txt) <(grep -v '^differ ' quick.txt); then
  echo "quick: one-sided paths equal to diff -rq"
else
  echo "quick: one-sided paths DIFFER from diff -rq:"
  diff <(grep -v '^differ ' diff.txt) <(grep -v '^differ ' quick.txt) | head -20; status=1
fi
extra=$(comm -13 <(grep '^differ ' diff.txt) <(grep '^differ ' quick.txt) | wc -l)
unseen=$(comm -23 <(grep '^differ ' diff.txt) <(grep '^differ ' quick.txt) | wc -l)
echo "quick: $extra pairs called different that diff finds equal (must be 0);" \
  "$unseen changed pairs with equal size and time (same by the quick rule)"
[ "$extra" -eq 0 ] || status=1
echo "content scan: $(tr '\n' ' ' <content.stats)"
echo "quick scan:   $(tr '\n' ' ' <quick.stats)"
exit $status

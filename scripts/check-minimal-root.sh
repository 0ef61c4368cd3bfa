#!/usr/bin/env bash
# Runs the README's two commands as a new user would, in a minimal Debian 12
# root (debootstrap --variant=minbase, with git and ca-certificates only):
# a fresh clone of this repository's HEAD under /root, then
# `bash scripts/run-main.sh` and `bash scripts/run-tests.sh` exactly as
# written. Shows that the set-up installs every package the build, the tests
# and the benchmarks need. Not part of the test command: it builds everything
# twice from nothing.
#
#   scripts/check-minimal-root.sh [ROOT]   (as root; ROOT default /var/tmp/tarvel-minimal-root)
#
# The root is made on first use and kept; a second run clones afresh into it
# but reuses the packages installed by the first (remove ROOT for a new one).
# This machine's package sources, package manager settings, certificates and
# npm settings are copied in, so the root reaches the registries as this
# machine does. Logs: ROOT/root/run-main.out and ROOT/root/run-tests.out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/tmp/tarvel-minimal-root}
[ "$(id -u)" -eq 0 ] || { echo "check-minimal-root: run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null

if [ ! -x "$root/usr/bin/git" ]; then
  echo "== debootstrap into $root"
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" \
    http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
fi

# The registries as this machine reaches them.
rm -rf "$root/etc/apt/sources.list.d" "$root/etc/apt/apt.conf.d"
cp -a /etc/apt/sources.list.d /etc/apt/apt.conf.d "$root/etc/apt/"
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/" || rm -f "$root/etc/apt/sources.list"
[ -d /etc/apt/auth.conf.d ] && cp -a /etc/apt/auth.conf.d "$root/etc/apt/"
cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
cp /etc/resolv.conf /etc/hosts "$root/etc/"
npm_config=$(npm config get globalconfig 2>/dev/null || true)
[ -n "$npm_config" ] && [ -f "$npm_config" ] && cp "$npm_config" "$root/etc/npmrc"
[ -f "$HOME/.npmrc" ] && cp "$HOME/.npmrc" "$root/root/.npmrc"

mounted=()
unmount() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap unmount EXIT
mount_in() {  # mount_in TARGET MOUNT-ARGS...
  mountpoint -q "$root/$1" || { mount "${@:2}" "$root/$1"; mounted+=("$root/$1"); }
}
mount_in proc -t proc proc
mount_in sys -t sysfs sysfs
mount_in dev --rbind /dev
mount --make-rslave "$root/dev"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
in_root update-ca-certificates >/dev/null

rm -rf "$root/root/tarvel-compare"
git clone -q "$here" "$root/root/tarvel-compare"
echo "== $(git -C "$here" log -1 --format='%h %s' | cut -c1-72)"

status=0
for command in run-main run-tests; do
  echo "== bash scripts/$command.sh (log: $root/root/$command.out)"
  if in_root bash -c "cd /root/tarvel-compare && bash scripts/$command.sh" \
      >"$root/root/$command.out" 2>&1; then
    echo "passed"
  else
    echo "FAILED"
    status=1
  fi
  tail -n 15 "$root/root/$command.out"
done
exit $status

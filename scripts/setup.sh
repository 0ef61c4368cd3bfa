#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine (only what is missing)
# and fetches the pinned npm tarballs into a cache outside git.
# Idempotent; runs as root (or with sudo available).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  case "$pkg" in \#*) continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/third_party/apt-packages.txt"
# The machine may already have Node.js from elsewhere; Debian's npm only when none is there.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm tarballs: downloaded once into a per-user cache (kept across clones),
# unpacked into third_party/cache/ inside the work tree (ignored by git).
cache=${TARVEL_NPM_CACHE:-$HOME/.cache/tarvel-compare/npm}
dest="$here/third_party/cache"
mkdir -p "$cache" "$dest"
while read -r pkg dir; do
  [ -z "$pkg" ] && continue
  case "$pkg" in \#*) continue ;; esac
  stamp="$dest/$dir/.fetched-$(echo "$pkg" | tr '/@' '__')"
  [ -f "$stamp" ] && continue
  tarball="$cache/$(echo "$pkg" | tr '/@' '__').tgz"
  if [ ! -s "$tarball" ]; then
    tmp=$(mktemp -d)
    # npm's own errors are kept for the message below: "--silent" would
    # swallow them (an untrusted registry certificate, no network, a
    # missing version) and leave nothing but the exit code.
    if ! (cd "$tmp" && npm pack --loglevel=error --ignore-scripts "$pkg" >/dev/null 2>"$tmp/npm.err"); then
      {
        echo "setup: could not fetch the npm package $pkg (npm pack failed):"
        sed 's/^/  /' "$tmp/npm.err"
        echo "setup: (a registry certificate that is not trusted: point npm's cafile setting, or"
        echo "setup: NODE_EXTRA_CA_CERTS, at the certificate to trust, then run this again)"
      } >&2
      rm -rf "$tmp"
      exit 1
    fi
    mv "$tmp"/*.tgz "$tarball"
    rm -rf "$tmp"
  fi
  rm -rf "${dest:?}/$dir"
  mkdir -p "$dest/$dir"
  tar -xzf "$tarball" -C "$dest/$dir" --strip-components=1
  touch "$stamp"
done < "$here/third_party/npm-packages.txt"

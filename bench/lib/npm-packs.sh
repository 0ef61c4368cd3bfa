# Shared by the real-file checks: fetching published npm packages at run time
# (nothing is committed). Source it after setting `work`.

# The same files of two published versions: package, old version, new version.
npm_version_pairs=(
  "typescript 5.3.3 5.4.5"
  "semver 7.5.0 7.6.0"
  "express 4.17.1 4.19.2"
  "commander 9.4.0 10.0.0"
  "lodash 4.17.19 4.17.21"
  "yaml 2.3.1 2.4.0"
  "axios 1.4.0 1.6.0"
  "minimatch 9.0.0 9.0.4"
  "qs 6.9.6 6.10.3"
  "debug 4.3.1 4.3.5"
)

unpack() {  # name version -> prints the unpacked folder, fetched once into $work/packs
  local name=$1 version=$2 dir="$work/packs/$1@$2"
  if [[ ! -d $dir/package ]]; then
    mkdir -p "$dir"
    local tarball
    tarball=$(cd "$dir" && npm pack --silent "$name@$version" | tail -n 1)
    tar -xzf "$dir/$tarball" -C "$dir"
  fi
  echo "$dir/package"
}

#!/usr/bin/env bash
# Builds the release of the program in a build folder: the archive that the updater installs, its
# signature and the manifest "latest.json" that the updater reads.
#
#   scripts/release.sh --key <secret key file> --url <address of the release folder> \
#                      [--build build] [--out <folder>] [--notes <text>]
#
# The version is the project's (CMake's project version, read from the build folder's cache); the
# program is <build>/host/zavo. Written to the output folder (default <build>/release):
#   zavo-<version>-<platform>.tar.gz          the program as "zavo"
#   zavo-<version>-<platform>.tar.gz.minisig  its signature, made with minisign
#   latest.json                               {version, notes, pub_date, platforms: {<platform>:
#                                               {url: <address>/<archive>, signature: <Base64 of the .minisig>}}}
# The signature's trusted comment names the release (timestamp, file, version, platform); the
# updater refuses a package whose signature names another one. minisign asks for the key's
# password when it has one.
set -euo pipefail

build=build
out=
key=
url=
notes=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    *) echo "release: unknown option $1" >&2; exit 2 ;;
  esac
done
fail() { echo "release: $*" >&2; exit 1; }
[ -n "$key" ] || fail "--key <secret key file> is required"
[ -f "$key" ] || fail "no secret key at $key"
[ -n "$url" ] || fail "--url <address of the release folder> is required"
case "$url" in https://*) ;; *) fail "the release address must start with https://" ;; esac
command -v minisign >/dev/null || fail "minisign is missing (Debian package minisign; scripts/setup.sh installs it)"
out="${out:-$build/release}"

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || fail "$cache is missing: configure and build first (make native)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$cache")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "cannot read the project version from $cache"
program="$build/host/zavo"
[ -x "$program" ] || fail "$program is missing: build first (make native)"

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  i?86) platform=linux-i686 ;;
  armv7*) platform=linux-armv7 ;;
  *) fail "no release platform for $(uname -m)" ;;
esac

# Control characters would break the manifest's one-line JSON text.
if [[ "$notes" =~ [[:cntrl:]] ]]; then fail "--notes must be one line of text"; fi
json_text() {
  local s="${1//\\/\\\\}"
  printf '"%s"' "${s//\"/\\\"}"
}

mkdir -p "$out"
archive="zavo-$version-$platform.tar.gz"
# Staged beside the output, so each file appears there whole (a rename).
stage="$(mktemp -d "$out/.release-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$program" "$stage/zavo"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$stage/$archive" zavo

minisign -S -s "$key" -m "$stage/$archive" -x "$stage/$archive.minisig" \
  -c "signature of $archive" \
  -t "timestamp:$(date +%s)	file:$archive	version:$version	platform:$platform" >/dev/null

signature="$(base64 -w0 "$stage/$archive.minisig")"
{
  printf '{\n  "version": %s,\n' "$(json_text "$version")"
  printf '  "notes": %s,\n' "$(json_text "$notes")"
  printf '  "pub_date": %s,\n' "$(json_text "$(date -u +%Y-%m-%dT%H:%M:%SZ)")"
  printf '  "platforms": {\n    %s: {\n' "$(json_text "$platform")"
  printf '      "url": %s,\n' "$(json_text "${url%/}/$archive")"
  printf '      "signature": %s\n    }\n  }\n}\n' "$(json_text "$signature")"
} >"$stage/latest.json"

mv "$stage/$archive" "$stage/$archive.minisig" "$stage/latest.json" "$out/"
echo "release $version for $platform in $out: $archive, $archive.minisig, latest.json"

#!/usr/bin/env bash
# Installs every system package listed in scripts/packages.txt that is missing,
# then the pages' npm packages. Quiet when everything is present.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$root/scripts/packages.txt" | awk '{print $1}')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The cloud tests' Firestore emulator comes from Google's Debian package, which Debian itself does
# not carry: installed through apt when this machine's sources offer it.
emulator_pkg=google-cloud-cli-firestore-emulator
if ! dpkg-query -W -f='${Status}' "$emulator_pkg" 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  candidate() { apt-cache policy "$emulator_pkg" 2>/dev/null | awk '/Candidate:/ {print $2}'; }
  if [ -z "$(candidate)" ] || [ "$(candidate)" = "(none)" ]; then "${sudo_cmd[@]}" apt-get update -qq || true; fi
  candidate="$(candidate)"
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then
    echo "setup: installing $emulator_pkg"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$emulator_pkg" >/dev/null
  else
    echo "setup: the Firestore emulator is missing: the Debian package $emulator_pkg is not installed and no apt source offers it (add Google's Cloud SDK apt source, then run make test again)" >&2
    exit 1
  fi
fi
if ! java -version 2>&1 | grep -q 'version "\(1[7-9]\|[2-9][0-9]\)'; then
  echo "setup: the Firestore emulator needs Java 17 or newer (openjdk-17-jre-headless)" >&2
  exit 1
fi

if ! command -v node >/dev/null 2>&1; then
  echo "setup: Node.js 20 or newer is required (node not found)" >&2
  exit 1
fi
node_major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is required (found $(node --version))" >&2
  exit 1
fi

# npm ci in each npm project, only when its lock file changed since the last install.
for dir in "$root/web" "$root/tests/e2e" "$root/tests/cloud"; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.zavo-npm-ci-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in ${dir#$root/}/"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done

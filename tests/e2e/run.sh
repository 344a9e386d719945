#!/usr/bin/env bash
# Runs the end-to-end tests against build/host/zavo and its test build, tests/e2e/zavo_e2e (remote
# debugging for the tests). Each test starts its own Xvfb display,
# D-Bus session bus, XDG folders and DevTools port (harness.mjs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${ZAVO_BUILD_DIR:-$here/../../build}"
for f in "$build/host/zavo" "$build/tests/e2e/zavo_e2e" "$build/tests/e2e/zavo_x11_close" "$build/tests/e2e/zavo_sni_host" "$build/tests/e2e/zavo_dbusmenu_client" "$build/tests/e2e/zavo_notify_server" "$build/tests/e2e/zavo_portal_server" "$build/tests/e2e/zavo_fake_logind"; do
  [ -x "$f" ] || { echo "e2e: $f is missing; build first (cmake --build --preset default)" >&2; exit 1; }
done
for tool in Xvfb dbus-daemon node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -d "$here/node_modules/puppeteer-core" ] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
# Two web engines at a time fit a 2-core machine.
jobs="${ZAVO_E2E_JOBS:-2}"
# The limit holds for each test file as a whole too: the update file runs five program starts and
# took over 300 s on two busy cores, which ended the file and left its processes behind. Each wait
# inside a test has its own limit, so a stuck test still fails on that.
timeout=900000
cd "$here"
if [ $# -eq 0 ]; then set -- tests/; fi
# The cloud tests share one pair of Firebase emulators for the whole run (tests/cloud).
emulators=()
case "$*" in
  *tests/|*tests|*cloud*|*cross_device*)
    [ -d "$here/../cloud/node_modules/firebase-tools" ] || (cd "$here/../cloud" && npm ci --no-audit --no-fund --loglevel=error)
    emulators=(node "$here/../cloud/with-emulators.mjs" --) ;;
esac
# Folders are handed to Node's runner as their test files: Node 22 reads each argument as a file
# pattern and finds no file in a folder's name.
files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    mapfile -t -O "${#files[@]}" files < <(find "$arg" -name '*.test.mjs' -type f | sort)
  else
    files+=("$arg")
  fi
done
# Each test must run: the runner's TAP report is checked for skipped tests and for none at all.
report="$(mktemp -d)"
trap 'rm -rf "$report"' EXIT
"${emulators[@]}" node --test --test-concurrency="$jobs" --test-timeout="$timeout" \
  --test-reporter=tap --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination="$report/e2e.tap" \
  "${files[@]}"
node "$here/../every-test-ran.mjs" e2e node "$report/e2e.tap"

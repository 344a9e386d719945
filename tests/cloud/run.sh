#!/usr/bin/env bash
# Runs the security rules tests against the Firestore emulator (with firestore.rules loaded) and
# the pages' device sync provider against the Firestore and Auth emulators, one emulator pair for
# the whole run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
[ -d node_modules/firebase-tools ] || npm ci --no-audit --no-fund --loglevel=error
if [ $# -eq 0 ]; then
  [ -d ../../web/node_modules/vitest ] || (cd ../../web && npm ci --no-audit --no-fund --loglevel=error)
  # The provider's tests skip themselves without the emulators' ports: here each must run.
  report="$(mktemp -d)"
  trap 'rm -rf "$report"' EXIT
  # Node 22 reads each argument of its runner as a file pattern, so the rules folder goes as its files.
  node with-emulators.mjs -- bash -c 'node --test --test-timeout=300000 rules/*.test.mjs && cd ../../web && npx vitest run --config vitest.emulator.config.ts src/sync/firebaseSyncProvider.emulator.test.ts --reporter=default --reporter=json --outputFile.json="$0"' "$report/provider.json"
  node every-test-ran.mjs "$report/provider.json"
  exit
fi
exec node with-emulators.mjs -- node --test --test-timeout=300000 "$@"

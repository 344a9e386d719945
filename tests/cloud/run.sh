#!/usr/bin/env bash
# Runs the security rules tests against the Firestore emulator (with firestore.rules loaded) and
# the pages' device sync provider and the database client's transaction shortcuts it uses against
# the Firestore and Auth emulators, one emulator pair for the whole run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
[ -d node_modules/firebase-tools ] || npm ci --no-audit --no-fund --loglevel=error
# Each test must run (the provider's tests skip themselves without the emulators' ports): the
# reports of both steps are checked for skipped tests and for none at all.
report="$(mktemp -d)"
trap 'rm -rf "$report"' EXIT
# Node 22 reads each argument of its runner as a file pattern, so the rules folder goes as its files.
rules=(node --test --test-timeout=300000 --test-reporter=tap --test-reporter-destination=stdout
  --test-reporter=tap --test-reporter-destination="$report/rules.tap")
if [ $# -eq 0 ]; then
  [ -d ../../web/node_modules/vitest ] || (cd ../../web && npm ci --no-audit --no-fund --loglevel=error)
  node with-emulators.mjs -- bash -c '"${@:2}" && cd ../../web && npx vitest run --config vitest.emulator.config.ts src/sync/firebaseSyncProvider.emulator.test.ts src/sync/roomDays.emulator.test.ts src/sync/clientTransaction.emulator.test.ts --reporter=default --reporter=json --outputFile.json="$1/provider.json"' \
    _ "$report" "${rules[@]}" rules/*.test.mjs
  node ../every-test-ran.mjs rules node "$report/rules.tap"
  node ../every-test-ran.mjs provider vitest "$report/provider.json"
  exit
fi
node with-emulators.mjs -- "${rules[@]}" "$@"
node ../every-test-ran.mjs rules node "$report/rules.tap"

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
  exec node with-emulators.mjs -- bash -c 'node --test --test-timeout=300000 rules/ && cd ../../web && npx vitest run --config vitest.emulator.config.ts src/sync/firebaseSyncProvider.emulator.test.ts'
fi
exec node with-emulators.mjs -- node --test --test-timeout=300000 "$@"

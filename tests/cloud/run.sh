#!/usr/bin/env bash
# Runs the security rules tests against the Firestore emulator (with firestore.rules loaded),
# one emulator pair for the whole run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
[ -d node_modules/firebase-tools ] || npm ci --no-audit --no-fund --loglevel=error
if [ $# -eq 0 ]; then set -- rules/; fi
exec node with-emulators.mjs -- node --test --test-timeout=300000 "$@"

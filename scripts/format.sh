#!/usr/bin/env bash
# One code style for the tree: clang-format for the C++ (.clang-format) and Biome for the pages
# (web/biome.json: formatting and lint rules).
#   scripts/format.sh          rewrites every file into that style
#   scripts/format.sh --check  changes nothing, and fails naming every file out of style and every
#                              lint finding (run by `make test`)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp')
if [[ "${1:-}" == "--check" ]]; then
  status=0
  clang-format --dry-run --Werror "${cxx[@]}" || status=1
  (cd web && npx biome ci --max-diagnostics=100 .) || status=1
  exit $status
fi
clang-format -i "${cxx[@]}"
(cd web && npx biome check --write .)

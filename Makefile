# The two commands of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
BUILD := build

.PHONY: run test setup web native install format test-format test-core test-core-sanitized test-web test-host test-cloud test-e2e bench fuzz clean

setup:
	@scripts/setup.sh

web: setup
	@cd web && npm run --silent build

native: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: web native
	@if [ -x $(BUILD)/host/zavo ]; then exec $(BUILD)/host/zavo; \
	else echo "make run: the desktop program is not available yet (only the core library is built)"; exit 1; fi

# A user-writable install that the program can update by itself:
#   make install PREFIX=~/.local  ->  $(PREFIX)/bin/zavo, the desktop entry and the icons.
PREFIX ?= $(HOME)/.local
install: web native
	@cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

test: web native
	@$(MAKE) --no-print-directory test-format test-core test-core-sanitized test-web test-host test-cloud test-e2e

# The code style (scripts/format.sh): `make format` applies it, `make test` fails on code out of it.
format: setup
	@scripts/format.sh

test-format:
	@echo "== code style (clang-format, Biome)"
	@scripts/format.sh --check

test-core:
	@echo "== core tests (ctest)"
	@ctest --preset default -j$$(nproc) -E '^host\.'

# The core library and its tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-debug/; the desktop program is not part of this build).
test-core-sanitized: setup
	@echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest, build-debug/)"
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug --target zavo_core_tests
	@ctest --preset debug -j$$(nproc)

# The page tests hold the pages to the core through a small program printed from it (built by
# `make native`); they fail when it is missing.
test-web:
	@echo "== page tests (vitest)"
	@cd web && ZAVO_CONTRACT_DUMP="$(CURDIR)/$(BUILD)/tests/contract/zavo_contract_dump" npm run --silent test

test-host:
	@echo "== host tests (ctest, Qt offscreen)"
	@ctest --preset default -j$$(nproc) -R '^host\.'

test-cloud:
	@echo "== cloud rules tests (Firestore and Auth emulators)"
	@tests/cloud/run.sh

test-e2e:
	@echo "== end-to-end tests (real binary, Xvfb, private D-Bus)"
	@tests/e2e/run.sh

bench: native
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets (clang), each run for FUZZ_SECONDS; not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-debug build-fuzz web/dist

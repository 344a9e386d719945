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

# Every suite reports how many of its tests ran and fails when one was skipped or none ran, but for
# the skips listed in tests/allowed-skips.txt (tests/every-test-ran.mjs; the list is printed first).
REPORTS := $(CURDIR)/$(BUILD)/test-reports
RAN := node $(CURDIR)/tests/every-test-ran.mjs

test: web native
	@$(RAN) --list
	@$(MAKE) --no-print-directory test-format test-core test-core-sanitized test-web test-host test-cloud test-e2e

# The code style (scripts/format.sh): `make format` applies it, `make test` fails on code out of it.
format: setup
	@scripts/format.sh

test-format:
	@echo "== code style (clang-format, Biome)"
	@scripts/format.sh --check

test-core:
	@echo "== core tests (ctest)"
	@mkdir -p $(REPORTS)
	@ctest --preset default -j$$(nproc) -E '^host\.' --no-tests=error --output-junit $(REPORTS)/core.xml
	@$(RAN) core ctest $(REPORTS)/core.xml

# The core library and its tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-debug/; the desktop program is not part of this build).
test-core-sanitized: setup
	@echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest, build-debug/)"
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug --target zavo_core_tests
	@mkdir -p $(REPORTS)
	@ctest --preset debug -j$$(nproc) --no-tests=error --output-junit $(REPORTS)/core-sanitized.xml
	@$(RAN) core-sanitized ctest $(REPORTS)/core-sanitized.xml

# The page tests hold the pages to the core through a small program printed from it (built by
# `make native`); they fail when it is missing. The provider's tests against the emulators run in
# test-cloud, which starts them.
test-web:
	@echo "== page tests (vitest)"
	@cd web && ZAVO_CONTRACT_DUMP="$(CURDIR)/$(BUILD)/tests/contract/zavo_contract_dump" npm run --silent test -- \
	  --exclude '**/*.emulator.test.ts' --reporter=default --reporter=json --outputFile.json=$(REPORTS)/pages.json
	@$(RAN) pages vitest $(REPORTS)/pages.json

test-host:
	@echo "== host tests (ctest, Qt offscreen)"
	@mkdir -p $(REPORTS)
	@ctest --preset default -j$$(nproc) -R '^host\.' --no-tests=error --output-junit $(REPORTS)/host.xml
	@$(RAN) host ctest $(REPORTS)/host.xml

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

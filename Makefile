# The two commands of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
BUILD := build

.PHONY: run test setup web native test-core test-web test-host test-e2e bench fuzz clean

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

test: web native
	@$(MAKE) --no-print-directory test-core test-web test-host test-e2e

test-core:
	@echo "== core tests (ctest)"
	@ctest --preset default -j$$(nproc) -E '^host\.'

test-web:
	@echo "== page tests (vitest)"
	@cd web && npm run --silent test

test-host:
	@echo "== host tests (ctest, Qt offscreen)"
	@ctest --preset default -j$$(nproc) -R '^host\.'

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
	rm -rf $(BUILD) build-fuzz web/dist

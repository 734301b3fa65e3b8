# make run  - install what is needed, build the program alone (the core, the
#             interface's page, the desktop binary), and start it
# make test - install what is needed, build everything (tests and benchmarks
#             too), and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build program run test bench bench-each sanitize tsan fuzz clean describe

all: build

setup:
	@bash scripts/setup

# Once per build folder: after that the build itself configures again
# whenever a CMakeLists.txt changes.
configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program's own targets only; its dependencies (the core, the page and
# its embedded bundle) come with it.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orlentic

run: program
	./$(BUILD)/bin/orlentic

test: build
	@bash scripts/test $(BUILD)

# Writes the description of the command surface and the settings table, and
# the interface's bindings generated from it (commands, events, settings
# keys and defaults); run it after adding or changing a command or a setting.
describe: build
	./$(BUILD)/bin/orlentic-headless --describe > ui/src/bridge/commands.json
	./$(BUILD)/bin/orlentic-headless --bindings ui/src/bridge/commands.json ui/src/bridge/commands.ts

# Every figure beside its reference, in interleaved rounds, as one table.
bench: build
	@python3 bench/run.py --build $(BUILD)
	@ORLENTIC_BENCH_ROUNDS=3 node bench/ui_first_render.mjs

# Each benchmark program's own report.
bench-each: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b; done

# Address and undefined-behaviour sanitizers over the whole test suite.
sanitize: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLENTIC_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@bash scripts/test build-asan

# ThreadSanitizer over the core's tests, the headless host's included; what
# it must not report (races inside libraries) is in core/tests/tsan.supp.
# Every instrumented process, the headless hosts the tests start included,
# writes its reports into build-tsan/tsan-reports; any report there fails
# the run, whatever the tests said.
TSAN_REPORTS = build-tsan/tsan-reports
tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DORLENTIC_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target core_tests ui_bindings
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@status=0; \
	TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$(CURDIR)/core/tests/tsan.supp log_path=$(CURDIR)/$(TSAN_REPORTS)/report $(TSAN_OPTIONS)" \
	  TEST_JOBS=$(JOBS) bash scripts/test build-tsan/core || status=$$?; \
	reports=$$(cat $(TSAN_REPORTS)/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true); \
	echo "make tsan: $$reports ThreadSanitizer reports in $(TSAN_REPORTS)"; \
	cat $(TSAN_REPORTS)/report.* 2>/dev/null | grep '^SUMMARY: ThreadSanitizer' | sort | uniq -c | sort -rn; \
	[ $$status -eq 0 ] && [ $$reports -eq 0 ]

# The core's fuzz targets (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) and a sanitized headless host, built
# apart in build-fuzz (the core alone, no interface); then each target runs
# for FUZZ_SECONDS, FUZZ_JOBS side by side, and the wire fuzzer drives the
# host over UDP, TCP and TLS for WIRE_SECONDS each (scripts/fuzz prints the
# figures). Fails when any of them found something.
FUZZ_SECONDS ?= 60
WIRE_SECONDS ?= $(FUZZ_SECONDS)
fuzz: setup
	@[ -f build-fuzz/build.ninja ] || CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLENTIC_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@FUZZ_JOBS=$(FUZZ_JOBS) python3 scripts/fuzz --build build-fuzz --seconds $(FUZZ_SECONDS) --wire-seconds $(WIRE_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

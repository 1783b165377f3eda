# The two commands:
#   make run    set up, build, and open the desktop host (or, without a display,
#               run its tour offscreen and say where the screenshots went)
#   make test   set up, build and run the whole suite in three builds: the default
#               one (GCC), the thread sanitizer's (GCC), and the clang 14 build,
#               which is at once the thread-safety analysis, the address+undefined
#               sanitizers' test run and the fuzz build (every harness for a few
#               seconds from its corpus); then the house style and clang-tidy (lint)
# Everything else here is a step of those two, and `make fuzz` (FUZZ_SECONDS=600
# FUZZ_JOBS=4 make fuzz) fuzzes for as long as asked.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: run test test-default test-asan test-tsan test-fuzz test-clang lint deps build \
  build-asan build-tsan build-fuzz build-clang fuzz bench scripted clean

deps:
	@bash scripts/deps.sh

build/default/build.ninja: | deps
	cmake --preset default

build/asan/build.ninja: | deps
	cmake --preset asan

build/tsan/build.ninja: | deps
	cmake --preset tsan

build/fuzz/build.ninja: | deps
	cmake --preset fuzz

build/clang/build.ninja: | deps
	cmake --preset clang

build: deps build/default/build.ninja
	cmake --build --preset default -j $(JOBS)

build-asan: deps build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)

build-fuzz: deps build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)

build-clang: deps build/clang/build.ninja
	cmake --build --preset clang -j $(JOBS)

run: build
	build/default/bin/ordav-host

# The scripted host on the demonstration script.
scripted: build
	build/default/bin/ordav-host --headless examples/demo.script

# One clang build serves the thread-safety analysis, the address and undefined
# sanitizers and the fuzz harnesses: three builds' checks for the price of one.
# The GCC sanitizer build (test-asan) and the optimised fuzz build (test-fuzz, make
# fuzz) stay for when they are wanted.
test: test-default lint test-tsan test-clang

test-default: build
	cd build/default && $(CTEST)

test-asan: build-asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

test-tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST)

# Each harness for a few seconds (ORDAV_FUZZ_TEST_SECONDS) from its corpus.
test-fuzz: build-fuzz
	cd build/fuzz && $(CTEST)

# Each harness for FUZZ_SECONDS (default 60) with FUZZ_JOBS workers; FUZZ_ONLY
# names some of them ("ini commands").
fuzz: build-fuzz
	bash scripts/fuzz.sh $(FUZZ_ONLY)

# The compiler's second view with its thread-safety analysis; every test under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz harness for
# ORDAV_FUZZ_TEST_SECONDS from its corpus.
test-clang: build-clang
	cd build/clang && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

# The format check and clang-tidy over our code (scripts/lint.sh).
lint: build
	JOBS=$(JOBS) bash scripts/lint.sh build/default

bench: build
	build/default/bin/runtime_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	build/default/bin/security_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	build/default/bin/audit_bench
	build/default/bin/office_bench --benchmark_report_aggregates_only=true
	build/default/bin/palette_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	build/default/bin/ordav_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav_qt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	build/default/bin/ordav-qt-startup 21
	bash tests/qt/with_xvfb.sh build/default/bin/ordav-qt-startup --xcb 21
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav-qt-palette 5

clean:
	rm -rf build

# The two commands:
#   make run    set up, build, and open the desktop host (or, without a display,
#               run its tour offscreen and say where the screenshots went)
#   make test   set up, build and run the whole suite in the default and the
#               sanitizer builds (address+undefined; thread), then every fuzz
#               harness for a few seconds from its corpus
# Everything else here is a step of those two, and `make fuzz` (FUZZ_SECONDS=600
# FUZZ_JOBS=4 make fuzz) fuzzes for as long as asked.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: run test test-default test-asan test-tsan test-fuzz deps build build-asan build-tsan \
  build-fuzz fuzz bench scripted clean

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

build: deps build/default/build.ninja
	cmake --build --preset default -j $(JOBS)

build-asan: deps build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)

build-fuzz: deps build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)

run: build
	build/default/bin/ordav-host

# The scripted host on the demonstration script.
scripted: build
	build/default/bin/ordav-host --headless examples/demo.script

test: test-default test-asan test-tsan test-fuzz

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

bench: build
	for b in runtime_bench ordav_bench security_bench; do build/default/bin/$$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav_qt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav-qt-startup 21

clean:
	rm -rf build

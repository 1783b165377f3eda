# The two commands:
#   make run    set up, build, and open the desktop host (or, without a display,
#               run its tour offscreen and say where the screenshots went)
#   make test   set up, build and run the whole suite in the default and the
#               sanitizer builds (address+undefined; thread)
# Everything else here is a step of those two.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: run test test-default test-asan test-tsan deps build build-asan build-tsan bench scripted clean

deps:
	@bash scripts/deps.sh

build/default/build.ninja: | deps
	cmake --preset default

build/asan/build.ninja: | deps
	cmake --preset asan

build/tsan/build.ninja: | deps
	cmake --preset tsan

build: deps build/default/build.ninja
	cmake --build --preset default -j $(JOBS)

build-asan: deps build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)

run: build
	build/default/bin/ordav-host

# The scripted host on the demonstration script.
scripted: build
	build/default/bin/ordav-host --headless examples/demo.script

test: test-default test-asan test-tsan

test-default: build
	cd build/default && $(CTEST)

test-asan: build-asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

test-tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST)

bench: build
	for b in runtime_bench ordav_bench; do build/default/bin/$$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav_qt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	QT_QPA_PLATFORM=offscreen build/default/bin/ordav-qt-startup 21

clean:
	rm -rf build

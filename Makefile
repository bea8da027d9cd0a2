# Thin wrapper over CMake presets. The two commands a newcomer needs:
#   make demo   - build and run the box on its built-in demo
#   make test   - install what is missing, build, run every test
#   make package - the Debian packages of the box and its tools
JOBS ?= $(shell nproc)
# Most tests wait on peers, windows and clients more than they compute: twice
# as many at once as there are cores keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))

.PHONY: all deps build test demo package asan asan-test tsan tsan-test fuzz fuzz-run bench clean

all: build

deps:
	@scripts/install-deps

build/build.ninja:
	cmake --preset default

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

demo: build
	@scripts/demo build

# The Debian packages kzu and kzu-tools from the default build (only the
# programs they hold are built), stripped; prints their paths.
package: deps build/build.ninja
	cmake --build build -j $(JOBS) --target package-programs
	@scripts/make-package build

build-asan/build.ninja:
	cmake --preset asan

# The sanitizer builds compile only what the unit and integration tests run.
asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS) --target unit-integration-programs

asan-test: asan
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L 'unit|integration'

build-tsan/build.ninja:
	cmake --preset tsan

tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target unit-integration-programs

tsan-test: tsan
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) --timeout 600 -L 'unit|integration'

build-fuzz/build.ninja:
	cmake --preset fuzz

# The libFuzzer targets only (and the libraries they link).
fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

# Every fuzz target for FUZZ_SECONDS each, over its kept corpus.
FUZZ_SECONDS ?= 20
fuzz-run: fuzz
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench: build
	cmake --build build -j $(JOBS) --target benches
	@for b in build/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-tsan build-fuzz

# The two commands of the README:
#   make run   builds the file-echo processor and runs it on a fresh demo system
#   make test  installs what is missing, checks that every include stays in its
#              layer, builds normal, sanitizer and fuzz configurations (the first
#              two with warnings as errors), runs every test in both and each
#              fuzz target for FUZZ_RUNS inputs or FUZZ_SECONDS seconds,
#              whichever comes first
# Besides them, make run-update starts the update utility on fresh old-release
# demo data, and make run-setup the configuration program on a fresh demo
# setup.
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 10000
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4
WERROR ?= OFF

.PHONY: all deps check-layers configure build build-asan build-fuzz test test-normal test-asan fuzz run run-update run-setup bench clean

all: build

deps:
	bash scripts/install-deps.sh

check-layers:
	bash scripts/check-layers.sh

configure:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRA_WERROR=$(WERROR) >/dev/null

build: configure
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELDRA_SANITIZE=ON -DVELDRA_WERROR=$(WERROR) >/dev/null
	cmake --build build-asan -j $(JOBS)

build-fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRA_FUZZ=ON \
	      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)

test-normal: build
	ctest --test-dir build -j $(JOBS) --output-on-failure

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	ctest --test-dir build-asan -j $(JOBS) --output-on-failure

fuzz: build-fuzz
	bash scripts/run-fuzz.sh build-fuzz/bin $(FUZZ_RUNS) $(FUZZ_SECONDS) $(FUZZ_JOBS)

test: deps
	$(MAKE) check-layers
	$(MAKE) test-normal WERROR=ON
	$(MAKE) test-asan WERROR=ON
	$(MAKE) fuzz

# Each demo builds only the program it runs and its demo writer, not the
# tests and benchmarks.
run: deps configure
	cmake --build build -j $(JOBS) --target veldra ticdemo
	build/bin/ticdemo "$(CURDIR)/demo-run/tic" "$(CURDIR)/build/bin/veldra"

run-update: deps configure
	cmake --build build -j $(JOBS) --target vdrupdate mkdemo
	bash scripts/run-update-demo.sh

run-setup: deps configure
	cmake --build build -j $(JOBS) --target vsetup setupdemo
	bash scripts/run-setup-demo.sh

bench: build
	for b in build/bin/bench_*; do "$$b"; done

clean:
	rm -rf build build-asan build-fuzz

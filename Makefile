# The two commands of the README:
#   make run   builds the file-echo processor and runs it on a fresh demo system
#   make test  installs what is missing, builds normal, sanitizer and fuzz
#              configurations, runs every test in both and each fuzz target briefly
# Besides them, make run-update starts the update utility on fresh old-release
# demo data.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 5

.PHONY: all deps build build-asan build-fuzz test test-normal test-asan fuzz run run-update bench clean

all: build

deps:
	bash scripts/install-deps.sh

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELDRA_SANITIZE=ON >/dev/null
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
	bash scripts/run-fuzz.sh build-fuzz/bin $(FUZZ_SECONDS)

test: deps
	$(MAKE) test-normal
	$(MAKE) test-asan
	$(MAKE) fuzz

run: deps build
	build/bin/ticdemo "$(CURDIR)/demo-run/tic" "$(CURDIR)/build/bin/veldra"

run-update: deps build
	bash scripts/run-update-demo.sh

bench: build
	for b in build/bin/bench_*; do "$$b"; done

clean:
	rm -rf build build-asan build-fuzz

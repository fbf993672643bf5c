# The project's commands. Each installs what it needs first.
#   make run    build and run one diagnostic with the shipped targets
#   make test   everything that checks the project (see README)
#   make bench  benchmarks against the reference tools
#   make fuzz   the fuzzers for longer
#   make package  Debian packages of the release build (build/release/*.deb)
JOBS ?= $(shell nproc)
CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
FUZZ_SECONDS ?= 300

.PHONY: deps release test-build run test unit fuzz bench format clean package

deps:
	./scripts/install-deps

release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_WERROR=ON >/dev/null
	cmake --build build/release -j $(JOBS)

test-build: deps
	cmake -S . -B build/test $(CLANG) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_WERROR=ON >/dev/null
	cmake --build build/test -j $(JOBS)

run: release
	./build/release/bin/kestrovan run

# kestrovan and kestrovan-probe, from the release build (CPack, cmake/package.cmake).
package: release
	cd build/release && cpack -G DEB

# Unit tests and short fuzz runs under AddressSanitizer and UBSan, a
# warning-free GCC build of the programs, the page in Chromium against the
# real application and the real window under Xvfb, the Windows halves and the
# portable core built with MinGW and tested under wine, the network lab's
# check that it measures what it injects, then whole diagnostics in the lab,
# one per fault, whose verdicts must name the fault and whose evidence
# documents must open offline in Chromium, device discovery among hostile
# devices, and
# the desktop application without its window (headless run, inventory,
# cancelling); then the shipped targets file against the lab's stand-ins for
# its hosts: the command line as an ordinary user without and with ICMP
# permission and under a decimal-comma locale, the headless application and
# the window's full test in Chromium; last the Debian packages, installed on
# this machine, used by an ordinary user and as the probe's service, then
# removed and purged.
test: test-build release
	cd build/test && ctest -j $(JOBS) -L 'unit|fuzz' --output-on-failure
	tests/ui/install
	cd build/test && ctest -L ui --output-on-failure
	./scripts/windows-check
	tests/lab/calibrate
	KV_UI_HOST=build/test/bin/kv-ui-host tests/e2e/scenarios build/release
	tests/e2e/devices build/release
	tests/e2e/app build/release build/test/bin/kv-ui-host
	tests/e2e/shipped build/release build/test/bin/kv-ui-host
	tests/e2e/package build/release

fuzz: deps
	cmake -S . -B build/fuzz $(CLANG) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BUILD_TESTS=ON -DKV_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	cd build/fuzz && ctest -L fuzz --output-on-failure

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	./bench/run build/bench

format:
	find src probe tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf build

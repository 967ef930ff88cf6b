# The two entry points: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup windows-deps windows-deps-check build run test test-linux test-windows test-asan test-tsan bench bench-run fuzz fuzz-run ci clean

setup:
	@$(SUDO) bash scripts/setup

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# The product against the local lab (scripts/lab): the lab preset has the lab's URLs and CA
# compiled in. With a display the window opens; without one the walk runs every step of the
# main job and writes a PNG of each screen to build/lab/run/. WALK="--stop-nodes-after connect"
# passes options to the walk.
run: setup
	cmake --preset lab >/dev/null
	cmake --build --preset lab -j $(JOBS) --target tarnwell tarnwell-testroot tarnwell-lab tarnwell-lab-walk
	$(SUDO) scripts/lab run $(if $(WALK),-- $(WALK))

# Every test: the Linux tree's, and beside them the Windows cross-build's under wine64.
test: setup
	bash scripts/test-all $(JOBS)

# The Linux tree's tests alone.
test-linux: build
	ctest --preset default -j $(JOBS)

# The Windows cross-build (mingw-w64) and its tests under wine64 alone.
# The Windows tree has no librsvg: the Linux tree rasterises its icons and flags first.
test-windows: windows-deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target tarnwell-svg-raster-pack
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

test-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: setup
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)

# Every benchmark once in a quick mode that checks its figures (the tunnel ones need root).
bench-run: bench
	bench/run-all

fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS on a fresh corpus from its seeds.
FUZZ_SECONDS ?= 30
fuzz-run: fuzz
	fuzz/run-all $(FUZZ_SECONDS)

# The static mingw-w64 libraries of the Windows build, cross-built from Debian's source
# packages into /var/cache/tarnwell/mingw-deps (a later run rebuilds only what changed).
# windows-deps-check also builds a program against them and runs it under wine64.
windows-deps: setup
	$(SUDO) env JOBS=$(JOBS) bash scripts/windows-deps

windows-deps-check: setup
	$(SUDO) env JOBS=$(JOBS) bash scripts/windows-deps --check

# What CI runs: make test, then sanitizers, fuzzing and benchmarks.
ci:
	bash .ci/run

clean:
	rm -rf build/lab build/default build/windows build/asan build/tsan build/bench build/fuzz

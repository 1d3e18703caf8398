# The two commands of the README: `make demo` and `make test`.
BUILD      ?= build
SANBUILD   ?= build-san
FUZZBUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 3
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=
CMAKEFLAGS ?=

.PHONY: all setup build test test-plain test-sanitized bench test-fuzz-smoke fuzz fuzz-build demo demo-telnet demo-dos install pictures storm clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_WERROR=ON $(CMAKEFLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-sanitized test-fuzz-smoke

test-plain: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: setup
	@cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVA_WERROR=ON -DKORVA_SANITIZE=ON $(CMAKEFLAGS) >/dev/null
	@cmake --build $(SANBUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

# The fuzz targets: their own build with clang under ASan and UBSan, the gcc builds untouched.
fuzz-build: setup
	@cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DKORVA_FUZZ=ON $(CMAKEFLAGS) >/dev/null
	@cmake --build $(FUZZBUILD) -j $(JOBS)

# Each target for FUZZ_SECONDS (FUZZ_RUNS=n: n executions each instead; FUZZ_WORKERS and
# FUZZ_PARALLEL: processes a target and targets at once, see scripts/fuzz.sh).
fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZBUILD)

# Each target for a few seconds from its seed corpus.
test-fuzz-smoke: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) FUZZ_RUNS= FUZZ_WORKERS=1 FUZZ_PARALLEL=1 bash scripts/fuzz.sh $(FUZZBUILD)

# The benchmarks, each figure as a ratio to a baseline measured in the same run.
bench: build
	@$(BUILD)/korva_bench

demo: build
	@bash scripts/demo.sh $(BUILD)

# The demo board served to one telnet caller on loopback; PORT=N picks the port.
demo-telnet: build
	@bash scripts/demo_telnet.sh $(BUILD)

# The DOS demo board over telnet: the LORD stand-in and two IGMs as DOS programs in DOSBox,
# KORVA native between them; PORT=N picks the port, ENTRY=1 runs LORD's entry natively.
demo-dos: build
	@bash scripts/demo_dos.sh $(BUILD)

# korva, dosrun and korva-watch into $(DESTDIR)$(PREFIX)/bin, their manual pages into
# $(DESTDIR)$(PREFIX)/share/man/man1.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The sysop's and the caller's screen of the fixed demo board, as docs/*.png.
pictures: build
	@bash scripts/pictures.sh $(BUILD) docs

# STORM_NODES telnet callers launching IGMs at the same moments for STORM_SECONDS, the shared
# files watched meanwhile; `make test` runs a small one (tests/e2e/storm_smoke.sh).
STORM_NODES   ?= 32
STORM_SECONDS ?= 180
storm: build
	@bash tests/storm/storm.sh $(BUILD) $(STORM_NODES) $(STORM_SECONDS)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)

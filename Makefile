# A thin wrapper over CMake: `make`, `make run`, `make test`, `make clean`.
#   make run SIZE=512 TIME=250   one measurement (defaults 65536 bytes, 1000 ms)
#   make test SANITIZE=1         the tests under AddressSanitizer and UBSan
#   make test WERROR=1           warnings are errors
#   make sweep                   the throughput curve across message sizes
#   make bench                   payload kernels and pelkin against the raw pipe
#   make bench-latency           pelkin-latency against perf bench sched pipe
#   make bench-transports        every transport beside the others and its own reference
#   make install PREFIX=/opt/pelkin   programs, man pages and README (default /usr/local)
#   make package                 a Debian package in build/
#   make format                  lays out the C++ sources with clang-format
# Build and install progress go to standard error, so that standard output
# holds only what the programs print: `make sweep > curve.tsv` is a clean table.
SIZE     ?= 65536
TIME     ?= 1000
JOBS     ?= $(shell nproc)
PREFIX   ?= /usr/local

ifeq ($(SANITIZE),1)
BUILD    ?= build-sanitize
CMAKE_FLAGS += -DPELKIN_SANITIZE=ON
else
BUILD    ?= build
endif
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DPELKIN_WERROR=ON
endif

# $(call configure,TESTS): TESTS is AUTO (built where GoogleTest is found) or ON.
configure = cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DPELKIN_TESTS=$(1) >&2

.PHONY: all build programs sweep-programs run measure test test-build run-tests sweep bench bench-latency bench-transports bench-build install package format clean

all: build

build:
	@$(call configure,AUTO)
	@cmake --build $(BUILD) -j $(JOBS) >&2

# The two programs, for what runs them, and the raw pipe reference, so that
# a sweep of this build later has the reference it runs by default.
programs:
	@$(call configure,AUTO)
	@cmake --build $(BUILD) -j $(JOBS) --target pelkin pelkin_sink pelkin_raw_pipe >&2

# And what a sweep runs beside them: the raw pipe reference, on by default,
# pelkin-latency for --metric latency, and the link's probe beside every run.
sweep-programs:
	@$(call configure,AUTO)
	@cmake --build $(BUILD) -j $(JOBS) --target pelkin pelkin_sink pelkin_raw_pipe pelkin-latency pelkin-probe >&2

# The programs never create the pipe, so a private directory holds a fresh
# one beside a link to the receiver; it is removed however the run ends.
measure_command = dir=$$(mktemp -d) && trap 'rm -rf "$$dir"' EXIT INT TERM && \
	ln -s "$(CURDIR)/$(BUILD)/bin/pelkin_sink" "$$dir/pelkin_sink" && \
	mkfifo "$$dir/the_named_pipe" && \
	cd "$$dir" && "$(CURDIR)/$(BUILD)/bin/pelkin" "$(SIZE)" "$(TIME)"
run: programs
	@$(measure_command)

# The measurement alone, of the programs as built: ./do run builds them
# first, its output held back.
measure:
	@$(measure_command)

# The build with its tests; stops at configuring, naming the packages, where
# GoogleTest is missing.
test-build:
	@$(call configure,ON)
	@cmake --build $(BUILD) -j $(JOBS) >&2

ctest_command = cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
test: test-build
	@$(ctest_command)

# The tests alone, of the build as it stands: ./do test builds first, its
# output held back.
run-tests:
	@$(ctest_command)

# The throughput curve across message sizes, e.g.
#   make sweep SWEEP_ARGS='--placement same-cpu,same-llc --json curve.json --plot curve.svg'
SWEEP_ARGS ?=
sweep: sweep-programs
	@tools/pelkin-sweep --pelkin $(BUILD)/bin/pelkin $(SWEEP_ARGS)

# The benchmarks need Google Benchmark, so they have a build of their own that
# `make` and `make test` never touch; without it they stop at configuring,
# naming the package. bench/compare makes and removes its own working
# directory and pipe, e.g.
#   make bench BENCH_ARGS='--repeat 15 --placement 2:3'
BENCH_ARGS ?=
bench: bench-build
	@bench/compare build-bench/bin $(BENCH_ARGS)

# 4-byte round trips: pelkin-latency, perf bench sched pipe (Debian package
# linux-perf) and the bare FIFO ping-pong, in rounds, e.g.
#   make bench-latency BENCH_ARGS='--rounds 12 --placement 2:3,2'
bench-latency: bench-build
	@bench/latency_vs_perf build-bench/bin $(BENCH_ARGS)

# pelkin-transport through every transport, beside pelkin and beside
# transport_twin (the same work by code of its own), on two CPUs and on one,
# then each transport's memory over 20 s, e.g.
#   make bench-transports BENCH_ARGS='--placement 2:3,4:4 --repeat 9'
bench-transports: bench-build
	@bench/transports build-bench/bin $(BENCH_ARGS)

bench-build:
	@cmake -S . -B build-bench -DPELKIN_BENCH=ON -DPELKIN_TESTS=OFF $(CMAKE_FLAGS) >&2
	@cmake --build build-bench -j $(JOBS) >&2

install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)" >&2

package: build
	@cd $(BUILD) && cpack -G DEB >&2

# The layout of the C++ sources, as .clang-format describes it.
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-bench

# A thin wrapper over CMake: `make`, `make run`, `make test`, `make clean`.
#   make run SIZE=512 TIME=250   one measurement (defaults 65536 bytes, 1000 ms)
#   make test SANITIZE=1         the tests under AddressSanitizer and UBSan
#   make test WERROR=1           warnings are errors
#   make sweep                   the throughput curve across message sizes
#   make bench                   payload kernels and pelkin against the raw pipe
SIZE     ?= 65536
TIME     ?= 1000
JOBS     ?= $(shell nproc)

ifeq ($(SANITIZE),1)
BUILD    ?= build-sanitize
CMAKE_FLAGS += -DPELKIN_SANITIZE=ON
else
BUILD    ?= build
endif
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DPELKIN_WERROR=ON
endif

.PHONY: all build run test sweep bench clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The programs never create the pipe, so a private directory holds a fresh
# one beside a link to the receiver; it is removed however the run ends.
run: build
	@dir=$$(mktemp -d) && trap 'rm -rf "$$dir"' EXIT INT TERM && \
	ln -s "$(CURDIR)/$(BUILD)/bin/pelkin_sink" "$$dir/pelkin_sink" && \
	mkfifo "$$dir/the_named_pipe" && \
	cd "$$dir" && "$(CURDIR)/$(BUILD)/bin/pelkin" "$(SIZE)" "$(TIME)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The throughput curve across message sizes, e.g.
#   make sweep SWEEP_ARGS='--pin 0,1 --plot curve.svg'
SWEEP_ARGS ?=
sweep: build
	tools/pelkin-sweep --pelkin $(BUILD)/bin/pelkin $(SWEEP_ARGS)

# The benchmarks need Google Benchmark, so they have a build of their own that
# `make` and `make test` never touch. bench/compare makes and removes its own
# working directory and pipe, e.g.
#   make bench BENCH_ARGS='--runs 15 --cpus 2,3'
BENCH_ARGS ?=
bench:
	cmake -S . -B build-bench -DPELKIN_BENCH=ON -DPELKIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/compare build-bench/bin $(BENCH_ARGS)

clean:
	rm -rf build build-sanitize build-bench

# A thin wrapper over CMake: `make`, `make run`, `make test`, `make clean`.
BUILD    ?= build
SIZE     ?= 65536
TIME     ?= 1000
JOBS     ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all build run test clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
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

clean:
	rm -rf $(BUILD)

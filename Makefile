# The only set-up: `make test` and `make run`.
BUILD ?= build
JOBS  ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI builds so).
WERROR ?= OFF

.PHONY: all deps build test run bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DQP_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@mkdir -p $(BUILD)/tests/tmp
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-i386 ./$(BUILD)/quixplot $(ARGS)

bench: build
	@cmake --build $(BUILD) --target bench -j $(JOBS)

clean:
	rm -rf $(BUILD)

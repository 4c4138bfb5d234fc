# The only set-up: `make test` and `make run`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build test run bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@mkdir -p $(BUILD)/tests/tmp
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/quixplot ]; then scripts/run-i386 ./$(BUILD)/quixplot $(ARGS); \
	else echo "quixplot is not built yet: the application shell has not landed, so there is nothing to run."; exit 1; fi

bench: build
	@cmake --build $(BUILD) --target bench -j $(JOBS)

clean:
	rm -rf $(BUILD)

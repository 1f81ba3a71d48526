# Set-up, build and tests. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build ui native run test test-native benchmarks clean

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -Wno-dev >/dev/null

ui: deps
	@./scripts/build-ui

native: configure ui
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: native

run: build
	@BUILD_DIR=$(BUILD_DIR) ./scripts/run

test: build benchmarks
	@./scripts/test $(BUILD_DIR)

benchmarks: configure ui
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD_DIR) ui/dist

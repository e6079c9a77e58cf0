# The two commands: `make run` starts Quorvel, `make test` runs every test.
# Both install what is missing first (scripts/setup) and build.

BUILD := build
JOBS ?= $(shell nproc)

.PHONY: run run-desktop test build setup bench clean

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	@cmake --preset default $(CMAKE_ARGS) >/dev/null

build: setup $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/link-qv $(BUILD)/bin/qv
	@$(BUILD)/bin/qv $(ARGS)

run-desktop: build
	@$(BUILD)/bin/quorvel-terminal $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --no-tests=error

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	@rm -rf $(BUILD)

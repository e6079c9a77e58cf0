# The two commands: `make run` starts Quorvel, `make test` runs every test.
# Both install what is missing first (scripts/setup) and build.
# `make test-sanitize` builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-sanitize) and runs every test under
# them; CTEST_ARGS narrows the run, e.g. CTEST_ARGS="-L unit" for the test
# programs beside the code.

BUILD := build
SANITIZE_BUILD := build-sanitize
JOBS ?= $(shell nproc)
# Tests at once: most wait on tmux, a share or a browser, so two a core (on
# two cores, 4 at once took 12 min where 2 took 21, and 6 no less than 4 with
# more failures under load). Those that keep a core busy hold the build's
# "cores" resource and never outnumber the cores (CMakeLists.txt).
TEST_JOBS ?= $(shell expr 2 \* $(JOBS))

.PHONY: run run-desktop test build build-sanitize test-sanitize setup bench clean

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
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --no-tests=error

$(SANITIZE_BUILD)/build.ninja:
	@cmake --preset sanitize $(CMAKE_ARGS) >/dev/null

build-sanitize: setup $(SANITIZE_BUILD)/build.ninja
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# The sanitizers' settings (stop at the first fault, with its stack) come
# from the test preset.
test-sanitize: build-sanitize
	@ctest --preset sanitize -j $(JOBS) $(CTEST_ARGS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD)

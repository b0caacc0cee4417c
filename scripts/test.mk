# The stages of scripts/test and their order, run by it with `make -j -O`. A rule `a: b c`
# starts stage a once b and c have passed; stages with no order between them run at the same
# time, and make shows each stage's output when the stage ends. Every stage goes through
# scripts/test-step, which marks its start and end and stops the whole run when it fails.
#
# The overlap is what keeps a two-core run short: the web stage and most test stages mostly
# wait on peers, windows and the browser, so each tree is built beside the stage before its
# own, at the lowest priority (`build`), where it takes only the CPU those tests leave; once
# a stage needs the tree, the build has the machine to itself. In order:
#   layers, web packages
#   web front end        | build (ci)
#   web front end (rest) | tests (ci)                         | build (asan)
#   unit and integration tests under ASan/UBSan, fuzz smoke    | build (tsan): its tests first
#   tests under TSan                                           | the application with g++ (tsan-app)
# The TSan stage runs the tests labelled `tsan` where they are declared (tests/**/CMakeLists.txt).

SHELL := /bin/bash
jobs := $(shell nproc)
# Most tests with peers or windows wait, so ctest runs twice as many as there are cores, but no
# more than eight: on two cores, eight ASan apps under Xvfb at once made each other's loopback
# HTTPS requests time out.
ctest_jobs := $(shell echo $$(( $(jobs) * 2 < 8 ? $(jobs) * 2 : 8 )))
fuzz_seconds := $(or $(VYN_FUZZ_SECONDS),30)

step := scripts/test-step
build := scripts/test-step --low-priority
tests := scripts/test-ctest
configure = cmake --preset $(1) --log-level=WARNING
# A tree is removed once its stages pass, so the disk holds at most three at a time (outside
# CI, ccache keeps the next run fast); VYN_KEEP_BUILDS=1 keeps them.
release = $(if $(filter 1,$(VYN_KEEP_BUILDS)),,rm -rf build/$(1))

# The front end's packages are installed once for the run: the web stage and every build that
# embeds the page use this install (and build each page once, see scripts/build-web).
export VYN_WEB_INSTALLED := 1

.PHONY: all layers web-packages web build-ci tests-ci build-asan tests-asan tests-asan-integration \
  fuzz build-tsan build-tsan-app tests-tsan
all: tests-tsan build-tsan-app
	$(call release,tsan)

layers:
	$(step) "include layers (scripts/check-layers)" scripts/check-layers

web-packages: layers
	$(step) "web packages (npm ci)" env -C web npm ci --no-audit --no-fund

# Its browser tests keep the two cores busy only a third of the stage's time.
web: web-packages
	$(step) "web front end" scripts/test-web

# The plain tree is configured at normal priority: only the web stage runs beside it.
build-ci: web-packages
	$(step) "configure (ci)" $(call configure,ci)
	$(build) "build (ci)" cmake --build --preset ci -j $(jobs)

tests-ci: build-ci
	$(step) "tests (ci)" $(tests) build/ci ci -j $(ctest_jobs)
	$(call release,ci)

# The sanitizer trees are built one after the other, beginning beside the plain tests.
build-asan: build-ci
	$(build) "configure (asan)" $(call configure,asan)
	$(build) "build (asan)" cmake --build --preset asan -j $(jobs)

tests-asan: build-asan tests-ci
	$(step) "unit tests under ASan/UBSan" $(tests) build/asan asan -j $(ctest_jobs)

# Real peers under ASan. A jitter reading of a live stream says nothing about memory and only
# measures the sanitizer's slowness, so it runs in the plain stage alone (the TSan stage leaves
# it out too). The desktop libraries' own leaks are matched by library name (the test preset's
# LSAN_OPTIONS): the library is the frame that called the allocator, which the default
# (frame-pointer) unwinder already records; full unwinding on every allocation made the
# sanitizer builds of the app several times slower, enough for a loaded machine to take their
# update checks past their 20 s limit.
tests-asan-integration: tests-asan
	$(step) "integration tests under ASan/UBSan" $(tests) build/asan asan-integration -j $(ctest_jobs)

# The asan tree builds the fuzz targets too (with coverage, see cmake/Vyn.cmake).
fuzz: tests-asan-integration
	$(step) "fuzz smoke ($(fuzz_seconds)s each)" scripts/fuzz-smoke build/asan $(fuzz_seconds)
	$(call release,asan)

build-tsan: build-asan
	$(build) "configure (tsan)" $(call configure,tsan)
	$(build) "build (tsan)" cmake --build --preset tsan -j $(jobs)

# g++ compiles the rest of the application (with warnings as errors) beside the TSan tests,
# whose peers leave a core idle much of the time.
build-tsan-app: build-tsan
	$(build) "build (tsan-app: the application with g++)" cmake --build --preset tsan-app -j $(jobs)

tests-tsan: build-tsan fuzz web
	$(step) "tests under TSan" $(tests) build/tsan tsan -j $(ctest_jobs)

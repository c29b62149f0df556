# User interface of the build: make test, make test-sanitize, make demo,
# make bench, make pictures. Each installs what is missing first.

JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BENCH_BUILD ?= build-bench
CMAKE_FLAGS ?=
# Lets ccache share objects between checkouts of the tree in other folders.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all deps build test test-sanitize demo bench pictures clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/build.ninja: | deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DLOADER_SANITIZE=ON -DLOADER_FUZZ=ON $(CMAKE_FLAGS)

test-sanitize: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
	scripts/run-fuzzers $(SANITIZE_BUILD) 5

demo: build
	scripts/demo $(BUILD)

$(BENCH_BUILD)/build.ninja: | deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF -DLOADER_BENCH=ON $(CMAKE_FLAGS)

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_BUILD)

# The wizard's pages and dialogs, rendered offscreen into docs/pictures/.
pictures: build
	mkdir -p docs/pictures
	LOADER_PICTURES_DIR=$(CURDIR)/docs/pictures QT_QPA_PLATFORM=offscreen \
	  $(BUILD)/tests/ui/ui_tests --gtest_filter='*PicturesOfEveryPageAndDialog*'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD)

# The door to everything: each target installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Python writes no byte-code caches into the source tree.
export PYTHONDONTWRITEBYTECODE := 1

.PHONY: run test bench fuzz package deps build release asan clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

run: release
	@scripts/run-app build/release

test: deps
	@scripts/run-tests

bench: release
	@scripts/run-bench

fuzz: deps
	@scripts/run-fuzz

# The Debian package of the program, in build/package.
package: deps
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS) --target package

clean:
	rm -rf build

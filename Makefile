# The door to everything: each target installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test bench fuzz deps build release asan clean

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

clean:
	rm -rf build

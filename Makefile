# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install demo test bench clean

all: install demo

build:
	@tools/bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

install: build
	@cmake --install build/windows --prefix dist >/dev/null
	@echo "pathlyn: installed the SDK into dist/"

demo: install
	@tools/demo

test:
	@tools/run-tests

bench: build
	@tools/bench

clean:
	rm -rf build dist

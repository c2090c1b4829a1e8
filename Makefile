# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install demo test fuzz clean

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

# A long fuzzing run: FUZZ_SECONDS per target (default 600), all targets side by side.
fuzz:
	@tools/fuzz

clean:
	rm -rf build dist

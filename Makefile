# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install package demo reference test prove bench fuzz clean

# The build that ships (clang with lld, whose module comes with a PDB for Windows debuggers),
# without the tests: those build in their own folders under make test.
RELEASE := build/release
# The make that CMake's makefiles start are sub-makes: without this each would say where it is.
MAKEFLAGS += --no-print-directory

all: package demo

build:
	@tools/bootstrap build
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# dist/ holds exactly what one install of this build puts there, nothing of an older one.
install: build
	@rm -rf dist
	@cmake --install $(RELEASE) >/dev/null
	@echo "pathlyn: installed the SDK into dist/"

# The release archive of dist/, and the SHA256SUMS that covers it, in $(RELEASE)/package/.
package: install
	@/usr/bin/python3 sdk/pack_release.py dist $(RELEASE)/package

demo: install
	@tools/demo

# Rewrites docs/behaviour.md from what the shipped module does under Wine.
reference: build
	@tools/reference

test:
	@tools/run-tests

# The bounded proofs at 12 bytes (CBMC; Debian 13 and later have it).
prove:
	@tools/prove

bench:
	@tools/bootstrap bench
	@tools/bench

# A long fuzzing run: FUZZ_SECONDS per target (default 600), all targets side by side.
fuzz:
	@tools/fuzz

clean:
	rm -rf build dist

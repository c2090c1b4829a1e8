# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install package demo reference test prove bench fuzz clean

# The build that ships: clang with lld, whose module comes with a PDB for Windows debuggers.
SHIPPED := windows-clang

all: install package demo

build:
	@tools/bootstrap
	@cmake --preset $(SHIPPED) >/dev/null
	@cmake --build --preset $(SHIPPED)

install: build
	@cmake --install build/$(SHIPPED) --prefix dist >/dev/null
	@echo "pathlyn: installed the SDK into dist/"

# The release archive of the installed tree: build/$(SHIPPED)/package/pathlyn-<version>-win32.zip.
package: build
	@cd build/$(SHIPPED) && cpack >/dev/null
	@echo "pathlyn: packed build/$(SHIPPED)/package/$$(cd build/$(SHIPPED)/package && ls pathlyn-*-win32.zip)"

demo: install
	@tools/demo

# Rewrites docs/behaviour.md from what the module does under Wine.
reference: build
	@tools/reference

test:
	@tools/run-tests

# The bounded proofs at 12 bytes (CBMC; Debian 13 and later have it).
prove:
	@tools/prove

bench: build
	@tools/bench

# A long fuzzing run: FUZZ_SECONDS per target (default 600), all targets side by side.
fuzz:
	@tools/fuzz

clean:
	rm -rf build dist

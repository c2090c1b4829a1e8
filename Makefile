# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install package demo reference test prove bench fuzz clean deb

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
	@tools/bootstrap nuget && /usr/bin/python3 sdk/nuget/pack_nuget.py $(RELEASE)/package \
	  Win32=dist/win32 x64=dist/win64
	@/usr/bin/python3 sdk/pack_release.py dist/win32 $(RELEASE)/package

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

# The Debian package for MinGW-w64 cross-builders, with its .buildinfo and .changes, in
# build/deb/ rather than in the folder above the project.
DEB := build/deb
deb:
	@tools/bootstrap deb
	@mkdir -p $(dir $(DEB))
	@version=$$(dpkg-parsechangelog -SVersion) && arch=$$(dpkg-architecture -qDEB_BUILD_ARCH) && \
	  PATHLYN_DEB_DIR=$(DEB) dpkg-buildpackage -b -us -uc -j4 \
	    --buildinfo-option=-u$(DEB) --buildinfo-file=$(DEB)/pathlyn_$${version}_$${arch}.buildinfo \
	    --changes-option=-u$(DEB) --changes-file=$(DEB)/pathlyn_$${version}_$${arch}.changes \
	    >$(DEB).log 2>&1 || \
	  { tail -n 30 $(DEB).log; echo "pathlyn: dpkg-buildpackage failed; log: $(DEB).log"; exit 1; }
	@echo "pathlyn: built $$(ls $(DEB)/*.deb)"

clean:
	rm -rf build dist

# The two commands of the README, and a few more. Each one installs what it needs first.
.PHONY: all build install package demo reference test prove bench fuzz clean deb

# The builds that ship, one per machine (clang with lld, whose module comes with a PDB for Windows
# debuggers), without the tests: those build in their own folders under make test. Each preset
# installs its SDK tree into dist/<platform> (CMakePresets.json).
RELEASE_PRESETS := release release64
RELEASE_TREES := dist/win32 dist/win64
# Both release archives and the one SHA256SUMS that lists them.
PACKAGE := build/package
# The make that CMake's makefiles start are sub-makes: without this each would say where it is.
MAKEFLAGS += --no-print-directory

# The demo's note is long: the last lines say where the SDKs and the release files are.
all: package demo
	@echo
	@echo "pathlyn: the SDKs are in $(RELEASE_TREES:%=%/), the release files in $(PACKAGE)/:"
	@ls -1 $(PACKAGE) | sed 's/^/    /'

build:
	@tools/bootstrap build
	@for preset in $(RELEASE_PRESETS); do \
	    cmake --preset $$preset >/dev/null && cmake --build --preset $$preset || exit 1; done

# dist/ holds exactly what one install of each build puts there, nothing of an older one.
install: build
	@rm -rf dist
	@for preset in $(RELEASE_PRESETS); do \
	    cmake --install build/$$preset >/dev/null || exit 1; done
	@echo "pathlyn: installed the SDKs into $(RELEASE_TREES:%=%/)"

# The release archive of each tree in dist/, and the SHA256SUMS that covers both, in $(PACKAGE)/,
# signed with the keys that PATHLYN_SIGN_KEY and _CERT, and PATHLYN_SIGN_GPG_KEY name, if any
# (sdk/sign_release.py).
package: install
	@if [ -n "$$PATHLYN_SIGN_KEY$$PATHLYN_SIGN_CERT$$PATHLYN_SIGN_GPG_KEY" ]; then \
	    tools/bootstrap sign; fi
	@/usr/bin/python3 sdk/pack_release.py --complete $(RELEASE_TREES)
	@rm -rf $(PACKAGE)
	@tools/bootstrap nuget && /usr/bin/python3 sdk/nuget/pack_nuget.py $(PACKAGE) \
	  Win32=dist/win32 x64=dist/win64
	@/usr/bin/python3 sdk/pack_release.py --pack $(PACKAGE) $(RELEASE_TREES)

# The demo runs the 32-bit build's programs, which run under every Wine.
demo: install
	@tools/demo

# Rewrites docs/behaviour.md from what the shipped 32-bit module does under Wine.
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

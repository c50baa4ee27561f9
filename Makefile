# The whole set-up on a fresh machine: `make demo` runs the demo on the simulated handheld,
# `make test` runs every test; each first installs the Debian packages it needs that the
# machine lacks (debian-packages.txt; QM_INSTALL=no turns that off). `make target` builds and
# checks the module for the handheld, `make target-test` runs the plug-in's unit tests on the
# handheld's CPU under qemu-mipsel, `make prx` makes the kernel module image, `make dist` the
# release bundle a user unpacks onto the memory stick (docs/handheld.md), `make bench`
# prints every figure of the menu's cost and the simulator's speed.
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
QM_INSTALL ?= yes
export QM_INSTALL

INSTALL = tools/install-packages
# The plain build in Release (what `make bench` measures), the sanitized one in RelWithDebInfo,
# the fuzzers with clang: between them, CI builds every kind of optimisation the project has.
CONFIGURE = cmake -S . -G Ninja -DQM_WERROR=ON
PLAIN = -DCMAKE_BUILD_TYPE=Release
DEBUGGABLE = -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Every optional part switched on, so that a missing package fails the configure here instead
# of leaving its tests out.
# The sanitized build leaves out the runs on PPSSPP (below).
HOST_PARTS = -DQM_TESTS=ON -DQM_MODULE_IMAGE=ON -DQM_EMULATED_CPU=ON -DQM_WINDOW=ON -DQM_CROSS=ON
ALL_PARTS = $(HOST_PARTS) -DQM_PPSSPP=ON
# The handheld build inside the plain build (cmake/handheld.cmake).
HANDHELD = $(BUILD)/handheld
PRX = $(HANDHELD)/quillomaret.prx
# The release bundle: the version is the CMake project's.
VERSION = $(word 3,$(shell grep -m1 '^project.quillomaret VERSION ' CMakeLists.txt))
DIST = $(BUILD)/quillomaret-$(VERSION)-handheld.zip

.PHONY: all build demo test build-sanitize test-sanitize target target-test bench build-fuzz \
        fuzz prx dist clean packages-demo packages-test packages-fuzz

all: build

# make help: every target and setting of this file, with what it does (a test holds the list
# to the .PHONY targets above).
define HELP
usage: make [TARGET] [SETTING=VALUE...]
targets:
  build           configure $(BUILD)/ with every optional part and build it all (the default)
  demo            build only the simulator and the plug-in, and run the demo (demo-out/)
  test            build, then run every test
  build-sanitize  the build again under ASan and UBSan, in $(BUILD_SAN)/
  test-sanitize   build that and run every test in it
  target          the module for the handheld's CPU, and its checks (imports, stack, size)
  target-test     the plug-in's unit tests on the handheld's CPU, under qemu-mipsel
  prx             the kernel module image, $(PRX), the game and the extension stand-in
  dist            the release bundle for the memory stick, $(DIST)
  bench           every figure of the plug-in's cost and the simulator's speed (bench/run)
  build-fuzz      the fuzzers, with clang, in $(BUILD_FUZZ)/
  fuzz            build the fuzzers and run them all for FUZZ_SECONDS (fuzz/run)
  clean           remove $(BUILD)/, $(BUILD_SAN)/ and $(BUILD_FUZZ)/
  packages-demo   install the Debian packages make demo needs that this machine lacks
  packages-test   ... those make test needs
  packages-fuzz   ... those make fuzz needs
  help            this list
settings:
  BUILD, BUILD_SAN, BUILD_FUZZ   the build folders (build, build-sanitize, build-fuzz)
  JOBS=N                         parallel jobs of the build and the tests (now $(JOBS))
  FUZZ_SECONDS=N                 how long make fuzz runs each fuzzer (now $(FUZZ_SECONDS))
  CMAKE_FLAGS='-DNAME=VALUE ...' more settings for each configure
  QM_INSTALL=no                  install no Debian package
The same builds with CMake alone: cmake --list-presets (CMakePresets.json).
endef
export HELP

.PHONY: help
help:
	@echo "$$HELP"

packages-demo:
	@$(INSTALL) demo
packages-test:
	@$(INSTALL) demo test cross ppsspp
packages-fuzz:
	@$(INSTALL) demo fuzz

# The demo needs only the simulator and the plug-in it loads: a build made for it alone takes
# in what optional parts it finds; `make test` switches them all on.
$(BUILD)/build.ninja: | packages-demo
	$(CONFIGURE) -B $(BUILD) $(PLAIN) $(CMAKE_FLAGS)

$(BUILD)/.all-parts: | packages-test
	$(CONFIGURE) -B $(BUILD) $(PLAIN) $(ALL_PARTS) $(CMAKE_FLAGS)
	touch $@

demo: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quillomaret-sim quillomaret
	$(BUILD)/tools/quillomaret-sim demo

build: $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS)

# After the suite, the project's scenarios that check themselves once more, so that their
# closing line ("N passed, N failed") is the last thing make test prints.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(BUILD)/tools/quillomaret-sim check tests/scenarios

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. It runs the module
# image the plain build made rather than making it again, and leaves the runs on PPSSPP to the
# plain build: they test the module image in the browser, not the host's code.
$(BUILD_SAN)/build.ninja: | packages-test
	$(CONFIGURE) -B $(BUILD_SAN) $(DEBUGGABLE) -DQM_SANITIZE=ON $(HOST_PARTS) -DQM_PPSSPP=OFF \
	  -DQM_HANDHELD_FROM=$(abspath $(HANDHELD)) $(CMAKE_FLAGS)

build-sanitize: $(BUILD_SAN)/build.ninja $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS) --target quillomaret-prx quillomaret-game quillomaret-extension
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The handheld build: the module object and its checks, and its unit tests under qemu-mipsel.
target: $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS) --target handheld-check

target-test: target
	cmake --build $(BUILD) -j $(JOBS) --target handheld-tests
	ctest --test-dir $(HANDHELD)/mips --output-on-failure -j $(JOBS)

# The kernel module image a user copies to ms0:/seplugins/: the handheld build's module object,
# completed by its import and export tables (qm-prx tables), linked at address 0 with its
# relocations kept, and turned into the image the handheld's loader takes (qm-prx image).
# Making it fails when its loaded bytes exceed the handheld's 12 KiB budget; they are printed
# here by section each time.
prx: $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS) --target quillomaret-prx quillomaret-game quillomaret-extension quillomaret-sim
	@$(BUILD)/tools/quillomaret-sim prx-info $(PRX) | grep -E '^segment|bytes +(code|loaded)$$'
	@echo "$(PRX): the module to copy to ms0:/seplugins/ ('quillomaret-sim prx-info' shows it)"
	@echo "$(HANDHELD)/game.prx: the game an emulator of the handheld boots under it"
	@echo "$(HANDHELD)/extension.prx: the firmware extension's stand-in it runs as its plug-in"

# The release bundle a user unpacks onto the top of the memory stick: the image of `make prx` at
# seplugins/quillomaret.prx, the default hotkey file beside it, README.txt (docs/handheld.md as
# plain text) and SHA256SUMS; never a game.txt. Reproducible: the same commit gives the same
# bytes (target/dist/make-dist.sh).
dist: $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS) --target quillomaret-dist
	@echo "$(DIST): unpack it onto the top of the memory stick (docs/handheld.md)"

# Not part of `make test`: every figure of the plug-in's cost and the simulator's speed, each
# beside what is required of it (bench/run).
bench: $(BUILD)/.all-parts
	cmake --build $(BUILD) -j $(JOBS)
	bench/run $(BUILD)

# The fuzzers, built with Debian's clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer; `make fuzz FUZZ_SECONDS=N` runs them all side by side for N s.
# Of the optional parts they need only the module image's reader (libelf).
$(BUILD_FUZZ)/build.ninja: | packages-fuzz
	$(CONFIGURE) -B $(BUILD_FUZZ) $(DEBUGGABLE) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON \
	  -DQM_TESTS=OFF -DQM_MODULE_IMAGE=ON -DQM_EMULATED_CPU=OFF -DQM_WINDOW=OFF -DQM_CROSS=OFF -DQM_PPSSPP=OFF \
	  $(CMAKE_FLAGS)

build-fuzz: $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	fuzz/run --seconds $(FUZZ_SECONDS) $(BUILD_FUZZ)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)

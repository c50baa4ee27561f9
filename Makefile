# The whole set-up on a fresh machine: `make demo` runs the demo on the simulated handheld,
# `make test` runs every test; `make target` builds and checks the module for the handheld,
# `make target-test` runs the plug-in's unit tests on the handheld's CPU under qemu-mipsel,
# `make bench` counts the menu's frame cost with callgrind, and in MIPS instructions on the
# emulated CPU.
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_TARGET ?= build-target
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build demo test build-sanitize test-sanitize target target-test bench build-fuzz fuzz prx clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/tools/quillomaret-sim demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON $(CMAKE_FLAGS)

build-sanitize: $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The handheld build: a host tool that checks, and the cross build it checks.
TARGET_CHECK = $(BUILD_TARGET)/host/qm-target-check

$(BUILD_TARGET)/host/build.ninja:
	cmake -S target/check -B $(BUILD_TARGET)/host -G Ninja

$(BUILD_TARGET)/mips/build.ninja:
	cmake -S target -B $(BUILD_TARGET)/mips -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/target/mipsel-linux-gnu.cmake \
	  -DQM_TARGET_CHECK=$(abspath $(TARGET_CHECK))

target: $(BUILD_TARGET)/host/build.ninja $(BUILD_TARGET)/mips/build.ninja
	cmake --build $(BUILD_TARGET)/host -j $(JOBS)
	cmake --build $(BUILD_TARGET)/mips -j $(JOBS) --target handheld-check

target-test: target
	cmake --build $(BUILD_TARGET)/mips -j $(JOBS)
	ctest --test-dir $(BUILD_TARGET)/mips --output-on-failure -j $(JOBS)

# Not part of `make test`: it runs under valgrind's callgrind.
bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quillomaret-bench-frame quillomaret-bench-mips
	$(BUILD)/bench/quillomaret-bench-frame
	$(BUILD)/bench/quillomaret-bench-mips

# The fuzzers, built with Debian's clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer; `make fuzz FUZZ_SECONDS=N` runs them all side by side for N s.
$(BUILD_FUZZ)/build.ninja:
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON $(CMAKE_FLAGS)

build-fuzz: $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	fuzz/run --seconds $(FUZZ_SECONDS) $(BUILD_FUZZ)

# The kernel module image a user copies to ms0:/seplugins/: the handheld build's module object,
# completed by its import and export tables (qm-prx tables), linked at address 0 with its
# relocations kept, and turned into the image the handheld's loader takes (qm-prx image).
PRX ?= $(BUILD_TARGET)/quillomaret.prx
PRX_TOOL = $(BUILD)/target/prx/qm-prx
PRX_WORK = $(BUILD_TARGET)/prx
MIPS_LD ?= mipsel-linux-gnu-ld

prx: target $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qm-prx
	mkdir -p $(PRX_WORK)
	$(PRX_TOOL) tables -o $(PRX_WORK)/tables.o $(BUILD_TARGET)/mips/quillomaret.o
	$(MIPS_LD) -EL -q -T target/prx/module.ld -o $(PRX_WORK)/quillomaret.elf \
	  $(BUILD_TARGET)/mips/quillomaret.o $(PRX_WORK)/tables.o
	$(PRX_TOOL) image -o $(PRX) $(PRX_WORK)/quillomaret.elf
	@echo "$(PRX): the module to copy to ms0:/seplugins/ ('quillomaret-sim prx-info' shows it)"

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TARGET) $(BUILD_FUZZ)

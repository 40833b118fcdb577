# OPX-7 — the two set-up commands of the README:
#   make run    installs the Debian packages, builds Release, installs the VST3 and LV2
#               into the user's plug-in folders, opx7-render into ~/.local/bin and the
#               manual into the user's data folder, renders the demo and says where the
#               Standalone, the demo WAV and its plot are
#   make test   installs what the tests need, builds everything and runs every test:
#               the unit and hosting tests, the package, then the sanitizer builds, then
#               the fuzzers; each stage's time is printed at the end
#
# Every build is a CMake preset (CMakePresets.json), each with a tree of its own, and no
# target here passes cache options of its own: alternating targets never reconfigures a
# tree another way, so nothing is rebuilt that was built already.
#   release  build/       make run, build, manual, package; needs only the build packages
#   dev      build-dev/   make check, test-unit, test-package, bench, count: tests, benchmarks
#                         and the artwork tool, warnings as errors in our sources. The test
#                         run's package is built from this tree, whose product binaries are
#                         the release ones (-Werror changes no code), so make test compiles
#                         the framework once here, not once more for the package.
#   asan     build-asan/  make test-asan, test-fuzz: clang, so the fuzz targets share it
#   tsan     build-tsan/  make test-tsan
# `cmake --preset X` on a configured tree only re-reads the presets (about a second) and
# leaves the build as it is when nothing changed.

# The trees are fixed by the presets; these names are for reading the rules below.
RELEASE_DIR = build
DEV_DIR     = build-dev
ASAN_DIR    = build-asan
TSAN_DIR    = build-tsan

# Compile jobs (the presets say 2, for building by hand on these machines).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

ARTEFACTS = $(RELEASE_DIR)/product/OPX7_artefacts/Release
RENDERER  = $(RELEASE_DIR)/tools/render/opx7-render
DEMO      = $(RELEASE_DIR)/demo/opx7-demo.wav
MANUAL    = $(RELEASE_DIR)/manual/OPX-7.pdf

# The user manual of one tree, with its figures measured by that tree's renderer.
manual_in = /usr/bin/python3 manual/build-manual.py --build-dir $(1) --out $(1)/manual/OPX-7.pdf
# The Debian package of one tree, into its package folder: the plug-ins, the Standalone as
# /usr/bin/opx-7 with its desktop entry and icon (drawn by the artwork tool), opx7-render with
# its manual page, the manual, the licences.
package_in = rm -f $(1)/package/*.deb && ./scripts/make-package.sh $(1) $(1)/package

.PHONY: run test check manual test-unit test-package test-sanitizers test-asan test-tsan test-fuzz configure-asan bench count build install package clean

run: install
	mkdir -p $(dir $(DEMO))
	$(RENDERER) --demo $(DEMO)
	@echo
	@echo "VST3 installed:   $(HOME)/.vst3/OPX-7.vst3"
	@echo "LV2 installed:    $(HOME)/.lv2/OPX-7.lv2"
	@echo "Standalone:       $(abspath $(ARTEFACTS)/Standalone/OPX-7)"
	@echo "opx7-render:      $(HOME)/.local/bin/opx7-render"
	@echo "Manual:           $(abspath $(MANUAL)) (Open Manual... opens the per-user copy)"
	@echo "Demo, processed:  $(abspath $(DEMO))"
	@echo "Demo, input:      $(abspath $(basename $(DEMO))-input.wav)"
	@echo "Demo, plot:       $(abspath $(basename $(DEMO)).png)"

build:
	./scripts/install-deps.sh build
	cmake --preset release
	cmake --build --preset release -j$(JOBS) --target OPX7_VST3 OPX7_LV2 OPX7_Standalone opx7-render

manual:
	./scripts/install-deps.sh build
	cmake --preset release
	cmake --build --preset release -j$(JOBS) --target opx7-render opx7_artwork
	$(call manual_in,$(RELEASE_DIR))

# The manual goes where "Open Manual..." looks for a per-user copy: the user's data folder
# ($XDG_DATA_HOME when it is absolute, else ~/.local/share).
install: build manual
	data="$${XDG_DATA_HOME:-}"; case "$$data" in /*) ;; *) data="$(HOME)/.local/share" ;; esac; \
		mkdir -p "$$data/Quillmoor Audio/Manuals" && cp $(MANUAL) "$$data/Quillmoor Audio/Manuals/OPX-7.pdf" && \
		echo "Manual installed:  $$data/Quillmoor Audio/Manuals/OPX-7.pdf"
	mkdir -p $(HOME)/.vst3 $(HOME)/.lv2
	rm -rf $(HOME)/.vst3/OPX-7.vst3 $(HOME)/.lv2/OPX-7.lv2
	cp -R $(ARTEFACTS)/VST3/OPX-7.vst3 $(HOME)/.vst3/
	cp -R $(ARTEFACTS)/LV2/OPX-7.lv2 $(HOME)/.lv2/
	mkdir -p $(HOME)/.local/bin
	cp $(RENDERER) $(HOME)/.local/bin/opx7-render

# The Debian package for users, from the release tree: build/package/opx-7_*.deb.
package:
	./scripts/install-deps.sh package
	cmake --preset release
	cmake --build --preset release -j$(JOBS)
	$(call manual_in,$(RELEASE_DIR))
	$(call package_in,$(RELEASE_DIR))

# Each stage's time is printed at the end (and at the first failure).
TEST_STAGES = test-unit test-package test-asan test-tsan test-fuzz

test:
	@./scripts/run-stages.sh "$(MAKE)" $(TEST_STAGES)

# The developer's quick loop: the unit-test executable only, its tests run two at a time,
# without the tests that need the plug-ins built (hosting, the Standalone through JACK, the
# Ardour session) and the formatting check (make test runs everything).
check:
	./scripts/install-deps.sh test
	cmake --preset dev
	cmake --build --preset unit-tests -j$(JOBS)
	xvfb-run -a ctest --preset unit-tests

# Everything in the dev tree, the benchmarks included (built, not run, so they compile under
# the same warnings as the rest), and every test of it.
test-unit:
	./scripts/install-deps.sh test
	cmake --preset dev
	cmake --build --preset dev -j$(JOBS)
	xvfb-run -a ctest --preset dev -j$(JOBS)

# The package built from the dev tree (after test-unit, nothing is left to compile but
# the manual and the package), unpacked into a temporary root (never installed here) and
# checked there.
test-package:
	./scripts/install-deps.sh test
	cmake --preset dev
	cmake --build --preset dev -j$(JOBS) --target OPX7_VST3 OPX7_LV2 OPX7_Standalone opx7-render opx7_artwork opx7_hosting_test
	$(call manual_in,$(DEV_DIR))
	$(call package_in,$(DEV_DIR))
	xvfb-run -a ./tests/package/check-package.sh $(DEV_DIR)/package/opx-7_*.deb \
		$(DEV_DIR)/tests/hosting/opx7_hosting_test_artefacts/Release/opx7_hosting_test

test-sanitizers: test-asan test-tsan

configure-asan:
	./scripts/install-deps.sh test
	cmake --preset asan

test-asan: configure-asan
	cmake --build --preset asan -j$(JOBS) --target opx7_tests
	./tests/sanitizers/run-unit-tests.sh address $(ASAN_DIR)

test-tsan:
	./scripts/install-deps.sh test
	cmake --preset tsan
	cmake --build --preset tsan -j$(JOBS)
	./tests/sanitizers/run-unit-tests.sh thread $(TSAN_DIR)

test-fuzz: configure-asan
	cmake --build --preset asan -j$(JOBS) --target opx7_fuzz_state opx7_fuzz_settings opx7_fuzz_parameter_text opx7_fuzz_audio_input
	./tests/fuzz/run-fuzzers.sh $(ASAN_DIR) $(FUZZ_SECONDS)

# Speed figures of the engine (not part of the test run).
bench:
	./scripts/install-deps.sh bench
	cmake --preset dev
	cmake --build --preset bench -j$(JOBS)
	$(DEV_DIR)/benchmarks/opx7_benchmark
	cmake --build --preset dev -j$(JOBS) --target OPX7_LV2 opx7_lv2_compare
	./benchmarks/compare-peers.sh $(DEV_DIR)

# The engine's instructions per stereo sample at 44.1 kHz, counted by callgrind (the same
# figure on every run), and the functions they go to (not part of the test run).
count:
	./scripts/install-deps.sh bench
	cmake --preset dev
	cmake --build --preset bench -j$(JOBS)
	@echo "The kernel this processor runs:"
	./benchmarks/count-instructions.sh $(DEV_DIR)/benchmarks/opx7_instructions
	@echo "The baseline x86-64 kernel:"
	./benchmarks/count-instructions.sh $(DEV_DIR)/benchmarks/opx7_instructions 44100 8 4 baseline

clean:
	rm -rf $(RELEASE_DIR) $(DEV_DIR) $(ASAN_DIR) $(TSAN_DIR)

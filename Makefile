# OPX-7 — the two set-up commands of the README:
#   make run    installs the Debian packages, builds Release, installs the VST3 and LV2
#               into the user's plug-in folders, opx7-render into ~/.local/bin and the
#               manual into the user's data folder, renders the demo and says where the
#               Standalone, the demo WAV and its plot are
#   make test   installs what the tests need, builds everything and runs every test:
#               the unit and hosting tests, the package, then the sanitizer builds, then
#               the fuzzers; each stage's time is printed at the end

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)
ARTEFACTS  = $(BUILD_DIR)/product/OPX7_artefacts/$(CONFIG)
RENDERER   = $(BUILD_DIR)/tools/render/opx7-render
DEMO       = $(BUILD_DIR)/demo/opx7-demo.wav

# The sanitizer and fuzzing builds, each in its own directory. The AddressSanitizer build
# uses clang so that the fuzz targets share it: one more compile of the framework, not two.
# It keeps the assertions (a hit fails the test that ran) and treats warnings in our own
# sources as errors, as the test run's GCC build does: both compilers' warnings gate.
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
FUZZ_SECONDS ?= 60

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
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target OPX7_VST3 OPX7_LV2 OPX7_Standalone opx7-render

# The user manual, with its figures measured by the renderer at build time.
MANUAL = $(BUILD_DIR)/manual/OPX-7.pdf

manual:
	./scripts/install-deps.sh build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_ARTWORK_TOOL=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7-render opx7_artwork
	/usr/bin/python3 manual/build-manual.py --build-dir $(BUILD_DIR) --out $(MANUAL)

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

# Each stage's time is printed at the end (and at the first failure).
TEST_STAGES = test-unit test-package test-asan test-tsan test-fuzz

test:
	@./scripts/run-stages.sh "$(MAKE)" $(TEST_STAGES)

# The developer's quick loop: the unit-test executable only, run two at a time, without the
# hosting test and the formatting check (make test runs everything). Warnings in our own
# sources are errors in the test builds (the framework's stay warnings); the cache keeps the
# setting, so make run in the same tree builds as the tests did.
check:
	./scripts/install-deps.sh test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=ON -DOPX7_WERROR=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7_tests
	xvfb-run -a ctest --test-dir $(BUILD_DIR) -C $(CONFIG) -j2 -E '^(hosting|format)$$' --output-on-failure

# The benchmarks are built here, not run, so they compile under the same warnings as the rest.
test-unit:
	./scripts/install-deps.sh test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=ON -DOPX7_WERROR=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS)
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7_benchmark opx7_instructions
	xvfb-run -a ctest --test-dir $(BUILD_DIR) -C $(CONFIG) -j$(JOBS) --output-on-failure

# The Debian package: the plug-ins, the Standalone as /usr/bin/opx-7 with its desktop entry
# and icon (drawn by the artwork tool), opx7-render with its manual page, the licences.
PACKAGE_DIR = $(BUILD_DIR)/package

package: manual
	./scripts/install-deps.sh package
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_ARTWORK_TOOL=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target OPX7_VST3 OPX7_LV2 OPX7_Standalone opx7-render opx7_artwork
	rm -f $(PACKAGE_DIR)/*.deb
	./scripts/make-package.sh $(BUILD_DIR) $(PACKAGE_DIR)

# The package unpacked into a temporary root (never installed here) and checked there.
test-package: package
	./scripts/install-deps.sh test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7_hosting_test
	xvfb-run -a ./tests/package/check-package.sh $(PACKAGE_DIR)/opx-7_*.deb \
		$(BUILD_DIR)/tests/hosting/opx7_hosting_test_artefacts/$(CONFIG)/opx7_hosting_test

test-sanitizers: test-asan test-tsan

configure-asan:
	./scripts/install-deps.sh test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DOPX7_BUILD_TESTS=ON -DOPX7_SANITIZERS=address,undefined -DOPX7_BUILD_FUZZERS=ON \
		-DOPX7_ASSERTIONS=ON -DOPX7_WERROR=ON

test-asan: configure-asan
	cmake --build $(ASAN_DIR) -j$(JOBS) --target opx7_tests
	./tests/sanitizers/run-unit-tests.sh address $(ASAN_DIR)

test-tsan:
	./scripts/install-deps.sh test
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
		-DOPX7_BUILD_TESTS=ON -DOPX7_SANITIZERS=thread
	cmake --build $(TSAN_DIR) -j$(JOBS) --target opx7_threaded_tests
	./tests/sanitizers/run-unit-tests.sh thread $(TSAN_DIR)

test-fuzz: configure-asan
	cmake --build $(ASAN_DIR) -j$(JOBS) --target opx7_fuzz_state opx7_fuzz_settings opx7_fuzz_parameter_text opx7_fuzz_audio_input
	./tests/fuzz/run-fuzzers.sh $(ASAN_DIR) $(FUZZ_SECONDS)

# Speed figures of the engine (not part of the test run).
bench:
	./scripts/install-deps.sh bench
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7_benchmark
	$(BUILD_DIR)/benchmarks/opx7_benchmark

# The engine's instructions per stereo sample at 44.1 kHz, counted by callgrind (the same
# figure on every run), and the functions they go to (not part of the test run).
count:
	./scripts/install-deps.sh bench
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DOPX7_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) --config $(CONFIG) -j$(JOBS) --target opx7_instructions
	@echo "The kernel this processor runs:"
	./benchmarks/count-instructions.sh $(BUILD_DIR)/benchmarks/opx7_instructions
	@echo "The baseline x86-64 kernel:"
	./benchmarks/count-instructions.sh $(BUILD_DIR)/benchmarks/opx7_instructions 44100 8 4 baseline

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)

# Front door: every target installs what is missing first, so a fresh Debian 12 machine needs nothing else.
PRESET      ?= dev
# Each preset builds in its own folder: dev in build/, the others in build-<preset>/.
BUILD_DIR   ?= $(if $(filter dev,$(PRESET)),build,build-$(PRESET))
SERVER      := $(BUILD_DIR)/bin/Sopora Server
DESKTOP     := $(BUILD_DIR)/bin/sopora_desktop

.PHONY: all deps configure build test run run-server bench format clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	@$(MAKE) --no-print-directory deps
	cmake --preset $(PRESET)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build --preset $(PRESET)

# The tray group lets the desktop's end-to-end test run under a virtual display with a real tray host.
test: build
	@./scripts/install-deps.sh tray
	ctest --preset $(PRESET)

# The desktop app in embedded mode; without a display the standalone server serves the phone instead.
run: build
	@if [ -x "$(DESKTOP)" ] && { [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ] || [ -n "$$QT_QPA_PLATFORM" ]; }; then \
		exec "$(DESKTOP)"; \
	else \
		if [ -x "$(DESKTOP)" ]; then echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): starting Sopora Server in this console instead."; \
		else echo "The desktop app is not built yet: starting Sopora Server in this console."; fi; \
		echo "Stop it with Ctrl+C."; \
		exec "$(SERVER)"; \
	fi

run-server: build
	@echo "Sopora Server in this console; stop it with Ctrl+C."
	@exec "$(SERVER)"

# The desktop app in standalone mode: copies of both programs beside the marker file, in a folder of their own,
# so build/bin (make run, the tests) stays in embedded mode. Copies rather than links: the app looks for the
# marker and the server beside its own resolved path.
STANDALONE_DIR := $(BUILD_DIR)/standalone
.PHONY: run-standalone
run-standalone: build
	@mkdir -p "$(STANDALONE_DIR)"
	@cp "$(DESKTOP)" "$(SERVER)" "$(STANDALONE_DIR)/"
	@touch "$(STANDALONE_DIR)/standalone.mode"
	exec "$(STANDALONE_DIR)/sopora_desktop"

# The desktop's figures are taken even when a server target failed; make still fails after both.
bench:
	@$(MAKE) --no-print-directory build PRESET=release BUILD_DIR=build-release
	@server=0; ./bench/run_benchmarks.sh build-release || server=$$?; \
	echo; ./bench/run_desktop_bench.sh build-release || exit $$?; exit $$server

# The main window rendered offscreen in its main states, as PNG files in $(BUILD_DIR)/screenshots/.
.PHONY: screenshots
screenshots: build
	QT_QPA_PLATFORM=offscreen "$(BUILD_DIR)/bin/sopora_screenshots" "$(BUILD_DIR)/screenshots"

# No folder of either program includes a folder above it (the desktop's build runs the same check itself).
.PHONY: check-layers
check-layers:
	cmake -DROOT=apps/DesktopApp -DLAYERS="app;presentation;bloc;services;core;platform;models" -P cmake/CheckLayers.cmake
	cmake -DROOT=apps/server -DLAYERS="server;commands;logging;platform;base" -P cmake/CheckLayers.cmake

# The thread sanitizer, in build-tsan/ (CI runs this): Sopora Server's tests, then the desktop app's in-process
# tests (the embedded server among them). Qt is not built with the sanitizer (see cmake/sanitizers/tsan.supp), so
# the tests that start and end the whole desktop program from outside are left to the other builds.
TSAN_DESKTOP_TESTS    := ^desktop\.
TSAN_DESKTOP_EXCLUDED := ^desktop\.(ui\.|DesktopBinary\.|TrayHostEndToEnd\.)
.PHONY: test-tsan
test-tsan:
	@$(MAKE) --no-print-directory configure PRESET=tsan
	cmake --build --preset tsan --target sopora_server_tests sopora_server_e2e_tests sopora_desktop_tests
	ctest --preset tsan -L '^server$$'
	ctest --preset tsan -R '$(TSAN_DESKTOP_TESTS)' -E '$(TSAN_DESKTOP_EXCLUDED)'

# Both servers under churn for SOAK_SECONDS each (default 10 minutes) around well-behaved subscribers, judged by
# bench/run_soak.sh; the figures of a run go into docs/RELIABILITY.md. SOAK_PRESET picks the build (dev).
SOAK_SECONDS ?= 600
SOAK_PRESET  ?= dev
.PHONY: soak
SOAK_DIR      = $(if $(filter dev,$(SOAK_PRESET)),build,build-$(SOAK_PRESET))
soak:
	@$(MAKE) --no-print-directory configure PRESET=$(SOAK_PRESET)
	cmake --build $(SOAK_DIR) --target sopora_server sopora_desktop sopora_soak sopora_bench_load
	SOPORA_SOAK_SECONDS=$(SOAK_SECONDS) ./bench/run_soak.sh $(SOAK_DIR)

# Every fuzz target for FUZZ_SECONDS each (default 3 minutes) from the seed corpus in fuzz/corpus/; built with
# clang in build-fuzz/. A failing input lands in build-fuzz/findings/.
FUZZ_SECONDS ?= 180
.PHONY: fuzz
fuzz:
	@./scripts/install-deps.sh fuzz
	@[ -f build-fuzz/build.ninja ] || cmake --preset fuzz
	cmake --build --preset fuzz
	./fuzz/run.sh $(FUZZ_SECONDS) build-fuzz

format:
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR)

# Both programs for Windows (preset windows-desktop, build-windows-desktop/), run under Wine in a throw-away prefix
# on a virtual display: Sopora Server.exe tested from Linux over 127.0.0.1 and ::1, the desktop's Windows suites,
# and sopora_desktop.exe from the deployable folder end to end. Installs the cross-compiler and Wine first when
# they are missing.
.PHONY: windows-test windows-screenshots package-windows
windows-test:
	./scripts/windows-test.sh

# The desktop app as Windows draws it under Wine, light and dark, in build-windows-desktop/screenshots/.
windows-screenshots:
	./scripts/windows-screenshots.sh

# build-windows/Sopora-Server-<version>-windows-x64.zip: the .exe and a short README.
package-windows:
	./scripts/package-windows.sh

# build-package/sopora_<version>_amd64.deb for Debian and Ubuntu, and its checks: desktop-file-validate,
# appstreamcli, lintian, systemd-analyze verify, and both programs run from the unpacked package on loopback.
.PHONY: package package-check
package:
	./scripts/package-deb.sh

package-check: package
	./scripts/package-check.sh build-package

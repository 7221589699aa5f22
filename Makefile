# Front door: every target installs what is missing first, so a fresh Debian 12 machine needs nothing else.
PRESET      ?= dev
# Each preset builds in its own folder: dev in build/, the others in build-<preset>/.
BUILD_DIR   ?= $(if $(filter dev,$(PRESET)),build,build-$(PRESET))
SERVER      := $(BUILD_DIR)/bin/Sopora Server
DESKTOP     := $(BUILD_DIR)/bin/sopora_desktop

.PHONY: all help deps configure build test run run-server bench format format-check clean

all: build

# Every target with its "##" line, in the order of this file.
help: ## list the targets
	@echo "make TARGET [PRESET=dev|asan|tsan|release]"
	@awk 'BEGIN { FS = ":.*## " } /^[a-z][a-z-]*:.*## / { printf "  %-16s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps: ## install the Debian packages that are missing
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	@$(MAKE) --no-print-directory deps
	cmake --preset $(PRESET)

configure: $(BUILD_DIR)/build.ninja ## configure the build folder of PRESET

build: deps configure ## build everything, tests included
	cmake --build --preset $(PRESET)

# The tray group lets the desktop's end-to-end test run under a virtual display with a real tray host; the dbus
# group brings the private bus and the mock NetworkManager of the wake check's test.
test: build ## build, then run every test
	@./scripts/install-deps.sh tray dbus
	ctest --preset $(PRESET)

# The desktop app in embedded mode; without a display the standalone server serves the phone instead. Only
# the two programs are built, not the tests.
run: deps configure ## build the two programs and start the desktop app (embedded mode)
	cmake --build --preset $(PRESET) --target sopora_desktop sopora_server
	@if [ -x "$(DESKTOP)" ] && { [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ] || [ -n "$$QT_QPA_PLATFORM" ]; }; then \
		exec "$(DESKTOP)"; \
	else \
		if [ -x "$(DESKTOP)" ]; then echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): starting Sopora Server in this console instead."; \
		else echo "The desktop app is not built yet: starting Sopora Server in this console."; fi; \
		echo "Stop it with Ctrl+C."; \
		exec "$(SERVER)"; \
	fi

run-server: deps configure ## build Sopora Server and run it in this console
	cmake --build --preset $(PRESET) --target sopora_server
	@echo "Sopora Server in this console; stop it with Ctrl+C."
	@exec "$(SERVER)"

# The desktop app in standalone mode: copies of both programs beside the marker file, in a folder of their own,
# so build/bin (make run, the tests) stays in embedded mode. Copies rather than links: the app looks for the
# marker and the server beside its own resolved path.
STANDALONE_DIR := $(BUILD_DIR)/standalone
.PHONY: run-standalone
run-standalone: deps configure ## build both programs and start the desktop app in standalone mode
	cmake --build --preset $(PRESET) --target sopora_desktop sopora_server
	@mkdir -p "$(STANDALONE_DIR)"
	@cp "$(DESKTOP)" "$(SERVER)" "$(STANDALONE_DIR)/"
	@touch "$(STANDALONE_DIR)/standalone.mode"
	exec "$(STANDALONE_DIR)/sopora_desktop"

# The desktop's figures are taken even when a server target failed; make still fails after both.
bench: ## benchmarks of both servers and the desktop app (release build, build-release/)
	@$(MAKE) --no-print-directory build PRESET=release BUILD_DIR=build-release
	@./scripts/install-deps.sh tray
	@server=0; ./bench/run_benchmarks.sh build-release || server=$$?; \
	echo; ./bench/run_desktop_bench.sh build-release || exit $$?; exit $$server

# The main window rendered offscreen in its main states, as PNG files in $(BUILD_DIR)/screenshots/; the ones the
# README shows are copied to docs/screenshots/.
README_SCREENSHOTS := light_running.png dark_running.png light_dialog_mqtt.png light_dialog_wake_details.png
.PHONY: screenshots
screenshots: deps configure ## render the window's states (build/screenshots/) and refresh the README's pictures
	cmake --build --preset $(PRESET) --target sopora_screenshots
	QT_QPA_PLATFORM=offscreen "$(BUILD_DIR)/bin/sopora_screenshots" "$(BUILD_DIR)/screenshots"
	@mkdir -p docs/screenshots
	@for picture in $(README_SCREENSHOTS); do cp "$(BUILD_DIR)/screenshots/$$picture" docs/screenshots/ || exit 1; done
	@echo "Refreshed docs/screenshots/: $(README_SCREENSHOTS)"

# No folder of either program includes a folder above it, no OS test stands outside a platform/ folder, and no GUI
# include stands below the desktop's presentation layer (the builds run the same checks themselves).
.PHONY: check-layers
check-layers: ## check the layers: no include goes up, OS tests only in platform/, no GUI below presentation
	@cmake -DROOT=apps/DesktopApp -DLAYERS="app;presentation;bloc;services;core;platform;models" -P cmake/CheckLayers.cmake
	@cmake -DROOT=apps/server -DLAYERS="server;commands;logging;platform;base" -P cmake/CheckLayers.cmake
	@cmake -DROOTS="apps/DesktopApp;apps/server;keystal;protocol;wake" \
		-DGUI_FREE="apps/DesktopApp/models;apps/DesktopApp/platform;apps/DesktopApp/core;apps/DesktopApp/services;apps/DesktopApp/bloc" \
		-P cmake/CheckPlatformCode.cmake
	@echo "check-layers: no include goes up a layer in apps/DesktopApp or apps/server, no OS test stands outside a platform/ folder, no GUI below the desktop's presentation"

# The thread sanitizer, in build-tsan/ (CI runs this): Sopora Server's tests, then the desktop app's in-process
# tests (the embedded server among them). Qt is not built with the sanitizer (see cmake/sanitizers/tsan.supp), so
# the tests that start and end the whole desktop program from outside are left to the other builds.
TSAN_DESKTOP_TESTS    := ^desktop\.
TSAN_DESKTOP_EXCLUDED := ^desktop\.(ui\.|DesktopBinary\.|TrayHostEndToEnd\.|LateTrayHostEndToEnd\.)
.PHONY: test-tsan
test-tsan: ## the servers' and the desktop's in-process tests under the thread sanitizer (build-tsan/)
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
soak: ## both servers under SOAK_SECONDS of churn (default 600)
	@$(MAKE) --no-print-directory configure PRESET=$(SOAK_PRESET)
	cmake --build $(SOAK_DIR) --target sopora_server sopora_desktop sopora_soak sopora_bench_load
	@./scripts/install-deps.sh tray
	SOPORA_SOAK_SECONDS=$(SOAK_SECONDS) ./bench/run_soak.sh $(SOAK_DIR)

# Every fuzz target for FUZZ_SECONDS each (default 3 minutes) from the seed corpus in fuzz/corpus/; built with
# clang in build-fuzz/. A failing input lands in build-fuzz/findings/.
FUZZ_SECONDS ?= 180
.PHONY: fuzz
fuzz: ## each fuzz target for FUZZ_SECONDS (default 180), built with clang (build-fuzz/)
	@./scripts/install-deps.sh fuzz
	@[ -f build-fuzz/build.ninja ] || cmake --preset fuzz
	cmake --build --preset fuzz
	./fuzz/run.sh $(FUZZ_SECONDS) build-fuzz

# The tracked C++ sources, as .clang-format says; format-check changes nothing and fails on any difference.
FORMAT_SOURCES = git ls-files -z '*.cpp' '*.hpp'
format: ## format the tracked C++ sources with clang-format
	@./scripts/install-deps.sh contributor
	@$(FORMAT_SOURCES) | xargs -0 -r clang-format -i
	@echo "format: formatted $$($(FORMAT_SOURCES) | tr -cd '\0' | wc -c) files"

format-check: ## fail when a tracked C++ source is not formatted (CI runs this)
	@./scripts/install-deps.sh contributor
	@$(FORMAT_SOURCES) | xargs -0 -r clang-format --dry-run --Werror
	@echo "format-check: every tracked C++ source is formatted"

# Every build folder the targets make: build/ and build-<preset>/ (build-windows, build-package, build-fuzz, ...).
clean: ## remove every build folder (build/ and build-*/)
	@removed=""; for folder in build build-*; do \
		if [ -d "$$folder" ]; then rm -rf "$$folder" && removed="$$removed $$folder/"; fi; \
	done; \
	if [ -n "$$removed" ]; then echo "clean: removed$$removed"; else echo "clean: no build folder to remove"; fi

# Both programs for Windows (preset windows-desktop, build-windows-desktop/), run under Wine in a throw-away prefix
# on a virtual display: Sopora Server.exe tested from Linux over 127.0.0.1 and ::1, the desktop's Windows suites,
# and sopora_desktop.exe from the deployable folder end to end. Installs the cross-compiler and Wine first when
# they are missing.
.PHONY: windows-test windows-screenshots package-windows
windows-test: ## build both programs for Windows and test them under Wine (build-windows-desktop/)
	./scripts/windows-test.sh

# The desktop app as Windows draws it under Wine, light and dark, in build-windows-desktop/screenshots/.
windows-screenshots: ## the desktop app as Windows draws it under Wine, light and dark (build-windows-desktop/screenshots/)
	./scripts/windows-screenshots.sh

# build-windows-package/: Sopora-Setup-<version>-windows-x64.exe, the installer of both programs (NSIS), the
# deployable folder it installs (Sopora/) and Sopora-Server-<version>-windows-x64.zip, the server alone.
package-windows: ## the Windows installer of both programs, its folder and the server's ZIP (build-windows-package/)
	./scripts/package-windows.sh

# The installer of `make package-windows` under Wine in a throw-away prefix: silent install, refusal over a running
# copy, upgrade in place, the installed desktop app serving a phone on 127.0.0.1, silent uninstall that keeps
# ProgramData. Run `make package-windows` first.
.PHONY: package-windows-check
package-windows-check: ## install, upgrade and uninstall the Windows installer under Wine
	./scripts/windows-installer-test.sh build-windows-package

# build-package/sopora_<version>_amd64.deb for Debian and Ubuntu, and its checks: desktop-file-validate,
# appstreamcli, lintian, systemd-analyze verify, and both programs run from the unpacked package on loopback.
.PHONY: package package-check
package: ## the Debian package (build-package/)
	./scripts/package-deb.sh

package-check: package ## build the Debian package and check it (validators, lintian, a run from it)
	./scripts/package-check.sh build-package

#!/usr/bin/env bash
# `make windows-test`: builds both programs and the desktop's Windows tests for Windows (preset windows-desktop),
# puts the deployable folder together, and runs everything under Wine in a throw-away prefix on a virtual display:
#   1. "Sopora Server.exe", talked to from Linux over 127.0.0.1 and ::1 (apps/server/tests/wine/), and the wake
#      check's reads against the prefix's registry (wake/tests/platform/windows_reads_test.cpp);
#   2. the desktop's Windows suites as a Windows program on the offscreen platform, with Wine's own `reg` and `cmd`
#      (apps/DesktopApp/tests/windows/ and the services' suites), and the MQTT link reaching a Linux mosquitto
#      broker over TLS;
# Every other system program either app may start is a recording stand-in in the prefix's system folder.
#   3. sopora_desktop.exe from the deployable folder on the windows platform, driven from Linux over 127.0.0.1
#      (apps/DesktopApp/tests/wine/).
# Every Wine process and the display started here are stopped on the way out, also when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows

cmake --preset windows-desktop >/dev/null
cmake --build --preset windows-desktop
deployed="$PWD/build-windows-desktop/deploy"
rm -rf "$deployed"
cmake --install build-windows-desktop --prefix "$deployed" >/dev/null
cmake --preset windows-wine-runner >/dev/null
cmake --build --preset windows-wine-runner

. scripts/wine-session.sh
wine_session_start windows-test

# PROGRAMDATA of every program in the prefix, with characters outside ASCII so the server's wide-character
# paths are exercised. Wine takes it from here, not from the Linux environment.
programdata='Sopora Tést ✓'
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' /v ProgramData /t REG_SZ \
    /d "C:\\ProgramData\\$programdata" /f >/dev/null
mkdir -p "$WINEPREFIX/drive_c/ProgramData/$programdata"

SOPORA_WINE=$(command -v wine)
export SOPORA_WINE
export SOPORA_WINE_SERVER="$deployed/Sopora Server.exe"
export SOPORA_WINE_STUB="$PWD/build-windows-desktop/bin/sopora_recording_stub.exe"
export SOPORA_WINE_PROGRAMDATA="$WINEPREFIX/drive_c/ProgramData/$programdata"
export SOPORA_WINE_DESKTOP_DIR="$deployed"
# Wine's own tasklist prints nothing at all: a stand-in that answers from the real process table takes its place.
export SOPORA_WINE_TASKLIST="$PWD/build-windows-desktop/bin/sopora_tasklist_stand_in.exe"
# Both programs take every system program from the prefix's system folder: the recording stand-in takes the place
# of each program on the tests' one list, but `reg` and `cmd`, which the suites use for real, and `tasklist`, whose
# stand-in answers from the real process table. Each recording goes to the file SOPORA_STUB_RECORD names.
fenced=$(build-windows/wine-runner/bin/sopora_fenced_programs)
stand_ins=()
for name in $fenced; do
    case "$name" in reg | cmd | tasklist) ;; *) stand_ins+=("$name") ;; esac
done
wine_system_programs "$SOPORA_WINE_STUB" "${stand_ins[@]}"
wine_system_programs "$SOPORA_WINE_TASKLIST" tasklist
status=0
echo "windows-test: Sopora Server.exe"
build-windows/wine-runner/bin/sopora_server_wine_tests "$@" || status=1

# The wake check's Windows reads: registry values written in this throw-away prefix are read back into facts.
echo "windows-test: the wake check's Windows reads"
timeout 300 wine build-windows-desktop/bin/wake_tests.exe || status=1

# The system folder's stand-ins record a program a suite reached that it must not. The Linux-only cases of the
# shared suites are left out.
echo "windows-test: the desktop's Windows suites"
# The MQTT link's case reaches a Linux broker over TLS on 127.0.0.1.
. scripts/mqtt-test-broker.sh
wine_session_extra_cleanup() { mqtt_broker_stop; }
mqtt_broker_start "$work/mqtt" || status=1
SOPORA_STUB_RECORD="Z:${work//\//\\}\\stub-record.txt" \
    timeout 900 wine build-windows-desktop/bin/sopora_desktop_windows_tests.exe --gtest_filter='-*Linux*' || status=1
mqtt_broker_stop
if [ -s "$work/stub-record.txt" ]; then
    echo "windows-test: a suite started a program it must not:" >&2
    cat "$work/stub-record.txt" >&2
    status=1
fi

echo "windows-test: sopora_desktop.exe end to end"
build-windows/wine-runner/bin/sopora_desktop_wine_tests "$@" || status=1
exit $status

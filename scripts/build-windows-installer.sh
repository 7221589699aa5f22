#!/usr/bin/env bash
# Builds the Windows installer from a deployable folder with makensis:
#   scripts/build-windows-installer.sh <deployable folder> <version> <installer.exe>
# The folder holds sopora_desktop.exe, "Sopora Server.exe" and everything they load; the installer installs exactly
# that, and its uninstaller removes exactly that (a file list generated here from the folder). Given a certificate
# (SOPORA_SIGN_PFX, see scripts/sign-windows.sh), the uninstaller and the installer are signed with Authenticode.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 3 ]; then
    echo "usage: $0 <deployable folder> <version> <installer.exe>" >&2
    exit 2
fi
deploy=$(realpath "$1")
version=$2
output=$(realpath -m "$3")

for program in sopora_desktop.exe "Sopora Server.exe"; do
    if [ ! -f "$deploy/$program" ]; then
        echo "build-windows-installer: $deploy has no $program" >&2
        exit 1
    fi
done
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "build-windows-installer: the version must be three numbers, not '$version'" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-nsis-XXXXXX")
trap 'rm -rf "$work"' EXIT

# NSIS takes "$" as the start of a variable: a file name carries it doubled.
nsis_path() { printf '%s' "$1" | sed 's/\$/$$/g; s|/|\\|g'; }

# The uninstaller's deletions: every file, then every folder from the deepest up (RMDir leaves one that is not
# empty, so a file the user put there keeps its folder).
{
    (cd "$deploy" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r file; do
        printf 'Delete "$INSTDIR\\%s"\n' "$(nsis_path "$file")"
    done
    (cd "$deploy" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r dir; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(nsis_path "$dir")"
    done
} >"$work/files.nsh"

# With a certificate (scripts/sign-windows.sh says how it is given), the uninstaller and the installer are signed.
signing=()
[ -z "${SOPORA_SIGN_PFX:-}" ] || signing=("-DSIGN_SCRIPT=$PWD/scripts/sign-windows.sh")

mkdir -p "$(dirname "$output")"
makensis -V2 -INPUTCHARSET UTF8 "${signing[@]}" \
    "-DVERSION=$version" \
    "-DDEPLOY_DIR=$deploy" \
    "-DFILE_LIST=$work/files.nsh" \
    "-DICON=$PWD/apps/DesktopApp/assets/icons/app_icon_tray.ico" \
    "-DOUTFILE=$output" \
    packaging/windows/sopora.nsi
echo "build-windows-installer: $output"

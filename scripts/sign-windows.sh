#!/usr/bin/env bash
# Signs Windows programs and libraries in place with Authenticode (osslsigncode, SHA-256):
#   scripts/sign-windows.sh FILE...
# The certificate and its private key come from a PKCS#12 file, its password from the environment or a file, never
# from a command line (osslsigncode reads it on its standard input):
#   SOPORA_SIGN_PFX             the .pfx / .p12 file (required)
#   SOPORA_SIGN_PASSWORD        its password, or
#   SOPORA_SIGN_PASSWORD_FILE   a file whose first line is its password (none of the two: no password)
#   SOPORA_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; optional: without one the signature carries no time
#                               stamp and Windows accepts it only while the certificate is valid
# Called by package-windows.sh for the programs and by makensis for the uninstaller and the installer.
set -euo pipefail

if [ -z "${SOPORA_SIGN_PFX:-}" ]; then
    echo "sign-windows: SOPORA_SIGN_PFX names no certificate" >&2
    exit 2
fi
if [ ! -r "$SOPORA_SIGN_PFX" ]; then
    echo "sign-windows: cannot read $SOPORA_SIGN_PFX" >&2
    exit 2
fi
password() {
    if [ -n "${SOPORA_SIGN_PASSWORD_FILE:-}" ]; then
        head -n 1 "$SOPORA_SIGN_PASSWORD_FILE" | tr -d '\r\n'
    else
        printf '%s' "${SOPORA_SIGN_PASSWORD:-}"
    fi
}
timestamp=()
[ -z "${SOPORA_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$SOPORA_SIGN_TIMESTAMP_URL")

work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-sign-XXXXXX")
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
    signed="$work/signed"
    # The one signature replaces any earlier one, so a file signed twice (an upgrade's rebuild) stays valid.
    if ! password | osslsigncode sign -pkcs12 "$SOPORA_SIGN_PFX" -readpass - -h sha256 -n "Sopora" \
        -i "https://sopora.app" "${timestamp[@]}" -in "$file" -out "$signed" >"$work/log" 2>&1; then
        echo "sign-windows: cannot sign $file:" >&2
        cat "$work/log" >&2
        exit 1
    fi
    # Written over the original, so its permissions and its place stay.
    cat "$signed" >"$file"
    rm -f "$signed"
done

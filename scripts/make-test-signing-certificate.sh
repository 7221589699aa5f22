#!/usr/bin/env bash
# A throw-away code-signing certificate for one CI run, made with openssl in FOLDER:
#   scripts/make-test-signing-certificate.sh FOLDER
# writes ca.pem (a certificate authority of its own), signing.pfx (a code-signing certificate issued by it, with its
# key) and password (the .pfx's password, random), and prints the environment that sign-windows.sh and the
# installer check take:
#   eval "$(scripts/make-test-signing-certificate.sh "$folder")"
# Nothing it makes is trusted anywhere but where SOPORA_SIGN_CA is passed to `osslsigncode verify`.
set -euo pipefail

folder=$(realpath -m "$1")
mkdir -p "$folder"
chmod 700 "$folder"
cd "$folder"
openssl rand -hex 24 >password
chmod 600 password
openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Sopora throw-away test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout signing.key -out signing.csr -subj "/CN=Sopora test signing" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
    >signing.ext
openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signing.pem -days 2 \
    -extfile signing.ext 2>/dev/null
openssl pkcs12 -export -inkey signing.key -in signing.pem -certfile ca.pem -out signing.pfx \
    -passout "file:password" 2>/dev/null
rm -f ca.key signing.key signing.csr signing.ext ca.srl
printf 'export SOPORA_SIGN_PFX=%q SOPORA_SIGN_PASSWORD_FILE=%q SOPORA_SIGN_CA=%q\n' \
    "$folder/signing.pfx" "$folder/password" "$folder/ca.pem"

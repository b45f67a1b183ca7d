#!/usr/bin/env bash
# Signs Windows executables, DLLs and installers (Authenticode, SHA-256)
# in place with osslsigncode, with the certificate and key of a PKCS#12 file:
#   ORNIKA_SIGN_PKCS12=cert.p12 ORNIKA_SIGN_PASSWORD=… packaging/windows/sign.sh <file>…
# ORNIKA_SIGN_TIMESTAMP (a time-stamping server's address) adds a time stamp,
# so that signatures outlive the certificate; without it there is none.
set -euo pipefail
: "${ORNIKA_SIGN_PKCS12:?names the PKCS#12 file with the signing certificate}"
[ -r "$ORNIKA_SIGN_PKCS12" ] || { echo "sign.sh: cannot read $ORNIKA_SIGN_PKCS12" >&2; exit 1; }
for file in "$@"; do
    # The password through a pipe, never on a command line others can list.
    osslsigncode sign -pkcs12 "$ORNIKA_SIGN_PKCS12" -readpass <(printf '%s' "${ORNIKA_SIGN_PASSWORD-}") \
        -h sha256 -n "ОРНИКА Tracking" ${ORNIKA_SIGN_TIMESTAMP:+-ts "$ORNIKA_SIGN_TIMESTAMP"} \
        -in "$file" -out "$file.signed" >"$file.signing.log" 2>&1 ||
        { cat "$file.signing.log" >&2; rm -f "$file.signed" "$file.signing.log"; exit 1; }
    mv "$file.signed" "$file"
    rm -f "$file.signing.log"
done

#!/usr/bin/env bash
# Signing tried with a throw-away certificate: openssl makes a certificate
# authority and a code-signing certificate under it (a PKCS#12 file with a
# password), packaging/windows/sign.sh signs copies of the files named, and
# osslsigncode verify, trusting only that authority, must accept each.
# Without ORNIKA_SIGN_PKCS12 the files as built must carry no signature.
#   tests/package/windows-signing.sh <file>…
set -euo pipefail
sign=$(cd "$(dirname "$0")/../../packaging/windows" && pwd)/sign.sh
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Throw-away test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/O=BRIMVEX Soft/CN=BRIMVEX Soft" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
    -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout pass:'throw-away пароль' \
    -out signer.p12

copies=()
for file in "${files[@]}"; do
    copy=$work/$(basename "$file")
    cp "$file" "$copy"
    if [ -z "${ORNIKA_SIGN_PKCS12:-}" ]; then
        ! osslsigncode verify -in "$copy" >/dev/null 2>&1 || fail "$(basename "$file") is signed, unasked"
    else
        osslsigncode remove-signature -in "$file" -out "$copy.unsigned" >/dev/null && mv "$copy.unsigned" "$copy"
    fi
    copies+=("$copy")
done
ORNIKA_SIGN_PKCS12=signer.p12 ORNIKA_SIGN_PASSWORD='throw-away пароль' "$sign" "${copies[@]}"
for copy in "${copies[@]}"; do
    osslsigncode verify -CAfile ca.pem -in "$copy" >verify.log 2>&1 || { cat verify.log >&2; fail "$(basename "$copy"): verify"; }
    grep -q 'Signature verification: ok' verify.log || { cat verify.log >&2; fail "$(basename "$copy"): no good signature"; }
    grep -q 'BRIMVEX Soft' verify.log || fail "$(basename "$copy"): signer not named"
    echo "signed and verified: $(basename "$copy")"
done

#!/usr/bin/env bash
# Signing tried with a throw-away certificate: openssl makes a certificate
# authority and a code-signing certificate under it (a PKCS#12 file with a
# password), packaging/windows/sign.sh signs copies of the files named, and
# osslsigncode verify, trusting only that authority, must accept each.
# Without ORNIKA_SIGN_PKCS12 the files as built must carry no signature.
#   tests/package/windows-signing.sh <file>…
# The NSIS uninstaller is written by the installer as it installs, signed as
# makensis put it in: with --uninstaller, an installer is made with that
# certificate from the file lists (packaging/windows/make-setup.sh),
# installed silently under Wine (WINEPREFIX) into a folder of its own, and
# the uninstall.exe it wrote must pass the same verification.
#   tests/package/windows-signing.sh --uninstaller <file lists folder> <version>
set -euo pipefail
packaging=$(cd "$(dirname "$0")/../../packaging/windows" && pwd)
sign=$packaging/sign.sh
files=()
uninstaller=0
if [ "${1:-}" = --uninstaller ]; then
    uninstaller=1 lists=$(realpath "$2") version=$3
    : "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
else
    for file in "$@"; do files+=("$(realpath "$file")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
verify() { # <file>
    osslsigncode verify -CAfile ca.pem -in "$1" >verify.log 2>&1 || { cat verify.log >&2; fail "$(basename "$1"): verify"; }
    grep -q 'Signature verification: ok' verify.log || { cat verify.log >&2; fail "$(basename "$1"): no good signature"; }
    grep -q 'BRIMVEX Soft' verify.log || fail "$(basename "$1"): signer not named"
    echo "signed and verified: $(basename "$1")"
}

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Throw-away test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/O=BRIMVEX Soft/CN=BRIMVEX Soft" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
    -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout pass:'throw-away пароль' \
    -out signer.p12

if [ $uninstaller = 1 ]; then
    ORNIKA_SIGN_PKCS12=signer.p12 ORNIKA_SIGN_PASSWORD='throw-away пароль' \
        "$packaging/make-setup.sh" "$lists" "$version" trial-setup.exe
    unset WINEPATH
    export LC_ALL=C.UTF-8
    # No space in the folder: Wine would quote the argument, and NSIS takes
    # /D= only unquoted.
    trial='C:\signing-trial'
    wine trial-setup.exe /S "/D=$trial"
    wineserver -w
    installed=$(winepath -u "$trial")
    [ -f "$installed/uninstall.exe" ] || fail "trial-setup.exe wrote no $installed/uninstall.exe"
    verify "$installed/uninstall.exe"
    wine "$installed/uninstall.exe" /S
    wineserver -w
    rm -rf "$(winepath -u "$trial")"
    exit 0
fi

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
for copy in "${copies[@]}"; do verify "$copy"; done

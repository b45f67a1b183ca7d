#!/usr/bin/env bash
# The NSIS installer (installer.nsi) from the file lists of the program folder:
#   packaging/windows/make-setup.sh <file lists folder> <version> <output.exe>
# The file lists folder holds install-files.nsh and uninstall-files.nsh
# (file-lists.sh). With ORNIKA_SIGN_PKCS12 in the environment, the
# uninstaller is signed (sign.sh) as makensis writes it into the installer;
# the installer itself is signed after, like every other file. The installer
# is for ORNIKA_WINDOWS_ARCH: x64 (the default) or x86.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
# makensis runs the signing from a folder of its own.
[ -z "${ORNIKA_SIGN_PKCS12:-}" ] || export ORNIKA_SIGN_PKCS12=$(realpath "$ORNIKA_SIGN_PKCS12")
# VIProductVersion wants four numbers.
numbers=$(echo "$version.0.0.0" | cut -d. -f1-4)
makensis -V2 -INPUTCHARSET UTF8 -DARCH="${ORNIKA_WINDOWS_ARCH:-x64}" -DVERSION="$version" -DVERSION_NUMBERS="$numbers" -DFILE_LISTS="$lists" \
    -DCONFIG_INI="$here/config.ini" -DICON="$here/../../resources/app-icon.ico" \
    ${ORNIKA_SIGN_PKCS12:+-DSIGN="$here/sign.sh"} -DOUTFILE="$out" "$here/installer.nsi"

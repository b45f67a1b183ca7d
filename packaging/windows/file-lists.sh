#!/usr/bin/env bash
# What the installers lay out and remove, file by file, from the program
# folder itself (build-windows/deploy/), so that no list is kept by hand:
#   install-files.nsh, uninstall-files.nsh  for installer.nsi
#   program-files.wxs                       the component group ProgramFiles for installer.wxs,
#                                           its sources under the variable DeployDir
# config.ini is not among them: each installer treats it apart.
#   packaging/windows/file-lists.sh <program folder> <output folder>
set -euo pipefail
deploy=$(realpath "$1")
out=$(realpath "$2")
cd "$deploy"
files() { find . -type f ! -path ./config.ini | sort; }

find . -type d | sort | while read -r dir; do
    sub=${dir#.}
    echo "SetOutPath \"\$INSTDIR${sub//\//\\}\""
    find "$dir" -maxdepth 1 -type f ! -path ./config.ini | sort | sed "s|^\./\(.*\)|File \"$deploy/\1\"|"
done >"$out/install-files.nsh"
{
    files | sed 's|^\./\(.*\)|Delete "$INSTDIR/\1"|'
    find . -mindepth 1 -type d | sort -r | sed 's|^\./\(.*\)|RMDir "$INSTDIR/\1"|'
} | tr / '\\' >"$out/uninstall-files.nsh"
# wixl-heat names each component and file after its path, so an upgrade
# finds the same components again.
files | wixl-heat -p ./ --component-group ProgramFiles --var var.DeployDir \
    --directory-ref INSTALLDIR --win64 >"$out/program-files.wxs"

#!/usr/bin/env bash
# The Windows Installer package (installer.wxs) from the program folder:
#   packaging/windows/make-msi.sh <program folder> <file lists folder> <version> <output.msi>
# The file lists folder holds program-files.wxs (file-lists.sh). The package
# is for ORNIKA_WINDOWS_ARCH: x64 (the default) or x86.
#
# wixl 0.101 (Debian 12's msitools) falls short of installer.wxs in three
# ways, made up for here with msibuild on the built package:
# - it never sets the database's code page, so every string outside ASCII
#   is written empty: the code page becomes 1251 and those strings are
#   written again (the same texts as in installer.wxs);
# - it ignores NeverOverwrite and Permanent on a component: config.ini's
#   gets those attributes in the Component table;
# - it resolves source paths only relative to the current folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deploy=$(realpath "$1")
lists=$(realpath "$2")
version=$3
out=$(realpath -m "$4")
case ${ORNIKA_WINDOWS_ARCH:-x64} in
    # The other architecture, as the message about its installation names it.
    x64) arch=x64 win64=yes other="32-разрядная" ;;
    x86) arch=x86 win64=no other="64-разрядная" ;;
    *) echo "make-msi.sh: ORNIKA_WINDOWS_ARCH is x64 or x86, not '$ORNIKA_WINDOWS_ARCH'" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
ln -s "$deploy" deploy
cp "$here/config.ini" config.ini
cp "$here/../../resources/app-icon.ico" icon.ico
rm -f "$out"
# wixl warns of each attribute it does not know; only its failure is shown.
wixl -a "$arch" -D Arch="$arch" -D Version="$version" -D Win64="$win64" -D DeployDir=deploy -D ConfigIni=config.ini -D Icon=icon.ico \
    -o "$out" "$here/installer.wxs" "$lists/program-files.wxs" 2>wixl.log || { cat wixl.log >&2; exit 1; }

printf '\r\n\r\n1251\t_ForceCodepage\r\n' >_ForceCodepage.idt
msibuild "$out" -i _ForceCodepage.idt
# msibuild takes a query's text as UTF-8 and stores it in the database's code page.
set_text() { # <table> <column> <key column> <key> <text>
    msibuild "$out" -q "UPDATE \`$1\` SET \`$2\` = '$5' WHERE \`$3\` = '$4'"
}
set_text Property Value Property ProductName 'ОРНИКА Tracking'
# Short|long names, as the Directory and Shortcut tables want them.
set_text Directory DefaultDir Directory INSTALLDIR 'ORNIKA~1|ОРНИКА Tracking'
set_text Shortcut Name Shortcut MenuEntry 'ORNIKA~1|ОРНИКА — отслеживание отправлений'
set_text LaunchCondition Description Condition 'NOT WIX_DOWNGRADE_DETECTED' \
    'Уже установлена более новая версия ОРНИКА Tracking; чтобы поставить эту, сначала удалите ту.'
# [NSISINSTALLDIR]: the folder, as the NSIS installer noted it; at most 255 characters.
set_text LaunchCondition Description Condition 'Installed OR NOT NSISINSTALLDIR' \
    'ОРНИКА Tracking уже установлена на этом компьютере программой установки (setup.exe) в папку «[NSISINSTALLDIR]». Установка может быть только одна: удалите ту («[NSISINSTALLDIR]\uninstall.exe» /S) и запустите этот пакет снова; config.ini останется.'
# The other architecture's installation (its folder as its installer noted it).
set_text LaunchCondition Description Condition 'Installed OR NOT VersionNT64 OR NOT OTHERNSISDIR' \
    "Уже установлена $other ОРНИКА Tracking (setup.exe) в папку «[OTHERNSISDIR]». Установка может быть только одна, 32- или 64-разрядная: удалите ту («[OTHERNSISDIR]\\uninstall.exe» /S) и запустите этот пакет снова; config.ini останется."
set_text LaunchCondition Description Condition 'Installed OR NOT VersionNT64 OR NOT OTHERMSIDIR' \
    "Уже установлена $other ОРНИКА Tracking (MSI) в папку «[OTHERMSIDIR]». Установка может быть только одна, 32- или 64-разрядная: удалите ту (msiexec /x [OTHERMSICODE]) и запустите этот пакет снова; config.ini останется."
# Permanent (16), NeverOverwrite (128); 64-bit (256) in the x64 package.
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = $([ $arch = x64 ] && echo 400 || echo 144) WHERE \`Component\` = 'ConfigIni'"

# Nothing may be left empty that installer.wxs filled in.
for check in "Property:ProductName" "Directory:INSTALLDIR" "Shortcut:MenuEntry" "LaunchCondition:Installed OR NOT NSISINSTALLDIR" \
             "LaunchCondition:Installed OR NOT VersionNT64 OR NOT OTHERNSISDIR" \
             "LaunchCondition:Installed OR NOT VersionNT64 OR NOT OTHERMSIDIR"; do
    set -- "${check%%:*}" "${check#*:}"
    msiinfo export "$out" "$1" | awk -F'\t' -v key="$2" '$1 == key { for (i = 2; i <= NF; i++) if ($i ~ /^ORNIKA|ОРНИКА/) ok = 1 }
        END { exit !ok }' || { echo "make-msi.sh: $1 $2 has no text" >&2; exit 1; }
done

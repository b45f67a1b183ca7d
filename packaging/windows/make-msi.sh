#!/usr/bin/env bash
# The Windows Installer package (installer.wxs) from the program folder:
#   packaging/windows/make-msi.sh <program folder> <file lists folder> <version> <output.msi>
# The file lists folder holds program-files.wxs (file-lists.sh).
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
ln -s "$deploy" deploy
cp "$here/config.ini" config.ini
cp "$here/../../resources/app-icon.ico" icon.ico
rm -f "$out"
# wixl warns of each attribute it does not know; only its failure is shown.
wixl -a x64 -D Version="$version" -D Win64=yes -D DeployDir=deploy -D ConfigIni=config.ini -D Icon=icon.ico \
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
# 64-bit (256), Permanent (16), NeverOverwrite (128).
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = 400 WHERE \`Component\` = 'ConfigIni'"

# Nothing may be left empty that installer.wxs filled in.
for check in "Property:ProductName" "Directory:INSTALLDIR" "Shortcut:MenuEntry" "LaunchCondition:Installed OR NOT NSISINSTALLDIR"; do
    set -- "${check%%:*}" "${check#*:}"
    msiinfo export "$out" "$1" | awk -F'\t' -v key="$2" '$1 == key { for (i = 2; i <= NF; i++) if ($i ~ /^ORNIKA|ОРНИКА/) ok = 1 }
        END { exit !ok }' || { echo "make-msi.sh: $1 $2 has no text" >&2; exit 1; }
done

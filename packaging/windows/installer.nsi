; The Windows installer: per machine, into Program Files, with a Start-menu
; entry and an entry among the installed programs. config.ini is the
; administrator's: created when absent, never replaced, and left behind by
; the uninstaller once edited. /S installs and uninstalls silently.
; scripts/windows runs makensis -INPUTCHARSET UTF8 with
;   VERSION (1.0.0), VERSION_NUMBERS (1.0.0.0), FILE_LISTS (the folder of
;   install-files.nsh and uninstall-files.nsh, from packaging/windows/file-lists.sh),
;   CONFIG_INI, ICON, OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include MUI2.nsh

!define PRODUCT "ОРНИКА Tracking"
; As the desktop entry names the program.
!define MENU_ENTRY "ОРНИКА — отслеживание отправлений"
!define PUBLISHER "BRIMVEX Soft"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrnikaTracking"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${PUBLISHER}, лицензия MIT"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; «Запустить» on the finish page: the installer runs elevated, perhaps under
; an administrator's account (over-the-shoulder), and a program it started
; would inherit both. explorer.exe, already running as the signed-in user,
; starts the program as that user, unelevated, with that user's proxy settings.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsDesktopUser
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section
    SetShellVarContext all
    SetRegView 64
    !include "${FILE_LISTS}\install-files.nsh"
    SetOutPath "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\config.ini"
        File "/oname=config.ini" "${CONFIG_INI}"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${MENU_ENTRY}.lnk" "$INSTDIR\OrnikaTracking.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\OrnikaTracking.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function RunAsDesktopUser
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\OrnikaTracking.exe"'
FunctionEnd

; $R2 becomes 1 when the files $R0 and $R1 hold the same bytes.
Function un.SameBytes
    StrCpy $R2 0
    ClearErrors
    FileOpen $0 "$R0" r
    FileOpen $1 "$R1" r
    ${IfNot} ${Errors}
        ${Do}
            ClearErrors
            FileReadByte $0 $2
            ${If} ${Errors}
                ClearErrors
                FileReadByte $1 $3
                ${IfThen} ${Errors} ${|} StrCpy $R2 1 ${|}
                ${ExitDo}
            ${EndIf}
            FileReadByte $1 $3
            ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
            ${IfThen} $2 != $3 ${|} ${ExitDo} ${|}
        ${Loop}
    ${EndIf}
    FileClose $0
    FileClose $1
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    Delete "$SMPROGRAMS\${MENU_ENTRY}.lnk"
    !include "${FILE_LISTS}\uninstall-files.nsh"
    ; An edited config.ini stays, as dpkg keeps an edited conffile.
    InitPluginsDir
    File "/oname=$PLUGINSDIR\shipped.ini" "${CONFIG_INI}"
    StrCpy $R0 "$INSTDIR\config.ini"
    StrCpy $R1 "$PLUGINSDIR\shipped.ini"
    Call un.SameBytes
    ${If} $R2 == 1
        Delete "$INSTDIR\config.ini"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

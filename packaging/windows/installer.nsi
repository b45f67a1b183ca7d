; The Windows installer: per machine, into Program Files, with a Start-menu
; entry and an entry among the installed programs. config.ini is the
; administrator's: created when absent, never replaced, and left behind by
; the uninstaller once edited. /S installs and uninstalls silently. One
; installation per machine: with the MSI's installed, or either installer's
; of the other architecture, it refuses, naming it.
; scripts/windows runs makensis -INPUTCHARSET UTF8 with
;   ARCH (x64: 64-bit, into Program Files; x86: 32-bit, into Program Files (x86)
;   on a 64-bit Windows, and its registry entries in the 32-bit view), VERSION (1.0.0), VERSION_NUMBERS (1.0.0.0), FILE_LISTS (the folder of
;   install-files.nsh and uninstall-files.nsh, from packaging/windows/file-lists.sh),
;   CONFIG_INI, ICON, OUTFILE, and SIGN (packaging/windows/sign.sh) when the
;   files are signed: the uninstaller is signed as makensis writes it.
Unicode true
!if "${ARCH}" == "x64"
    Target amd64-unicode
    !define PROGRAM_FILES "$PROGRAMFILES64"
    !define REG_VIEW 64
    !define OTHER_VIEW 32
    !define OTHER_BITS "32-разрядная"
!else if "${ARCH}" == "x86"
    Target x86-unicode
    !define PROGRAM_FILES "$PROGRAMFILES"
    !define REG_VIEW 32
    !define OTHER_VIEW 64
    !define OTHER_BITS "64-разрядная"
!else
    !error "ARCH is x64 or x86, not '${ARCH}'"
!endif
SetCompressor /SOLID lzma

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include x64.nsh

!define PRODUCT "ОРНИКА Tracking"
; As the desktop entry names the program.
!define MENU_ENTRY "ОРНИКА — отслеживание отправлений"
!define PUBLISHER "BRIMVEX Soft"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrnikaTracking"
; Where the MSI (installer.wxs) notes its folder and product code.
!define MSI_KEY "Software\BRIMVEX Soft\OrnikaTracking"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
!ifdef SIGN
    ; The uninstaller is written into the installer, so it is signed here,
    ; before it goes in; the installer itself is signed after makensis.
    !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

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

; $R9 to the standard error the installer was given (a script's
; redirection, a deployment tool's log) or else to the console of the command
; prompt that started it: the installer is a windowed program with no console
; of its own. UTF-8 to a pipe or a file, as ornika-track.exe writes.
Function PrintError
    System::Call 'kernel32::GetStdHandle(i -12) p .r0'
    ${If} $0 == 0
    ${OrIf} $0 == -1
        System::Call 'kernel32::AttachConsole(i -1)'
        System::Call 'kernel32::GetStdHandle(i -12) p .r0'
    ${EndIf}
    ${If} $0 == 0
    ${OrIf} $0 == -1
        Return
    ${EndIf}
    StrCpy $R9 "$R9$\r$\n"
    System::Call 'kernel32::GetFileType(p r0) i .r1'
    ${If} $1 == 2
        StrLen $2 $R9
        System::Call 'kernel32::WriteConsoleW(p r0, w r19, i r2, *i .r3, p 0)'
    ${Else}
        System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r19, i -1, p 0, i 0, p 0, p 0) i .r2'
        System::Alloc $2
        Pop $4
        System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r19, i -1, p r4, i r2, p 0, p 0)'
        IntOp $2 $2 - 1
        System::Call 'kernel32::WriteFile(p r0, p r4, i r2, *i .r3, p 0)'
        System::Free $4
    ${EndIf}
FunctionEnd

; The message $R9 in a box, or on the standard error when silent; the
; installer ends with exit code 2.
Function Refuse
    StrCpy $R9 "$R9 Отредактированный config.ini при удалении остаётся в папке."
    ${If} ${Silent}
        Call PrintError
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP "$R9"
    ${EndIf}
    SetErrorLevel 2
    Quit
FunctionEnd

; $0 and $1 to the MSI's folder and product code in the registry view set,
; empty when it is not installed there. Windows Installer writes a folder
; with its trailing backslash, which is cut.
Function ReadMsiRecord
    ReadRegStr $0 HKLM "${MSI_KEY}" "InstallDir"
    ReadRegStr $1 HKLM "${MSI_KEY}" "ProductCode"
    StrCpy $2 $0 "" -1
    ${IfThen} $2 == "\" ${|} StrCpy $0 $0 -1 ${|}
FunctionEnd

; One installation per machine: two would share the folder, each with its
; own entry among the installed programs and its own menu entry, and the
; one removed would take the other's files with it. One of the other
; architecture would be a second folder, a second config.ini and a second
; menu entry of the same name, and which of the two starts would depend on
; the order of the entries.
Function .onInit
    SetRegView ${REG_VIEW}
    Call ReadMsiRecord
    ${If} $0 != ""
        StrCpy $R9 "Программа ${PRODUCT} уже установлена на этом компьютере пакетом Windows Installer (MSI) в папку «$0»."
        StrCpy $R9 "$R9 Установка на компьютере может быть только одна: удалите ту (Параметры → Приложения → ${PRODUCT}"
        StrCpy $R9 "$R9 или msiexec /x $1) и запустите эту программу установки снова."
        Call Refuse
    ${EndIf}
    ; A 32-bit Windows has one registry view, this installer's own.
!if "${ARCH}" == "x86"
    ${IfNot} ${RunningX64}
        Return
    ${EndIf}
!endif
    SetRegView ${OTHER_VIEW}
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        StrCpy $R9 "На этом компьютере уже установлена ${OTHER_BITS} версия ${PRODUCT} — программой установки (setup.exe) в папку «$0»."
        StrCpy $R9 "$R9 Установка на компьютере может быть только одна, 32- или 64-разрядная: удалите ту (Параметры → Приложения → ${PRODUCT}"
        StrCpy $R9 "$R9 или «$0\uninstall.exe» /S) и запустите эту программу установки снова."
        Call Refuse
    ${EndIf}
    Call ReadMsiRecord
    ${If} $0 != ""
        StrCpy $R9 "На этом компьютере уже установлена ${OTHER_BITS} версия ${PRODUCT} — пакетом Windows Installer (MSI) в папку «$0»."
        StrCpy $R9 "$R9 Установка на компьютере может быть только одна, 32- или 64-разрядная: удалите ту (Параметры → Приложения → ${PRODUCT}"
        StrCpy $R9 "$R9 или msiexec /x $1) и запустите эту программу установки снова."
        Call Refuse
    ${EndIf}
    SetRegView ${REG_VIEW}
FunctionEnd

Section
    SetShellVarContext all
    SetRegView ${REG_VIEW}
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
    ; In KiB, as Installed apps shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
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
    SetRegView ${REG_VIEW}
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

; The Windows installer of Sopora: both programs, the Qt libraries and plugins beside them, per machine in
; Program Files\Sopora, a Start-menu entry and the entry in Apps / Add-Remove Programs. Built on Linux by
; scripts/build-windows-installer.sh, which passes:
;   VERSION     the product version, three numbers (2.2.0)
;   DEPLOY_DIR  the deployable folder: sopora_desktop.exe, "Sopora Server.exe" and what they load
;   FILE_LIST   a generated include that deletes exactly the files and folders of DEPLOY_DIR under $INSTDIR
;   ICON        the product's icon (.ico)
;   OUTFILE     the installer to write
;
; Silent use: "Sopora-Setup-<version>.exe /S" installs, "uninstall.exe /S" uninstalls. A run over an earlier
; version replaces it in place (same folder, one entry). Nothing in ProgramData\Sopora is ever touched: the
; configuration and the log outlive an uninstall.

Unicode true
; A 64-bit installer: it runs where the programs run, and writes the 64-bit registry view and Program Files.
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A file that cannot be written stops the installation; it is never skipped, so no folder mixes two versions.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Sopora"
!define PUBLISHER "Sopora"
!define WEBSITE "https://sopora.app"
!define DESKTOP_EXE "sopora_desktop.exe"
!define SERVER_EXE "Sopora Server.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sopora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The name the desktop app gives its log-on entry, its boot-time task and the task's firewall rule.
!define RUN_VALUE "sopora_desktop"
!define TASK_NAME "Sopora Server"
; How long the running copy gets to close its files after it was asked to quit (in steps of 250 ms).
!define RELEASE_STEPS 40
; The running copy's --quit waits up to 15 s itself; one that hangs beyond this is ended.
!define QUIT_TIMEOUT_MS 30000
; The exit code of a run refused because Sopora is still running.
!define EXIT_STILL_RUNNING 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for every user of this PC.$\r$\n$\r$\n\
If ${PRODUCT} is running, Setup closes it first; your settings, trusted phones and log are kept.$\r$\n$\r$\n\
Click Next to continue."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsUser

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Set by the uninstaller's /UPGRADE: a newer installer removes this version's files before it puts its own.
Var Upgrading

; ---- A running copy ------------------------------------------------------------------------------------------------
; Pushes 1 when the file exists and a process holds it open: Windows lets nobody write to the image of a running
; program. Nothing is created when the file is missing.
!macro DEFINE_IN_USE prefix
Function ${prefix}InUse
    Exch $0
    Push $1
    ${If} ${FileExists} "$0"
        ClearErrors
        FileOpen $1 "$0" a
        ${If} ${Errors}
            StrCpy $0 1
        ${Else}
            FileClose $1
            StrCpy $0 0
        ${EndIf}
    ${Else}
        StrCpy $0 0
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_IN_USE ""
!insertmacro DEFINE_IN_USE "un."

; Before any file is replaced or removed: the user's running desktop app is asked to quit as its tray exit does
; (the embedded server stops, the tray icon goes). A copy that still runs afterwards (another user's) or a running
; "Sopora Server.exe" stops the run with a message and nothing changed: retry once it is closed, or cancel. A
; silent run cancels with exit code 2.
!macro DEFINE_STOP_RUNNING prefix
Function ${prefix}StopRunningCopies
    Push $0
    Push $1
    Push $2
    Push $3
    ${If} ${FileExists} "$INSTDIR\${DESKTOP_EXE}"
        nsExec::Exec /TIMEOUT=${QUIT_TIMEOUT_MS} '"$INSTDIR\${DESKTOP_EXE}" --quit'
        Pop $0
    ${EndIf}
    check:
    StrCpy $3 0
    wait:
    Push "$INSTDIR\${DESKTOP_EXE}"
    Call ${prefix}InUse
    Pop $1
    Push "$INSTDIR\${SERVER_EXE}"
    Call ${prefix}InUse
    Pop $2
    ${If} $1 == 0
    ${AndIf} $2 == 0
        Goto done
    ${EndIf}
    ; A program that just quit lets go of its files a moment after its last word.
    IntOp $3 $3 + 1
    ${If} $3 < ${RELEASE_STEPS}
        Sleep 250
        Goto wait
    ${EndIf}
    ${If} $1 == 1
        StrCpy $0 "${PRODUCT} is still running, perhaps for another user."
        StrCpy $0 "$0 Quit it from its tray icon (Exit), then choose Retry."
    ${Else}
        StrCpy $0 "Sopora Server is running from $INSTDIR."
        StrCpy $0 "$0 Stop it in ${PRODUCT} or end $\"${SERVER_EXE}$\" in the Task Manager, then choose Retry."
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$0" /SD IDCANCEL IDRETRY check
    SetErrorLevel ${EXIT_STILL_RUNNING}
    Quit
    done:
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_STOP_RUNNING ""
!insertmacro DEFINE_STOP_RUNNING "un."

; ---- Installer -----------------------------------------------------------------------------------------------------
Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
    ; An earlier installation is replaced where it is.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

Section "${PRODUCT}"
    SetRegView 64
    SetShellVarContext all
    Call StopRunningCopies

    ; The earlier version's files go first, so that none of them is left beside the new ones. Its uninstaller
    ; runs in place (_?=) and, told /UPGRADE, removes files only: settings, log-on start and boot task stay.
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ClearErrors
        ExecWait '"$INSTDIR\${UNINSTALLER}" /S /UPGRADE _?=$INSTDIR' $0
        ${If} ${Errors}
        ${OrIf} $0 != 0
            MessageBox MB_OK|MB_ICONSTOP "The installed version of ${PRODUCT} could not be removed (code $0)." \
                /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}

    SetOutPath "$INSTDIR"
    SetOverwrite on
    File /r "${DEPLOY_DIR}/*"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${DESKTOP_EXE}" "" "$INSTDIR\${DESKTOP_EXE}" 0 \
        SW_SHOWNORMAL "" "Switch this PC off, restart it or put it to sleep from your phone"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${DESKTOP_EXE}$\",0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${WEBSITE}/docs/"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Started from the finish page through Explorer, so the app runs as the user and not with the installer's
; administrator rights.
Function StartAsUser
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\${DESKTOP_EXE}"'
FunctionEnd

; ---- Uninstaller ---------------------------------------------------------------------------------------------------
Function un.onInit
    SetRegView 64
    SetShellVarContext all
    StrCpy $Upgrading 0
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} "$0" "/UPGRADE" $1
    ${IfNot} ${Errors}
        StrCpy $Upgrading 1
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    ${If} $Upgrading == 0
        Call un.StopRunningCopies
    ${EndIf}

    ; Exactly the files this version put there; a file of the user's own keeps its folder.
    !include "${FILE_LIST}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"

    ${If} $Upgrading == 0
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
        ; What the desktop app set up for this machine and this user would start a program that is gone: the
        ; log-on entry, the boot-time task of the server and its firewall rule. The system's own programs, by
        ; their full path; a task or rule that was never made is no error.
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
        DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
        nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
        Pop $0
        nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${TASK_NAME}"'
        Pop $0
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${EndIf}
    ; ProgramData\Sopora (configuration and log) and the per-user settings stay: a reinstall finds them.
SectionEnd

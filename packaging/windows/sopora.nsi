; The Windows installer of Sopora: both programs, the Qt libraries and plugins beside them, per machine in
; Program Files\Sopora, a Start-menu entry and the entry in Apps / Add-Remove Programs. Built on Linux by
; scripts/build-windows-installer.sh, which passes:
;   VERSION     the product version, three numbers (2.2.0)
;   DEPLOY_DIR  the deployable folder: sopora_desktop.exe, "Sopora Server.exe" and what they load
;   FILE_LIST   a generated include that deletes exactly the files and folders of DEPLOY_DIR under $INSTDIR
;   ICON        the product's icon (.ico)
;   OUTFILE     the installer to write
;   SIGN_SCRIPT (optional) the program that signs a file in place
;
; Silent use: "Sopora-Setup-<version>.exe /S" installs; "uninstall.exe /S _?=<install folder>" uninstalls, waits
; until it is done and ends with its outcome. A run over an earlier version replaces it in place (same folder, one
; entry). Programs go into Program Files\Sopora only: the boot task runs "Sopora Server.exe" with the highest rights,
; so its folder must be one that only administrators can write. ProgramData\Sopora is created with rights that let
; every user's desktop app write the configuration and empty the log; its files outlive an uninstall.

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
; The installer's own inbound rules, one for each program by its path, on every port it may be given: the same
; remote scope (the local subnet) and profiles (all) as the task's rule, under names of their own, so that the
; desktop app's handling of its rule never touches them and the uninstaller removes exactly these.
!define RULE_DESKTOP "Sopora desktop app"
!define RULE_SERVER "Sopora Server program"
; The data folder's rights, with every account by its SID, the same in every language of Windows: owned by
; Administrators, nothing inherited from ProgramData (where any user may create a folder and own it), SYSTEM and
; Administrators in full control, Users reading the folder and creating files in it (the desktop app writes the
; configuration aside and renames it into place) and modifying every file in it, whoever created it (the server at
; boot runs elevated). /L: should the folder have been swapped for a link meanwhile, the link is changed, never what
; it points to.
!define DATA_OWNER "/setowner *S-1-5-32-544 /L"
!define DATA_RIGHTS "/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RX,WD) \
    *S-1-5-32-545:(OI)(IO)M /L"
; How long the running copy gets to close its files after it was asked to quit (in steps of 250 ms).
!define RELEASE_STEPS 40
; The running copy's --quit waits up to 15 s itself; one that hangs beyond this is ended.
!define QUIT_TIMEOUT_MS 30000
; The exit code of a run refused because Sopora is still running.
!define EXIT_STILL_RUNNING 2
; The exit code of an installation refused because of its folder (/D= elsewhere, or an earlier version outside
; Program Files).
!define EXIT_FOLDER_REFUSED 4
; The exit code of an installation stopped because a system program failed (icacls, netsh) or the data folder is a
; link.
!define EXIT_SETUP_FAILED 5

; Given SIGN_SCRIPT (scripts/sign-windows.sh, with the certificate in its environment), the uninstaller is signed
; before it is packed into the installer, and the installer once it is written.
!ifdef SIGN_SCRIPT
!uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!finalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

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
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; 1 when another administrator approved this run: Setup then runs as that administrator, not as the signed-in user.
Var OtherUser
Var SessionUser
; Set by the uninstaller's /UPGRADE: a newer installer removes this version's files before it puts its own.
Var Upgrading
; What ran before the programs were stopped, to be started again after an upgrade.
Var DesktopWasRunning
Var ServerWasRunning
; The "Sopora Server.exe" that runs --stop: the installer's own (an earlier version may not know the switch, and
; would start serving instead), the uninstaller's installed one of the same version.
Var Stopper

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
; (the embedded server stops, the tray icon goes), and a running "Sopora Server.exe" (standalone mode, the boot task)
; is sent its own stop request with --stop. A copy that still runs afterwards (another user's desktop app, a server
; on another port than the configuration's) stops the run with a message and nothing changed: retry once it is
; closed, or cancel. A silent run cancels with exit code 2.
!macro DEFINE_STOP_RUNNING prefix
Function ${prefix}StopRunningCopies
    Push $0
    Push $1
    Push $2
    Push $3
    Push "$INSTDIR\${DESKTOP_EXE}"
    Call ${prefix}InUse
    Pop $DesktopWasRunning
    Push "$INSTDIR\${SERVER_EXE}"
    Call ${prefix}InUse
    Pop $ServerWasRunning
    ${If} ${FileExists} "$INSTDIR\${DESKTOP_EXE}"
        nsExec::Exec /TIMEOUT=${QUIT_TIMEOUT_MS} '"$INSTDIR\${DESKTOP_EXE}" --quit'
        Pop $0
    ${EndIf}
    ${If} $ServerWasRunning == 1
        ; --stop waits up to about 20 s itself.
        nsExec::Exec /TIMEOUT=${QUIT_TIMEOUT_MS} '"$Stopper" --stop'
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
        StrCpy $0 "Sopora Server is running from $INSTDIR and did not stop when asked."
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

; ---- Stops -----------------------------------------------------------------------------------------------------------
; Stops the run with a message (none when silent) and exit code EXIT_SETUP_FAILED.
!macro FAIL_SETUP text
    MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
    SetErrorLevel ${EXIT_SETUP_FAILED}
    Quit
!macroend

; ---- Firewall --------------------------------------------------------------------------------------------------------
; The system's netsh by its full path. A rule that is not there makes the deletion fail, so its code says nothing;
; the rule's addition must succeed.
!macro DELETE_RULE name
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${name}"'
    Pop $0
!macroend
!macro ALLOW_PROGRAM name program
    !insertmacro DELETE_RULE "${name}"
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${name}" dir=in action=allow \
        program="${program}" protocol=TCP remoteip=LocalSubnet profile=any enable=yes'
    Pop $0
    ${If} $0 != 0
        !insertmacro FAIL_SETUP "The firewall rule $\"${name}$\" could not be added (netsh ended with $0). \
            ${PRODUCT} is installed, but phones may not reach it. Run Setup again."
    ${EndIf}
!macroend

; ---- The signed-in user ----------------------------------------------------------------------------------------------
; Sets $OtherUser to 1 when this run's user is not the user signed in to this session: another administrator typed
; their password into the elevation prompt. $SessionUser is the signed-in user's name.
!macro DEFINE_FIND_USER prefix
Function ${prefix}FindUser
    Push $0
    Push $1
    Push $2
    StrCpy $OtherUser 0
    StrCpy $SessionUser ""
    System::Call 'advapi32::GetUserNameW(w .r0, *i ${NSIS_MAX_STRLEN}) i .r2'
    ; WTS_CURRENT_SESSION (-1), WTSUserName (5).
    System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i -1, i 5, *p .r1, *i) i .r2'
    ${If} $2 != 0
        System::Call '*$1(&w${NSIS_MAX_STRLEN} .s)'
        Pop $SessionUser
        System::Call 'wtsapi32::WTSFreeMemory(p r1)'
        ; Names compare without regard to case, as Windows compares them. No user in the session (a deployment
        ; tool in session 0) is nobody else.
        ${If} $SessionUser != ""
        ${AndIf} $SessionUser != $0
            StrCpy $OtherUser 1
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_FIND_USER ""
!insertmacro DEFINE_FIND_USER "un."

; ---- Installer -----------------------------------------------------------------------------------------------------
Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
    ; Program Files\Sopora and nowhere else. Any other folder may be one that standard users can write, and the
    ; boot task runs "Sopora Server.exe" from it with the highest rights. An earlier installation is replaced where
    ; it is, whatever /D= says.
    StrCpy $1 "$PROGRAMFILES64\${PRODUCT}"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        ${If} $0 != $1
            MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed in $0, and ${PRODUCT} ${VERSION} installs only \
                into $1. Uninstall it first (your settings, trusted phones and log are kept), then run Setup \
                again." /SD IDOK
            SetErrorLevel ${EXIT_FOLDER_REFUSED}
            Quit
        ${EndIf}
    ${ElseIf} $INSTDIR != $1
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} installs only into $1, not into $INSTDIR: the server it starts \
            at boot runs with the highest rights, from a folder only administrators can change." /SD IDOK
        SetErrorLevel ${EXIT_FOLDER_REFUSED}
        Quit
    ${EndIf}
    StrCpy $INSTDIR $1
FunctionEnd

Section "${PRODUCT}"
    SetRegView 64
    SetShellVarContext all
    InitPluginsDir
    SetOutPath "$PLUGINSDIR"
    File "/oname=$PLUGINSDIR\${SERVER_EXE}" "${DEPLOY_DIR}/${SERVER_EXE}"
    StrCpy $Stopper "$PLUGINSDIR\${SERVER_EXE}"
    Call StopRunningCopies
    Call PrepareDataFolder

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
    ; Waits until it is done and ends with its outcome (see un.onInit).
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S _?=$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${WEBSITE}/docs/"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; Both programs may take connections from the local subnet without Windows asking at their first listen. A
    ; rule of the same name from an earlier installation goes first, so that they never double.
    !insertmacro ALLOW_PROGRAM "${RULE_DESKTOP}" "$INSTDIR\${DESKTOP_EXE}"
    !insertmacro ALLOW_PROGRAM "${RULE_SERVER}" "$INSTDIR\${SERVER_EXE}"

    Call StartAgain
SectionEnd

; The server's folder, where every user's desktop app writes the configuration and empties the log. A folder a user
; made before Setup ran is taken over with the same rights as a new one; a link or junction in its place (it would
; lead the rights, and the elevated server, elsewhere) stops Setup before anything changed.
Function PrepareDataFolder
    StrCpy $1 "$APPDATA\${PRODUCT}"
    System::Call 'kernel32::GetFileAttributesW(w r1) i .r0'
    ${If} $0 != -1
        ; FILE_ATTRIBUTE_REPARSE_POINT
        IntOp $0 $0 & 0x400
        ${If} $0 != 0
            !insertmacro FAIL_SETUP "$1 is a link to another place, not a folder. Remove the link, then run Setup \
                again."
        ${EndIf}
    ${EndIf}
    ClearErrors
    CreateDirectory "$1"
    ${If} ${Errors}
        !insertmacro FAIL_SETUP "The folder $1 could not be created."
    ${EndIf}
    nsExec::Exec '"$SYSDIR\icacls.exe" "$1" ${DATA_OWNER}'
    Pop $0
    ${If} $0 != 0
        !insertmacro FAIL_SETUP "The owner of $1 could not be set (icacls ended with $0)."
    ${EndIf}
    nsExec::Exec '"$SYSDIR\icacls.exe" "$1" ${DATA_RIGHTS}'
    Pop $0
    ${If} $0 != 0
        !insertmacro FAIL_SETUP "The rights of $1 could not be set (icacls ended with $0)."
    ${EndIf}
FunctionEnd

; After an upgrade, what Setup stopped runs again on the new version: the boot task's server through the task
; itself (so it runs as the task says), then the user's desktop app through Explorer, so that it runs as the user
; and not with the installer's administrator rights. Never from session 0 (a deployment tool running as SYSTEM):
; Explorer would start a shell there, with the app inside it as SYSTEM; the app then starts at the next log-on.
Function StartAgain
    ${If} $ServerWasRunning == 1
        nsExec::Exec '"$SYSDIR\schtasks.exe" /Query /TN "${TASK_NAME}"'
        Pop $0
        ${If} $0 == 0
            nsExec::Exec '"$SYSDIR\schtasks.exe" /Run /TN "${TASK_NAME}"'
            Pop $0
        ${EndIf}
    ${EndIf}
    ${If} $DesktopWasRunning == 1
        Call FindUser
        ${If} $OtherUser == 1
            ; Explorer would start it as the administrator who approved Setup, with their settings.
            MessageBox MB_OK|MB_ICONINFORMATION "Another administrator approved Setup, so ${PRODUCT} is not started \
                again for $SessionUser. Start it from the Start menu." /SD IDOK
            Return
        ${EndIf}
        System::Call 'kernel32::GetCurrentProcessId() i .r1'
        System::Call 'kernel32::ProcessIdToSessionId(i r1, *i .r2) i .r0'
        ${If} $0 != 0
        ${AndIf} $2 != 0
            Exec '"$WINDIR\explorer.exe" "$INSTDIR\${DESKTOP_EXE}"'
        ${EndIf}
    ${EndIf}
FunctionEnd

; Started from the finish page through Explorer, so the app runs as the user and not with the installer's
; administrator rights.
Function StartAsUser
    Call FindUser
    ${If} $OtherUser == 1
        MessageBox MB_OK|MB_ICONINFORMATION "Another administrator approved Setup, so ${PRODUCT} is not started for \
            them. $SessionUser can start it from the Start menu." /SD IDOK
        Return
    ${EndIf}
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
    StrCpy $Stopper "$INSTDIR\${SERVER_EXE}"
    ; The last step of an uninstall run in place: see the end of the Uninstall section.
    ClearErrors
    ${GetOptions} "$0" "/CLEANUP=" $1
    ${IfNot} ${Errors}
        ; SYNCHRONIZE: enough to wait for it.
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
        ${If} $2 != 0
            System::Call 'kernel32::WaitForSingleObject(p r2, i ${QUIT_TIMEOUT_MS}) i .r3'
            System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
        Delete "$INSTDIR\${UNINSTALLER}"
        RMDir "$INSTDIR"
        Delete /REBOOTOK "$EXEPATH"
        SetErrorLevel 0
        Quit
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
    ${If} $Upgrading == 0
    ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ; Run in place (_?=, as the documented silent uninstall is, so that whoever started it waits for its
        ; outcome), this program is the one file left: a copy of it in the temporary folder removes it and the
        ; folder as soon as this process has ended.
        GetTempFileName $0
        Delete "$0"
        StrCpy $0 "$0.exe"
        CopyFiles /SILENT "$EXEPATH" "$0"
        System::Call 'kernel32::GetCurrentProcessId() i .r1'
        Exec '"$0" /S /CLEANUP=$1 _?=$INSTDIR'
    ${EndIf}
    RMDir "$INSTDIR"

    ${If} $Upgrading == 0
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
        ; What the desktop app set up for this machine and this user would start a program that is gone: the
        ; log-on entry, the boot-time task of the server and its firewall rule. The system's own programs, by
        ; their full path; a task or rule that was never made is no error.
        ; HKCU is the approving administrator's when that is another one: the signed-in user's is left alone.
        Call un.FindUser
        ${If} $OtherUser == 1
            MessageBox MB_OK|MB_ICONINFORMATION "Another administrator approved the removal, so the start at log-on \
                of $SessionUser was left alone; it starts nothing now." /SD IDOK
        ${Else}
            DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
            DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
        ${EndIf}
        nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
        Pop $0
        !insertmacro DELETE_RULE "${TASK_NAME}"
        ; The installer's two rules.
        !insertmacro DELETE_RULE "${RULE_DESKTOP}"
        !insertmacro DELETE_RULE "${RULE_SERVER}"
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${EndIf}
    ; ProgramData\Sopora (configuration and log, with its rights) and the per-user settings stay: a reinstall finds
    ; them.
SectionEnd

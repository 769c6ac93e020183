; The Windows setup of zel-tolvane (NSIS; made by scripts/package-windows). It puts the applet
; beside the softphone, registers it with Add/Remove Programs and adds its Start-menu shortcuts.
; The uninstaller removes exactly what this setup put there, never the softphone's own files,
; databases, theme or the applet's sealed configuration file.
;
; Command line (ADMIN.txt and docs/windows.md say more):
;   /S             no questions
;   /ALLUSERS      for every user of the machine: default folder %ProgramFiles%\Tolvane, entry
;                  under HKLM, shortcuts in the common Start menu; needs an elevated process.
;                  zel-tolvane.exe and the uninstaller get an access list of their own
;                  (Administrators and SYSTEM full control, Users read and execute).
;                  Without it, for the current user alone, no elevation: default folder
;                  %LOCALAPPDATA%\Programs\Tolvane, entry under HKCU.
;   /RUNSHORTCUT   also the Start-menu shortcut "Tolvane (provisioned)", which starts the
;                  softphone through "zel-tolvane.exe run" (the interactive setup offers it)
;   /D=FOLDER      the softphone's folder; last on the line, without quotation marks. Without
;                  it, the folder of the installation already there, else the default.
; Exit codes: 0 done, 1 cancelled by the user, 2 a file could not be written (NSIS's own),
; 3 the folder's zel-tolvane.exe is running and could not be renamed aside (nothing was
; changed), 4 /ALLUSERS without an elevated process (nothing was changed). The uninstaller ends
; with the same codes, 3 whenever the applet runs.
;
; An upgrade while the applet runs (run mode waits for the softphone all day) renames the running
; zel-tolvane.exe aside to "zel-tolvane.exe.<number>.old" in the same folder, which Windows allows
; for a running program, and installs the new one; the next setup, the uninstaller and the
; applet's next start remove the renamed copy once it has ended.
;
; Defines given by scripts/package-windows: VERSION (three parts), BUILD (the build number, the
; fourth part), STAGE (the folder of files to install), OUTFILE, ICON, PUBLISHER, SIZE_KB (the
; installed files' size), and SIGN (a command that signs the file named last on its line) when
; the package is signed.

; 64-bit, so that it runs where only 64-bit Windows programs do (a 64-bit-only Wine among them).
Target amd64-unicode
; Per-user by default: the folder must be writable by the user who runs the applet, which writes
; its sealed configuration file beside itself.
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "installed-files.nsh"

!define PRODUCT "Tolvane Provisioning"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zel-tolvane"
!define UNINSTALLER "zel-tolvane-uninstall.exe"
; Our own shortcut names: the softphone's installer most likely makes "Tolvane.lnk", which is
; never ours to overwrite or delete. Each is made only where no shortcut of that name exists that
; we did not make, and removed only when the entry says we made it.
!define WINDOW_SHORTCUT "Tolvane Provisioning.lnk"
!define RUN_SHORTCUT "Tolvane (provisioned).lnk"
; What earlier versions called the run shortcut: removed on upgrade when they recorded making it.
!define OLD_RUN_SHORTCUT "Tolvane.lnk"
; Administrators and SYSTEM full control, Users read and execute, owned by Administrators and
; inheriting nothing from the folder: what a per-machine installation gives the programs that
; deployment tools run as SYSTEM.
!define PROGRAM_SDDL "O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)"
!define EXIT_RUNNING 3
!define EXIT_NOT_ELEVATED 4

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; No InstallDir: .onInit picks the default for the kind of installation, unless /D= gave one.

VIProductVersion "${VERSION}.${BUILD}"
VIFileVersion "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=0 "OriginalFilename" "zel-tolvane-${VERSION}-windows-x64-setup.exe"

!ifdef SIGN
    ; The uninstaller is signed before it is packed into the setup.
    !uninstfinalize '${SIGN} "%1"' = 0
!endif

Var AllUsers

Page components
Page directory "" "" CheckSoftphoneFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Whether the folder's zel-tolvane.exe is running: Windows keeps a running program's file from
; being opened for writing. Leaves 1 or 0 on the stack.
!macro IS_RUNNING prefix
Function ${prefix}IsRunning
    ${IfNot} ${FileExists} "$INSTDIR\zel-tolvane.exe"
        Push 0
        Return
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\zel-tolvane.exe" a
    ${If} ${Errors}
        Push 1
        Return
    ${EndIf}
    FileClose $0
    Push 0
FunctionEnd
!macroend
!insertmacro IS_RUNNING ""
!insertmacro IS_RUNNING "un."

; Removes the copies that earlier upgrades renamed aside, where their programs have ended.
!macro REMOVE_REPLACED prefix
Function ${prefix}RemoveReplaced
    ClearErrors
    FindFirst $0 $1 "$INSTDIR\zel-tolvane.exe.*.old"
    ${DoWhile} $1 != ""
        Delete "$INSTDIR\$1"
        FindNext $0 $1
    ${Loop}
    FindClose $0
FunctionEnd
!macroend
!insertmacro REMOVE_REPLACED ""
!insertmacro REMOVE_REPLACED "un."

; A line on standard error for the silent runs of deployment tools, which read only the exit
; code and what the program wrote: a windowed program has no console, but a redirected handle.
!macro SAY_ON_STDERR prefix
Function ${prefix}SayOnStderr
    Exch $0
    Push $1
    Push $2
    System::Call 'kernel32::GetStdHandle(i -12) p .r1'
    ${If} $1 P<> 0
    ${AndIf} $1 P<> -1
        StrCpy $0 "$0$\r$\n"
        StrLen $2 $0
        System::Call 'kernel32::WriteFile(p r1, m r0, i r2, *i .r2, p 0)'
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro SAY_ON_STDERR ""
!insertmacro SAY_ON_STDERR "un."

; Before anything is written: a running applet is renamed aside (its process keeps running from
; the renamed file), so that the new one can take its name. Ends with 3 when that fails.
Function MakeRoomForTheApplet
    Call RemoveReplaced
    Call IsRunning
    Pop $0
    ${If} $0 == 0
        Return
    ${EndIf}
    retry:
    System::Call 'kernel32::GetTickCount() i .r1'
    ClearErrors
    Rename "$INSTDIR\zel-tolvane.exe" "$INSTDIR\zel-tolvane.exe.$1.old"
    ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "zel-tolvane.exe in $INSTDIR is running and could not be renamed aside. Close the \
            softphone and the Tolvane Provisioning window, then retry." \
            /SD IDCANCEL IDRETRY retry
        Push "zel-tolvane.exe in $INSTDIR is running and could not be renamed aside: nothing was changed."
        Call SayOnStderr
        SetErrorLevel ${EXIT_RUNNING}
        Quit
    ${EndIf}
FunctionEnd

; The uninstaller leaves a running applet alone: nothing would stay to remove it afterwards.
Function un.RefuseWhileRunning
    retry:
    Call un.IsRunning
    Pop $0
    ${If} $0 == 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "zel-tolvane is running in $INSTDIR (it stays up while the softphone it started \
            runs). Close the softphone and the Tolvane Provisioning window, then retry." \
            /SD IDCANCEL IDRETRY retry
        Push "zel-tolvane.exe in $INSTDIR is running: nothing was removed."
        Call un.SayOnStderr
        SetErrorLevel ${EXIT_RUNNING}
        Quit
    ${EndIf}
FunctionEnd

; Gives a file the per-machine access list (PROGRAM_SDDL), replacing what it inherited.
Function ProtectFile
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PROGRAM_SDDL}", i 1, *p .r1, p 0) i .r2'
    ${If} $2 == 0
        Goto failed
    ${EndIf}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r4, *p .r2, *i .r4) i .r3'
    System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r4, *i .r3) i .r3'
    ; OWNER, DACL and PROTECTED_DACL_SECURITY_INFORMATION on a file (SE_FILE_OBJECT).
    System::Call 'advapi32::SetNamedSecurityInfoW(w r0, i 1, i 0x80000005, p r4, p 0, p r2, p 0) i .r3'
    System::Call 'kernel32::LocalFree(p r1)'
    ${If} $3 != 0
        Goto failed
    ${EndIf}
    Goto done
    failed:
    ; A program a user could replace must not stay installed for every user.
    Push "Could not set the access list of $0: the installation was not finished."
    Call SayOnStderr
    MessageBox MB_OK|MB_ICONSTOP "Could not set the access list of $0." /SD IDOK
    SetErrorLevel 2
    Quit
    done:
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Makes a shortcut unless one of that name is there that we did not make (the entry's value
; `flag` says we made it); records that we did.
!macro OUR_SHORTCUT name flag target arguments description
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "${flag}"
    ${If} $0 == 1
    ${OrIfNot} ${FileExists} "$SMPROGRAMS\${name}"
        CreateShortcut "$SMPROGRAMS\${name}" "${target}" "${arguments}" \
            "$INSTDIR\zel-tolvane.exe" 0 SW_SHOWNORMAL "" "${description}"
        WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "${flag}" 1
    ${EndIf}
!macroend

; Removes a shortcut only when the entry says we made it.
!macro REMOVE_OUR_SHORTCUT name flag
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "${flag}"
    ${If} $0 == 1
        Delete "$SMPROGRAMS\${name}"
    ${EndIf}
    DeleteRegValue SHCTX "${UNINSTALL_KEY}" "${flag}"
!macroend

; The interactive setup asks before it installs into a folder that is not the softphone's.
Function CheckSoftphoneFolder
    ${IfNot} ${FileExists} "$INSTDIR\Tolvane.exe"
        MessageBox MB_YESNO|MB_ICONEXCLAMATION \
            "$INSTDIR holds no Tolvane.exe. zel-tolvane belongs in the softphone's own folder, \
            beside Tolvane.exe and its databases.$\n$\nInstall into this folder all the same?" \
            IDYES +2
        Abort
    ${EndIf}
FunctionEnd

Section "zel-tolvane and its Start-menu shortcut" Applet
    SectionIn RO
    Call MakeRoomForTheApplet
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} $AllUsers == 1
        Push "$INSTDIR\zel-tolvane.exe"
        Call ProtectFile
        Push "$INSTDIR\${UNINSTALLER}"
        Call ProtectFile
    ${EndIf}

    ; The window, started in the softphone's folder, where it finds assets\.
    SetOutPath "$INSTDIR"
    !insertmacro OUR_SHORTCUT "${WINDOW_SHORTCUT}" "WindowShortcut" "$INSTDIR\zel-tolvane.exe" "" \
        "${PRODUCT}"

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}.${BUILD}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zel-tolvane.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    ; Run in place (_?=), so that the command ends when the removal has, with its exit code;
    ; the uninstaller's own file goes right after (un.onInit's /CLEANUP).
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ; Earlier versions named the run shortcut "Tolvane", as the softphone's own may be named.
    !insertmacro REMOVE_OUR_SHORTCUT "${OLD_RUN_SHORTCUT}" "RunShortcut"
SectionEnd

; Off unless chosen: "Tolvane (provisioned)" in the Start menu, the softphone started provisioned.
Section /o "Start-menu shortcut $\"Tolvane (provisioned)$\" that provisions, then starts the softphone" RunShortcut
    SetOutPath "$INSTDIR"
    !insertmacro OUR_SHORTCUT "${RUN_SHORTCUT}" "ProvisionedShortcut" "$INSTDIR\zel-tolvane.exe" \
        "run" "Tolvane, provisioned"
SectionEnd

; An upgrade without the choice takes away the shortcut an earlier installation made.
Section "-Run shortcut not chosen"
    ${IfNot} ${SectionIsSelected} ${RunShortcut}
        !insertmacro REMOVE_OUR_SHORTCUT "${RUN_SHORTCUT}" "ProvisionedShortcut"
    ${EndIf}
SectionEnd

; Without /D=, an upgrade goes where the installation of this kind already is: the folder its
; entry records.
Function UseInstalledFolder
    ${If} $INSTDIR == ""
        ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${EndIf}
FunctionEnd

; After the sections, whose numbers it uses.
Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ALLUSERS" $R1
    ${If} ${Errors}
        StrCpy $AllUsers 0
        SetShellVarContext current
        Call UseInstalledFolder
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Tolvane"
        ${EndIf}
    ${Else}
        StrCpy $AllUsers 1
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 != "Admin"
            MessageBox MB_OK|MB_ICONSTOP \
                "Installing for all users (/ALLUSERS) needs an elevated setup: start it as \
                administrator." /SD IDOK
            Push "Installing for all users (/ALLUSERS) needs an elevated setup: nothing was changed."
            Call SayOnStderr
            SetErrorLevel ${EXIT_NOT_ELEVATED}
            Quit
        ${EndIf}
        SetShellVarContext all
        Call UseInstalledFolder
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\Tolvane"
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/RUNSHORTCUT" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${RunShortcut}
    ${EndIf}
FunctionEnd

; The copy of the uninstaller that removes the one run in place (_?=) once that has ended: a
; running program's file cannot be deleted. Started from %TEMP% with /CLEANUP, it waits a
; bounded time for the file to be free, removes it and the folders left empty, and ends.
Function un.CleanUpAfterwards
    ${For} $1 1 300
        Delete "$INSTDIR\${UNINSTALLER}"
        ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
            ${Break}
        ${EndIf}
        Sleep 100
    ${Next}
    RMDir "$INSTDIR\assets"
    RMDir "$INSTDIR"
    ; This copy itself, at the next restart (where the account may schedule that).
    Delete /REBOOTOK "$EXEPATH"
FunctionEnd

; Elevated again, for an all-users installation removed from Settings: the uninstaller starts
; itself as administrator (UAC asks), waits for that and ends with its exit code.
Function un.RunElevated
    ; SHELLEXECUTEINFOW, 112 bytes on x64: SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC, "runas".
    System::Call '*(i 112, i 0x140, p $HWNDPARENT, w "runas", w "$EXEPATH", w "_?=$INSTDIR", p 0, i 1, i 0, p 0, p 0, p 0, p 0, i 0, i 0, p 0, p 0) p .r1'
    System::Call 'shell32::ShellExecuteExW(p r1) i .r0'
    ${If} $0 == 0
        System::Free $1
        SetErrorLevel ${EXIT_NOT_ELEVATED}
        Quit
    ${EndIf}
    System::Call '*$1(i, i, p, p, p, p, p, i, i, p, p, p, p, i, i, p, p .r2)'
    System::Free $1
    System::Call 'kernel32::WaitForSingleObject(p r2, i -1) i .r0'
    System::Call 'kernel32::GetExitCodeProcess(p r2, *i .r0)'
    System::Call 'kernel32::CloseHandle(p r2)'
    SetErrorLevel $0
    Quit
FunctionEnd

Function un.onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/CLEANUP" $R1
    ${IfNot} ${Errors}
        Call un.CleanUpAfterwards
        SetErrorLevel 0
        Quit
    ${EndIf}
    ; Installed for all users when the machine's entry names this folder.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 != "Admin"
            ${If} ${Silent}
                Push "zel-tolvane was installed for all users: remove it from an elevated process. Nothing was removed."
                Call un.SayOnStderr
                SetErrorLevel ${EXIT_NOT_ELEVATED}
                Quit
            ${EndIf}
            MessageBox MB_OKCANCEL|MB_ICONINFORMATION \
                "zel-tolvane was installed for all users: removing it needs an administrator." \
                IDOK +3
            SetErrorLevel ${EXIT_NOT_ELEVATED}
            Quit
            Call un.RunElevated
        ${EndIf}
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.RefuseWhileRunning
    Call un.RemoveReplaced
    !insertmacro RemoveFiles
    ; The entry and the shortcuts only when they belong to this folder's installation.
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        !insertmacro REMOVE_OUR_SHORTCUT "${WINDOW_SHORTCUT}" "WindowShortcut"
        !insertmacro REMOVE_OUR_SHORTCUT "${RUN_SHORTCUT}" "ProvisionedShortcut"
        !insertmacro REMOVE_OUR_SHORTCUT "${OLD_RUN_SHORTCUT}" "RunShortcut"
        DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    ${EndIf}
    ${If} $EXEDIR == $INSTDIR
        ; Run in place: a copy in %TEMP% removes this file once this process has ended.
        System::Call 'kernel32::GetTickCount() i .r1'
        StrCpy $2 "$TEMP\zel-tolvane-cleanup-$1.exe"
        CopyFiles /SILENT "$EXEPATH" "$2"
        Exec '"$2" /S /CLEANUP _?=$INSTDIR'
    ${Else}
        Delete "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
    ; Only when empty: the softphone's folder stays wherever it holds anything else.
    RMDir "$INSTDIR\assets"
    RMDir "$INSTDIR"
SectionEnd
